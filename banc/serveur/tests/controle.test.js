'use strict';
// Test hooks: request log, injected failures, unreachable modes, acting as someone else.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { setTimeout: pause } = require('node:timers/promises');
const { banc, bancDuFichier, client, appel } = require('./aide');

const CODE = 'abc-defg-hjk';
const { b, c } = bancDuFichier({}, async () => {
  await b.joignable();
  b.reinitialiser();
  await c.delete('/__banc/requetes');
});

// One raw exchange, to see exactly what the server wrote.
function brut(url, requete) {
  return new Promise((resoudre, rejeter) => {
    const { hostname, port } = new URL(url);
    const s = net.connect(Number(port), hostname, () => s.end(requete));
    const morceaux = [];
    s.on('data', (m) => morceaux.push(m));
    s.on('end', () => resoudre(Buffer.concat(morceaux)));
    s.on('error', rejeter);
  });
}

describe('request log', () => {
  test('method, path with query, headers and body of what the program sent', async () => {
    await c.post('/api/v1/moi/presence', { auto: '' }, { session: 'jeton-bruno' });
    await c.appel('POST', `/api/v1/fichiers?reunion=${CODE}`, { brut: Buffer.from([0xff, 0xfe]), entetes: { 'x-nom-fichier': 'a%20b' } });
    await c.get('/sante?x=1');
    const log = (await c.get('/__banc/requetes')).corps;
    assert.deepEqual(log.map((q) => [q.methode, q.chemin]), [
      ['POST', '/api/v1/moi/presence'],
      ['POST', `/api/v1/fichiers?reunion=${CODE}`],
      ['GET', '/sante?x=1'],
    ]);
    assert.equal(log[0].entetes.authorization, 'Bearer jeton-bruno');
    assert.equal(log[0].corps, '{"auto":""}');
    assert.equal(log[1].corps_base64, '//4=');
    assert.equal(log[1].entetes['x-nom-fichier'], 'a%20b');
    assert.equal(log[2].corps, null);
    const suite = (await c.get(`/__banc/requetes?depuis=${log[1].n}`)).corps;
    assert.deepEqual(suite.map((q) => q.chemin), ['/sante?x=1']);
    assert.deepEqual((await c.get('/__banc/requetes?chemin=/api/v1/moi')).corps.length, 1);
  });
});

describe('injected failures', () => {
  test('the next matching call answers exactly what was asked, once', async () => {
    const cas = [
      [{ statut: 404 }, 404, Buffer.alloc(0)],
      [{ statut: 404, erreur: 'introuvable' }, 404, Buffer.from('{"erreur":"introuvable"}')],
      [{ statut: 404, corps: '{"erreur":"x"} zz' }, 404, Buffer.from('{"erreur":"x"} zz')],
      [{ statut: 502, corps: '<html>passerelle</html>', type: 'text/html' }, 502, Buffer.from('<html>passerelle</html>')],
      [{ statut: 599 }, 599, Buffer.alloc(0)],
      [{ statut: 500, corps_base64: Buffer.from([0x7b, 0xff, 0x7d]).toString('base64') }, 500, Buffer.from([0x7b, 0xff, 0x7d])],
      [{ statut: 200, corps: '' }, 200, Buffer.alloc(0)],
    ];
    for (const [panne, statut, octets] of cas) {
      assert.equal((await c.post('/__banc/pannes', panne)).statut, 204);
      const r = await c.get('/api/v1/moi', { session: 'jeton-bruno' });
      assert.deepEqual([r.statut, r.octets], [statut, octets], JSON.stringify(panne));
      assert.equal((await c.get('/api/v1/moi', { session: 'jeton-bruno' })).statut, 200, 'only once');
    }
  });

  test('a 204 can carry a body, as a faulty server would', async () => {
    await c.post('/__banc/pannes', { statut: 204, corps: '{"a":1}' });
    const reponse = (await brut(b.url, 'GET /api/v1/moi HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n')).toString();
    assert.match(reponse, /^HTTP\/1\.1 204 No Content\r\n/);
    assert.ok(reponse.endsWith('\r\n\r\n{"a":1}'));
  });

  test('filters by method and path, counts, delays and cuts', async () => {
    await c.post('/__banc/pannes', { statut: 503, methode: 'POST', chemin: '/api/v1/reunions', fois: 2 });
    assert.equal((await c.get('/api/v1/reunions', { session: 'jeton-bruno' })).statut, 200);
    for (let i = 0; i < 2; i += 1) assert.equal((await c.post('/api/v1/reunions', {}, { session: 'jeton-bruno' })).statut, 503);
    assert.equal((await c.post('/api/v1/reunions', {}, { session: 'jeton-bruno' })).statut, 200);

    await c.post('/__banc/pannes', { delai_ms: 300 });
    const t = Date.now();
    assert.equal((await c.get('/sante')).statut, 200);
    assert.ok(Date.now() - t >= 280, 'slow answer');

    await c.post('/__banc/pannes', { couper: true });
    await assert.rejects(c.get('/sante'), { code: 'ECONNRESET' });
    assert.equal((await c.get('/sante')).statut, 200);

    await c.post('/__banc/pannes', { statut: 500 });
    await c.delete('/__banc/pannes');
    assert.equal((await c.get('/sante')).statut, 200);
    assert.equal((await c.post('/__banc/pannes', { statut: 42 })).statut, 400);
  });
});

describe('unreachable', () => {
  test('"502" answers a gateway page; hooks still answer; back with joignable', async () => {
    await c.post('/__banc/injoignable', { mode: '502' });
    const r = await c.get('/sante');
    assert.equal(r.statut, 502);
    assert.match(r.entetes['content-type'], /^text\/html/);
    assert.match(r.texte, /502 Bad Gateway/);
    assert.equal((await c.get('/__banc/requetes')).statut, 200);
    await c.post('/__banc/joignable');
    assert.equal((await c.get('/sante')).statut, 200);
  });

  test('"coupe" drops every connection without an answer', async () => {
    await c.post('/__banc/injoignable', { mode: 'coupe' });
    await assert.rejects(c.get('/sante'), { code: 'ECONNRESET' });
    await c.post('/__banc/joignable');
    assert.equal((await c.get('/sante')).statut, 200);
  });

  test('"ferme" refuses connections, then listens again on the same port', async () => {
    await b.injoignable('ferme');
    await assert.rejects(c.get('/sante'), { code: 'ECONNREFUSED' });
    await b.joignable();
    assert.equal((await c.get('/sante')).statut, 200);

    assert.equal((await c.post('/__banc/injoignable', { mode: 'ferme' })).statut, 400, 'needs a duration over HTTP');
    assert.equal((await c.post('/__banc/injoignable', { mode: 'ferme', duree_ms: 300 })).statut, 204);
    await pause(50);
    await assert.rejects(c.get('/sante'), { code: 'ECONNREFUSED' });
    await pause(400);
    assert.equal((await c.get('/sante')).statut, 200);
  });

  test('closing releases held long-polls', async () => {
    const hote = (await c.post(`/api/v1/reunions/${CODE}/entrer`, { nom: 'B' }, { session: 'jeton-bruno' })).corps.jeton_participant;
    const attente = c.get(`/api/v1/reunions/${CODE}/messages?apres=0&attente=20`, { participant: hote });
    await pause(50);
    await b.injoignable('ferme');
    await assert.rejects(attente);
    await b.joignable();
  });
});

describe('acting as someone else', () => {
  test('an account', async () => {
    const r = (await c.post('/__banc/agir', { compte: 'chloe@essai.test', chemin: '/api/v1/moi' })).corps;
    assert.deepEqual(r, { statut: 200, corps: { id: 3, nom: 'Chloé Caron', courriel: 'chloe@essai.test', admin: false } });
    const refus = (await c.post('/__banc/agir', { compte: 2, methode: 'GET', chemin: '/api/v1/admin/comptes' })).corps;
    assert.deepEqual(refus, { statut: 403, corps: { erreur: 'réservé aux administrateurs' } });
    assert.equal((await c.post('/__banc/agir', { compte: 'personne@x.test', chemin: '/api/v1/moi' })).statut, 404);
  });

  test('the host admits a waiting guest; a guest posts a message', async () => {
    const g = (await c.post(`/api/v1/reunions/${CODE}/entrer`, { nom: 'Gaston' })).corps;
    const attente = c.get(`/api/v1/reunions/${CODE}/moi?attente=20`, { participant: g.jeton_participant });
    const liste = (await c.post('/__banc/agir', { compte: 'bruno@essai.test', reunion: CODE, chemin: `/api/v1/reunions/${CODE}/attente` })).corps;
    assert.deepEqual(liste.corps.map((p) => p.nom), ['Gaston']);
    const admission = await c.post('/__banc/agir', {
      compte: 'bruno@essai.test',
      reunion: CODE,
      methode: 'POST',
      chemin: `/api/v1/reunions/${CODE}/admission`,
      corps: { participant_id: liste.corps[0].id, admettre: true },
    });
    assert.deepEqual(admission.corps, { statut: 204, corps: null });
    assert.equal((await attente).corps.statut, 'admis');

    const m = await c.post('/__banc/agir', { reunion: CODE, identite: g.identite, methode: 'POST', chemin: `/api/v1/reunions/${CODE}/messages`, corps: { texte: 'Salut' } });
    assert.equal(m.corps.corps.auteur, 'Gaston');
    const etat = (await c.get(`/__banc/reunions/${CODE}`)).corps;
    assert.deepEqual(etat.participants.map((p) => [p.nom, p.statut, p.role]), [['Gaston', 'admis', 'invite'], ['Bruno Borel', 'admis', 'hote']]);
  });

  test('admit everyone waiting in one hook', async () => {
    for (const nom of ['A', 'B']) await c.post(`/api/v1/reunions/${CODE}/entrer`, { nom });
    await c.post(`/__banc/reunions/${CODE}/participants`, { nom: 'C', attente: true });
    assert.deepEqual((await c.post(`/__banc/reunions/${CODE}/admettre`, { nom: 'B', admettre: false })).corps, { decides: 1 });
    assert.deepEqual((await c.post(`/__banc/reunions/${CODE}/admettre`, {})).corps, { decides: 2 });
    const etat = (await c.get(`/__banc/reunions/${CODE}`)).corps;
    assert.deepEqual(etat.participants.map((p) => p.statut), ['admis', 'refuse', 'admis']);
  });
});

test('reveiller answers every held long-poll now', async () => {
  const hote = (await c.post(`/api/v1/reunions/${CODE}/entrer`, { nom: 'B' }, { session: 'jeton-bruno' })).corps.jeton_participant;
  const attente = c.get(`/api/v1/reunions/${CODE}/messages?apres=0&attente=20`, { participant: hote });
  await pause(50);
  const t = Date.now();
  await c.post('/__banc/reveiller');
  assert.deepEqual((await attente).corps, []);
  assert.ok(Date.now() - t < 5000);
});

test('reinitialiser brings the seed back', async () => {
  await c.post('/api/v1/reunions', { titre: 'x' }, { session: 'jeton-chloe' });
  await c.post('/api/v1/deconnexion', undefined, { session: 'jeton-chloe' });
  await c.post('/__banc/reinitialiser');
  assert.deepEqual((await c.get('/api/v1/reunions', { session: 'jeton-chloe' })).corps, []);
});

test('the long-poll cap applies to every hold', async () => {
  const court = await banc({ attente_max_s: 0.2 });
  try {
    const k = client(court);
    const hote = (await k.post(`/api/v1/reunions/${CODE}/entrer`, { nom: 'B' }, { session: 'jeton-bruno' })).corps.jeton_participant;
    const t = Date.now();
    assert.deepEqual((await appel(court.url, 'GET', `/api/v1/reunions/${CODE}/messages?attente=20`, { participant: hote })).corps, []);
    assert.ok(Date.now() - t < 5000);
  } finally {
    await court.arreter();
  }
});
