'use strict';
// Starts the real program under WebKitWebDriver and drives its page.
//
//   const { lancerProgramme } = require('../programme');
//   const p = await lancerProgramme({ env: { ORVEL_SORIEL_SERVEUR: url } });
//   const config = await p.invoke('config_initiale');      // a command through the page's bridge
//   const titre = await p.executer('return document.title'); // any script in the page
//   assert.deepEqual(p.erreursConsole(), []);
//   await p.arreter();
//
// Each program gets its own temporary home (XDG folders), so web storage and the desktop entry
// never leak between runs. Every wait has a bound. With ORVEL_E2E_JOURNAUX naming a folder, each
// program's whole output is also written there as it comes (the flake check keeps a failed round's).
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { WebDriver, Capabilities } = require('selenium-webdriver');
const { HttpClient, Executor } = require('selenium-webdriver/http');

const RACINE = path.resolve(__dirname, '..', '..');
const BINAIRE = process.env.ORVEL_SORIEL_BINAIRE || path.join(RACINE, 'build', 'dev', 'soriel-client', 'orvel-soriel');
const PILOTE = process.env.WEBKIT_WEBDRIVER || 'WebKitWebDriver';

function portLibre() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Whether a process of the group `groupe` listens on this TCP port: another run may take the port
// that portLibre just freed, and its driver must never be mistaken for ours.
function ecoutePar(groupe, port) {
  const hex = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  const prises = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let texte = '';
    try {
      texte = fs.readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const ligne of texte.split('\n').slice(1)) {
      const c = ligne.trim().split(/\s+/);
      if (c.length > 9 && c[1].endsWith(hex) && c[3] === '0A') prises.add(`socket:[${c[9]}]`);
    }
  }
  if (!prises.size) return false;
  return membres(groupe).some(({ pid }) => {
    try {
      return fs.readdirSync(`/proc/${pid}/fd`).some((fd) => prises.has(fs.readlinkSync(`/proc/${pid}/fd/${fd}`)));
    } catch {
      return false;  // gone meanwhile
    }
  });
}

// The live processes of a process group, as { pid, ppid }.
function membres(groupe) {
  const l = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
    } catch {
      continue;  // gone meanwhile
    }
    // State, parent and group follow the command name, which is in parentheses.
    const champs = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // A zombie has ended; only its parent has not collected it yet.
    if (champs[0] !== 'Z' && Number(champs[2]) === groupe) l.push({ pid: Number(d), ppid: Number(champs[1]) });
  }
  return l;
}

// The test process's own session bus, made when the harness loads and ended with the process:
// every program, stand-in and call of the process uses it unless given a desktop's bus. What the
// bus starts on demand (the keyring daemon) keeps its files in a home of this process, never in
// the user's nor in one that side-by-side runs share.
let busPrive = null;
function bus() {
  if (busPrive) return busPrive;
  const maison = dossiersTemporaires();
  // The keyring daemon's control socket too: one found there would be another run's.
  maison.XDG_RUNTIME_DIR = path.join(maison.HOME, 'run');
  fs.mkdirSync(maison.XDG_RUNTIME_DIR, { mode: 0o700 });
  const r = spawnSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'],
    { env: { ...process.env, ...maison }, encoding: 'utf8', timeout: 10000 });
  const [adresse, pid] = (r.stdout || '').trim().split('\n');
  if (r.status !== 0 || !adresse || !pid) throw new Error(`bus de session privé : ${r.error || r.stderr}`);
  busPrive = { adresse, pid: Number(pid), maison };
  process.env.DBUS_SESSION_BUS_ADDRESS = adresse;
  process.on('exit', () => {
    // The keyring daemon it started, then the bus itself.
    try {
      const proprietaire = spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
        '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'org.freedesktop.secrets'],
      { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: adresse }, encoding: 'utf8', timeout: 5000 });
      const m = (proprietaire.stdout || '').match(/uint32 (\d+)/);
      if (m) process.kill(Number(m[1]), 'SIGTERM');
    } catch {
      // none
    }
    try {
      process.kill(busPrive.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    // The keyring daemon stopped just above may still be writing there: a few tries, and a
    // leftover folder in /tmp never fails the suite.
    try {
      fs.rmSync(maison.HOME, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    } catch (e) {
      console.error(`dossier temporaire laissé : ${maison.HOME} (${e.code})`);
    }
  });
  return busPrive;
}

// The programs running, each with the writer of its stacks into its log (under the flake check).
const enCours = new Set();

async function attendre(condition, { delai = 10000, pas = 50, message = 'condition' } = {}) {
  const fin = Date.now() + delai;
  for (;;) {
    const v = await condition();
    if (v) return v;
    if (Date.now() > fin) {
      // A state never reached may be a program that stopped working: what each thread waits for.
      for (const p of enCours) p.noterPiles();
      throw new Error(`délai dépassé (${delai} ms) : ${message}`);
    }
    await new Promise((r) => setTimeout(r, pas));
  }
}

// A WebDriver call that never answers (a stuck driver or page) fails its test at this bound
// instead of holding the suite.
const DELAI_APPEL = 30000;

// `surDelai` runs first when the bound is passed.
function borne(promesse, delai, quoi, surDelai = () => {}) {
  let minuterie;
  return Promise.race([
    promesse,
    new Promise((_, reject) => {
      minuterie = setTimeout(() => {
        surDelai();
        reject(new Error(`WebDriver : délai dépassé (${delai} ms) : ${quoi}`));
      }, delai);
    }),
  ]).finally(() => clearTimeout(minuterie));
}

// Every thread's stack of each process of `pids`, as gdb prints them: under the flake check, what
// a program that stopped answering was waiting for.
function piles(pids) {
  if (spawnSync('gdb', ['--version'], { timeout: 10000 }).status !== 0) return 'piles : gdb absent\n';
  return pids.map((pid) => {
    let commande = '?';
    try {
      commande = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      // ended meanwhile
    }
    const r = spawnSync('gdb', ['-batch', '-p', String(pid), '-ex', 'thread apply all bt 30'], { encoding: 'utf8', timeout: 20000 });
    return `--- piles de ${pid} (${commande}) ---\n${r.stdout ?? ''}${r.error ? `gdb : ${r.error.message}\n` : ''}`;
  }).join('');
}

bus();

// No test may reach the hosts built into the program (organisation server, update host): unless
// a test gives its own, calls go to a closed port of this machine.
const HORS_RESEAU = { ORVEL_SORIEL_SERVEUR: 'http://127.0.0.1:9', ORVEL_SORIEL_MAJ_URL: 'https://127.0.0.1:9/mises-a-jour/latest.json' };
// GStreamer's plugin registry is kept from one program to the next, as in a user's cache: in a
// fresh home the program and its web process would each scan every plugin (over a second of
// processor time, many on a loaded machine, in the middle of a join).
const REGISTRE_GSTREAMER = { GST_REGISTRY: path.join(os.tmpdir(), `orvel-e2e-gstreamer-${process.getuid()}.bin`) };

// A fresh home with its XDG folders.
function dossiersTemporaires() {
  const racine = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-e2e-'));
  const dossiers = { HOME: racine };
  for (const [cle, nom] of [
    ['XDG_DATA_HOME', 'data'],
    ['XDG_CONFIG_HOME', 'config'],
    ['XDG_CACHE_HOME', 'cache'],
  ]) {
    dossiers[cle] = path.join(racine, nom);
    fs.mkdirSync(dossiers[cle], { recursive: true });
  }
  return dossiers;
}

// With ORVEL_E2E_JOURNAUX, a writer of the output of `processus` (the driver) to a file of that
// folder, written as it comes: a suite killed at its time limit leaves it whole too.
function copieDuJournal(processus) {
  const dossier = process.env.ORVEL_E2E_JOURNAUX;
  if (!dossier) return null;
  const fichier = path.basename(process.argv.find((a) => a.endsWith('.test.js')) || 'programme', '.test.js');
  try {
    fs.mkdirSync(dossier, { recursive: true });
    const fd = fs.openSync(path.join(dossier, `${fichier}-${processus.pid}.log`), 'a');
    // Once its output has closed, nothing more comes.
    processus.on('close', () => fs.closeSync(fd));
    return (d) => fs.writeSync(fd, d);
  } catch (e) {
    console.error(`journal du programme non gardé : ${e.message}`);
    return null;
  }
}

// Options:
//   env       environment variables of the program (added to the harness's own)
//   args      command-line arguments (deep links, "--reduit")
//   multi     ORVEL_SORIEL_MULTI=1 (default true: tests run side by side)
//   maison    reuse the XDG folders of an earlier run (its `maison`)
//   delai     bound of the start-up, ms (default 60000: at load 70 on two processors, a page took
//             33 s to load)
//   enveloppe command and arguments that the driver is run through (a private mount namespace…)
async function lancerProgramme({ env = {}, args = [], multi = true, maison, delai = 60000, enveloppe = [] } = {}) {
  const dossiers = maison || dossiersTemporaires();
  const environnement = {
    ...process.env,
    ...dossiers,
    NO_COLOR: '1',
    NO_AT_BRIDGE: '1',
    ...HORS_RESEAU,
    ...REGISTRE_GSTREAMER,
    ...(multi ? { ORVEL_SORIEL_MULTI: '1' } : {}),
    ...env,
  };
  if (!multi && !('ORVEL_SORIEL_MULTI' in env)) delete environnement.ORVEL_SORIEL_MULTI;

  // In a process group of its own, so that ending it also ends the program it launched: a program
  // left running keeps our output pipe open and this process from ever exiting.
  let pilote, port, fini, copie;
  let sortie = '';
  const tuer = (signal) => {
    try {
      process.kill(-pilote.pid, signal);
    } catch {
      // already gone
    }
  };
  // Another run can take the port between portLibre and the driver's bind: the driver then ends,
  // and starts again on another port.
  for (let essai = 1; ; essai++) {
    port = await portLibre();
    const commande = [...enveloppe, PILOTE, `--port=${port}`];
    pilote = spawn(commande[0], commande.slice(1), { env: environnement, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    sortie = '';
    copie = copieDuJournal(pilote);
    const garder = (d) => {
      sortie += d;
      copie?.(d);
    };
    pilote.stdout.on('data', garder);
    pilote.stderr.on('data', garder);
    const ce = pilote;
    fini = new Promise((resolve) => ce.on('exit', resolve));
    let etat;
    try {
      etat = await attendre(() => (ce.exitCode !== null || ce.signalCode !== null ? 'fini' : ecoutePar(ce.pid, port) && 'pret'),
        { delai: 10000, message: `WebKitWebDriver sur le port ${port}` });
    } catch (e) {
      tuer('SIGKILL');
      e.message += `\n--- sortie du pilote ---\n${sortie}`;
      throw e;
    }
    if (etat === 'pret') break;
    if (essai === 3) throw new Error(`WebKitWebDriver n'a pu écouter sur aucun port :\n${sortie}`);
  }
  // The processes of the driver's group (the driver, the program, WebKit's helpers).
  const processus = () => membres(pilote.pid);
  // With the programs' logs kept, every thread's stack of its processes, at most once a minute (a
  // dump takes seconds).
  let dernieresPiles = 0;
  const noterPiles = () => {
    if (!copie || Date.now() - dernieresPiles < 60000) return;
    dernieresPiles = Date.now();
    copie(`\n${piles(processus().map((x) => x.pid))}`);
  };
  // A WebDriver call past its bound.
  const appel = (promesse, quoi, delai = DELAI_APPEL) => borne(promesse, delai, quoi, noterPiles);

  let driver;
  try {
    const capacites = new Capabilities();
    capacites.set('webkitgtk:browserOptions', { binary: BINAIRE, args: ['--automation', ...args] });
    // No browser name: the driver launches the binary it is given.
    const session = WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${port}`)), capacites);
    driver = await appel(session, 'ouverture de la session', delai);
    await appel(driver.manage().setTimeouts({ script: 20000 }), 'délais de script');
    await attendre(
      () =>
        appel(driver.executeScript('return document.readyState === "complete" && !!window.__ORVEL__'), 'état de la page').catch(() => false),
      { delai, message: 'chargement de la page' },
    );
  } catch (e) {
    tuer('SIGKILL');
    e.message += `\n--- sortie du programme ---\n${sortie}`;
    throw e;
  }

  let actions = 0;
  const programme = {
    driver,
    // Under the flake check, every thread's stack of its processes into its log.
    noterPiles,
    maison: dossiers,
    // The program's output so far (its log and, while driven, the page's console).
    journal: () => sortie,
    // The page's console errors (script errors, refused content), one text each.
    erreursConsole: () =>
      sortie
        .split('\n')
        .filter((l) => /\bCONSOLE (?:\S+ )?ERROR\b/.test(l))
        .map((l) => l.trim()),
    // Runs a script in the page: `return …` for a value; a promise returned is awaited.
    executer: (script, ...parametres) =>
      appel(driver.executeAsyncScript(
        `const fin = arguments[arguments.length - 1];
         Promise.resolve().then(() => (async function () { ${script} }).apply(null, Array.from(arguments).slice(0, -1)))
           .then((v) => fin({ ok: true, v }), (e) => fin({ ok: false, e: typeof e === 'string' ? e : String(e) }));`,
        ...parametres,
      ), `script dans la page (${script.replace(/\s+/g, ' ').trim().slice(0, 80)})`).then((r) => {
        if (!r.ok) throw Object.assign(new Error(r.e), { texte: r.e });
        return r.v;
      }),
    // A page action that can outlast one WebDriver call (a room operation on a starved machine):
    // started in the page, then its outcome read until `delai`.
    executerLongtemps: async (script, { delai, message }, ...parametres) => {
      const cle = `__action${++actions}`;
      await programme.executer(
        `const cle = arguments[0];
         window[cle] = null;
         (async function () { ${script} }).apply(null, Array.from(arguments).slice(1)).then(
           (v) => { window[cle] = { ok: true, v }; },
           (e) => { window[cle] = { ok: false, e: typeof e === 'string' ? e : String(e) }; });`,
        cle, ...parametres);
      const r = await attendre(
        () => programme.executer('const r = window[arguments[0]]; if (r) delete window[arguments[0]]; return r;', cle).catch(() => null),
        { delai, pas: 200, message });
      if (!r.ok) throw Object.assign(new Error(r.e), { texte: r.e });
      return r.v;
    },
    // Clicks an element once it can take the click: a block that appears meanwhile (a list, a
    // panel loaded late) can move or cover it between the driver's aim and its click, which then
    // does not happen. The element is first brought to the middle of what scrolls around it: the
    // driver's own scrolling leaves one at the foot of a scrolling dialog half outside it.
    cliquer: (localisateur, { delai = 10000 } = {}) => attendre(async () => {
      const element = await appel(driver.findElement(localisateur), 'élément à cliquer');
      await appel(driver.executeScript("arguments[0].scrollIntoView({ block: 'center' });", element), 'défilement');
      return appel(element.click(), 'clic').then(() => true, (e) => {
        if (e.name === 'ElementNotInteractableError' || e.name === 'ElementClickInterceptedError') return false;
        throw e;
      });
    }, { delai, pas: 100, message: `clic sur ${localisateur}` }),
    // A command through the page's own bridge; rejects with the command's error text.
    invoke: (commande, args = {}) =>
      programme.executer('return window.__ORVEL__.core.invoke(arguments[0], arguments[1]);', commande, args),
    attendre,
    // Kills the program's own process, as a crash would: nothing of it gets to clean up. WebKit's
    // helper processes are left to end by themselves, as they do after a crash; then the driver.
    tuer: async () => {
      enCours.delete(programme);
      const principal = processus().find((x) => x.ppid === pilote.pid);
      if (principal) {
        process.kill(principal.pid, 'SIGKILL');
        await attendre(() => processus().every((x) => x.pid === pilote.pid), { delai: 15000, message: 'fin des processus du programme' })
          .catch(() => {});
      }
      tuer('SIGKILL');
      await fini;
    },
    // Frame channel buffers mapped by the program's processes (the program writes them, the web
    // process reads them).
    tamponsImages: () =>
      processus().reduce((n, { pid }) => {
        try {
          return n + fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').filter((l) => l.includes('/memfd:coquille-canal')).length;
        } catch {
          return n;  // ended meanwhile
        }
      }, 0),
    // Ends the session and the program, within a bound.
    arreter: async () => {
      enCours.delete(programme);
      let minuterie;
      await Promise.race([driver.quit().catch(() => {}), new Promise((r) => (minuterie = setTimeout(r, 5000)))]);
      clearTimeout(minuterie);
      tuer('SIGTERM');
      const tue = setTimeout(() => tuer('SIGKILL'), 5000);
      await fini;
      // The program and its web processes too: a next start on the same home must not meet them
      // still holding its storage.
      await attendre(() => processus().length === 0, { delai: 10000, message: 'fin du programme' })
        .catch(async () => {
          tuer('SIGKILL');
          await attendre(() => processus().length === 0, { delai: 5000, message: 'fin du programme (SIGKILL)' });
        });
      clearTimeout(tue);
    },
  };
  enCours.add(programme);
  return programme;
}

// Runs the program directly (no driver), for a start that must end by itself (a second
// instance). Resolves with its exit code and output.
function lancerDirect({ env = {}, args = [], maison, delai = 20000 } = {}) {
  const environnement = {
    ...process.env, ...(maison || dossiersTemporaires()), NO_COLOR: '1', NO_AT_BRIDGE: '1',
    ...HORS_RESEAU, ...REGISTRE_GSTREAMER, ...env,
  };
  const r = spawnSync(BINAIRE, args, { env: environnement, timeout: delai, encoding: 'utf8' });
  return { code: r.status, signal: r.signal, sortie: (r.stdout || '') + (r.stderr || '') };
}

// The bench server with the demo seed and a program signed in as its administrator; both stop
// when the test `t` ends.
async function lancerDemo(t, { env = {}, ...options } = {}) {
  const { demarrer } = require(path.join(RACINE, 'banc', 'serveur'));
  const banc = await demarrer({ port: 0, graine: path.join(RACINE, 'banc', 'serveur', 'graine-demo.json') });
  let p;
  // Registered first: a program that fails to start must not leave the server holding the suite.
  t.after(async () => {
    try {
      if (p) await p.arreter();
    } finally {
      await banc.arreter();  // else its sockets keep the suite running until CTest's own bound
    }
  });
  p = await lancerProgramme({
    ...options,
    env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_JETON_SESSION: 'session-demo-admin', ...env },
  });
  return { banc, p, page: (script, ...args) => p.executer(script, ...args) };
}

module.exports = { lancerProgramme, lancerDirect, lancerDemo, attendre, BINAIRE, RACINE };
