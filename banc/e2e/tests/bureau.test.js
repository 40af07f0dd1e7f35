'use strict';
// The desktop commands and the protected session store through the real program, on a session
// bus of this suite's own (keyring, notification server, tray host), in a private home.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { lancerProgramme, attendre, BINAIRE, RACINE } = require('../programme');
const { demarrerBureau, lancer } = require('../bureau-prive');
const { demarrer } = require(path.join(RACINE, 'banc', 'serveur'));

const GRAINE = path.join(RACINE, 'banc', 'serveur', 'graine-demo.json');
const JETON = 'session-demo-admin';

// The largest of the window's icons as the window manager reads them: width, height, and
// pixel(x, y) as 0xAARRGGBB.
function iconeFenetre() {
  for (const id of bureau.fenetres()) {
    const texte = execFileSync('xprop', ['-id', id, '-notype', '-len', '16777216', '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON'],
      { encoding: 'utf8', maxBuffer: 64 << 20, env: environnementX() });
    const nombres = (texte.split('=')[1] || '').split(',').map((n) => Number(n.trim())).filter((n) => !Number.isNaN(n));
    let meilleure = null;
    for (let i = 0; i + 2 <= nombres.length; ) {
      const [l, h] = [nombres[i], nombres[i + 1]];
      const debut = i + 2;
      if (!meilleure || l > meilleure.l) meilleure = { l, h, pixel: (x, y) => nombres[debut + y * l + x] >>> 0 };
      i = debut + l * h;
    }
    if (meilleure) return meilleure;
  }
  return null;
}

// Another application's window, which takes the focus when it appears.
const AUTRE_FENETRE = `
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
f = Gtk.Window(title="Autre fenêtre")
f.connect("focus-in-event", lambda *a: print("pret", flush=True))
f.show_all()
Gtk.main()
`;

let bureau;
const environnementX = () => bureau.environnementX();
const idFenetre = () => bureau.idFenetre();

describe('bureau', () => {
  let environnement, maison, banc, veilleur, p;
  const journalNotifications = () => bureau.journalNotifications;

  before(async () => {
    bureau = await demarrerBureau({ trousseau: true, notifications: true, veilleur: true });
    ({ maison, veilleur } = bureau);
    environnement = { ...bureau.environnement };
    // The system's handler of web and mail links: a script that writes down what it is given.
    const ouvreur = path.join(maison.HOME, 'ouvreur.sh');
    fs.writeFileSync(ouvreur, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${maison.HOME}/ouvertures.txt'; done\n`, { mode: 0o755 });
    fs.mkdirSync(path.join(maison.XDG_DATA_HOME, 'applications'), { recursive: true });
    fs.writeFileSync(path.join(maison.XDG_DATA_HOME, 'applications', 'ouvreur-essai.desktop'),
      `[Desktop Entry]\nType=Application\nName=Ouvreur\nExec=${ouvreur} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n`);
    fs.writeFileSync(path.join(maison.XDG_CONFIG_HOME, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=ouvreur-essai.desktop\nx-scheme-handler/mailto=ouvreur-essai.desktop\n');

    banc = await demarrer({ port: 0, graine: GRAINE });
    environnement.ORVEL_SORIEL_SERVEUR = banc.url;
    p = await lancerProgramme({ maison, env: environnement });
  });

  after(async () => {
    if (p) await p.arreter();
    if (banc) await banc.arreter();
    if (bureau) await bureau.arreter();
  });

  test("la session protégée survit au redémarrage et n'est jamais dans le stockage web", async () => {
    assert.equal(await p.invoke('lien_initial'), null);
    const record = JSON.stringify({ jeton: JETON, compte: { id: 1, nom: 'Alex Martin', courriel: 'admin@orvel.test', admin: true } });
    // The page's own way of keeping the session (sign-in, profile saved).
    await p.executer("pref.ecrire('session', arguments[0]);", record);
    await attendre(async () => typeof (await p.invoke('lire_session')) === 'string', { message: 'session écrite' });
    const stockee = JSON.parse(await p.invoke('lire_session'));
    assert.equal(stockee.jeton, JETON);
    const stockageWeb = () => p.executer(`
      const tout = [];
      for (const s of [localStorage, sessionStorage])
        for (let i = 0; i < s.length; i++) tout.push(s.key(i) + '=' + s.getItem(s.key(i)));
      return tout.join('\\n');`);
    assert.doesNotMatch(await stockageWeb(), new RegExp(JETON));

    await p.arreter();
    p = null;
    p = await lancerProgramme({ maison, env: environnement, args: ['orvelsoriel://abc-defg-hjk'] });
    assert.equal(await p.invoke('lien_initial'), 'orvelsoriel://abc-defg-hjk');
    const session = await attendre(() => p.executer('return etat.session'), { message: 'session restaurée' });
    assert.equal(session.jeton, JETON);
    assert.doesNotMatch(await stockageWeb(), new RegExp(JETON));
    assert.doesNotMatch(p.journal(), new RegExp(JETON), 'the token never reaches the log');

    // Signing out removes the record from the store.
    await p.executer("pref.ecrire('session', null);");
    await attendre(async () => (await p.invoke('lire_session')) === null, { message: 'session retirée' });
  });

  test('notifier : titre et corps coupés en caractères, corps échappé', async () => {
    const recues = () => fs.readFileSync(journalNotifications(), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(await p.invoke('notifier', { titre: 'é'.repeat(130), corps: '<b>Ana</b> & co', attention: false }), null);
    let n = recues().at(-1);
    assert.equal(n.titre, 'é'.repeat(120));
    assert.equal(n.corps, '&lt;b&gt;Ana&lt;/b&gt; &amp; co');
    assert.equal(n.application, 'Orvel Soriel');
    assert.deepEqual([n.icone, n.actions], ['', []]);
    await p.invoke('notifier', { titre: 'a'.repeat(119) + '😀b', corps: 'x'.repeat(310), attention: false });
    n = recues().at(-1);
    assert.equal(n.titre, 'a'.repeat(119) + '😀');
    assert.equal(n.corps, 'x'.repeat(300));
  });

  test("la notification d'essai des réglages arrive au bureau, même en ne pas déranger", async () => {
    const recues = () => fs.readFileSync(journalNotifications(), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    const avant = recues().length;
    await p.executer(`localStorage.setItem('orvel-soriel.n-ndd', '1'); montrerVue('reglages'); Orvel.section('notifications');
      document.getElementById('n-essai').click();`);
    const ligne = await attendre(() => p.executer(`const l = document.getElementById('erreur-reglages'); return !l.hidden && l.textContent;`),
      { message: 'ligne de succès' });
    assert.equal(ligne, 'Notification envoyée.');
    const nouvelles = recues().slice(avant);
    assert.equal(nouvelles.length, 1);
    assert.deepEqual([nouvelles[0].titre, nouvelles[0].corps], ['Orvel Soriel', 'Les notifications fonctionnent.']);
  });

  test("notifier avec attention : l'indice d'urgence seulement quand la fenêtre n'a pas le focus", async () => {
    const urgente = () =>
      /urgen/i.test(execFileSync('xprop', ['-id', idFenetre(), 'WM_HINTS'], { encoding: 'utf8', env: environnementX() }));
    await p.invoke('montrer_fenetre');
    await attendre(() => p.invoke('fenetre_active'), { message: 'fenêtre active' });
    await p.invoke('notifier', { titre: 't', corps: 'c', attention: true });
    assert.equal(urgente(), false);

    const autre = await lancer('/usr/bin/python3', ['-c', AUTRE_FENETRE], environnement, { pret: 'pret' });
    try {
      await attendre(async () => (await p.invoke('fenetre_active')) === false, { message: 'focus ailleurs' });
      await p.invoke('notifier', { titre: 't', corps: 'c', attention: true });
      assert.equal(urgente(), true);
      execFileSync('xdotool', ['windowactivate', '--sync', String(parseInt(idFenetre(), 16))], { env: environnement });
      await attendre(() => p.invoke('fenetre_active'), { message: 'focus revenu' });
      await attendre(() => !urgente(), { message: "fin de l'urgence" });
    } finally {
      await autre.arreter();
    }
  });

  test('regler_badge : icône de fenêtre, image et infobulle de la barre, compteur du lanceur', async () => {
    // The item of the program running now (the first run registered one too).
    const service = await attendre(() => veilleur.lignes.findLast((l) => l.startsWith('org.kde.StatusNotifierItem-')), {
      message: 'barre',
    });
    const propriete = (nom) =>
      execFileSync('gdbus', ['call', '--session', '--dest', service, '--object-path', '/StatusNotifierItem', '--method',
        'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', nom], { env: environnement, encoding: 'utf8', timeout: 5000 });
    const moniteur = await lancer('dbus-monitor', ['--address', environnement.DBUS_SESSION_BUS_ADDRESS,
      "type='signal',interface='com.canonical.Unity.LauncherEntry'"], environnement);
    const simple = iconeFenetre();
    assert.ok(simple && simple.l > 0, 'the window has its icon');
    const imageBarreSimple = propriete('IconPixmap');
    const carre = (cote, rgba) => Array.from({ length: cote * cote }, () => rgba).flat();
    try {
      await p.invoke('regler_badge', { nombre: 1, pastille: carre(32, [255, 0, 0, 255]), taillePastille: 32,
        icone: carre(64, [0, 255, 0, 255]), tailleIcone: 64 });
      // The window manager sees the new icon once the toolkit has flushed it to the display.
      const coin = () => {
        const i = iconeFenetre();
        return i.pixel(i.l - 1, i.h - 1);
      };
      const coinSimple = simple.pixel(simple.l - 1, simple.h - 1);
      await attendre(() => coin() === 0xffff0000, { message: 'the badge in the bottom-right corner' });
      assert.equal(iconeFenetre().pixel(0, 0), simple.pixel(0, 0), 'the icon itself elsewhere');
      assert.match(propriete('ToolTip'), /'Orvel Soriel — 1 non lu'/);
      assert.match(propriete('IconPixmap'), /\(64, 64, /);

      await p.invoke('regler_badge', { nombre: 12, pastille: null, taillePastille: null, icone: null, tailleIcone: null });
      assert.match(propriete('ToolTip'), /'Orvel Soriel — 12 non lus'/);
      assert.equal(propriete('IconPixmap'), imageBarreSimple);
      await attendre(() => coin() === coinSimple, { message: 'badge removed' });

      // One byte short of a 32 × 32 picture: no badge, and no error.
      await p.invoke('regler_badge', { nombre: 3, pastille: carre(32, [255, 0, 0, 255]), taillePastille: 32,
        icone: null, tailleIcone: null });
      await attendre(() => coin() === 0xffff0000, { message: 'the badge again' });
      assert.equal(await p.invoke('regler_badge', { nombre: 3, pastille: carre(32, [255, 0, 0, 255]).slice(1),
        taillePastille: 32, icone: null, tailleIcone: null }), null);
      await attendre(() => coin() === coinSimple, { message: 'badge removed' });

      await p.invoke('regler_badge', { nombre: 0, pastille: carre(32, [255, 0, 0, 255]), taillePastille: 32,
        icone: carre(64, [0, 255, 0, 255]), tailleIcone: 64 });
      assert.match(propriete('ToolTip'), /'Orvel Soriel'/);
      assert.equal(propriete('IconPixmap'), imageBarreSimple);
      await attendre(() => moniteur.lignes.filter((l) => /int64 0/.test(l)).length > 0, { message: 'compteur 0' });
      const comptes = moniteur.lignes.filter((l) => /int64 \d+/.test(l)).map((l) => Number(l.match(/int64 (\d+)/)[1]));
      assert.deepEqual(comptes, [1, 12, 3, 3, 0]);
      assert.ok(moniteur.lignes.some((l) => l.includes('application://com.orvel-zoror.soriel.desktop')));
    } finally {
      await moniteur.arreter();
    }
  });

  test("ouvrir_lien : l'adresse telle quelle au programme du système, ou le refus", async () => {
    const trace = path.join(maison.HOME, 'ouvertures.txt');
    const url = "https://exemple.org/a?b='c'&d=$(id)`x`;#f";
    assert.equal(await p.invoke('ouvrir_lien', { url }), null);
    await attendre(() => fs.existsSync(trace) && fs.readFileSync(trace, 'utf8').endsWith('\n'), { message: 'ouvreur' });
    assert.equal(fs.readFileSync(trace, 'utf8'), url + '\n');
    for (const refusee of ['HTTPS://x.org', 'https://a b', 'file:///etc/passwd'])
      await assert.rejects(p.invoke('ouvrir_lien', { url: refusee }), (e) => e.texte === 'adresse refusée');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(fs.readFileSync(trace, 'utf8'), url + '\n');
  });

  test('enregistrer_fichier : dans Téléchargements, sous un nom nettoyé', async () => {
    const chemin = await p.invoke('enregistrer_fichier', { nom: '../../a.txt', contenu: 'Bonjour é' });
    assert.equal(chemin, path.join(maison.HOME, 'Downloads', '-..-a.txt'));
    assert.equal(fs.readFileSync(chemin, 'utf8'), 'Bonjour é');
  });

  test('démarrage avec la session : entrée XDG lancée avec --reduit', async () => {
    const entree = path.join(maison.XDG_CONFIG_HOME, 'autostart', 'com.orvel-zoror.soriel.desktop');
    assert.equal(await p.invoke('regler_demarrage_auto', { actif: true }), true);
    assert.equal(await p.invoke('demarrage_auto'), true);
    const exec = fs.readFileSync(entree, 'utf8').match(/^Exec=(.*)$/m)[1];
    assert.equal(exec, `"${fs.realpathSync(BINAIRE)}" "--reduit"`);
    assert.equal(await p.invoke('regler_demarrage_auto', { actif: false }), false);
    assert.equal(fs.existsSync(entree), false);
    assert.equal(await p.invoke('demarrage_auto'), false);
  });

  test("inactivite_s : 0 juste après une saisie, la seconde entière écoulée ensuite", async () => {
    execFileSync('xdotool', ['mousemove_relative', '--', '1', '0'], { env: environnementX() });
    assert.equal(await p.invoke('inactivite_s'), 0);
    await new Promise((r) => setTimeout(r, 2000));
    assert.ok([1, 2].includes(await p.invoke('inactivite_s')));
  });

  test("pas d'erreur de console", () => {
    assert.deepEqual(p.erreursConsole(), []);
  });
});
