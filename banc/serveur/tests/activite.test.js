'use strict';
// The Activity feed filled by the other areas, its read marks and count in the long-poll, and the
// header search limited to what each account may see.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { bancDuFichier, ADA, BRUNO, CHLOE, ok } = require('./aide');

const { c } = bancDuFichier();

const fil = async (o) => ok(await c.get('/api/v1/activite', o)).elements;
const resume = (l) => l.map((a) => [a.genre, a.acteur, a.texte, a.lu]);
const nonLues = async (o) => ok(await c.get('/api/v1/discussions/attendre?jeton=-', o)).activite_non_lues;
const ecrire = async (d, corps, o) => ok(await c.post(`/api/v1/discussions/${d}/messages`, corps, o));

test('mentions, replies, reactions, missed calls, invitations and recordings reach the account concerned, newest first', async () => {
  const d = ok(await c.post('/api/v1/discussions', { membres: [2, 3], titre: 'Projet' }, ADA)).id;
  const m = await ecrire(d, { texte: 'Le plan est prêt' }, ADA);
  await ecrire(d, { texte: '@Ada regarde', mentions: [1, 2] }, BRUNO);
  await ecrire(d, { texte: 'Bien reçu', reponse_a: m.id }, CHLOE);
  await ecrire(d, { texte: 'Moi aussi @Ada', reponse_a: m.id, mentions: [1] }, CHLOE);
  await ecrire(d, { texte: 'Je me cite', reponse_a: m.id }, ADA);
  ok(await c.post(`/api/v1/discussions/${d}/messages/${m.id}/reaction`, { emoji: '👍' }, BRUNO));
  // Taken back, then given by Ada herself: neither is news for her.
  ok(await c.post(`/api/v1/discussions/${d}/messages/${m.id}/reaction`, { emoji: '👍' }, BRUNO));
  ok(await c.post(`/api/v1/discussions/${d}/messages/${m.id}/reaction`, { emoji: '🎉' }, ADA));
  const appel = ok(await c.post('/api/v1/appels', { discussion_id: d, video: false }, BRUNO));
  ok(await c.post(`/api/v1/appels/${appel.id}/terminer`, undefined, BRUNO));
  ok(await c.post('/api/v1/evenements', { titre: 'Revue', description: '', debut: '2026-03-02T14:00:00Z', duree_min: 30, fuseau: 'America/Toronto', recurrence: null, invites: [{ compte_id: 1 }], envoyer: false }, CHLOE));
  ok(await c.post('/__banc/enregistrements', { reunion: 'abc-defg-hjk', duree_s: 60 }));
  ok(await c.post('/__banc/enregistrements', { reunion: 'abc-defg-hjk', statut: 'en_cours' }));

  const l = await fil(ADA);
  assert.deepEqual(resume(l), [
    ['invitation', 'Chloé Caron', 'Revue', false],
    ['appel_manque', 'Bruno Borel', '', false],
    ['reaction', 'Bruno Borel', '👍 Le plan est prêt', false],
    ['mention', 'Chloé Caron', 'Moi aussi @Ada', false],
    ['reponse', 'Chloé Caron', 'Bien reçu', false],
    ['mention', 'Bruno Borel', '@Ada regarde', false],
  ]);
  assert.deepEqual([l[2].discussion_id, l[2].message_id], [d, m.id]);
  assert.equal(l[1].message_id, null);
  for (const a of l) assert.match(a.cree_le, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.deepEqual(resume(await fil(BRUNO)), [['enregistrement', null, "Réunion d'essai", false]], 'the mention of the author himself is dropped');
  assert.equal((await c.get('/api/v1/activite')).statut, 401);
});

test('read marks: one item or all, only the own ones, and the long-poll count follows', async () => {
  const d = ok(await c.post('/api/v1/discussions', { membres: [2] }, ADA)).id;
  for (const t of ['a', 'b', 'c']) await ecrire(d, { texte: t, mentions: [1] }, BRUNO);
  assert.equal(await nonLues(ADA), 3);
  const [dernier] = await fil(ADA);
  ok(await c.post('/api/v1/activite/lu', { id: dernier.id }, ADA));
  assert.deepEqual((await fil(ADA)).map((a) => a.lu), [true, false, false]);
  assert.equal(await nonLues(ADA), 2);
  const refus = await c.post('/api/v1/activite/lu', { id: dernier.id }, BRUNO);
  assert.deepEqual([refus.statut, refus.corps], [404, { erreur: 'élément introuvable' }]);
  assert.equal((await c.post('/api/v1/activite/lu', { id: 'x' }, ADA)).statut, 400);
  ok(await c.post('/api/v1/activite/lu', {}, ADA));
  assert.equal(await nonLues(ADA), 0);
  assert.equal(await nonLues(BRUNO), 0);
});

test('search: people, messages with the hit marked, files, conferences; only what the account may see', async () => {
  const d = ok(await c.post('/api/v1/discussions', { membres: [2] }, ADA)).id;
  const autre = ok(await c.post('/api/v1/discussions', { membres: [3] }, BRUNO)).id;
  const m = await ecrire(d, { texte: 'Le budget du PROJET Orion est validé' }, BRUNO);
  await ecrire(autre, { texte: 'Orion reste entre nous' }, BRUNO);
  const piece = ok(await c.appel('POST', `/api/v1/fichiers?discussion=${d}`, { brut: 'x', entetes: { 'x-nom-fichier': 'orion.pdf', 'content-type': 'application/pdf' }, ...BRUNO }));
  const t = ok(await c.post('/__banc/transcriptions', { reunion: 'abc-defg-hjk', titre: 'Point', passages: [{ intervenant: 'Bruno', texte: 'Orion avance', debut_ms: 0 }, { intervenant: 'Bruno', texte: 'Autre chose', debut_ms: 9 }] }));
  ok(await c.post('/api/v1/evenements', { titre: 'Revue Orion', description: '', debut: '2026-03-02T14:00:00Z', duree_min: 30, fuseau: 'America/Toronto', recurrence: null, invites: [], envoyer: false }, ADA));

  const r = ok(await c.get(`/api/v1/recherche?q=${encodeURIComponent(' orion ')}`, ADA));
  assert.deepEqual(r.messages, [{ id: m.id, auteur: 'Bruno Borel', discussion: 'Bruno Borel', discussion_id: d, extrait: 'Le budget du PROJET «Orion» est validé' }]);
  assert.deepEqual(r.fichiers.map((f) => [f.id, f.nom]), [[piece.id, 'orion.pdf']]);
  assert.deepEqual(r.reunions, [{ titre: 'Revue Orion', debut: '2026-03-02T14:00:00Z' }]);
  assert.deepEqual(r.personnes, []);
  assert.deepEqual(r.transcriptions, [], 'not a participant of that conference');
  const bruno = ok(await c.get('/api/v1/recherche?q=orion', BRUNO));
  assert.deepEqual(bruno.transcriptions.map(({ id, ...x }) => x), [{ transcription_id: t.id, intervenant: 'Bruno', reunion: 'Point', extrait: '«Orion» avance' }]);

  const chloe = ok(await c.get('/api/v1/recherche?q=orion', CHLOE));
  assert.deepEqual([chloe.messages.map((x) => x.extrait), chloe.fichiers, chloe.reunions, chloe.transcriptions], [['«Orion» reste entre nous'], [], [], []]);
  // Inactive accounts are not found.
  assert.deepEqual(ok(await c.get('/api/v1/recherche?q=essai.test', ADA)).personnes.map((p) => p.nom), ['Ada Admin', 'Bruno Borel', 'Chloé Caron']);
  assert.equal((await c.get('/api/v1/recherche?q=o', ADA)).statut, 400);
  assert.equal((await c.get('/api/v1/recherche?q=orion')).statut, 401);
});
