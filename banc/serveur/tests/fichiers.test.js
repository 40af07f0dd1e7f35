'use strict';
// Upload, content and list of stored files, with who may reach them.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { bancDuFichier } = require('./aide');

const CODE = 'abc-defg-hjk';
let hote; // Bruno, organiser of CODE
let invite; // an admitted guest
const { b, c } = bancDuFichier({}, async () => {
  b.reinitialiser();
  hote = (await c.post(`/api/v1/reunions/${CODE}/entrer`, { nom: 'Bruno' }, { session: 'jeton-bruno' })).corps.jeton_participant;
  invite = (await c.post(`/__banc/reunions/${CODE}/participants`, { nom: 'Gaston', attente: false })).corps.jeton_participant;
});

const deposer = (octets, { participant, session, nom, type, destination = `reunion=${CODE}` } = {}) => {
  const entetes = {};
  if (nom !== undefined) entetes['x-nom-fichier'] = nom;
  if (type !== undefined) entetes['content-type'] = type;
  return c.appel('POST', `/api/v1/fichiers?${destination}`, { brut: octets, participant, session, entetes });
};

test('an upload answers PieceJointe with the decoded name; the content comes back with its headers', async () => {
  const octets = Buffer.from([0, 1, 2, 250, 251, 252]);
  const r = await deposer(octets, { participant: invite, nom: encodeURIComponent('rapport été.pdf'), type: 'application/pdf' });
  assert.equal(r.statut, 200);
  assert.deepEqual(r.corps, { id: r.corps.id, nom: 'rapport été.pdf', type_mime: 'application/pdf', taille: 6 });

  const lu = await c.get(`/api/v1/fichiers/${r.corps.id}/contenu?code=${CODE}`, { participant: hote });
  assert.equal(lu.statut, 200);
  assert.deepEqual(lu.octets, octets);
  assert.equal(lu.entetes['content-type'], 'application/pdf');
  assert.equal(lu.entetes['content-length'], '6');
  assert.equal(lu.entetes['content-disposition'], "attachment; filename*=UTF-8''rapport%20%C3%A9t%C3%A9.pdf");
});

test('defaults: no name gives "fichier", no type gives application/octet-stream', async () => {
  const r = await c.appel('POST', `/api/v1/fichiers?reunion=${CODE}`, { brut: 'abc', participant: hote });
  assert.equal(r.corps.nom, 'fichier');
  assert.equal(r.corps.type_mime, 'application/octet-stream');
});

test('upload refusals', async () => {
  const gros = Buffer.alloc(50 * 1024 * 1024 + 1);
  const attendant = (await c.post(`/api/v1/reunions/${CODE}/entrer`, { nom: 'Gisèle' })).corps.jeton_participant;
  for (const [octets, o, statut, erreur] of [
    [Buffer.alloc(0), { participant: hote }, 400, 'fichier vide'],
    [gros, { participant: hote }, 413, 'fichier trop gros (50 Mo au plus)'],
    [Buffer.from('x'), {}, 401, 'connexion requise'],
    [Buffer.from('x'), { participant: attendant }, 403, 'pas encore admis'],
    [Buffer.from('x'), { session: 'jeton-ada' }, 401, 'connexion requise'],
    [Buffer.from('x'), { participant: hote, destination: 'reunion=zzz-zzzz-zzz' }, 404, 'réunion introuvable ou expirée'],
    [Buffer.from('x'), { participant: hote, destination: 'rien=1' }, 400, 'destination requise : reunion ou discussion'],
  ]) {
    const r = await deposer(octets, o);
    assert.deepEqual([r.statut, r.corps], [statut, { erreur }], erreur);
  }
});

test('who may read a conference file', async () => {
  const { id } = (await deposer(Buffer.from('secret'), { participant: invite, nom: 'a.txt', type: 'text/plain' })).corps;
  const ailleurs = (await c.post('/__banc/reunions', { hote: 'chloe@essai.test' })).corps.code;
  const chloeAilleurs = (await c.post(`/api/v1/reunions/${ailleurs}/entrer`, { nom: 'C' }, { session: 'jeton-chloe' })).corps.jeton_participant;
  const cas = [
    [`/api/v1/fichiers/${id}/contenu?code=${CODE}`, { participant: invite }, 200],
    [`/api/v1/fichiers/${id}/contenu`, { session: 'jeton-bruno' }, 200],
    [`/api/v1/fichiers/${id}/contenu`, { session: 'jeton-chloe' }, 404],
    [`/api/v1/fichiers/${id}/contenu?code=${ailleurs}`, { participant: chloeAilleurs }, 404],
    [`/api/v1/fichiers/${id}/contenu?code=${ailleurs}`, { participant: hote }, 404],
    [`/api/v1/fichiers/999/contenu`, { session: 'jeton-bruno' }, 404],
    [`/api/v1/fichiers/${id}/contenu`, {}, 401],
  ];
  for (const [chemin, o, statut] of cas) {
    const r = await c.get(chemin, o);
    assert.equal(r.statut, statut, `${chemin} ${JSON.stringify(o)}`);
    if (statut === 404) assert.deepEqual(r.corps, { erreur: 'fichier introuvable' });
  }
});

test('a chat message carries the uploaded file', async () => {
  const piece = (await deposer(Buffer.from('x'), { participant: hote, nom: 'note.txt', type: 'text/plain' })).corps;
  const m = (await c.post(`/api/v1/reunions/${CODE}/messages`, { texte: '', piece_id: piece.id }, { participant: invite })).corps;
  assert.deepEqual([m.texte, m.piece], ['', piece]);
  const ailleurs = (await c.post('/__banc/reunions', { hote: 'bruno@essai.test' })).corps.code;
  const p = (await c.post(`/api/v1/reunions/${ailleurs}/entrer`, { nom: 'B' }, { session: 'jeton-bruno' })).corps.jeton_participant;
  const r = await c.post(`/api/v1/reunions/${ailleurs}/messages`, { texte: '', piece_id: piece.id }, { participant: p });
  assert.deepEqual([r.statut, r.corps], [404, { erreur: 'pièce jointe introuvable' }]);
});

test('the account list shows the files of its conferences, newest first', async () => {
  await deposer(Buffer.from('1'), { participant: invite, nom: 'un.txt' });
  await deposer(Buffer.from('22'), { participant: hote, session: 'jeton-bruno', nom: 'deux.txt' });
  const liste = (await c.get('/api/v1/fichiers', { session: 'jeton-bruno' })).corps;
  assert.deepEqual(
    liste.map((f) => [f.nom, f.taille, f.source, f.origine, f.auteur, f.discussion_id]),
    [
      ['deux.txt', 2, 'reunion', "Réunion d'essai", 'Bruno Borel', null],
      ['un.txt', 1, 'reunion', "Réunion d'essai", 'Gaston', null],
    ],
  );
  assert.match(liste[0].cree_le, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
  assert.deepEqual((await c.get('/api/v1/fichiers', { session: 'jeton-chloe' })).corps, []);
});
