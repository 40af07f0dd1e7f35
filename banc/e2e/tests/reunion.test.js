'use strict';
// A conference from end to end, as two people use it, with two real programs in media test mode:
// an organiser signed in by a session token creates a conference through the page and copies its
// link; a guest types the link, waits in the waiting room and is turned away. Every step goes
// through the page's own controls (clicks, typing).
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const { lancerProgramme, attendre } = require('../programme');
const { demarrer } = require('../../serveur');
const { lancerLiveKit } = require('../livekit-separe');

const GRAINE = path.join(__dirname, '..', '..', 'serveur', 'tests', 'graine-essai.json');
const ORGANISATEUR = 'Ada Admin';
// A name whose test-pattern tint is far from the organiser's.
const INVITE = 'Zoé Invitée';
const TITRE = 'Revue du trimestre';

describe('réunion de bout en bout', () => {
  let lk, banc, dossier;
  const programmes = {};
  const conf = {};

  const page = (qui) => programmes[qui].programme;
  const executer = (qui, script, ...args) => page(qui).executer(script, ...args);
  const element = (qui, selecteur) => page(qui).driver.findElement(selecteur);
  const cliquer = async (qui, id) => (await element(qui, By.id(id))).click();
  const taper = async (qui, id, texte) => {
    const champ = await element(qui, By.id(id));
    await champ.clear();
    await champ.sendKeys(texte);
  };
  // Shown: the element and its ancestors are laid out (none hidden).
  const visible = (qui, id) =>
    executer(qui, 'const e = document.getElementById(arguments[0]); return !!e && e.getClientRects().length > 0;', id);
  const texte = (qui, id) => executer(qui, 'return document.getElementById(arguments[0])?.textContent ?? null;', id);
  const attendreVisible = (qui, id, message, delai = 20000) =>
    attendre(() => visible(qui, id), { delai, message: `${message} (${qui})` });

  before(async () => {
    lk = await lancerLiveKit();
    banc = await demarrer({ port: 0, graine: GRAINE, livekit: { url: lk.url } });
    dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-reunion-'));
    const comptes = { organisateur: { ORVEL_SORIEL_JETON_SESSION: 'jeton-ada' }, invite: {} };
    for (const [qui, env] of Object.entries(comptes)) {
      const fichierEtat = path.join(dossier, `${qui}.json`);
      const programme = await lancerProgramme({
        env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_MEDIA_TEST: '1', ORVEL_SORIEL_ETAT: fichierEtat, ...env },
      });
      programmes[qui] = { programme, fichierEtat };
    }
  });

  after(async () => {
    for (const { programme } of Object.values(programmes)) await programme.arreter();
    if (banc) await banc.arreter();
    if (lk) await lk.arreter();
    if (dossier) fs.rmSync(dossier, { recursive: true, force: true });
  });

  test('the organiser creates a conference through the page and copies its link', async () => {
    await attendreVisible('organisateur', 'carte-creer', 'carte « Nouvelle réunion »');
    await taper('organisateur', 'titre', TITRE);
    await cliquer('organisateur', 'creer');
    await attendreVisible('organisateur', 'creee', 'réunion créée');
    conf.code = await texte('organisateur', 'code-cree');
    conf.lien = await executer('organisateur', "return document.getElementById('lien-cree').value;");
    assert.match(conf.code, /^[a-z2-9]{3}-[a-z2-9]{4}-[a-z2-9]{3}$/);
    assert.equal(conf.lien, `${banc.url}/r/${conf.code}`);
    const reunion = banc.etat.reunions.get(conf.code);
    assert.equal(reunion?.titre, TITRE);
    assert.equal(banc.etat.comptes.get(reunion.hote_id).nom, ORGANISATEUR);
    await attendre(async () => (await texte('organisateur', 'liste-mes')).includes(conf.code),
      { message: 'la réunion dans « Mes réunions »' });

    await cliquer('organisateur', 'copier');
    await attendre(async () => (await texte('organisateur', 'copier')) === 'Copié', { message: 'lien copié' });
  });

  test('a guest who types the link waits in the waiting room; a refusal brings them back with the reason', async () => {
    assert.ok(conf.lien, 'no conference was created');
    await taper('invite', 'code', conf.lien);
    await taper('invite', 'nom', INVITE);
    await cliquer('invite', 'rejoindre');
    await attendreVisible('invite', 'attente', "salle d'attente");
    assert.equal(await texte('invite', 'attente-titre'), TITRE);
    assert.equal(await visible('invite', 'appli'), false);
    const attendus = banc.etat.reunions.get(conf.code).participants.filter((p) => p.statut === 'attente');
    assert.deepEqual(attendus.map((p) => p.nom), [INVITE]);

    // The organiser says no (through the bench): the guest's held poll answers at once.
    const r = await fetch(`${banc.url}/__banc/reunions/${conf.code}/admettre`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ admettre: false }),
    });
    assert.deepEqual(await r.json(), { decides: 1 });
    await attendreVisible('invite', 'appli', 'retour sur Réunions');
    assert.equal(await visible('invite', 'attente'), false);
    assert.equal(await texte('invite', 'erreur'), "L'organisateur ne vous a pas laissé entrer dans cette réunion.");
    await attendre(async () => !(await executer('invite', "return document.getElementById('rejoindre').disabled;")),
      { message: 'bouton « Rejoindre » de nouveau utilisable' });
  });

  test('no console error on either side', () => {
    for (const qui of Object.keys(programmes)) assert.deepEqual(page(qui).erreursConsole(), [], qui);
  });
});
