'use strict';
// The settings view in the real program: its controls change what a real web view shows, start
// with the session, the update check against a stand-in update server (https, trusted only inside
// this suite's private mount namespace), and the display language.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const { lancerProgramme, attendre, RACINE } = require('../programme');
const { fabriquerCertificats, racinesAvec, demarrerServeurMaj } = require('../../maj/serveur');

// A simulated V4L2 camera, preloaded into the program (this machine has none).
const CAMERA = process.env.FAUSSE_CAMERA_BIBLIOTHEQUE ||
  path.join(RACINE, 'build', 'dev', 'plateforme', 'capture', 'libfausse_camera.so');

// A private sound server with two speakers and two microphones, nothing of a user's session.
async function demarrerPulse(dossier) {
  const socket = path.join(dossier, 'native');
  const pulse = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--realtime=no',
    '--high-priority=no', '--log-level=warning',
    '--load=module-null-sink sink_name=hp_salon sink_properties=\'device.description="Haut-parleur Salon"\'',
    '--load=module-null-sink sink_name=hp_casque sink_properties=\'device.description="Casque"\'',
    '--load=module-remap-source source_name=micro_salon master=hp_salon.monitor source_properties=\'device.description="Micro du salon"\'',
    '--load=module-remap-source source_name=micro_casque master=hp_casque.monitor source_properties=\'device.description="Micro du casque"\'',
    `--load=module-native-protocol-unix auth-anonymous=1 socket=${socket}`],
  { env: { HOME: dossier, XDG_RUNTIME_DIR: dossier, PULSE_RUNTIME_PATH: dossier, XDG_CONFIG_HOME: dossier, PATH: process.env.PATH },
    stdio: 'ignore' });
  const fini = new Promise((r) => pulse.on('exit', r));
  await attendre(() => new Promise((resolve) => {
    const c = net.connect(socket);
    c.on('connect', () => (c.destroy(), resolve(true)));
    c.on('error', () => resolve(false));
  }), { message: 'serveur de son' });
  return {
    adresse: `unix:${socket}`,
    arreter: async () => {
      pulse.kill('SIGTERM');
      const t = setTimeout(() => pulse.kill('SIGKILL'), 5000);
      await fini;
      clearTimeout(t);
    },
  };
}

describe('réglages', () => {
  let dossier, serveurMaj, manifeste, pulse, p;

  before(async () => {
    assert.ok(fs.existsSync(CAMERA), `bibliothèque de caméra simulée absente : ${CAMERA}`);
    dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-reglages-'));
    const tls = fabriquerCertificats(path.join(dossier, 'tls'));
    const racines = racinesAvec(tls.ca, path.join(dossier, 'racines.pem'));
    const www = path.join(dossier, 'www');
    fs.mkdirSync(path.join(www, 'mises-a-jour'), { recursive: true });
    manifeste = path.join(www, 'mises-a-jour', 'latest.json');
    serveurMaj = await demarrerServeurMaj({ dossier: www, tls });
    fs.mkdirSync(path.join(dossier, 'son'), { mode: 0o700 });
    pulse = await demarrerPulse(path.join(dossier, 'son'));
    // The program reads updates with the machine's store: inside this namespace it also holds
    // the bench's authority.
    const espace = process.getuid() === 0 ? ['-m'] : ['-r', '-m'];
    p = await lancerProgramme({
      env: { ORVEL_SORIEL_MAJ_URL: `${serveurMaj.url}/mises-a-jour/latest.json`, PULSE_SERVER: pulse.adresse,
        LD_PRELOAD: CAMERA, FAUSSE_CAMERA_NOM: 'Caméra du banc' },
      enveloppe: ['unshare', ...espace, 'sh', '-c', 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"', racines],
    });
    await p.driver.findElement(By.css('.onglet[data-vue="reglages"]')).click();
  });

  after(async () => {
    if (p) await p.arreter();
    if (serveurMaj) await serveurMaj.arreter();
    if (pulse) await pulse.arreter();
    if (dossier) fs.rmSync(dossier, { recursive: true, force: true });
  });

  const page = (script, ...args) => p.executer(script, ...args);
  const section = (nom) => p.driver.findElement(By.css(`#reg-nav [data-section="${nom}"]`)).click();
  const choisir = (id, valeur) => p.driver.findElement(By.css(`#${id} option[value="${valeur}"]`)).click();
  const cliquer = (id) => p.driver.findElement(By.id(id)).click();

  test('every section opens alone, under its heading', async () => {
    const boutons = await page("return [...document.querySelectorAll('#reg-nav button:not([hidden])')].map((b) => [b.dataset.section, b.textContent]);");
    assert.equal(boutons.length, 10, 'administration stays hidden without an administrator');
    for (const [nom, texte] of boutons) {
      await section(nom);
      const vue = await page(`const montrees = [...document.querySelectorAll('.reg-section')].filter((s) => s.offsetHeight > 0);
        return montrees.map((s) => [s.dataset.section, s.querySelector('h2').textContent]);`);
      assert.deepEqual(vue, [[nom, texte]]);
    }
    assert.equal(await page("return localStorage.getItem('orvel-soriel.reg-section')"), 'maj');
  });

  test('the speaker test plays its tone and then closes its audio context', async () => {
    await section('appareils');
    const fin = await page(`
      const fermer = AudioContext.prototype.close;
      window.__contextes = [];
      AudioContext.prototype.close = function () {
        window.__contextes.push(this);
        return fermer.call(this);
      };
      document.getElementById('r-test-hp').click();
      const ligne = document.getElementById('erreur-reglages').textContent;
      const debut = performance.now();
      while (!window.__contextes.length && performance.now() - debut < 5000) await new Promise((f) => setTimeout(f, 20));
      await new Promise((f) => setTimeout(f, 100));
      return { ligne, fermes: window.__contextes.map((c) => c.state), apres: Math.round(performance.now() - debut) };`);
    assert.equal(fin.ligne, "Vous devriez entendre un son d'une seconde.");
    assert.deepEqual(fin.fermes, ['closed']);
    assert.ok(fin.apres >= 1100, `closed after the tone (${fin.apres} ms)`);
  });

  test("the machine's devices fill the lists; a choice is stored; the preview shows the camera and stops", async () => {
    await section('appareils');
    await cliquer('actualiser');
    const listes = await attendre(async () => {
      const l = await page(`const l = (id) => [...document.getElementById(id).options].map((o) => [o.value, o.textContent]);
        return { camera: l('sel-camera'), micro: l('sel-micro'), hp: l('sel-hp') };`);
      return l.hp.length > 1 && l;
    }, { message: 'listes des périphériques' });
    assert.deepEqual(listes.camera, [['', 'Par défaut'], ['0', 'Caméra du banc']]);
    for (const [liste, noms] of [[listes.micro, ['Micro du salon', 'Micro du casque']], [listes.hp, ['Haut-parleur Salon', 'Casque']]]) {
      assert.deepEqual(liste[0], ['', 'Par défaut']);
      for (const nom of noms) assert.ok(liste.some(([id, texte]) => texte === nom && id !== ''), `${nom} : ${JSON.stringify(liste)}`);
    }
    const casque = listes.micro.find(([, texte]) => texte === 'Micro du casque')[0];
    await choisir('sel-micro', casque);
    await choisir('sel-camera', '0');
    assert.deepEqual(await page("return ['micro', 'camera'].map((c) => localStorage.getItem('orvel-soriel.' + c));"), [casque, '0']);

    // The preview draws the camera's picture in the canvas, at the size of its packets.
    const ligne = () => page("const l = document.getElementById('erreur-reglages'); return l.hidden ? null : l.textContent;");
    const avant = await ligne();
    await cliquer('r-apercu-btn');
    const image = await attendre(async () => {
      const r = await page(`const t = document.getElementById('r-apercu');
        if (!document.getElementById('r-apercu-vide').hidden) return null;
        return { l: t.width, h: t.height, bouton: document.getElementById('r-apercu-btn').textContent,
          rgba: [...t.getContext('2d').getImageData(t.width - 10, t.height - 10, 1, 1).data] };`);
      return r;
    }, { delai: 15000, message: "image de l'aperçu" });
    assert.deepEqual([image.l, image.h, image.bouton], [640, 360, "Arrêter l'aperçu"]);
    // The simulated camera's blue (40, 160, 220), through JPEG and I420.
    const [r, g, b, a] = image.rgba;
    assert.ok(Math.abs(r - 40) <= 8 && Math.abs(g - 160) <= 8 && Math.abs(b - 220) <= 8 && a === 255, `couleur ${image.rgba}`);
    assert.ok(p.journal().includes('caméra ouverte'), 'the stored camera was opened');

    await cliquer('r-apercu-btn');
    assert.deepEqual(await page(`return [document.getElementById('r-apercu-btn').textContent,
      document.getElementById('r-apercu-vide').hidden];`), ['Aperçu de la caméra', false]);
    assert.equal(await ligne(), avant, 'no error line');
  });

  test('appearance controls change the computed style', async () => {
    // Read on a shown section: an element that is not drawn may keep a computed style of before.
    const calcule = async (nom, selecteur, propriete) => {
      await section(nom);
      return page('return getComputedStyle(document.querySelector(arguments[0]))[arguments[1]];', selecteur, propriete);
    };
    const libelle = '.reg-section[data-section="accessibilite"] label:not(.case)';
    await section('general');
    await choisir('r-theme', 'clair');
    assert.equal(await calcule('general', 'body', 'backgroundColor'), 'rgb(245, 246, 248)');
    assert.equal(await calcule('audio', '#r-vumetre', 'transitionDuration'), '0.1s');
    assert.equal(await calcule('appareils', '#r-apercu', 'transform'), 'matrix(-1, 0, 0, 1, 0, 0)');
    assert.equal(await calcule('accessibilite', libelle, 'color'), 'rgb(91, 101, 119)');

    await section('general');
    await choisir('r-theme', 'sombre');
    assert.equal(await calcule('general', 'body', 'backgroundColor'), 'rgb(27, 29, 34)');
    await choisir('r-theme', 'clair');
    await section('accessibilite');
    await choisir('r-taille', '130');
    const taille = await calcule('accessibilite', 'body', 'fontSize');
    assert.ok(Math.abs(parseFloat(taille) - 18.2) < 0.01, taille);
    await cliquer('r-contraste');
    assert.equal(await calcule('accessibilite', libelle, 'color'), 'rgb(43, 50, 64)');
    await cliquer('r-animations');
    assert.equal(await calcule('audio', '#r-vumetre', 'transitionDuration'), '0s');
    await section('video');
    await cliquer('r-miroir');
    assert.equal(await calcule('appareils', '#r-apercu', 'transform'), 'none');
    assert.deepEqual(
      await page(`return ['theme', 'taille', 'contraste', 'animations', 'miroir'].map((c) => localStorage.getItem('orvel-soriel.' + c));`),
      ['clair', '130', '1', '1', '0'],
    );
  });

  test('the start-with-session box writes and removes the autostart entry', async () => {
    const entree = path.join(p.maison.XDG_CONFIG_HOME, 'autostart', 'com.orvel-zoror.soriel.desktop');
    await section('general');
    assert.equal(await page("return document.getElementById('auto').checked"), false);
    await cliquer('auto');
    await attendre(() => fs.existsSync(entree), { message: 'entrée de démarrage' });
    assert.match(fs.readFileSync(entree, 'utf8'), /^Exec=.*"--reduit"$/m);
    assert.equal(await page("return document.getElementById('auto').checked"), true);
    await cliquer('auto');
    await attendre(() => !fs.existsSync(entree), { message: 'entrée retirée' });
    assert.equal(await page("return document.getElementById('auto').checked"), false);
  });

  test('the update check against the update server: up to date, then its failure as it comes', async () => {
    const etatMaj = () => page("return document.getElementById('etat-maj').textContent");
    // The check at start-up finds no manifest.
    await attendre(async () => serveurMaj.requetes.length >= 1 && !['—', 'recherche…'].includes(await etatMaj()),
      { delai: 20000, message: 'vérification au démarrage' });
    await section('maj');
    assert.equal(await page("return document.getElementById('version').textContent"), '1.5.0');
    fs.writeFileSync(manifeste, JSON.stringify({ version: '1.5.0', platforms: {} }));
    const vues = serveurMaj.requetes.length;
    await cliquer('verifier');
    await attendre(async () => (await etatMaj()) === 'à jour', { delai: 20000, message: 'à jour' });
    assert.ok(serveurMaj.requetes.slice(vues).includes('/mises-a-jour/latest.json'));

    fs.rmSync(manifeste);
    await cliquer('verifier');
    const texte = await attendre(async () => {
      const t = await etatMaj();
      return /404/.test(t) && t;
    }, { delai: 20000, message: "texte d'erreur" });
    assert.match(texte, /^manifeste de mise à jour/);
    assert.equal(await page("return document.getElementById('bandeau-maj').hidden"), true);
  });

  test('English after choosing it in the settings', async () => {
    await section('general');
    await choisir('r-langue', 'en');
    await attendre(
      () => page("return document.readyState === 'complete' && document.documentElement.lang === 'en'").catch(() => false),
      { delai: 60000, message: 'page rechargée en anglais' },
    );
    await p.driver.findElement(By.css('.onglet[data-vue="reglages"]')).click();
    const vue = await page(`return { titre: document.querySelector('#reg-nav h1').textContent,
      boutons: [...document.querySelectorAll('#reg-nav button:not([hidden])')].map((b) => b.textContent),
      langue: document.getElementById('r-langue').value };`);
    assert.equal(vue.titre, 'Settings');
    assert.ok(vue.boutons.includes('General') && vue.boutons.includes('Updates'), vue.boutons.join(', '));
    assert.equal(vue.langue, 'en');
    assert.deepEqual(p.erreursConsole(), []);
  });
});
