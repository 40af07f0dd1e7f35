'use strict';
// Presence, desktop notifications, the unread badge and the keyboard shortcuts in the real
// program, signed in against the bench server, on a desktop of this suite's own (window manager,
// private bus, keyring, notification server, tray host).
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { lancerProgramme, attendre, RACINE } = require('../programme');
const { controler } = require('../../serveur/tests/aide');
const { demarrerBureau, lancer } = require('../bureau-prive');
const { demarrer } = require(path.join(RACINE, 'banc', 'serveur'));

const GRAINE = path.join(RACINE, 'banc', 'serveur', 'graine-demo.json');
const COULEUR_PASTILLE = 0xffc4314b;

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

describe('présence, notifications, pastille et raccourcis', () => {
  let bureau, banc, p, environnement;
  const page = (script, ...args) => p.executer(script, ...args);
  const requetes = async (chemin) => {
    const r = await fetch(`${banc.url}/__banc/requetes?chemin=${encodeURIComponent(chemin)}`);
    return (await r.json()).map((q) => ({ ...q, corps: q.corps ? JSON.parse(q.corps) : null }));
  };
  const controle = (chemin, corps) => controler(banc.url, 'POST', chemin, corps);
  const pastilleMoi = () => page("return document.getElementById('pastille-moi').className");
  const environnementX = () => bureau.environnementX();
  const activer = async () => {
    execFileSync('xdotool', ['windowactivate', '--sync', String(parseInt(bureau.idFenetre(), 16))], { env: environnementX() });
    await attendre(() => p.invoke('fenetre_active'), { message: 'fenêtre active' });
  };

  before(async () => {
    bureau = await demarrerBureau({ trousseau: true, notifications: true, veilleur: true });
    banc = await demarrer({ port: 0, graine: GRAINE });
    environnement = { ...bureau.environnement, ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_JETON_SESSION: 'session-demo-admin' };
    p = await lancerProgramme({ maison: bureau.maison, env: environnement });
  });

  after(async () => {
    if (p) await p.arreter();
    if (banc) await banc.arreter();
    if (bureau) await bureau.arreter();
  });

  test('la session commence par un signe de vie qui porte le statut choisi, et la pastille suit le banc', async () => {
    const signes = await attendre(async () => {
      const r = await requetes('/api/v1/moi/presence');
      return r.length > 0 && r;
    }, { delai: 20000, message: 'premier signe de vie' });
    assert.equal(signes[0].methode, 'POST');
    assert.deepEqual(signes[0].corps, { auto: '', presence: 'disponible' });
    await attendre(async () => (await pastilleMoi()) === 'pastille-presence disponible', { message: 'pastille disponible' });
    assert.equal(await page("return document.getElementById('avatar-bouton').title"), 'Disponible');
  });

  test('« Ne pas déranger » de la barre atteint le banc et la pastille; le menu de statut revient à « Disponible »', async () => {
    const service = await attendre(() => bureau.veilleur.lignes.findLast((l) => l.startsWith('org.kde.StatusNotifierItem-')),
      { message: 'barre' });
    const disposition = bureau.gdbus('--dest', service, '--object-path', '/MenuBar', '--method',
      'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]');
    const id = [...disposition.matchAll(/\((\d+), \{([^}]*)\}/g)].find(([, , props]) => props.includes('Ne pas déranger'))[1];
    const avant = (await requetes('/api/v1/moi/presence')).length;
    bureau.gdbus('--dest', service, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event',
      id, 'clicked', '<int32 0>', '0');
    await attendre(async () => (await pastilleMoi()) === 'pastille-presence ne_pas_deranger', { message: 'pastille ne pas déranger' });
    const envoyes = (await requetes('/api/v1/moi/presence')).slice(avant).map((q) => q.corps.presence);
    assert.ok(envoyes.includes('ne_pas_deranger'), JSON.stringify(envoyes));
    assert.equal(await page("return localStorage.getItem('orvel-soriel.n-ndd')"), '1');
    // Do not disturb: no notification, even with the window in the background.
    assert.equal(await page('return Orvel.notifier("messages", "Pendant ne pas déranger", "")'), false);

    const { By } = require('selenium-webdriver');
    await p.driver.findElement(By.id('avatar-bouton')).click();
    await p.driver.findElement(By.css('#menu-statut [data-presence="disponible"]')).click();
    await attendre(async () => (await pastilleMoi()) === 'pastille-presence disponible', { message: 'retour à disponible' });
    assert.equal(await page("return [document.getElementById('menu-statut').hidden, localStorage.getItem('orvel-soriel.n-ndd')]")
      .then(JSON.stringify), JSON.stringify([true, '0']));
  });

  test("la présence d'un collègue posée par le banc se voit après un rafraîchissement", async () => {
    await controle('/comptes/lea@orvel.test/presence', { presence: 'occupe', message: 'En formation' });
    await page('await chargerPresences();');
    const lea = await page('const r = Orvel.presences.get(4); return r && [r.presence, r.message];');
    assert.deepEqual(lea, ['occupe', 'En formation']);
  });

  test("un statut « Occupé » choisi pour « 1 heure » montre « Jusqu'à » et sa fin, et le banc la garde", async () => {
    const { By } = require('selenium-webdriver');
    await p.driver.findElement(By.id('avatar-bouton')).click();
    await p.driver.findElement(By.css('#ms-duree option[value="60"]')).click();
    const avant = Date.now();
    await p.driver.findElement(By.css('#menu-statut [data-presence="occupe"]')).click();
    const ligne = await attendre(() => page("const l = document.getElementById('ms-jusqua'); return !l.hidden && l.textContent"), { message: "« Jusqu'à »" });
    const signe = (await requetes('/api/v1/moi/presence')).findLast((q) => q.corps.presence === 'occupe');
    const fin = Date.parse(signe.corps.jusqua);
    assert.ok(fin >= avant + 3600000 - 1000 && fin <= Date.now() + 3600000, signe.corps.jusqua);
    const [attendu, autreJour] = await page(`const d = new Date(arguments[0]);
      return [d.toLocaleTimeString('fr-CA', { hour: '2-digit', minute: '2-digit' }), d.toDateString() !== new Date().toDateString()];`,
    signe.corps.jusqua);
    // Chosen after 23:00, the end falls on the next day, which the line names before the time.
    assert.match(ligne, new RegExp(`^Jusqu'à ${autreJour ? '\\S.* ' : ''}${attendu}$`));
    assert.match(await page("return document.getElementById('avatar-bouton').title"), new RegExp(`^Occupé → (.* )?${attendu}$`));
    await p.driver.findElement(By.id('avatar-bouton')).click();
    await p.driver.findElement(By.css('#menu-statut [data-presence="disponible"]')).click();
    await attendre(() => page("return document.getElementById('ms-jusqua').hidden"), { message: 'fin retirée' });
  });

  test("le message d'absence d'une collègue : bandeau de la discussion à deux et carte de profil", async () => {
    const { By } = require('selenium-webdriver');
    const debut = new Date(Date.now() - 3600000).toISOString();
    const fin = new Date(Date.now() + 3 * 86400000).toISOString();
    const r = await fetch(`${banc.url}/__banc/agir`, {
      method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ compte: 'camille@orvel.test', methode: 'PUT', chemin: '/api/v1/moi/absence', corps: { message: 'En congé.\nUrgences : Samir', debut, fin } }),
    });
    assert.equal((await r.json()).statut, 200);
    await page('montrerVue("discussion")');
    const camille = await attendre(() => page("const d = disc.liste.find((x) => !x.groupe && x.membres.some((m) => m.nom.startsWith('Camille'))); return d && d.id"), { delai: 10000, message: 'discussion avec Camille' });
    await p.driver.findElement(By.css(`#disc-fils .disc-item[data-id="${camille}"]`)).click();
    const banniere = await attendre(() => page("const b = document.getElementById('disc-absence'); return !b.hidden && b.textContent"), { message: 'bandeau' });
    assert.match(banniere, /^🌴 Camille .* absent\(e\) du bureau jusqu'au .+ — En congé\.\nUrgences : Samir$/);
    await p.driver.findElement(By.id('disc-nom')).click();
    const carte = await attendre(() => page("const d = document.getElementById('carte-profil'); return d.open && [d.querySelector('.pastille-presence').className, d.querySelector('.carte-absence').textContent]"), { message: 'carte de profil' });
    assert.equal(carte[0], 'pastille-presence hors_bureau');
    assert.match(carte[1], /^🌴 absent\(e\) du bureau jusqu'au .+En congé\.\nUrgences : Samir$/);
    const violet = await page("return getComputedStyle(document.querySelector('#carte-profil .pastille-presence')).backgroundColor");
    assert.equal(violet, 'rgb(139, 92, 246)');
    await page("document.getElementById('carte-profil').close(); montrerVue('reunions');");
  });

  test('les touches envoyées au programme changent de vue dans la vraie vue web', async () => {
    await activer();
    const { By } = require('selenium-webdriver');
    // The keyboard focus in the page itself, as after a click in it.
    await p.driver.findElement(By.css('.marque')).click();
    const vue = () => page("return [...document.querySelectorAll('main .vue')].filter((v) => !v.hidden).map((v) => v.id).join()");
    const section = () => page(`return [...document.querySelectorAll('#reg-contenu .reg-section')]
      .filter((s) => !s.hidden).map((s) => s.dataset.section).join()`);
    const touche = (t) => execFileSync('xdotool', ['key', '--clearmodifiers', t], { env: environnementX() });

    await page('montrerVue("aide")');
    touche('ctrl+3');
    await attendre(async () => (await vue()) === 'vue-reunions', { message: 'Ctrl+3' });
    touche('F1');
    await attendre(async () => (await vue()) === 'vue-reglages' && (await section()) === 'raccourcis', { message: 'F1' });
    await page('Orvel.section("video"); montrerVue("aide")');
    touche('ctrl+comma');
    await attendre(async () => (await vue()) === 'vue-reglages' && (await section()) === 'video', { message: 'Ctrl+,' });
    touche('ctrl+n');
    await attendre(async () => (await vue()) === 'vue-calendrier', { message: 'Ctrl+N' });
    touche('ctrl+1');
    await attendre(async () => (await vue()) === 'vue-activite', { message: 'Ctrl+1' });
    await page('montrerVue("reunions")');
  });

  test("une notification arrive au bureau quand la fenêtre est en arrière-plan, pas quand elle a le focus", async () => {
    const recues = () => (fs.existsSync(bureau.journalNotifications)
      ? fs.readFileSync(bureau.journalNotifications, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
    await activer();
    const avant = recues().length;
    assert.equal(await page('return Orvel.notifier("messages", "Au premier plan", "rien")'), false);

    const autre = await lancer('/usr/bin/python3', ['-c', AUTRE_FENETRE], environnement, { pret: 'pret' });
    try {
      await attendre(async () => (await p.invoke('fenetre_active')) === false, { message: 'focus ailleurs' });
      assert.equal(await page('return Orvel.notifier("messages", "Camille Roy", "Bonjour <b>toi</b>")'), true);
      await attendre(() => recues().length > avant, { message: 'notification reçue' });
      const nouvelles = recues().slice(avant);
      assert.deepEqual(nouvelles.map((n) => [n.titre, n.corps]), [['Camille Roy', 'Bonjour &lt;b&gt;toi&lt;/b&gt;']]);
    } finally {
      await autre.arreter();
    }
  });

  test("trois non-lus : le titre, la pastille sur l'icône de la fenêtre et la barre", async () => {
    const service = bureau.veilleur.lignes.findLast((l) => l.startsWith('org.kde.StatusNotifierItem-'));
    const propriete = (nom) => bureau.gdbus('--dest', service, '--object-path', '/StatusNotifierItem', '--method',
      'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', nom);
    // Pixels of the badge's colour in the window's largest icon.
    const pixelsPastille = () => {
      const texte = execFileSync('xprop', ['-id', bureau.idFenetre(), '-notype', '-len', '16777216', '-f', '_NET_WM_ICON', '32c',
        '_NET_WM_ICON'], { encoding: 'utf8', maxBuffer: 64 << 20, env: environnementX() });
      const n = (texte.split('=')[1] || '').split(',').map((x) => Number(x.trim()));
      let meilleure = [];
      for (let i = 0; i + 2 <= n.length; i += 2 + n[i] * n[i + 1]) {
        if (meilleure.length < n[i] * n[i + 1]) meilleure = n.slice(i + 2, i + 2 + n[i] * n[i + 1]);
      }
      return meilleure.filter((v) => v >>> 0 === COULEUR_PASTILLE).length;
    };
    // The logo has loaded in the page: the tray gets its badged icon.
    await attendre(() => page('return logo !== null'), { message: 'logo chargé' });
    assert.equal(pixelsPastille(), 0);

    await page('Orvel.nonLus = 3; Orvel.majBadge();');
    assert.equal(await page('return document.title'), '(3) Orvel Soriel');
    await attendre(() => pixelsPastille() > 20, { message: "pastille sur l'icône" });
    assert.match(propriete('ToolTip'), /'Orvel Soriel — 3 non lus'/);
    assert.match(propriete('IconPixmap'), /\(64, 64, /);

    await page('Orvel.nonLus = 0; Orvel.majBadge();');
    assert.equal(await page('return document.title'), 'Orvel Soriel');
    await attendre(() => pixelsPastille() === 0, { message: 'pastille retirée' });
    assert.match(propriete('ToolTip'), /'Orvel Soriel'/);
  });

  test("pas d'erreur de console", () => {
    assert.deepEqual(p.erreursConsole(), []);
  });
});
