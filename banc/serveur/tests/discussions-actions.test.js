'use strict';
// Pins, saved messages, forwarding, per-account chat preferences and the typing signal.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { bancDuFichier, banc, client, ADA, BRUNO, CHLOE, ok } = require('./aide');

const { c } = bancDuFichier();

const nouvelle = async (membres, titre = null, o = ADA) => ok(await c.post('/api/v1/discussions', { membres, titre }, o)).id;
const envoyer = async (id, texte, o = ADA, autres = {}) => ok(await c.post(`/api/v1/discussions/${id}/messages`, { texte, ...autres }, o));
const chemin = (id, mid, action) => `/api/v1/discussions/${id}/messages/${mid}/${action}`;
const stockes = async (id) => ok(await c.get(`/__banc/discussions/${id}/messages`));
const attendre = async (jeton, o) => ok(await c.get(`/api/v1/discussions/attendre?jeton=${encodeURIComponent(jeton)}`, o));

test('pins: for everybody, latest first, with who pinned; a change the history and the long-poll see', async () => {
  const id = await nouvelle([2, 3], 'Projet');
  const [m1, m2] = [await envoyer(id, 'un'), await envoyer(id, 'deux', BRUNO)];
  const jetonChloe = (await attendre('-', CHLOE)).jeton;

  const epingle = ok(await c.post(chemin(id, m1.id, 'epingler'), { oui: true }, BRUNO));
  assert.deepEqual(epingle.epingle, { par: 'Bruno Borel' });
  assert.ok(epingle.rev > m1.rev, 'a new revision');
  assert.deepEqual(ok(await c.get(`/api/v1/discussions/${id}/messages?rev=${m2.rev}`, CHLOE)).map((m) => m.id), [m1.id]);
  assert.notEqual((await attendre(jetonChloe, CHLOE)).jeton, jetonChloe);

  ok(await c.post(chemin(id, m2.id, 'epingler'), { oui: true }, ADA));
  // Pinning again changes nothing, not even who pinned it.
  const encore = ok(await c.post(chemin(id, m1.id, 'epingler'), { oui: true }, ADA));
  assert.deepEqual([encore.epingle, encore.rev], [{ par: 'Bruno Borel' }, epingle.rev]);
  const liste = ok(await c.get(`/api/v1/discussions/${id}/epingles`, CHLOE));
  assert.deepEqual(liste.map((m) => [m.id, m.epingle.par]), [[m2.id, 'Ada Admin'], [m1.id, 'Bruno Borel']]);

  assert.equal(ok(await c.post(chemin(id, m2.id, 'epingler'), { oui: false }, CHLOE)).epingle, null);
  // A deleted message is no longer pinned.
  ok(await c.post(chemin(id, m1.id, 'supprimer'), undefined, ADA));
  assert.deepEqual(ok(await c.get(`/api/v1/discussions/${id}/epingles`, ADA)), []);

  const autre = await nouvelle([3], null, BRUNO);
  for (const [mid, corps, o, statut, erreur] of [
    [m1.id, { oui: true }, ADA, 409, 'message supprimé'],
    [m2.id, { oui: 'oui' }, ADA, 400, 'champ invalide : oui'],
    [m2.id, {}, ADA, 400, 'champ invalide : oui'],
    [999, { oui: true }, ADA, 404, 'message introuvable'],
  ]) {
    const r = await c.post(chemin(id, mid, 'epingler'), corps, o);
    assert.deepEqual([r.statut, r.corps], [statut, { erreur }], JSON.stringify(corps));
  }
  const r = await c.post(chemin(autre, 1, 'epingler'), { oui: true }, ADA);
  assert.deepEqual([r.statut, r.corps], [404, { erreur: 'discussion introuvable' }], 'not a member');
  assert.equal((await c.get(`/api/v1/discussions/${autre}/epingles`, ADA)).statut, 404);
});

test('saved messages: each account its own, latest first, deleted ones and chats left behind gone', async () => {
  const a = await nouvelle([2]);
  const b = await nouvelle([2, 3], 'Groupe');
  const [x, y, z] = [await envoyer(a, 'x', BRUNO), await envoyer(b, 'y'), await envoyer(b, 'z', CHLOE)];
  for (const [id, m] of [[a, x], [b, y], [b, z], [a, x]]) ok(await c.post(chemin(id, m.id, 'enregistrer'), { oui: true }, BRUNO));
  ok(await c.post(chemin(b, z.id, 'enregistrer'), { oui: true }, ADA));

  const vue = async (o) => ok(await c.get('/api/v1/enregistres', o)).map((e) => [e.discussion_id, e.message.id, e.message.texte]);
  assert.deepEqual(await vue(BRUNO), [[b, z.id, 'z'], [b, y.id, 'y'], [a, x.id, 'x']]);
  assert.deepEqual(await vue(ADA), [[b, z.id, 'z']]);
  assert.deepEqual(await vue(CHLOE), []);

  ok(await c.post(chemin(b, y.id, 'enregistrer'), { oui: false }, BRUNO));
  ok(await c.post(chemin(b, z.id, 'supprimer'), undefined, CHLOE));
  assert.deepEqual(await vue(BRUNO), [[a, x.id, 'x']]);
  const r = await c.post(chemin(b, z.id, 'enregistrer'), { oui: true }, BRUNO);
  assert.deepEqual([r.statut, r.corps], [409, { erreur: 'message supprimé' }]);
  // Removing what was not saved is fine.
  ok(await c.post(chemin(b, y.id, 'enregistrer'), { oui: false }, CHLOE));
  assert.equal((await c.get('/api/v1/enregistres')).statut, 401);
});

test('forwarding: a comment then a copy in each target, naming the first author; attachments readable there', async () => {
  const source = await nouvelle([2], null, ADA);
  const cible1 = await nouvelle([3], null, BRUNO);
  const cible2 = await nouvelle([1, 3], 'Trio', BRUNO);
  const piece = ok(await c.appel('POST', `/api/v1/fichiers?discussion=${source}`, {
    brut: 'contenu', entetes: { 'x-nom-fichier': 'note.txt', 'content-type': 'text/plain' }, ...ADA,
  }));
  const m = await envoyer(source, '**Important**', ADA, { pieces: [piece.id] });
  const jetonChloe = (await attendre('-', CHLOE)).jeton;

  const r = ok(await c.post(chemin(source, m.id, 'transferer'), { vers: [cible1, cible2, cible1], commentaire: '  À lire  ' }, BRUNO));
  assert.deepEqual(r.copies.map((x) => x.discussion_id), [cible1, cible2]);
  for (const id of [cible1, cible2]) {
    const [commentaire, copie] = await stockes(id);
    assert.deepEqual([commentaire.texte, commentaire.auteur, commentaire.transfere], ['À lire', 'Bruno Borel', null]);
    assert.deepEqual([copie.texte, copie.auteur, copie.transfere], ['**Important**', 'Bruno Borel', { auteur: 'Ada Admin', envoye_le: m.envoye_le }]);
    assert.equal(copie.pieces[0].nom, 'note.txt');
    assert.notEqual(copie.pieces[0].id, piece.id);
    // Chloé is not in the source chat, yet reads the forwarded file.
    const contenu = await c.get(`/api/v1/fichiers/${copie.pieces[0].id}/contenu`, CHLOE);
    assert.deepEqual([contenu.statut, contenu.texte], [200, 'contenu']);
  }
  assert.equal((await c.get(`/api/v1/fichiers/${piece.id}/contenu`, CHLOE)).statut, 404);
  assert.notEqual((await attendre(jetonChloe, CHLOE)).jeton, jetonChloe);
  assert.equal(ok(await c.get('/api/v1/discussions', BRUNO)).find((d) => d.id === cible1).non_lus, 0, 'the forwarder has read it');

  // Forwarding a forwarded copy still names the first author; no comment, no comment message.
  const [, copie] = await stockes(cible2);
  ok(await c.post(chemin(cible2, copie.id, 'transferer'), { vers: [cible1] }, CHLOE));
  const derniers = (await stockes(cible1)).slice(-1);
  assert.deepEqual(derniers.map((x) => [x.auteur, x.transfere.auteur]), [['Chloé Caron', 'Ada Admin']]);
});

test('forwarding refusals: 1 to 10 targets, each a chat of the account, nothing written on a refusal', async () => {
  const source = await nouvelle([2]);
  const m = await envoyer(source, 'texte');
  const miennes = [];
  for (let i = 0; i < 11; i += 1) miennes.push(await nouvelle([2, 3], `G${i}`));
  const etrangere = await nouvelle([3], null, BRUNO);
  const avant = await Promise.all(miennes.map(stockes));
  for (const [corps, statut, erreur] of [
    [{ vers: [] }, 400, 'choisissez de 1 à 10 discussions'],
    [{ vers: miennes }, 400, 'choisissez de 1 à 10 discussions'],
    [{ vers: [miennes[0], etrangere] }, 404, 'discussion introuvable'],
    [{ vers: ['1'] }, 400, 'champ invalide : vers'],
    [{}, 400, 'champ invalide : vers'],
    [{ vers: [miennes[0]], commentaire: 'é'.repeat(4001) }, 400, 'commentaire trop long (4000 caractères au plus)'],
  ]) {
    const r = await c.post(chemin(source, m.id, 'transferer'), corps, ADA);
    assert.deepEqual([r.statut, r.corps], [statut, { erreur }], JSON.stringify(corps).slice(0, 80));
  }
  assert.deepEqual(await Promise.all(miennes.map(stockes)), avant, 'nothing written');
  ok(await c.post(chemin(source, m.id, 'transferer'), { vers: miennes.slice(0, 10), commentaire: 'é'.repeat(4000) }, ADA));
  ok(await c.post(chemin(source, m.id, 'supprimer'), undefined, ADA));
  const r = await c.post(chemin(source, m.id, 'transferer'), { vers: [miennes[0]] }, ADA);
  assert.deepEqual([r.statut, r.corps], [409, { erreur: 'message supprimé' }]);
});

test('preferences: pinned chats first and muted chats, per account; the long-poll follows', async () => {
  const [a, b, g] = [await nouvelle([2]), await nouvelle([3]), await nouvelle([2, 3], 'G')];
  await envoyer(a, 'récent');
  const ordre = async (o = ADA) => ok(await c.get('/api/v1/discussions', o)).map((d) => [d.id, d.epinglee, d.sourdine]);
  const jeton = (await attendre('-', ADA)).jeton;
  ok(await c.post(`/api/v1/discussions/${b}/preferences`, { epinglee: true }, ADA));
  ok(await c.post(`/api/v1/discussions/${g}/preferences`, { sourdine: true }, ADA));
  const lp = await attendre(jeton, ADA);
  assert.notEqual(lp.jeton, jeton);
  assert.deepEqual(lp.discussions.map((d) => d.id), [b, a, g]);
  assert.deepEqual(await ordre(), [[b, true, false], [a, false, false], [g, false, true]]);
  assert.deepEqual((await ordre(BRUNO)).map((x) => x.slice(1)), [[false, false], [false, false]], 'Bruno sees none of it');
  ok(await c.post(`/api/v1/discussions/${b}/preferences`, { epinglee: false, sourdine: true }, ADA));
  assert.deepEqual(await ordre(), [[a, false, false], [g, false, true], [b, false, true]]);
  for (const corps of [{}, { epinglee: 1 }, { sourdine: null }]) {
    assert.equal((await c.post(`/api/v1/discussions/${b}/preferences`, corps, ADA)).statut, 400, JSON.stringify(corps));
  }
  assert.equal((await c.post(`/api/v1/discussions/${b}/preferences`, { epinglee: true }, BRUNO)).statut, 404);
});

test('typing: others see it in the long-poll until it stops, runs out, or its author posts', async () => {
  const g = await nouvelle([2, 3], 'G');
  const autre = await nouvelle([3], null, BRUNO);
  const saisie = async (o) => (await attendre('-', o)).saisie;
  const signal = async (id, ecrit, o) => ok(await c.post(`/api/v1/discussions/${id}/saisie`, { ecrit }, o));

  await signal(g, true, ADA);
  await signal(g, true, BRUNO);
  await signal(autre, true, CHLOE);
  assert.deepEqual(await saisie(CHLOE), [{ discussion: g, noms: ['Ada Admin', 'Bruno Borel'] }]);
  assert.deepEqual(await saisie(ADA), [{ discussion: g, noms: ['Bruno Borel'] }], 'never oneself');
  assert.deepEqual(await saisie(BRUNO), [{ discussion: g, noms: ['Ada Admin'] }, { discussion: autre, noms: ['Chloé Caron'] }]);

  await signal(g, false, ADA);
  await envoyer(autre, 'voilà', CHLOE);
  assert.deepEqual(await saisie(BRUNO), []);

  for (const corps of [{}, { ecrit: 'oui' }]) assert.equal((await c.post(`/api/v1/discussions/${g}/saisie`, corps, ADA)).statut, 400);
  assert.equal((await c.post(`/api/v1/discussions/${autre}/saisie`, { ecrit: true }, ADA)).statut, 404);
});

test('typing: a held long-poll answers once the signal runs out, without any request', async () => {
  const court = await banc({ duree_saisie_ms: 1500, attente_max_s: 20 });
  try {
    const cc = client(court);
    const g = ok(await cc.post('/api/v1/discussions', { membres: [2, 3], titre: 'G' }, ADA)).id;
    ok(await cc.post(`/api/v1/discussions/${g}/saisie`, { ecrit: true }, ADA));
    const avant = ok(await cc.get('/api/v1/discussions/attendre?jeton=-', CHLOE));
    assert.deepEqual(avant.saisie, [{ discussion: g, noms: ['Ada Admin'] }]);
    const debut = Date.now();
    const apres = ok(await cc.get(`/api/v1/discussions/attendre?jeton=${encodeURIComponent(avant.jeton)}`, CHLOE));
    assert.deepEqual(apres.saisie, []);
    assert.notEqual(apres.jeton, avant.jeton);
    assert.ok(Date.now() - debut < 15000, 'answered when the signal ran out, not at the end of the wait');
  } finally {
    await court.arreter();
  }
});
