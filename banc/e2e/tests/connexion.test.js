'use strict';
// Signing in as a new staff member would, against the bench server: the card, the session kept in
// the keyring across a restart, a wrong password, and a plain-http address that is never contacted.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { lancerProgramme, attendre, RACINE } = require('../programme');
const { demarrerBureau } = require('../bureau-prive');
const { demarrer } = require(path.join(RACINE, 'banc', 'serveur'));

const GRAINE = path.join(RACINE, 'banc', 'serveur', 'graine-demo.json');

test('sign-in from the Réunions view, kept across a restart, refused in clear text', async (t) => {
  // A desktop of our own with an unlocked keyring: the session record's protected store.
  const bureau = await demarrerBureau({ trousseau: true });
  const banc = await demarrer({ port: 0, graine: GRAINE });
  const env = { ...bureau.environnement, ORVEL_SORIEL_SERVEUR: banc.url };
  let p;
  // Registered first: a program that fails to start must not leave the desktop and the server
  // holding the suite until its time limit.
  t.after(async () => {
    if (p) await p.arreter();
    await banc.arreter();
    await bureau.arreter();
  });
  p = await lancerProgramme({ maison: bureau.maison, env });
  const page = (script, ...args) => p.executer(script, ...args);
  const visible = (id) => page('const e = document.getElementById(arguments[0]); return Boolean(e) && !e.hidden;', id);
  const taper = async (id, texte) => {
    const champ = await p.driver.findElement(By.id(id));
    await champ.clear();
    await champ.sendKeys(texte);
  };
  const erreur = () => page("const e = document.getElementById('erreur'); return e.hidden ? null : e.textContent;");

  await t.test('a wrong password is refused with the server\'s reason and nothing stored', async () => {
    assert.equal(await visible('carte-connexion'), true);
    await taper('c-courriel', 'admin@orvel.test');
    await taper('c-mdp', 'pas-le-bon' + Key.ENTER);
    await attendre(async () => (await erreur()) !== null, { message: 'refus affiché' });
    assert.equal(await erreur(), 'Connexion impossible : Courriel ou mot de passe incorrect.');
    assert.equal(await p.invoke('lire_session'), null);
  });

  await t.test('the seed\'s e-mail and password, then Enter: the account cards', async () => {
    await taper('c-courriel', 'admin@orvel.test');
    await taper('c-mdp', 'admin-orvel-2024' + Key.ENTER);
    await attendre(async () => !(await visible('carte-connexion')), { message: 'carte de connexion masquée' });
    assert.equal(await erreur(), null);
    assert.equal(await visible('carte-compte'), true);
    assert.equal(await page("return document.getElementById('compte-info').textContent"), 'Alex Martin · admin@orvel.test · administrateur');
    assert.equal(await page("return document.getElementById('c-mdp').value"), '');
    await attendre(async () => typeof (await p.invoke('lire_session')) === 'string', { message: 'session écrite au trousseau' });
  });

  await t.test('a restart on the same home is still signed in, with nothing in web storage', async () => {
    await p.arreter();
    p = null;
    p = await lancerProgramme({ maison: bureau.maison, env });
    const compte = await attendre(() => page('return etat.session && etat.session.compte'), { message: 'session restaurée' });
    assert.equal(compte.courriel, 'admin@orvel.test');
    assert.equal(await visible('carte-connexion'), false);
    assert.equal(await page("return [localStorage, sessionStorage].some((s) => s.getItem('orvel-soriel.session') !== null)"), false);
  });

  await t.test('signing out shows the card again and removes the record', async () => {
    await page('await seDeconnecter();');
    assert.equal(await visible('carte-connexion'), true);
    assert.equal(await visible('vue-reunions'), true);
    await attendre(async () => (await p.invoke('lire_session')) === null, { message: 'session retirée du trousseau' });
    const fin = banc.requetes().filter((r) => r.chemin === '/api/v1/deconnexion');
    assert.equal(fin.length, 1);
  });

  await t.test('a plain-http address elsewhere: the sign-in is refused before anything leaves', async () => {
    // Set as the page's address without a redraw, so that not even the free calls go there.
    await page("etat.serveur = 'http://192.0.2.1:8080';");
    await taper('c-courriel', 'admin@orvel.test');
    await taper('c-mdp', 'admin-orvel-2024' + Key.ENTER);
    await attendre(async () => (await erreur()) !== null, { delai: 5000, message: 'refus affiché' });
    assert.equal(await erreur(),
      "Connexion impossible : connexion non chiffrée refusée : les identifiants ne partent qu'en https (ou vers cette machine)");
    assert.equal(await page('return etat.session'), null);
  });

  await t.test('no console error', () => {
    assert.deepEqual(p.erreursConsole(), []);
  });
});
