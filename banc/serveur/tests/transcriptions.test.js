'use strict';
// Transcripts: who sees them, the details, minutes written after a delay, exports, deletion by the
// organiser, refusals, and the demo seed.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { bancDuFichier, banc, appel, jusqua } = require('./aide');

const CODE = 'abc-defg-hjk';
const { c } = bancDuFichier({ duree_compte_rendu_ms: 100 });

const PASSAGES = [
  { intervenant: 'Bruno Hôte', texte: 'Bonjour à tous', debut_ms: 0 },
  { intervenant: 'Ada Admin', texte: 'Le budget <b>est</b> prêt', debut_ms: 65000 },
];
const creer = async (corps) => (await c.post('/__banc/transcriptions', { reunion: CODE, ...corps })).corps;

test('the organiser and the named accounts see a transcript with its passages, newest first', async () => {
  const ancien = await creer({ demarree_le: '2026-01-01T10:00:00.500+01:00', duree_s: 600, passages: PASSAGES, comptes: ['ada@essai.test'] });
  const recent = await creer({ titre: 'Suite', statut: 'en_cours', demarree_le: '2026-02-01T10:00:00Z' });
  assert.equal(ancien.demarree_le, '2026-01-01T09:00:00Z');

  const liste = (await c.get('/api/v1/transcriptions', { session: 'jeton-bruno' })).corps;
  assert.deepEqual(liste.map((t) => t.id), [recent.id, ancien.id]);
  assert.deepEqual(liste[1], {
    id: ancien.id,
    titre: "Réunion d'essai",
    code: CODE,
    statut: 'termine',
    demarree_le: '2026-01-01T09:00:00Z',
    duree_s: 600,
    segments: 2,
    intervenants: ['Bruno Hôte', 'Ada Admin'],
    compte_rendu_statut: 'aucun',
  });
  assert.deepEqual((await c.get('/api/v1/transcriptions', { session: 'jeton-ada' })).corps.map((t) => t.id), [ancien.id]);
  assert.deepEqual((await c.get('/api/v1/transcriptions', { session: 'jeton-chloe' })).corps, []);

  const d = (await c.get(`/api/v1/transcriptions/${ancien.id}`, { session: 'jeton-ada' })).corps;
  assert.equal(d.transcription.organisateur, false);
  assert.equal(d.transcription.compte_rendu_possible, true);
  assert.equal(d.transcription.compte_rendu, null);
  assert.deepEqual(d.segments.map((s) => [s.intervenant, s.texte, s.debut_ms]), PASSAGES.map((p) => [p.intervenant, p.texte, p.debut_ms]));
  assert.ok(d.segments.every((s) => Number.isInteger(s.id)));
  assert.equal((await c.get(`/api/v1/transcriptions/${ancien.id}`, { session: 'jeton-bruno' })).corps.transcription.organisateur, true);
});

test('minutes: "en_cours" at once, then "pret" with text made from the passages', async () => {
  const t = await creer({ passages: PASSAGES });
  const r = await c.post(`/api/v1/transcriptions/${t.id}/compte-rendu`, undefined, { session: 'jeton-bruno' });
  assert.equal(r.statut, 204);
  const lire = async () => (await c.get(`/api/v1/transcriptions/${t.id}`, { session: 'jeton-bruno' })).corps.transcription;
  assert.equal((await lire()).compte_rendu_statut, 'en_cours');
  assert.equal((await c.post(`/api/v1/transcriptions/${t.id}/compte-rendu`, undefined, { session: 'jeton-bruno' })).statut, 409);
  const pret = await jusqua(async () => {
    const x = await lire();
    return x.compte_rendu_statut === 'pret' && x;
  }, 'compte rendu prêt', 5000);
  assert.match(pret.compte_rendu, /^## Résumé\n- 2 répliques de 2 intervenant\(s\)/);
  assert.match(pret.compte_rendu, /- \*\*Ada Admin\*\* : 1 réplique\(s\)/);
  assert.equal((await c.get('/api/v1/transcriptions', { session: 'jeton-bruno' })).corps[0].compte_rendu_statut, 'pret');
});

test('exports in Markdown and plain text', async () => {
  const t = await creer({ titre: 'Point', demarree_le: '2026-03-02T14:00:00Z', passages: PASSAGES, compte_rendu: '- fait', comptes: ['ada@essai.test'] });
  const md = await c.get(`/api/v1/transcriptions/${t.id}/export?format=md`, { session: 'jeton-ada' });
  assert.equal(md.statut, 200);
  assert.equal(md.entetes['content-type'], 'text/markdown; charset=utf-8');
  assert.match(md.texte, /^# Point\n/);
  assert.match(md.texte, /## Compte rendu\n\n- fait\n/);
  assert.match(md.texte, /\*\*Ada Admin\*\* \[01:05\] : Le budget <b>est<\/b> prêt/);
  const txt = await c.get(`/api/v1/transcriptions/${t.id}/export?format=txt`, { session: 'jeton-ada' });
  assert.equal(txt.entetes['content-type'], 'text/plain; charset=utf-8');
  assert.equal(txt.texte, 'Point\n2026-03-02T14:00:00Z\n\n[00:00] Bruno Hôte : Bonjour à tous\n[01:05] Ada Admin : Le budget <b>est</b> prêt\n');
});

test('refusals: others, the non-organiser, a running transcript, bad formats and hooks', async () => {
  const t = await creer({ passages: PASSAGES, comptes: ['ada@essai.test'] });
  const encours = await creer({ statut: 'en_cours' });
  for (const [methode, chemin, session, statut, erreur] of [
    ['GET', `/api/v1/transcriptions/${t.id}`, 'jeton-chloe', 404, 'transcription introuvable'],
    ['GET', '/api/v1/transcriptions/-1', 'jeton-bruno', 404, 'transcription introuvable'],
    ['GET', `/api/v1/transcriptions/${t.id}`, undefined, 401, 'connexion requise'],
    ['DELETE', `/api/v1/transcriptions/${t.id}`, 'jeton-ada', 403, "réservé à l'organisateur"],
    ['DELETE', `/api/v1/transcriptions/${t.id}`, 'jeton-chloe', 404, 'transcription introuvable'],
    ['POST', `/api/v1/transcriptions/${t.id}/compte-rendu`, 'jeton-ada', 403, "réservé à l'organisateur"],
    ['POST', `/api/v1/transcriptions/${encours.id}/compte-rendu`, 'jeton-bruno', 409, 'retranscription en cours'],
    ['GET', `/api/v1/transcriptions/${t.id}/export?format=pdf`, 'jeton-bruno', 400, 'format : md ou txt'],
    ['GET', `/api/v1/transcriptions/${t.id}/export`, 'jeton-bruno', 400, 'format : md ou txt'],
    ['GET', `/api/v1/transcriptions/${t.id}/export?format=md`, 'jeton-chloe', 404, 'transcription introuvable'],
  ]) {
    const r = await c.appel(methode, chemin, { session });
    assert.equal(r.statut, statut, `${methode} ${chemin} ${session}`);
    assert.deepEqual(r.corps, { erreur }, `${methode} ${chemin} ${session}`);
  }
  for (const corps of [
    { reunion: 'zzz-zzzz-zzz' },
    { reunion: CODE, passages: [{ intervenant: 'A', texte: 'x', debut_ms: -1 }] },
    { reunion: CODE, passages: 'non' },
    { reunion: CODE, statut: 'fini' },
    { reunion: CODE, demarree_le: 'hier' },
  ]) {
    assert.ok((await c.post('/__banc/transcriptions', corps)).statut >= 400, JSON.stringify(corps));
  }
});

test('the organiser deletes a transcript; minutes being written are dropped with it', async () => {
  const t = await creer({ passages: PASSAGES });
  await c.post(`/api/v1/transcriptions/${t.id}/compte-rendu`, undefined, { session: 'jeton-bruno' });
  assert.equal((await c.delete(`/api/v1/transcriptions/${t.id}`, { session: 'jeton-bruno' })).statut, 204);
  assert.equal((await c.get(`/api/v1/transcriptions/${t.id}`, { session: 'jeton-bruno' })).statut, 404);
  assert.deepEqual((await c.get('/api/v1/transcriptions', { session: 'jeton-bruno' })).corps, []);
});

test('the demo seed has a transcript with passages and minutes for the signed-in admin', async () => {
  const b = await banc({ graine: path.join(__dirname, '..', 'graine-demo.json') });
  try {
    const liste = (await appel(b.url, 'GET', '/api/v1/transcriptions', { session: 'session-demo-admin' })).corps;
    assert.equal(liste.length, 1);
    assert.match(liste[0].demarree_le, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
    assert.equal(liste[0].compte_rendu_statut, 'pret');
    const d = (await appel(b.url, 'GET', `/api/v1/transcriptions/${liste[0].id}`, { session: 'session-demo-admin' })).corps;
    assert.equal(d.transcription.organisateur, true);
    assert.ok(d.segments.length >= 4);
  } finally {
    await b.arreter();
  }
});
