'use strict';
// Teams, channels (chats of their own), thread replies and incoming webhooks.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { bancDuFichier, appel, ADA, BRUNO, CHLOE, ok } = require('./aide');

const { b, c } = bancDuFichier({ attente_max_s: 1 });

const refuse = (r, statut, erreur) => {
  assert.equal(r.statut, statut, r.texte);
  if (erreur) assert.equal(r.corps.erreur, erreur);
};
// Ada owns the team; Bruno and Chloé are members. A chat made first keeps channel ids and chat ids apart.
async function equipe(membres = [2, 3]) {
  ok(await c.post('/api/v1/discussions', { membres: [2], titre: 'Avant' }, ADA));
  return ok(await c.post('/api/v1/equipes', { nom: 'Projet', description: 'Le projet', membres }, ADA));
}
const canal = async (e, corps, o = ADA) => ok(await c.post(`/api/v1/equipes/${e.id}/canaux`, { description: '', prive: false, membres: [], ...corps }, o));
const poster = async (k, texte, o = ADA, autres = {}) => ok(await c.post(`/api/v1/discussions/${k.discussion_id}/messages`, { texte, ...autres }, o));
const messages = async (k, requete, o = ADA) => ok(await c.get(`/api/v1/discussions/${k.discussion_id}/messages?${requete}`, o));
const nomsCanaux = async (o) => ok(await c.get('/api/v1/equipes', o)).flatMap((e) => e.canaux.map((k) => k.nom));
const attendre = async (o, jeton = '-', canaux = true) =>
  ok(await c.get(`/api/v1/discussions/attendre?jeton=${encodeURIComponent(jeton)}${canaux ? '&canaux=true' : ''}`, o));

test('a team comes with its general channel; channels enter the list and the long-poll only with canaux=true', async () => {
  const e = await equipe();
  assert.equal(e.role, 'proprietaire');
  const [general] = e.canaux;
  assert.deepEqual({ ...general, id: 0, discussion_id: 0 }, { id: 0, discussion_id: 0, nom: 'Général', description: '', prive: false, general: true, cree_par: 1 });
  assert.notEqual(general.id, general.discussion_id);

  const sans = ok(await c.get('/api/v1/discussions', BRUNO));
  assert.ok(!sans.some((d) => d.id === general.discussion_id));
  const avec = ok(await c.get('/api/v1/discussions?canaux=true', BRUNO)).find((d) => d.id === general.discussion_id);
  assert.deepEqual(avec.canal, { nom: 'Général', equipe: 'Projet', prive: false });
  assert.deepEqual(avec.membres.map((m) => m.id).sort(), [1, 2, 3]);

  // A post in a channel wakes only the long-poll that shows channels.
  const [avecJeton, sansJeton] = [(await attendre(CHLOE)).jeton, (await attendre(CHLOE, '-', false)).jeton];
  await poster(general, 'Bonjour à tous');
  assert.equal((await attendre(CHLOE, sansJeton, false)).jeton, sansJeton);
  const reveil = await attendre(CHLOE, avecJeton);
  assert.notEqual(reveil.jeton, avecJeton);
  assert.equal(reveil.discussions.find((d) => d.id === general.discussion_id).non_lus, 1);

  // A channel made by someone else shows at the next answer, and in the team list.
  const jeton = reveil.jeton;
  const k = await canal(e, { nom: 'Idées' }, BRUNO);
  assert.equal(k.cree_par, 2);
  assert.ok((await attendre(CHLOE, jeton)).discussions.some((d) => d.id === k.discussion_id));
  assert.deepEqual(await nomsCanaux(CHLOE), ['Général', 'Idées']);
  assert.deepEqual(await nomsCanaux({ session: 'jeton-inconnu' }).catch(() => 'refusé'), 'refusé');
});

test('threads: roots only, a post\'s replies, one message; a reply raises its post\'s count, names and revision', async () => {
  const e = await equipe();
  const [general] = e.canaux;
  const post = await poster(general, 'Qui relit la version 2 ?');
  const autre = await poster(general, 'Autre sujet', BRUNO);
  const r1 = await poster(general, 'Moi', BRUNO, { fil_de: post.id });
  await poster(general, 'Moi aussi', CHLOE, { fil_de: post.id, client_id: 'c-1' });
  // A repeat of the same reply is stored once.
  await poster(general, 'Moi aussi', CHLOE, { fil_de: post.id, client_id: 'c-1' });
  await poster(general, 'Et encore', BRUNO, { fil_de: post.id });

  assert.deepEqual((await messages(general, 'apres=0&racines=true')).map((m) => m.id), [post.id, autre.id]);
  assert.equal((await messages(general, 'apres=0')).length, 5);
  assert.deepEqual((await messages(general, `avant=${autre.id}&racines=true`)).map((m) => m.id), [post.id]);
  assert.deepEqual((await messages(general, `fil=${post.id}`)).map((m) => m.texte), ['Moi', 'Moi aussi', 'Et encore']);
  assert.deepEqual((await messages(general, `message=${r1.id}`)).map((m) => [m.id, m.fil_de]), [[r1.id, post.id]]);
  refuse(await c.get(`/api/v1/discussions/${general.discussion_id}/messages?message=99999`, ADA), 404);

  const [relu] = await messages(general, `message=${post.id}`);
  assert.deepEqual([relu.reponses, relu.repondants, relu.fil_de, relu.robot], [3, ['Bruno Borel', 'Chloé Caron'], null, false]);
  // ?rev= after the first reply brings the later replies and the post itself.
  const suite = await messages(general, `rev=${r1.rev}`);
  assert.ok(suite.some((m) => m.id === post.id && m.reponses === 3));

  const chat = ok(await c.post('/api/v1/discussions', { membres: [2], titre: null }, ADA)).id;
  const m = ok(await c.post(`/api/v1/discussions/${chat}/messages`, { texte: 'x' }, ADA));
  for (const [id, fil, statut] of [
    [chat, m.id, 400], // a chat has no threads
    [general.discussion_id, r1.id, 400], // replies go to posts
    [general.discussion_id, 99999, 404],
    [general.discussion_id, 'x', 400],
  ]) {
    refuse(await c.post(`/api/v1/discussions/${id}/messages`, { texte: 'r', fil_de: fil }, ADA), statut);
  }
});

test('a post warning the whole channel or team is recorded; a chat records none', async () => {
  const e = await equipe();
  const [general] = e.canaux;
  for (const texte of ['@canal réunion à 14 h', 'Pour @équipe, merci.', 'Écrivez à a@canal.fr', 'rien']) await poster(general, texte);
  const chat = ok(await c.post('/api/v1/discussions', { membres: [2], titre: null }, ADA)).id;
  ok(await c.post(`/api/v1/discussions/${chat}/messages`, { texte: '@canal' }, ADA));
  const tous = async (id) => ok(await c.get(`/__banc/discussions/${id}/messages`)).map((m) => m.tous);
  assert.deepEqual(await tous(general.discussion_id), ['canal', 'équipe', null, null]);
  assert.deepEqual(await tous(chat), [null]);
});

test('Activity of channel posts: mentions, channel-wide warnings to its members and replies to a post, each person told once', async () => {
  const e = await equipe();
  const [general] = e.canaux;
  const duo = await canal(e, { nom: 'Duo', prive: true, membres: [2] });
  const fil = async (o) => ok(await c.get('/api/v1/activite', o)).elements.map((a) => [a.genre, a.acteur, a.discussion_id, a.message_id]);

  // Bruno, mentioned by name in a post that also warns everybody, is told once.
  const p1 = await poster(general, '@canal et @Bruno Borel : relisez', ADA, { mentions: [2] });
  // In a private channel "@équipe" reaches only the channel's members.
  const p2 = await poster(duo, 'Pour @équipe', ADA);
  // Replies to Bruno's post tell him (not Chloé, who replies); mentioning him makes it a mention.
  const post = await poster(general, 'Qui vient ?', BRUNO);
  const r1 = await poster(general, 'Moi', CHLOE, { fil_de: post.id });
  const r2 = await poster(general, 'Moi aussi @Bruno Borel', ADA, { fil_de: post.id, mentions: [2] });
  // A reply to one's own post tells nobody.
  await poster(general, 'Merci', BRUNO, { fil_de: post.id });

  const g = general.discussion_id;
  assert.deepEqual(await fil(BRUNO), [
    ['mention', 'Ada Admin', g, r2.id],
    ['reponse', 'Chloé Caron', g, r1.id],
    ['mention', 'Ada Admin', duo.discussion_id, p2.id],
    ['mention', 'Ada Admin', g, p1.id],
  ]);
  assert.deepEqual(await fil(CHLOE), [['mention', 'Ada Admin', g, p1.id]]);
  assert.deepEqual(await fil(ADA), []);
});

test('rights: owners manage the team, the creator and owners manage a channel, members may leave', async () => {
  const e = await equipe();
  const k = await canal(e, { nom: 'Bruno' }, BRUNO);
  const cas = [
    // [who, path, body, status]
    [BRUNO, `/api/v1/equipes/${e.id}/modifier`, { nom: 'X', description: '' }, 403],
    [BRUNO, `/api/v1/equipes/${e.id}/membres`, { ajouter: [4] }, 403],
    [BRUNO, `/api/v1/equipes/${e.id}/membres`, { retirer: [3] }, 403],
    [BRUNO, `/api/v1/equipes/${e.id}/membres`, { role: { compte: 2, role: 'proprietaire' } }, 403],
    [BRUNO, `/api/v1/equipes/${e.id}/supprimer`, undefined, 403],
    [CHLOE, `/api/v1/canaux/${k.id}/modifier`, { nom: 'Y', description: '' }, 403],
    [CHLOE, `/api/v1/canaux/${k.id}/supprimer`, undefined, 403],
    [CHLOE, `/api/v1/canaux/${k.id}/webhooks`, { nom: 'CI' }, 403],
    [BRUNO, `/api/v1/canaux/${k.id}/modifier`, { nom: 'Bruno 2', description: 'à lui' }, 200],
    [ADA, `/api/v1/canaux/${k.id}/modifier`, { nom: 'Bruno 3', description: '' }, 200],
    [ADA, `/api/v1/equipes/${e.id}/membres`, { role: { compte: 2, role: 'proprietaire' } }, 200],
    [BRUNO, `/api/v1/equipes/${e.id}/modifier`, { nom: 'Projet B', description: '' }, 200],
    [CHLOE, `/api/v1/canaux/${k.id}/membres`, { retirer: [3] }, 200],
  ];
  for (const [o, chemin, corps, statut] of cas) {
    const r = await c.post(chemin, corps, o);
    assert.equal(r.statut < 300 ? 200 : r.statut, statut, `${o.session} ${chemin} ${r.texte}`);
  }
  assert.deepEqual(await nomsCanaux(CHLOE), ['Général']);
  assert.deepEqual(ok(await c.get('/api/v1/equipes', ADA)).map((x) => x.nom), ['Projet B']);
  const liste = ok(await c.get('/api/v1/discussions?canaux=true', ADA)).find((d) => d.id === k.discussion_id);
  assert.deepEqual(liste.canal, { nom: 'Bruno 3', equipe: 'Projet B', prive: false });

  // Leaving removes oneself; the team then reads as missing.
  ok(await c.post(`/api/v1/equipes/${e.id}/membres`, { retirer: [3] }, CHLOE));
  refuse(await c.get(`/api/v1/equipes/${e.id}`, CHLOE), 404, 'équipe introuvable');
  refuse(await c.get(`/api/v1/discussions/${e.canaux[0].discussion_id}/messages?apres=0`, CHLOE), 404);
  // Owners stay: the last one cannot go or step down.
  ok(await c.post(`/api/v1/equipes/${e.id}/membres`, { role: { compte: 2, role: 'membre' } }, ADA));
  refuse(await c.post(`/api/v1/equipes/${e.id}/membres`, { retirer: [1] }, ADA), 409);
  refuse(await c.post(`/api/v1/equipes/${e.id}/membres`, { role: { compte: 1, role: 'membre' } }, ADA), 409);
  const details = ok(await c.get(`/api/v1/equipes/${e.id}`, BRUNO));
  assert.deepEqual(details.liste_membres, [
    { id: 1, nom: 'Ada Admin', role: 'proprietaire' },
    { id: 2, nom: 'Bruno Borel', role: 'membre' },
  ]);
});

test('private channels: only the chosen members see them; added people must be in the team', async () => {
  const e = await equipe();
  const k = await canal(e, { nom: 'Secret', prive: true, membres: [2] });
  assert.deepEqual([await nomsCanaux(BRUNO), await nomsCanaux(CHLOE)], [['Général', 'Secret'], ['Général']]);
  refuse(await c.get(`/api/v1/canaux/${k.id}/webhooks`, CHLOE), 404, 'canal introuvable');
  refuse(await c.post(`/api/v1/canaux/${k.id}/membres`, { ajouter: [4] }, ADA), 400);
  ok(await c.post(`/api/v1/canaux/${k.id}/membres`, { ajouter: [3] }, ADA));
  assert.deepEqual(await nomsCanaux(CHLOE), ['Général', 'Secret']);
  ok(await c.post(`/api/v1/equipes/${e.id}/membres`, { retirer: [3] }, ADA));
  ok(await c.post(`/api/v1/equipes/${e.id}/membres`, { ajouter: [3] }, ADA));
  // Back in the team, a private channel is not given back.
  assert.deepEqual(await nomsCanaux(CHLOE), ['Général']);
});

test('the general channel keeps its name and stays; names and descriptions have limits', async () => {
  const e = await equipe();
  const [general] = e.canaux;
  refuse(await c.post(`/api/v1/canaux/${general.id}/modifier`, { nom: 'Autre', description: '' }, ADA), 400, 'le canal Général garde son nom');
  refuse(await c.post(`/api/v1/canaux/${general.id}/supprimer`, undefined, ADA), 409);
  refuse(await c.post(`/api/v1/canaux/${general.id}/membres`, { retirer: [2] }, BRUNO), 409);
  ok(await c.post(`/api/v1/canaux/${general.id}/modifier`, { description: 'Tout le monde' }, ADA));
  assert.equal(ok(await c.get('/api/v1/equipes', ADA))[0].canaux[0].description, 'Tout le monde');

  const x = (n) => 'é'.repeat(n);
  for (const [chemin, corps, statut] of [
    ['/api/v1/equipes', { nom: x(80), membres: [] }, 200],
    ['/api/v1/equipes', { nom: x(81), membres: [] }, 400],
    ['/api/v1/equipes', { nom: '   ', membres: [] }, 400],
    ['/api/v1/equipes', { nom: 'A', description: x(501), membres: [] }, 400],
    ['/api/v1/equipes', { nom: 'A', membres: [99] }, 400],
    [`/api/v1/equipes/${e.id}/canaux`, { nom: x(50) }, 200],
    [`/api/v1/equipes/${e.id}/canaux`, { nom: x(51) }, 400],
    [`/api/v1/equipes/${e.id}/canaux`, { nom: 'B', description: x(500) }, 200],
    [`/api/v1/equipes/${e.id}/canaux`, { nom: 'B', description: x(501) }, 400],
    [`/api/v1/canaux/${general.id}/modifier`, { description: x(501) }, 400],
  ]) {
    const r = await c.post(chemin, corps, ADA);
    assert.equal(r.statut < 300 ? 200 : r.statut, statut, `${chemin} ${JSON.stringify(corps).slice(0, 40)}`);
  }
});

test('webhooks: shown once, post as a robot that nobody edits, gone once deleted', async () => {
  const e = await equipe();
  const [general] = e.canaux;
  const cree = ok(await c.post(`/api/v1/canaux/${general.id}/webhooks`, { nom: 'Supervision' }, ADA));
  assert.match(cree.url, new RegExp(`^${b.url}/`));
  const liste = ok(await c.get(`/api/v1/canaux/${general.id}/webhooks`, BRUNO));
  assert.deepEqual(liste, [{ id: cree.id, nom: 'Supervision', cree_par: 'Ada Admin', utilise_le: null }]);

  const dehors = (corps) => appel(cree.url, 'POST', '', { corps });
  for (const [corps, texte] of [
    [{ title: 'Sauvegarde', text: 'Terminée **sans erreur**' }, '**Sauvegarde**\nTerminée **sans erreur**'],
    [{ text: 'sans titre' }, 'sans titre'],
    [{ title: 'Seul' }, '**Seul**'],
  ]) {
    ok(await dehors(corps));
    const [m] = (await messages(general, 'apres=0')).slice(-1);
    assert.deepEqual([m.texte, m.auteur, m.robot], [texte, 'Supervision', true]);
  }
  refuse(await dehors({ title: ' ', text: '' }), 400);
  refuse(await dehors({ text: 'x'.repeat(4001) }), 400);
  assert.ok(ok(await c.get(`/api/v1/canaux/${general.id}/webhooks`, ADA))[0].utilise_le);

  const [robot] = (await messages(general, 'apres=0')).slice(-1);
  for (const action of ['modifier', 'supprimer']) {
    refuse(await c.post(`/api/v1/discussions/${general.discussion_id}/messages/${robot.id}/${action}`, { texte: 'y' }, ADA), 403);
  }
  refuse(await c.post(`/api/v1/canaux/${general.id}/webhooks/${cree.id}/supprimer`, undefined, BRUNO), 403);
  ok(await c.post(`/api/v1/canaux/${general.id}/webhooks/${cree.id}/supprimer`, undefined, ADA));
  refuse(await dehors({ text: 'encore' }), 404);
  assert.deepEqual(ok(await c.get(`/api/v1/canaux/${general.id}/webhooks`, ADA)), []);

  // A deleted channel takes its webhooks along.
  const k = await canal(e, { nom: 'Alertes' });
  const w = ok(await c.post(`/api/v1/canaux/${k.id}/webhooks`, { nom: 'CI' }, ADA));
  ok(await c.post(`/api/v1/canaux/${k.id}/supprimer`, undefined, ADA));
  refuse(await appel(w.url, 'POST', '', { corps: { text: 'x' } }), 404);
});

test('channel files are listed with their chat and go with the team', async () => {
  const e = await equipe();
  const [general] = e.canaux;
  const f = ok(await c.appel('POST', `/api/v1/fichiers?discussion=${general.discussion_id}`, { brut: 'contenu', session: ADA.session, entetes: { 'x-nom-fichier': 'plan.txt', 'content-type': 'text/plain' } }));
  const vus = ok(await c.get('/api/v1/fichiers', CHLOE)).filter((x) => x.id === f.id);
  assert.deepEqual(vus.map((x) => [x.nom, x.discussion_id, x.origine]), [['plan.txt', general.discussion_id, 'Général']]);

  refuse(await c.post(`/api/v1/equipes/${e.id}/supprimer`, undefined, CHLOE), 403);
  ok(await c.post(`/api/v1/equipes/${e.id}/supprimer`, undefined, ADA));
  assert.deepEqual(ok(await c.get('/api/v1/fichiers', ADA)).filter((x) => x.id === f.id), []);
  assert.deepEqual(ok(await c.get('/api/v1/equipes', CHLOE)), []);
  assert.ok(!ok(await c.get('/api/v1/discussions?canaux=true', ADA)).some((d) => d.id === general.discussion_id));
});

test('the demo seed has a team with public and private channels, a thread and nothing unread', async () => {
  const { banc, client } = require('./aide');
  const demo = await banc({ graine: require('node:path').join(__dirname, '..', 'graine-demo.json') });
  try {
    const d = client(demo);
    const noms = async (session) => ok(await d.get('/api/v1/equipes', { session })).flatMap((e) => e.canaux.map((k) => k.nom));
    assert.deepEqual(await noms('session-demo-admin'), ['Général', 'Direction', 'Planning']);
    const liste = ok(await d.get('/api/v1/discussions?canaux=true', { session: 'session-demo-admin' }));
    assert.ok(liste.filter((x) => x.canal).length === 3 && liste.every((x) => x.non_lus === 0));
    const [general] = ok(await d.get('/api/v1/equipes', { session: 'session-demo-admin' }))[0].canaux;
    const posts = ok(await d.get(`/api/v1/discussions/${general.discussion_id}/messages?apres=0&racines=true`, { session: 'session-demo-admin' }));
    assert.deepEqual(posts.map((m) => m.reponses), [2, 0]);
  } finally {
    await demo.arreter();
  }
});
