'use strict';
// The shell through the real program: page store and policy, bridge, single instance, deep
// links, tray.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { lancerProgramme, lancerDirect, attendre } = require('../programme');
const { lancer } = require('../bureau-prive');

function gdbus(...args) {
  return execFileSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8', timeout: 5000 });
}

// An item is this program's when the process that owns it carries this suite's window name (the
// single-instance check starts others on the same bus).
function itemDuPoste(service, nom) {
  try {
    const pid = Number(gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
      'org.freedesktop.DBus.GetConnectionUnixProcessID', service).match(/uint32 (\d+)/)[1]);
    return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`ORVEL_SORIEL_NOM=${nom}`);
  } catch (_) {
    return false; // gone meanwhile
  }
}

// The stand-in tray host; resolves once it owns its name.
const demarrerVeilleur = () =>
  lancer('/usr/bin/python3', [path.join(__dirname, '..', 'veilleur_barre.py')], process.env, { pret: 'pret' });

describe('coquille', () => {
  let p, hote;

  before(async () => {
    hote = await demarrerVeilleur();
    p = await lancerProgramme({
      multi: false,
      env: { ORVEL_SORIEL_NOM: 'Poste 3', ORVEL_SORIEL_TEST_MESSAGE: ' ', ORVEL_SORIEL_AUTO: 'true' },
    });
    await p.executer(`
      window.__recus = [];
      const { listen } = window.__ORVEL__.event;
      return Promise.all(['lien', 'presence_barre'].map((n) => listen(n, (e) => window.__recus.push([e.event, e.payload]))));`);
  });

  after(async () => {
    if (p) await p.arreter();
    if (hote) await hote.arreter();
  });

  test('la page se charge sans erreur de console', async () => {
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(p.erreursConsole(), []);
    assert.equal(await p.executer('return location.href'), 'soriel://localhost/index.html');
  });

  test('config_initiale répond par le pont', async () => {
    // Member order as the page sees it (the driver's own transfer does not keep it).
    const { c, cles, clesTest } = await p.executer(`
      const c = await window.__ORVEL__.core.invoke('config_initiale', {});
      return { c, cles: Object.keys(c), clesTest: Object.keys(c.test) };`);
    assert.deepEqual(cles, ['serveur', 'code', 'nom', 'rejoindre_auto', 'version', 'test']);
    assert.deepEqual(clesTest, [...clesTest].sort());
    assert.equal(clesTest.length, 11);
    assert.equal(c.nom, 'Poste 3');
    assert.equal(c.rejoindre_auto, false);
    assert.equal(c.version, '1.5.0');
    assert.equal(c.test.message, ' ');
  });

  test('la fenêtre porte le titre demandé', () => {
    const arbre = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
    assert.match(arbre, /"Orvel Soriel — Poste 3"/);
  });

  test('les refus arrivent en texte simple, JSON comme corps brut', async () => {
    const refus = await p.executer(`
      const { invoke } = window.__ORVEL__.core;
      const texte = (promesse) => promesse.then(() => 'résolu', (e) => (typeof e === 'string' ? e : 'pas un texte'));
      return Promise.all([
        texte(invoke('Quitter', {})),
        texte(invoke('inconnue_brute', new Uint8Array([1, 2, 3]), { headers: { 'x-nom': 'a' } })),
        texte(invoke('plugin:notification|notify', {})),
      ]);`);
    assert.deepEqual(refus, [
      'commande « Quitter » introuvable',
      'commande « inconnue_brute » introuvable',
      'commande « plugin:notification|notify » refusée',
    ]);
  });

  test("la politique bloque un script en ligne et toute connexion extérieure", async () => {
    let requetes = 0;
    const serveur = http.createServer((req, res) => (requetes++, res.end('{}')));
    await new Promise((r) => serveur.listen(0, '127.0.0.1', r));
    try {
      const r = await p.executer(
        `
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        const s = document.createElement('script');
        s.textContent = 'window.__enLigne = 1;';
        document.body.appendChild(s);
        const dehors = await fetch(arguments[0]).then(() => 'joint', () => 'refusé');
        await new Promise((r) => setTimeout(r, 200));
        const entete = (await fetch('/index.html')).headers.get('content-security-policy');
        return { execute: window.__enLigne === 1, violations, dehors, entete };`,
        `http://127.0.0.1:${serveur.address().port}/api/v1/x`,
      );
      assert.equal(r.execute, false);
      assert.ok(r.violations.some((v) => v.startsWith('script-src')), JSON.stringify(r.violations));
      assert.equal(r.dehors, 'refusé');
      assert.equal(requetes, 0);
      const sources = r.entete.match(/'sha256-[A-Za-z0-9+/]{43}='/g) || [];
      assert.equal(sources.length, 12);
      assert.ok(r.entete.startsWith("default-src 'self'; img-src 'self' data: blob:; frame-src blob:;"));
    } finally {
      serveur.close();
    }
  });

  test("aucun contenu extérieur ni cadre n'obtient le pont", async () => {
    const r = await p.executer(`
      const cadre = document.createElement('iframe');
      cadre.src = URL.createObjectURL(new Blob(['<p>x</p>'], { type: 'text/html' }));
      document.body.appendChild(cadre);
      await new Promise((r) => cadre.addEventListener('load', r));
      const pontCadre = cadre.contentWindow.__ORVEL__ !== undefined;
      cadre.remove();
      const fenetre = window.open('http://127.0.0.1:9/');
      return { pontCadre, fenetre: fenetre === null };`);
    assert.deepEqual(r, { pontCadre: false, fenetre: true });
    await p.executer("location.href = 'http://127.0.0.1:9/'; return null;");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await p.executer('return location.origin + (window.__recus ? "" : "!")'), 'soriel://localhost');
  });

  test('un second lancement remet son lien à la première instance et se termine', async () => {
    const second = lancerDirect({ args: ['ORVELSORIEL://abc-defg-hjk'], maison: p.maison });
    assert.equal(second.code, 0, second.sortie);
    const deux = lancerDirect({ args: ['orvelsoriel://abc-defg-hjk', 'orvelsoriel://x'], maison: p.maison });
    assert.equal(deux.code, 0, deux.sortie);
    const sansLien = lancerDirect({ args: ['https://exemple.org/r/abc-defg-hjk'], maison: p.maison });
    assert.equal(sansLien.code, 0, sansLien.sortie);
    await attendre(() => p.executer('return window.__recus.some((r) => r[0] === "lien")'), { message: 'lien' });
    await new Promise((r) => setTimeout(r, 300));
    const liens = (await p.executer('return window.__recus')).filter((r) => r[0] === 'lien');
    assert.deepEqual(liens, [['lien', 'orvelsoriel://abc-defg-hjk']]);
  });

  test('la barre est exportée avec son menu, et ses entrées agissent', async () => {
    const service = await attendre(() => hote.lignes.find((l) => l.startsWith('org.kde.StatusNotifierItem-') && itemDuPoste(l, 'Poste 3')), {
      message: 'enregistrement de la barre',
    });
    const propriete = (nom) =>
      gdbus('--dest', service, '--object-path', '/StatusNotifierItem', '--method',
            'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', nom);
    assert.match(propriete('Id'), /'orvel-soriel'/);
    assert.match(propriete('ToolTip'), /'Orvel Soriel'/);
    assert.match(propriete('ItemIsMenu'), /false/);
    assert.match(propriete('IconPixmap'), /\(32, 32, /);

    const disposition = gdbus('--dest', service, '--object-path', '/MenuBar', '--method',
                              'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]');
    const entrees = [...disposition.matchAll(/\((\d+), \{([^}]*)\}/g)]
      .filter(([, id]) => id !== '0')
      .map(([, id, props]) => ({
        id,
        texte: (props.match(/'label': <'([^']*)'>/) || [])[1] || ((props.includes("'separator'") && '—') || ''),
      }));
    assert.deepEqual(entrees.map((e) => e.texte), [
      'Ouvrir Orvel Soriel', '—', '● Disponible', '● Occupé', '⛔ Ne pas déranger', '◷ Absent',
      '○ Apparaître hors ligne', '—', 'Quitter Orvel Soriel',
    ]);

    const cliquer = (texte) =>
      gdbus('--dest', service, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event',
            entrees.find((e) => e.texte === texte).id, 'clicked', '<int32 0>', '0');
    cliquer('⛔ Ne pas déranger');
    await attendre(() => p.executer('return window.__recus.some((r) => r[0] === "presence_barre")'), {
      message: 'presence_barre',
    });
    assert.deepEqual((await p.executer('return window.__recus')).filter((r) => r[0] === 'presence_barre'), [
      ['presence_barre', 'ne_pas_deranger'],
    ]);

    cliquer('Quitter Orvel Soriel');
    await attendre(
      () => !/true/.test(gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
                              'org.freedesktop.DBus.NameHasOwner', service)),
      { message: 'fin du programme' },
    );
  });
});
