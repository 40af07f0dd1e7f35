'use strict';
// A desktop of a suite's own, as the program finds one in a user's session: a display with a
// window manager (window icons, focus, minimising, urgency), a private session bus, a private
// home, and on that bus the stand-in services the suite asks for. Every wait has a bound.
//
//   const b = await demarrerBureau({ veilleur: true });
//   const p = await lancerProgramme({ maison: b.maison, env: b.environnement });
//   b.idFenetre(); b.etatFenetre(id);   // the program's window as the window manager sees it
//   await b.arreter();
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { attendre, RACINE } = require('./programme');
const { lancerProcessus } = require('../processus');

const FAUX_NOTIFICATIONS = path.join(RACINE, 'plateforme', 'bureau', 'tests', 'faux_notifications.py');
const FAUX_TROUSSEAU = path.join(RACINE, 'plateforme', 'bureau', 'tests', 'faux_trousseau.py');
const VEILLEUR = path.join(__dirname, 'veilleur_barre.py');

// A process whose output lines are kept; resolves once `pret` is printed (when asked).
function lancer(commande, args, env, { pret } = {}) {
  const processus = lancerProcessus(commande, args, env);
  const prete = pret ? attendre(() => processus.lignes.includes(pret), { message: commande }) : Promise.resolve();
  return prete.then(() => processus);
}

// Another application's window filled with one colour; prints "pret" once painted.
const FENETRE_COULEUR = `
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk
titre, (r, g, b) = sys.argv[1], sys.argv[2:5]
style = Gtk.CssProvider()
style.load_from_data(f"window {{ background-color: rgb({r}, {g}, {b}); }}".encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), style, Gtk.STYLE_PROVIDER_PRIORITY_USER)
f = Gtk.Window(title=titre)
f.set_default_size(400, 300)
f.show_all()
horloge = f.get_frame_clock()
def peinte(*_):
    print("pret", flush=True)
    horloge.disconnect(lien)
lien = horloge.connect("after-paint", peinte)
Gtk.main()
`;

// A window of that colour ([r, g, b]) on the desktop `env` shows, painted: {titre, couleur, p, arreter}.
async function fenetreDeCouleur(env, titre, couleur) {
  const f = await lancer('/usr/bin/python3', ['-c', FENETRE_COULEUR, titre, ...couleur.map(String)], { ...env, NO_AT_BRIDGE: '1' },
    { pret: 'pret' });
  return { titre, couleur, ...f };
}

// The YUV of an sRGB colour as the senders convert it (BT.601, studio range).
function yuv([r, g, b]) {
  return [
    ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16,
    ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128,
    ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128,
  ];
}

// Openbox writes its messages to $XDG_CACHE_HOME/openbox/openbox.log, not to its output: each
// desktop keeps its own, so a failure's reason is not overwritten by another suite's openbox. One
// that ends while starting (seen once at load 30, its reason lost to that shared log)
// is started again, as a user's session would.
async function demarrerGestionnaire(b) {
  const env = { ...b.environnementX(), XDG_CACHE_HOME: b.maison.XDG_CACHE_HOME };
  const journal = path.join(b.maison.XDG_CACHE_HOME, 'openbox', 'openbox.log');
  const fini = ({ p }) => p.exitCode !== null || p.signalCode !== null;
  let annonce = '';
  for (let essai = 1; ; essai += 1) {
    b.gestionnaire = await lancer('openbox', ['--sm-disable'], env);
    const pret = await attendre(() => {
      if (fini(b.gestionnaire)) return 'fini';
      try {
        annonce = execFileSync('xprop', ['-root', '_NET_SUPPORTED'], { env, encoding: 'utf8', timeout: 10000 });
      } catch (e) {
        annonce = `xprop : ${e.message}`;
      }
      return /_NET_WM_ICON/.test(annonce) && 'pret';
    }, { delai: 60000, message: 'openbox' }).catch((e) => e);
    if (pret === 'pret') return;
    let raison = '';
    try {
      raison = fs.readFileSync(journal, 'utf8').trim().slice(-500);
    } catch (_) {
      // It wrote nothing.
    }
    const { p } = b.gestionnaire;
    const etat = fini(b.gestionnaire) ? `fini : ${p.exitCode ?? p.signalCode}` : 'en marche';
    if (pret === 'fini' && essai < 3) {
      console.error(`openbox (${etat}) relancé : ${raison}`);
      continue;
    }
    throw new Error(`${pret instanceof Error ? pret.message : 'openbox fini'} (openbox ${etat} ; ` +
      `${annonce.trim().slice(0, 300)} ; journal : ${raison})`);
  }
}

function maisonPrivee() {
  const racine = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-bureau-'));
  const m = { HOME: racine };
  for (const [cle, nom] of [['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'], ['XDG_CACHE_HOME', 'cache'],
    ['XDG_RUNTIME_DIR', 'run']]) {
    m[cle] = path.join(racine, nom);
    fs.mkdirSync(m[cle], { recursive: true, mode: 0o700 });
  }
  return m;
}

// Options: trousseau (a real unlocked keyring), trousseauMuet (a keyring whose prompts nobody
// answers), notifications (the stand-in notification server), veilleur (a tray host).
async function demarrerBureau({ trousseau = false, trousseauMuet = false, notifications = false, veilleur = false } = {}) {
  const b = methodes({ maison: maisonPrivee(), services: [] });
  const environnementX = b.environnementX;
  try {
    b.xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let numero = '';
    b.xvfb.stdio[3].on('data', (d) => (numero += d));
    // Bounds for a starved machine: a display and a window manager can take seconds to start there.
    await attendre(() => numero.endsWith('\n'), { delai: 60000, message: 'Xvfb' });
    b.affichage = ':' + numero.trim();
    await demarrerGestionnaire(b);
    // What the bus starts on demand (a keyring daemon) keeps its files in this desktop's home.
    b.bus = await lancer('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { ...process.env, ...b.maison });
    const adresse = await attendre(() => b.bus.lignes[0], { message: 'adresse du bus' });
    b.environnement = { ...environnementX(), ...b.maison, DBUS_SESSION_BUS_ADDRESS: adresse };
    if (trousseau) {
      const r = spawnSync('sh', ['-c', "echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"],
        { env: b.environnement, timeout: 10000 });
      if (r.status !== 0) throw new Error('gnome-keyring-daemon');
    }
    if (trousseauMuet) b.trousseauMuet = await b.service('/usr/bin/python3', [FAUX_TROUSSEAU]);
    if (notifications) {
      b.journalNotifications = path.join(b.maison.HOME, 'notifications.jsonl');
      b.notifications = await b.service(FAUX_NOTIFICATIONS, [b.journalNotifications, 'body,body-markup']);
    }
    if (veilleur) b.veilleur = await b.demarrerVeilleur();
  } catch (e) {
    await b.arreter();
    throw e;
  }
  return b;
}

function methodes(b) {
  const environnementX = () => ({ ...process.env, DISPLAY: b.affichage });
  b.environnementX = environnementX;
  // A stand-in service on the suite's bus, stopped with the desktop.
  b.service = async (commande, args) => {
    const s = await lancer(commande, args, b.environnement, { pret: 'pret' });
    b.services.push(s);
    return s;
  };
  b.demarrerVeilleur = () => b.service('/usr/bin/python3', [VEILLEUR]);
  // The X window tree. A window that goes away while the tree is read makes xwininfo fail: read
  // it again.
  b.arbre = () => {
    for (let essai = 0; ; essai += 1) {
      try {
        return execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', env: environnementX(), stdio: ['ignore', 'pipe', 'pipe'] });
      } catch (e) {
        if (essai >= 4) throw e;
      }
    }
  };
  // The program's top-level windows (their ids), the main one first.
  b.fenetres = () => [...b.arbre().matchAll(/^\s*(0x[0-9a-f]+) "Orvel Soriel[^"]*"/gm)].map((m) => m[1]);
  b.idFenetre = () => b.fenetres()[0];
  // "Normal", "Iconic" (minimised) or "Withdrawn" (hidden), as the window manager records it.
  b.etatFenetre = (id) => {
    const texte = execFileSync('xprop', ['-id', id, 'WM_STATE'], { encoding: 'utf8', env: environnementX() });
    return (texte.match(/window state: (\w+)/) || [])[1] || 'Withdrawn';
  };
  b.pidFenetre = (id) => Number(execFileSync('xprop', ['-id', id, '_NET_WM_PID'], { encoding: 'utf8', env: environnementX() })
    .match(/= (\d+)/)[1]);
  // A call on the suite's bus.
  b.gdbus = (...args) => execFileSync('gdbus', ['call', '--session', ...args],
    { env: b.environnement, encoding: 'utf8', timeout: 5000 });
  b.arreter = async () => {
    for (const s of b.services.reverse()) await s.arreter();
    b.services = [];
    if (b.bus) {
      // A keyring daemon forked away from us: found through the bus.
      try {
        const r = b.gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
          'org.freedesktop.DBus.GetConnectionUnixProcessID', 'org.freedesktop.secrets');
        process.kill(Number(r.match(/uint32 (\d+)/)[1]), 'SIGTERM');
      } catch (_) {
        // None, or already gone.
      }
      await b.bus.arreter();
    }
    if (b.gestionnaire) await b.gestionnaire.arreter();
    if (b.xvfb) b.xvfb.kill();
    fs.rmSync(b.maison.HOME, { recursive: true, force: true });
  };
  return b;
}

module.exports = { demarrerBureau, lancer, fenetreDeCouleur, yuv };
