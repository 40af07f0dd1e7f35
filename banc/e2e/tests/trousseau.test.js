'use strict';
// The session store when the keyring asks to be unlocked and nobody answers: the program's
// commands still answer, within their bound, with a French error; the page keeps its record.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { lancerProgramme, attendre } = require('../programme');
const { demarrerBureau } = require('../bureau-prive');

const ERREUR = 'le trousseau n\'a pas répondu en 30 s (une demande de déverrouillage est peut-être restée sans réponse)';

describe('trousseau sans réponse', () => {
  let bureau, p;

  before(async () => {
    bureau = await demarrerBureau({ trousseauMuet: true });
    p = await lancerProgramme({ maison: bureau.maison, env: bureau.environnement });
  });

  after(async () => {
    if (p) await p.arreter();
    if (bureau) await bureau.arreter();
  });

  test('lire_session et ecrire_session échouent dans leur délai, la page garde la session', async () => {
    const record = JSON.stringify({ jeton: 'jeton-essai', compte: null });
    // Longer than one driver call may last: the page keeps the outcomes, the test reads them.
    await p.executer(`
      window.__issues = {};
      const garder = (nom, promesse) => promesse.then(
        (v) => (window.__issues[nom] = { ok: v }), (e) => (window.__issues[nom] = { erreur: e }));
      garder('lire', window.__ORVEL__.core.invoke('lire_session', {}));
      garder('ecrire', window.__ORVEL__.core.invoke('ecrire_session', { texte: arguments[0] }));
      pref.ecrire('session', arguments[0]);
      return null;`, record);
    const issues = await attendre(async () => {
      const i = await p.executer('return window.__issues');
      return i.lire && i.ecrire ? i : null;
    }, { delai: 90000, pas: 500, message: 'réponses du trousseau' });
    assert.deepEqual(issues, { lire: { erreur: ERREUR }, ecrire: { erreur: ERREUR } });
    // Written while the page's own start-up read was waiting: that read, failed late, loses nothing.
    assert.equal(JSON.parse(await p.executer("return pref.lire('session', null)")).jeton, 'jeton-essai');
    // Each unlock prompt shown was dismissed when its caller gave up. (A call still queued behind
    // the first when its own bound ran out fails without ever prompting, so the count varies.)
    const lignes = () => bureau.trousseauMuet.lignes;
    const invites = lignes().filter((l) => l.startsWith('prompt '));
    assert.ok(invites.length >= 1, lignes().join('\n'));
    await attendre(() => invites.every((l) => lignes().includes('dismiss ' + l.slice('prompt '.length))),
      { delai: 40000, message: 'demandes retirées' });
  });
});
