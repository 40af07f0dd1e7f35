'use strict';
// Direct calls: a conference for the chat, ringing in the callees' long-polls, answers, hanging up,
// the ringing running out, and the notices in the chat.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { bancDuFichier, banc, client, ADA, BRUNO, CHLOE, ok } = require('./aide');

const { c } = bancDuFichier();

const groupe = async (cc = c) => ok(await cc.post('/api/v1/discussions', { membres: [2, 3], titre: 'Projet' }, ADA)).id;
const sonnent = async (o, cc = c) => ok(await cc.get('/api/v1/discussions/attendre?jeton=-', o)).appels;
const cibles = async (id, cc = c) => ok(await cc.get(`/api/v1/appels/${id}`, ADA)).cibles.map((x) => [x.nom, x.etat]);
const notices = async (d, cc = c) => ok(await cc.get(`/__banc/discussions/${d}/messages`)).filter((m) => m.genre === 'appel').map((m) => [m.auteur, m.texte]);

test('a call: a conference the caller hosts and members enter at once; it rings for the others until each answers', async () => {
  const d = await groupe();
  const appel = ok(await c.post('/api/v1/appels', { discussion_id: d, video: true }, ADA));
  assert.match(appel.code, /^[a-z2-9]{3}-[a-z2-9]{4}-[a-z2-9]{3}$/);
  assert.deepEqual(await notices(d), [['Ada Admin', `debut:${appel.code}`]]);
  const entree = ok(await c.post(`/api/v1/reunions/${appel.code}/entrer`, { nom: 'Ada' }, ADA));
  assert.deepEqual([entree.statut, entree.hote], ['admis', true]);

  assert.deepEqual(await sonnent(BRUNO), [{ id: appel.id, appelant: 'Ada Admin', titre: 'Projet', video: true, groupe: true }]);
  assert.deepEqual(await sonnent(ADA), [], 'never for the caller');
  assert.deepEqual(await cibles(appel.id), [['Bruno Borel', 'sonne'], ['Chloé Caron', 'sonne']]);

  const jetonChloe = ok(await c.get('/api/v1/discussions/attendre?jeton=-', CHLOE)).jeton;
  assert.deepEqual(ok(await c.post(`/api/v1/appels/${appel.id}/repondre`, { accepter: false }, BRUNO)), {});
  assert.deepEqual(ok(await c.post(`/api/v1/appels/${appel.id}/repondre`, { accepter: true }, CHLOE)), { code: appel.code });
  assert.notEqual(ok(await c.get(`/api/v1/discussions/attendre?jeton=${jetonChloe}`, CHLOE)).jeton, jetonChloe);
  assert.deepEqual(await cibles(appel.id), [['Bruno Borel', 'refuse'], ['Chloé Caron', 'accepte']]);
  assert.deepEqual([await sonnent(BRUNO), await sonnent(CHLOE)], [[], []]);
  const entreeChloe = ok(await c.post(`/api/v1/reunions/${appel.code}/entrer`, { nom: 'Chloé' }, CHLOE));
  assert.deepEqual([entreeChloe.statut, entreeChloe.hote], ['admis', false]);
  // Answered: no missed-call notice, whatever comes after.
  ok(await c.post(`/api/v1/appels/${appel.id}/terminer`, undefined, ADA));
  assert.deepEqual(await notices(d), [['Ada Admin', `debut:${appel.code}`]]);

  const r = await c.post(`/api/v1/appels/${appel.id}/repondre`, { accepter: true }, BRUNO);
  assert.deepEqual([r.statut, r.corps], [409, { erreur: "l'appel est terminé" }]);
});

test('hanging up while it rings, or nobody answering in time, leaves a missed-call notice', async () => {
  const d = await groupe();
  const appel = ok(await c.post('/api/v1/appels', { discussion_id: d, video: false }, ADA));
  assert.equal((await sonnent(CHLOE))[0].video, false);
  ok(await c.post(`/api/v1/appels/${appel.id}/terminer`, undefined, ADA));
  assert.deepEqual(await cibles(appel.id), [['Bruno Borel', 'manque'], ['Chloé Caron', 'manque']]);
  assert.deepEqual(await sonnent(BRUNO), []);
  assert.deepEqual(await notices(d), [['Ada Admin', `debut:${appel.code}`], ['Ada Admin', 'manque']]);

  // The ringing runs out by itself: a held long-poll answers then.
  const court = await banc({ duree_sonnerie_ms: 1000, attente_max_s: 20 });
  try {
    const cc = client(court);
    const d2 = await groupe(cc);
    const a2 = ok(await cc.post('/api/v1/appels', { discussion_id: d2, video: true }, ADA));
    const avant = ok(await cc.get('/api/v1/discussions/attendre?jeton=-', BRUNO));
    assert.equal(avant.appels.length, 1);
    const debut = Date.now();
    const apres = ok(await cc.get(`/api/v1/discussions/attendre?jeton=${avant.jeton}`, BRUNO));
    assert.deepEqual(apres.appels, []);
    assert.ok(Date.now() - debut < 15000, 'answered when the ringing ran out');
    assert.deepEqual(await cibles(a2.id, cc), [['Bruno Borel', 'manque'], ['Chloé Caron', 'manque']]);
    assert.deepEqual(await notices(d2, cc), [['Ada Admin', `debut:${a2.code}`], ['Ada Admin', 'manque']]);
  } finally {
    await court.arreter();
  }
});

test('two calls ring in the order they were placed; refusals and rights', async () => {
  const d = await groupe();
  const tete = ok(await c.post('/api/v1/discussions', { membres: [2] }, CHLOE)).id;
  const a1 = ok(await c.post('/api/v1/appels', { discussion_id: d, video: true }, ADA));
  const a2 = ok(await c.post('/api/v1/appels', { discussion_id: tete, video: false }, CHLOE));
  assert.deepEqual((await sonnent(BRUNO)).map((x) => [x.id, x.appelant, x.titre, x.groupe]), [
    [a1.id, 'Ada Admin', 'Projet', true], [a2.id, 'Chloé Caron', 'Chloé Caron', false]]);

  for (const [methode, chemin, corps, o, statut, erreur] of [
    ['POST', '/api/v1/appels', { discussion_id: tete, video: true }, ADA, 404, 'discussion introuvable'],
    ['POST', '/api/v1/appels', { discussion_id: d }, ADA, 400, 'champ invalide : video'],
    ['POST', '/api/v1/appels', { discussion_id: '1', video: true }, ADA, 400, 'champ invalide : discussion_id'],
    ['GET', `/api/v1/appels/${a2.id}`, undefined, ADA, 404, 'discussion introuvable'],
    ['GET', '/api/v1/appels/999', undefined, ADA, 404, 'appel introuvable'],
    ['POST', `/api/v1/appels/${a1.id}/terminer`, undefined, BRUNO, 403, "réservé à l'appelant"],
    ['POST', `/api/v1/appels/${a1.id}/repondre`, { accepter: true }, ADA, 404, 'appel introuvable'],
    ['POST', `/api/v1/appels/${a1.id}/repondre`, {}, BRUNO, 400, 'champ invalide : accepter'],
  ]) {
    const r = await c.appel(methode, chemin, { corps, ...o });
    assert.deepEqual([r.statut, r.corps], [statut, { erreur }], `${methode} ${chemin}`);
  }
  assert.equal((await c.post('/api/v1/appels', { discussion_id: d, video: true })).statut, 401);
});
