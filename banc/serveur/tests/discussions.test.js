'use strict';
// Chats: list, history pages, idempotent sending, message actions, read marks, directory, rights
// and the account-wide long-poll.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { setTimeout: pause } = require('node:timers/promises');
const { bancDuFichier, banc, client, ADA, BRUNO, CHLOE } = require('./aide');

const { c } = bancDuFichier();

// Ada 1, Bruno 2, Chloé 3 (Inès 4 is inactive).

const nouvelle = async (membres, titre = null, o = ADA) => {
  const r = await c.post('/api/v1/discussions', { membres, titre }, o);
  assert.equal(r.statut, 200, r.texte);
  return r.corps.id;
};
const envoyer = (id, corps, o = ADA) => c.post(`/api/v1/discussions/${id}/messages`, corps, o);
const messages = async (id, query, o = ADA) => {
  const r = await c.get(`/api/v1/discussions/${id}/messages?${query}`, o);
  assert.equal(r.statut, 200, r.texte);
  return r.corps;
};
const stockes = async (id) => (await c.get(`/__banc/discussions/${id}/messages`)).corps;
const liste = async (o = ADA) => (await c.get('/api/v1/discussions', o)).corps;
const attendre = (jeton, o = ADA) => c.get(`/api/v1/discussions/attendre?jeton=${encodeURIComponent(jeton)}`, o);

test('a new chat: one-to-one is found again, a group has its title; each member sees it their way', async () => {
  const tete = await nouvelle([2]);
  assert.equal(await nouvelle([1], null, BRUNO), tete, 'the same pair, the same chat');
  const groupe = await nouvelle([2, 3, 2, 1], '  Projet  ');
  const sansTitre = await nouvelle([2, 3]);
  await envoyer(tete, { texte: 'Salut **Bruno**', client_id: 'a' });

  const vueBruno = await liste(BRUNO);
  assert.deepEqual(vueBruno.map((d) => [d.id, d.titre, d.groupe]), [
    [tete, 'Ada Admin', false],
    [sansTitre, 'Ada Admin, Chloé Caron', true],
    [groupe, 'Projet', true],
  ]);
  const d = vueBruno[0];
  assert.deepEqual(d.membres, [{ id: 1, nom: 'Ada Admin' }, { id: 2, nom: 'Bruno Borel' }]);
  assert.deepEqual([d.non_lus, d.dernier_texte, d.dernier_auteur, d.sourdine, d.epinglee], [1, 'Salut **Bruno**', 'Ada Admin', false, false]);
  assert.match(d.dernier_le, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.equal((await liste())[0].titre, 'Bruno Borel');
  assert.equal((await liste())[0].non_lus, 0, 'my own message is not unread');
  assert.deepEqual((await liste(CHLOE)).map((x) => x.id).sort(), [groupe, sansTitre].sort());
});

test('new chat refusals', async () => {
  for (const [corps, statut, erreur] of [
    [{ membres: [] }, 400, 'choisissez au moins une personne'],
    [{ membres: [1] }, 400, 'choisissez au moins une personne'],
    [{ membres: ['2'] }, 400, 'champ invalide : membres'],
    [{ membres: [99] }, 404, 'compte inconnu'],
    [{ membres: [4] }, 400, 'membre inconnu : 4'],
    [{ membres: [2], titre: 'x'.repeat(121) }, 400, 'titre trop long (120 caractères au plus)'],
  ]) {
    const r = await c.post('/api/v1/discussions', corps, ADA);
    assert.deepEqual([r.statut, r.corps], [statut, { erreur }], JSON.stringify(corps));
  }
  assert.deepEqual(await liste(), []);
});

test('history: the latest page, pages before a message, changes after a revision', async () => {
  const id = await nouvelle([2]);
  const rempli = (await c.post(`/__banc/discussions/${id}/remplir`, { nombre: 250, depuis_min: 2 * 24 * 60 })).corps;
  assert.equal(rempli.dernier - rempli.premier, 249);
  const ids = (l) => l.map((m) => m.id);
  const plage = (de, a) => Array.from({ length: a - de + 1 }, (_, i) => rempli.premier + de - 1 + i);

  const derniere = await messages(id, 'apres=0');
  assert.deepEqual(ids(derniere), plage(151, 250));
  assert.equal(derniere[0].texte, 'Message 151');
  assert.deepEqual(derniere.map((m) => m.auteur_id).slice(0, 2), [1, 2], 'members write in turn');
  assert.ok(derniere.every((m, i) => i === 0 || m.envoye_le >= derniere[i - 1].envoye_le));
  assert.deepEqual(ids(await messages(id, `avant=${derniere[0].id}`)), plage(51, 150));
  assert.deepEqual(ids(await messages(id, `avant=${rempli.premier + 50}`)), plage(1, 50));
  assert.deepEqual(await messages(id, `avant=${rempli.premier}`), []);

  const rev = Math.max(...derniere.map((m) => m.rev));
  const ancien = plage(10, 10)[0];
  await c.post(`/api/v1/discussions/${id}/messages/${ancien}/reaction`, { emoji: '👍' }, BRUNO);
  const nouveau = (await envoyer(id, { texte: 'nouveau', client_id: 'n' })).corps;
  const changes = await messages(id, `rev=${rev}`);
  assert.deepEqual(ids(changes), [ancien, nouveau.id]);
  assert.ok(changes.every((m) => m.rev > rev));
  assert.deepEqual(await messages(id, `rev=${Math.max(...changes.map((m) => m.rev))}`), []);

  for (const query of ['', 'apres=5', 'avant=x', 'rev=-1']) {
    const r = await c.get(`/api/v1/discussions/${id}/messages?${query}`, ADA);
    assert.equal(r.statut, 400, query);
  }
});

test('sending is idempotent on the author and client_id, even when the answer was lost', async () => {
  const id = await nouvelle([2]);
  const autre = await nouvelle([3]);
  const premier = await envoyer(id, { texte: 'Bonjour', client_id: 'c-1', reponse_a: null, mentions: [], pieces: [] });
  assert.equal(premier.statut, 200);
  const m = premier.corps;
  assert.deepEqual(m, {
    id: m.id, rev: m.rev, client_id: 'c-1', auteur: 'Ada Admin', auteur_id: 1, texte: 'Bonjour', envoye_le: m.envoye_le,
    genre: 'texte', modifie: false, supprime: false, reponse: null, mentions: [], pieces: [], reactions: [],
    epingle: null, transfere: null, robot: false, fil_de: null, reponses: 0, repondants: [],
  });
  const repete = await envoyer(id, { texte: 'Bonjour', client_id: 'c-1' });
  assert.deepEqual([repete.statut, repete.corps], [200, m]);
  // Another author may use the same identifier; the same author elsewhere may not.
  assert.equal((await envoyer(id, { texte: 'Salut', client_id: 'c-1' }, BRUNO)).statut, 200);
  const ailleurs = await envoyer(autre, { texte: 'Bonjour', client_id: 'c-1' });
  assert.deepEqual([ailleurs.statut, ailleurs.corps], [409, { erreur: "client_id déjà pris par un message d'une autre discussion" }]);

  // Stored, then the connection is cut before the answer: the retry answers the stored copy.
  await c.post('/__banc/pannes', { couper_apres: true, methode: 'POST', chemin: `/api/v1/discussions/${id}/messages` });
  await assert.rejects(envoyer(id, { texte: 'Perdu en route', client_id: 'c-2' }), { code: 'ECONNRESET' });
  const reprise = await envoyer(id, { texte: 'Perdu en route', client_id: 'c-2' });
  assert.equal(reprise.statut, 200);
  const copies = (await stockes(id)).filter((x) => x.client_id === 'c-2');
  assert.deepEqual(copies.map((x) => x.id), [reprise.corps.id]);
  assert.deepEqual((await stockes(id)).map((x) => [x.auteur_id, x.client_id]), [[1, 'c-1'], [2, 'c-1'], [1, 'c-2']]);
});

test('message contents: limits, mentions, replies, attachments', async () => {
  const id = await nouvelle([2]);
  const groupe = await nouvelle([2, 3]);
  // 4000 characters, counted as characters (each emoji is two UTF-16 units).
  assert.equal((await envoyer(id, { texte: '😀'.repeat(4000), client_id: 'long' })).statut, 200);
  for (const [corps, statut, erreur] of [
    [{ texte: 'x'.repeat(4001) }, 400, 'message trop long (4000 caractères au plus)'],
    [{ texte: '  \n ' }, 400, 'message vide'],
    [{ texte: 'a', mentions: ['2'] }, 400, 'champ invalide : mentions'],
    [{ texte: 'a', client_id: 7 }, 400, 'champ invalide : client_id'],
    [{ texte: 'a', reponse_a: 999999 }, 404, 'message cité introuvable'],
    [{ texte: '', pieces: [999] }, 404, 'pièce jointe introuvable'],
  ]) {
    const r = await envoyer(id, corps);
    assert.deepEqual([r.statut, r.corps], [statut, { erreur }], erreur);
  }

  const cite = (await envoyer(id, { texte: '  indenté\n**gras**' }, BRUNO)).corps;
  assert.equal(cite.texte, '  indenté\n**gras**', 'the text is kept as written');
  const reponse = (await envoyer(id, { texte: '@Bruno Borel oui', reponse_a: cite.id, mentions: [2, 3, 2] })).corps;
  assert.deepEqual(reponse.reponse, { id: cite.id, auteur: 'Bruno Borel', texte: cite.texte });
  assert.deepEqual(reponse.mentions, [2], 'only members are mentioned');

  const deposer = (discussion, o) =>
    c.appel('POST', `/api/v1/fichiers?discussion=${discussion}`, { brut: 'contenu', entetes: { 'x-nom-fichier': 'note.txt', 'content-type': 'text/plain' }, ...o });
  const f = (await deposer(id, ADA)).corps;
  assert.deepEqual(f, { id: f.id, nom: 'note.txt', type_mime: 'text/plain', taille: 7 });
  assert.deepEqual((await deposer(id, CHLOE)).corps, { erreur: 'discussion introuvable' });
  const fGroupe = (await deposer(groupe, ADA)).corps;
  const fBruno = (await deposer(id, BRUNO)).corps;
  for (const piece of [fGroupe.id, fBruno.id]) {
    assert.equal((await envoyer(id, { texte: '', pieces: [piece] })).statut, 404, 'another chat or another author');
  }
  const seul = (await envoyer(id, { texte: '', pieces: [f.id] })).corps;
  assert.deepEqual([seul.texte, seul.pieces], ['', [f]]);
  assert.equal((await liste(BRUNO)).find((d) => d.id === id).dernier_texte, '📎 note.txt');
  assert.equal((await c.get(`/api/v1/fichiers/${f.id}/contenu`, BRUNO)).texte, 'contenu');
  assert.equal((await c.get(`/api/v1/fichiers/${f.id}/contenu`, CHLOE)).statut, 404);
  const visibles = (o) => c.get('/api/v1/fichiers', o).then((r) => r.corps.map((x) => [x.id, x.discussion_id]).sort());
  assert.deepEqual(await visibles(BRUNO), [[f.id, id], [fGroupe.id, groupe], [fBruno.id, id]].sort());
  assert.deepEqual(await visibles(CHLOE), [[fGroupe.id, groupe]]);
});

test('reactions toggle, only the author edits or deletes, and a deletion blanks the quotes', async () => {
  const id = await nouvelle([2, 3]);
  const m = (await envoyer(id, { texte: 'Texte', client_id: 'm' })).corps;
  const reponse = (await envoyer(id, { texte: 'Réponse', reponse_a: m.id }, BRUNO)).corps;
  const reagir = (emoji, o) => c.post(`/api/v1/discussions/${id}/messages/${m.id}/reaction`, { emoji }, o);
  await reagir('👍', BRUNO);
  await reagir('👍', CHLOE);
  assert.deepEqual((await reagir('🎉', BRUNO)).corps.reactions, [{ emoji: '👍', comptes: [2, 3] }, { emoji: '🎉', comptes: [2] }]);
  assert.deepEqual((await reagir('👍', BRUNO)).corps.reactions, [{ emoji: '👍', comptes: [3] }, { emoji: '🎉', comptes: [2] }]);
  assert.deepEqual((await reagir('🎉', BRUNO)).corps.reactions, [{ emoji: '👍', comptes: [3] }]);
  assert.equal((await reagir('', BRUNO)).statut, 400);

  const action = (quoi, corps, o) => c.post(`/api/v1/discussions/${id}/messages/${m.id}/${quoi}`, corps, o);
  for (const [quoi, corps] of [['modifier', { texte: 'piraté' }], ['supprimer', undefined]]) {
    const r = await action(quoi, corps, BRUNO);
    assert.deepEqual([r.statut, r.corps], [403, { erreur: `seul son auteur peut ${quoi} ce message` }]);
  }
  assert.equal((await action('modifier', { texte: '' }, ADA)).statut, 400);
  const modifie = (await action('modifier', { texte: 'Texte corrigé' }, ADA)).corps;
  assert.deepEqual([modifie.texte, modifie.modifie], ['Texte corrigé', true]);
  assert.ok(modifie.rev > m.rev);

  const supprime = (await action('supprimer', undefined, ADA)).corps;
  assert.deepEqual([supprime.supprime, supprime.texte, supprime.reactions], [true, '', []]);
  assert.deepEqual((await action('supprimer', undefined, ADA)).corps, supprime, 'deleting again changes nothing');
  assert.equal((await action('modifier', { texte: 'retour' }, ADA)).statut, 409);
  assert.equal((await reagir('👍', BRUNO)).statut, 409);
  const changes = await messages(id, `rev=${modifie.rev}`);
  assert.deepEqual(changes.map((x) => [x.id, x.reponse && x.reponse.texte]), [[m.id, null], [reponse.id, '']]);
  assert.equal((await liste(CHLOE))[0].dernier_texte, 'Réponse');
  assert.equal((await c.post(`/api/v1/discussions/${id}/messages/999999/reaction`, { emoji: '👍' }, ADA)).statut, 404);
});

test('read marks: never backwards, others only, not for who turned receipts off', async () => {
  const id = await nouvelle([2, 3]);
  const r = (await c.post(`/__banc/discussions/${id}/remplir`, { nombre: 6, auteurs: [1] })).corps;
  assert.equal((await liste(BRUNO))[0].non_lus, 6);
  const lu = (jusqua, o) => c.post(`/api/v1/discussions/${id}/lu`, { jusqua }, o);
  assert.equal((await lu(r.premier + 3, BRUNO)).statut, 204);
  assert.equal((await lu(r.premier, BRUNO)).statut, 204);
  assert.equal((await liste(BRUNO))[0].non_lus, 2);
  await c.patch('/api/v1/moi/profil', { accuses_lecture: false }, CHLOE);
  assert.deepEqual((await c.get(`/api/v1/discussions/${id}/lectures`, ADA)).corps, [{ nom: 'Bruno Borel', lu_jusqua: r.premier + 3 }]);
  assert.deepEqual((await c.get(`/api/v1/discussions/${id}/lectures`, BRUNO)).corps, [{ nom: 'Ada Admin', lu_jusqua: 0 }]);
  assert.equal((await lu('x', BRUNO)).statut, 400);
});

test('only members reach a chat, and only with a session', async () => {
  const id = await nouvelle([2]);
  const m = (await envoyer(id, { texte: 'privé' })).corps;
  const appels = [
    ['GET', `/api/v1/discussions/${id}/messages?apres=0`],
    ['POST', `/api/v1/discussions/${id}/messages`, { texte: 'intrus' }],
    ['POST', `/api/v1/discussions/${id}/messages/${m.id}/reaction`, { emoji: '👍' }],
    ['POST', `/api/v1/discussions/${id}/messages/${m.id}/modifier`, { texte: 'x' }],
    ['POST', `/api/v1/discussions/${id}/messages/${m.id}/supprimer`],
    ['POST', `/api/v1/discussions/${id}/lu`, { jusqua: m.id }],
    ['GET', `/api/v1/discussions/${id}/lectures`],
    ['GET', '/api/v1/discussions/999/messages?apres=0'],
  ];
  for (const [methode, chemin, corps] of appels) {
    const r = await c.appel(methode, chemin, { corps, ...CHLOE });
    assert.deepEqual([r.statut, r.corps], [404, { erreur: 'discussion introuvable' }], `${methode} ${chemin}`);
    assert.equal((await c.appel(methode, chemin, { corps })).statut, 401, `${methode} ${chemin} without a session`);
  }
  for (const chemin of ['/api/v1/discussions', '/api/v1/annuaire', '/api/v1/discussions/attendre?jeton=-']) {
    assert.equal((await c.get(chemin)).statut, 401, chemin);
  }
  assert.deepEqual((await stockes(id)).map((x) => x.texte), ['privé']);
});

test('the directory lists active accounts by name with their presence', async () => {
  await c.post('/__banc/comptes/3/presence', { presence: 'occupe' });
  const r = (await c.get('/api/v1/annuaire', BRUNO)).corps;
  assert.deepEqual(r, [
    { id: 1, nom: 'Ada Admin', courriel: 'ada@essai.test', fonction: '', presence: 'hors_ligne' },
    { id: 2, nom: 'Bruno Borel', courriel: 'bruno@essai.test', fonction: 'Ventes', presence: 'hors_ligne' },
    { id: 3, nom: 'Chloé Caron', courriel: 'chloe@essai.test', fonction: '', presence: 'occupe' },
  ]);
});

// A long-poll that has not answered yet: the request, and whether it ended.
function enAttente(jeton, o) {
  const suivi = { fini: false };
  suivi.reponse = attendre(jeton, o).finally(() => {
    suivi.fini = true;
  });
  return suivi;
}

test('long-poll: answers at once for another token, holds for the same one until a change it can see', async () => {
  const id = await nouvelle([2]);
  const premiere = await attendre('-', BRUNO);
  assert.equal(premiere.statut, 200);
  const jeton = premiere.corps.jeton;
  assert.deepEqual(premiere.corps.discussions, await liste(BRUNO));
  assert.equal(premiere.corps.dernier, 0);
  assert.notEqual((await attendre('-', ADA)).corps.jeton, jeton, 'tokens are per account');

  const suivi = enAttente(jeton, BRUNO);
  // A change Bruno cannot see keeps the request waiting.
  await envoyer(await nouvelle([3]), { texte: 'Entre nous' }, CHLOE);
  await pause(300);
  assert.equal(suivi.fini, false);
  const dit = (await c.post('/__banc/agir', { compte: 'ada@essai.test', methode: 'POST', chemin: `/api/v1/discussions/${id}/messages`, corps: { texte: 'Coucou', client_id: 'x' } })).corps;
  assert.equal(dit.statut, 200);
  const r = await suivi.reponse;
  assert.notEqual(r.corps.jeton, jeton);
  assert.equal(r.corps.dernier, dit.corps.id);
  assert.deepEqual(r.corps.discussions.map((d) => [d.id, d.non_lus, d.dernier_texte]), [[id, 1, 'Coucou']]);

  // A change of a message already seen (a reaction) moves the token too.
  const suivant = enAttente(r.corps.jeton, BRUNO);
  await pause(100);
  assert.equal(suivant.fini, false);
  await c.post(`/api/v1/discussions/${id}/messages/${dit.corps.id}/reaction`, { emoji: '👀' }, ADA);
  assert.notEqual((await suivant.reponse).corps.jeton, r.corps.jeton);
});

test('long-poll: without a change it answers the same token at the end of its wait', async () => {
  const court = await banc({ attente_max_s: 1 });
  try {
    const cc = client(court);
    const jeton = (await cc.get('/api/v1/discussions/attendre?jeton=-', BRUNO)).corps.jeton;
    const debut = Date.now();
    const r = await cc.get(`/api/v1/discussions/attendre?jeton=${encodeURIComponent(jeton)}`, BRUNO);
    assert.ok(Date.now() - debut >= 900, 'held');
    assert.deepEqual([r.statut, r.corps.jeton], [200, jeton]);
  } finally {
    await court.arreter();
  }
});

test('seeded chats: history read by every member, dates in the past', async () => {
  const graine = {
    comptes: [
      { nom: 'Un', courriel: 'un@x.test', mot_de_passe: 'x' },
      { nom: 'Deux', courriel: 'deux@x.test', mot_de_passe: 'x' },
    ],
    sessions: [{ jeton: 's', compte: 'un@x.test' }],
    discussions: [{ membres: ['un@x.test', 'deux@x.test'], messages: [{ auteur: 'deux@x.test', texte: 'Hier', il_y_a_min: 1440 }, { auteur: 'un@x.test', texte: 'Oui' }] }],
  };
  const semee = await banc({ graine });
  try {
    const cc = client(semee);
    const [d] = (await cc.get('/api/v1/discussions', { session: 's' })).corps;
    assert.deepEqual([d.titre, d.non_lus, d.dernier_texte], ['Deux', 0, 'Oui']);
    const [hier, oui] = (await cc.get(`/api/v1/discussions/${d.id}/messages?apres=0`, { session: 's' })).corps;
    assert.ok(Date.now() - Date.parse(hier.envoye_le) > 23 * 3600 * 1000);
    assert.ok(oui.envoye_le > hier.envoye_le);
  } finally {
    await semee.arreter();
  }
  await assert.rejects(banc({ graine: { ...graine, discussions: [{ membres: ['un@x.test'] }] } }), /au moins deux membres/);
});

test('the demo seed has chats for the administrator, none unread', async () => {
  const demo = await banc({ graine: require('node:path').join(__dirname, '..', 'graine-demo.json') });
  try {
    const l = (await client(demo).get('/api/v1/discussions', { session: 'session-demo-admin' })).corps;
    assert.ok(l.length >= 2, JSON.stringify(l));
    assert.ok(l.every((d) => d.non_lus === 0 && d.dernier_texte));
  } finally {
    await demo.arreter();
  }
});
