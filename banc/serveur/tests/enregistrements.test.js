'use strict';
// Recordings: the list by visibility and order, the file of a finished one, and refusals.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { bancDuFichier } = require('./aide');

const CODE = 'abc-defg-hjk';
const { c } = bancDuFichier();

const creer = async (corps) => (await c.post('/__banc/enregistrements', { reunion: CODE, ...corps })).corps;

test('the host lists recordings newest first and downloads a finished one as MP4', async () => {
  const ancien = await creer({ demarre_le: '2026-01-01T10:00:00Z', duree_s: 90, taille: 100 });
  const recent = await creer({ demarre_le: '2026-02-01T10:00:00Z', statut: 'en_cours' });
  const liste = await c.get('/api/v1/enregistrements', { session: 'jeton-bruno' });
  assert.deepEqual(liste.corps.map((e) => e.id), [recent.id, ancien.id]);
  assert.deepEqual(Object.keys(liste.corps[0]), ['id', 'code', 'titre', 'demarre_le', 'duree_s', 'statut']);
  assert.equal(liste.corps[1].titre, "Réunion d'essai");

  const f = await c.get(`/api/v1/enregistrements/${ancien.id}/fichier`, { session: 'jeton-bruno' });
  assert.equal(f.statut, 200);
  assert.equal(f.entetes['content-type'], 'video/mp4');
  assert.equal(f.octets.length, 100);
  assert.equal(f.octets.subarray(4, 8).toString('latin1'), 'ftyp');
  assert.equal(crypto.createHash('sha256').update(f.octets).digest('hex'), ancien.empreinte);
});

test('refusals: someone else, unknown, still recording, no session', async () => {
  const e = await creer({});
  const encours = await creer({ statut: 'en_cours' });
  assert.deepEqual((await c.get('/api/v1/enregistrements', { session: 'jeton-chloe' })).corps, []);
  for (const [chemin, session, statut, erreur] of [
    [`/api/v1/enregistrements/${e.id}/fichier`, 'jeton-chloe', 404, 'enregistrement introuvable'],
    ['/api/v1/enregistrements/-5/fichier', 'jeton-bruno', 404, 'enregistrement introuvable'],
    [`/api/v1/enregistrements/${encours.id}/fichier`, 'jeton-bruno', 409, 'enregistrement en cours'],
    [`/api/v1/enregistrements/${e.id}/fichier`, undefined, 401, 'connexion requise'],
  ]) {
    const r = await c.get(chemin, { session });
    assert.equal(r.statut, statut, chemin);
    assert.deepEqual(r.corps, { erreur }, chemin);
  }
});
