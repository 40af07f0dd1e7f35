'use strict';
// The Discussion view: the list and its badge, desktop notifications, the open chat's drawing,
// merging, read marks, paging back, the plain composer and the new-chat dialog, against an
// in-memory chat server with pages of 100 like the bench's.
const test = require('node:test');
const assert = require('node:assert/strict');
const { vider } = require('../page');
const { MOI, MARIE, PAUL, PAGE, message, chat, ouvrir } = require('./discussion-outils');

test('list: pills, previews, filter, and a badge that leaves the open chat out only while it is shown', async () => {
  const p = await ouvrir();
  p.srv.liste = [
    chat(1, { titre: 'Projet', groupe: true, membres: [{ id: 2, nom: MOI.nom }, MARIE, PAUL], non_lus: 150,
      dernier_texte: '**Salut**', dernier_auteur: 'Marie Tremblay' }),
    chat(2, { titre: 'Paul Roy', dernier_texte: 'ok' }),
    chat(3, { titre: 'Léa Caron', non_lus: 2 }),
  ];
  assert.equal(p.$('disc-nouvelle').disabled, true);
  assert.equal(p.$('disc-hors-ligne').hidden, false);
  await p.connecter();
  assert.equal(p.$('disc-hors-ligne').hidden, true);
  assert.equal(p.$('disc-nouvelle').disabled, false);
  assert.deepEqual(p.textes('.disc-apercu'), ['Marie : Salut', 'ok', 'Nouvelle discussion'], 'last texts in their plain form');
  assert.deepEqual(p.textes('.disc-pastille'), ['150', '2']);
  assert.deepEqual(p.textes('.disc-item .avatar'), ['👥', 'PR', 'LC']);
  assert.deepEqual([...p.document.querySelectorAll('.disc-item.non-lu')].map((b) => b.dataset.id), ['1', '3']);
  assert.equal(p.$('badge-discussion').textContent, '99+');
  assert.equal(p.eval('Orvel.nonLus'), 152);

  p.$('disc-filtre').value = '  PAUL ';
  p.$('disc-filtre').dispatchEvent(new p.window.Event('input'));
  assert.deepEqual(p.textes('.disc-nom'), ['Paul Roy']);
  p.$('disc-filtre').value = '';
  p.$('disc-filtre').dispatchEvent(new p.window.Event('input'));

  // Chat 3 has no message: opening it marks nothing read, its count stays.
  p.eval('disc.liste[0].non_lus = 5');
  await p.eval('ouvrirDiscussion(3)');
  assert.equal(p.$('badge-discussion').textContent, '5');
  assert.ok(p.document.querySelector('.disc-item[data-id="3"]').classList.contains('actif'));
  assert.equal(p.document.querySelector('.disc-item[data-id="3"] .disc-pastille'), null);
  p.eval("montrerVue('reunions'); majBadgeDiscussion()");
  assert.equal(p.$('badge-discussion').textContent, '7');
  p.eval('for (const d of disc.liste) d.non_lus = 0; majBadgeDiscussion()');
  assert.equal(p.$('badge-discussion').hidden, true);
  p.fermer();
});

test('notifications: none for what was unread at sign-in; growth notifies unless muted or open and shown', async () => {
  const p = await ouvrir();
  p.srv.liste = [
    chat(1, { titre: 'Projet', groupe: true, non_lus: 3, dernier_texte: 'avant', dernier_auteur: 'Marie Tremblay' }),
    chat(2, { titre: 'Paul Roy', non_lus: 1, sourdine: true }),
    chat(3, { titre: 'Léa Caron', non_lus: 1 }),
  ];
  await p.connecter();
  assert.deepEqual(p.notifications(), []);
  await p.eval('ouvrirDiscussion(3)');

  const majListe = (modifs) => {
    p.eval(`for (const [id, o] of ${JSON.stringify(modifs)}) Object.assign(disc.liste.find((d) => d.id === id), o); dessinerFils()`);
  };
  majListe([[1, { non_lus: 4, dernier_texte: '**Bonjour** [site](https://a.org)' }], [2, { non_lus: 5 }], [3, { non_lus: 2 }]]);
  await vider();
  assert.deepEqual(p.notifications(), [['Marie Tremblay · Projet', 'Bonjour site']]);
  assert.equal(p.$('badge-discussion').textContent, '9', 'the muted chat still counts');

  // The same counts again: nothing new. A read chat that gets a message notifies again.
  majListe([]);
  majListe([[1, { non_lus: 0 }]]);
  majListe([[1, { non_lus: 1, dernier_auteur: '', dernier_texte: '' }]]);
  // Once the view is hidden, the open chat notifies too (a one-to-one chat: its title alone).
  p.eval("montrerVue('reunions')");
  majListe([[3, { non_lus: 3, dernier_texte: 'là ?' }]]);
  await vider();
  assert.deepEqual(p.notifications().slice(1), [['Message · Projet', 'Nouveau message'], ['Léa Caron', 'là ?']]);

  // A new session starts from a new baseline.
  p.eval('vusParFil = null');
  majListe([[1, { non_lus: 8 }]]);
  await vider();
  assert.equal(p.notifications().length, 3);
  p.fermer();
});

test('fusionner: replaces by id, keeps out what is older than the history, sorts, drops confirmed pending entries', async () => {
  const p = await ouvrir();
  const cas = [
    { nom: 'nothing loaded', charges: [], arrivee: [message(7), message(3)], ids: [3, 7], rev: 7 },
    { nom: 'older than the first loaded', charges: [10, 11], arrivee: [message(5, { rev: 30 })], ids: [10, 11], rev: 30 },
    { nom: 'edited in place', charges: [10, 11, 12], arrivee: [message(11, { rev: 20, texte: 'neuf', modifie: true })], ids: [10, 11, 12], rev: 20 },
    { nom: 'new ones, out of order', charges: [10], arrivee: [message(14), message(12)], ids: [10, 12, 14], rev: 14 },
    { nom: 'pending confirmed', charges: [10], attente: ['a', 'b'], arrivee: [message(11, { client_id: 'a' })], ids: [10, 11], reste: ['b'], rev: 11 },
  ];
  for (const c of cas) {
    p.eval(`L8.rev = 0; disc.messages = ${JSON.stringify(c.charges.map((id) => message(id)))};
      disc.enAttente = ${JSON.stringify((c.attente || []).map((client_id) => ({ client_id, discussion: 1 })))};
      fusionner(${JSON.stringify(c.arrivee)})`);
    assert.deepEqual(p.json('disc.messages.map((m) => m.id)'), c.ids, c.nom);
    assert.equal(p.eval('L8.rev'), c.rev, c.nom);
    assert.deepEqual(p.json('disc.enAttente.map((e) => e.client_id)'), c.reste || c.attente || [], c.nom);
  }
  assert.equal(p.eval('disc.messages.find((m) => m.id === 11).texte'), 'm11');
  p.eval(`disc.messages = [${JSON.stringify(message(10))}, ${JSON.stringify(message(11))}];
    fusionner([${JSON.stringify(message(11, { rev: 20, texte: 'neuf' }))}])`);
  assert.equal(p.eval('disc.messages[1].texte'), 'neuf');
  p.fermer();
});

test('drawing: days, deletion, quotes, reactions, pending states, outside text as text, and blocks reused by revision', async () => {
  const p = await ouvrir();
  p.srv.liste = [chat(1, { groupe: true, titre: 'Projet', membres: [{ id: 2, nom: MOI.nom }, MARIE] })];
  p.srv.messages.set(1, [
    message(10, { envoye_le: '2026-03-09T15:00:00Z', texte: '<b>gras</b>', mentions: [MOI.id] }),
    message(11, { envoye_le: '2026-03-10T15:00:00Z', modifie: true, supprime: true, texte: '' }),
    message(12, { envoye_le: '2026-03-10T15:05:00Z', reponse: { id: 11, auteur: MARIE.nom, texte: '' },
      reactions: [{ emoji: '👍', comptes: [MOI.id, 99] }, { emoji: '🎉', comptes: [MARIE.id] }] }),
    message(13, { envoye_le: '2026-03-10T15:06:00Z', auteur: MOI.nom, auteur_id: MOI.id, modifie: true }),
  ]);
  await p.connecter();
  await p.eval('ouvrirDiscussion(1)');
  p.eval(`disc.enAttente.push({ discussion: 1, texte: 'pas parti', client_id: 'c1', auteur_id: 2, auteur: '${MOI.nom}',
      envoye_le: '2026-03-10T15:07:00Z', etat: 'echec', reponse: null, mentions: [], pieces: [],
      piecesLocales: [{ nom: 'plan.pdf' }], genre: 'texte' },
    { discussion: 9, texte: 'ailleurs', client_id: 'c2', envoye_le: '2026-03-10T15:07:00Z', etat: 'attente' });
    dessinerMessages(false)`);
  const boite = p.$('disc-messages');
  assert.deepEqual(p.noeuds().map((e) => e.className), [
    'disc-jour', 'disc-msg me-mentionne', 'disc-jour', 'disc-msg', 'disc-msg', 'disc-msg moi', 'disc-msg moi echec']);
  assert.equal(p.textes('.disc-jour')[0], new Date('2026-03-09T15:00:00Z').toLocaleDateString('fr-CA', { weekday: 'long', day: 'numeric', month: 'long' }));
  assert.equal(p.bloc(10).querySelector('.disc-bulle').textContent, '<b>gras</b>');
  assert.equal(p.bloc(10).querySelector('b'), null);
  assert.match(p.bloc(10).querySelector('.disc-meta').textContent, /^Marie Tremblay {2}\d/);
  assert.equal(p.bloc(11).querySelector('.disc-bulle.supprime').textContent, 'Ce message a été supprimé');
  assert.doesNotMatch(p.bloc(11).querySelector('.disc-meta').textContent, /modifié/);
  assert.match(p.bloc(13).querySelector('.disc-meta').textContent, /^\d\d h \d\d {2}· modifié$/);
  assert.equal(p.bloc(12).querySelector('.disc-citation').textContent, 'Marie TremblayMessage supprimé');
  const reactions = [...p.bloc(12).querySelectorAll('.disc-reactions button')];
  assert.deepEqual(reactions.map((b) => [b.textContent, b.className, b.title]), [
    ['👍 2', 'mienne', 'Camille Roy, ?'], ['🎉 1', '', 'Marie Tremblay']]);
  const echec = p.noeuds().at(-1);
  assert.equal(echec.dataset.id, '');
  assert.equal(echec.querySelector('.disc-etat').textContent, 'Non envoyé — nouvel essai automatique');
  assert.deepEqual(p.textes('.disc-piece-envoi', echec), ['📎 plan.pdf — envoi…']);

  // A new message and an edit: only their blocks are new.
  const avant = new Map([10, 11, 12, 13].map((id) => [id, p.bloc(id)]));
  p.eval(`fusionner([${JSON.stringify(message(14, { envoye_le: '2026-03-10T16:00:00Z' }))},
    ${JSON.stringify(message(12, { rev: 15, envoye_le: '2026-03-10T15:05:00Z', texte: 'corrigé' }))}]); dessinerMessages(false)`);
  assert.deepEqual([10, 11, 13].map((id) => p.bloc(id) === avant.get(id)), [true, true, true]);
  assert.notEqual(p.bloc(12), avant.get(12));
  assert.equal(p.bloc(12).querySelector('.disc-bulle').textContent, 'corrigé');
  assert.deepEqual([...boite.querySelectorAll('.disc-msg')].map((b) => b.dataset.id), ['10', '11', '12', '13', '14', '']);
  assert.equal(boite.querySelectorAll('.disc-jour').length, 2);
  p.fermer();
});

test('white space: only a bubble with nothing to keep is drawn as ordinary text; any other keeps its spaces and breaks', async () => {
  const p = await ouvrir();
  p.srv.liste = [chat(1, { groupe: true, titre: 'Projet', membres: [{ id: 2, nom: MOI.nom }, MARIE] })];
  // text, reply quote, ordinary
  const cas = [
    ['Bonjour tout le monde', null, true],
    ['ligne un\nligne deux\n\nautre paragraphe', null, true],
    ['a **gras** et *penché*, @Marie Tremblay', null, true],
    ['- un\n- deux', null, true],
    ['deux  espaces', null, false],
    [' devant', null, false],
    ['derrière ', null, false],
    ['avant la coupure \nsuite', null, false],
    ['une\ttabulation', null, false],
    ['insécable\u00a0ici', null, false],
    ['```\nun\ndeux\n```', null, false],
    ['réponse', { id: 1, auteur: MARIE.nom, texte: 'cité\nsur deux lignes' }, false],
  ];
  p.srv.messages.set(1, cas.map(([texte, reponse], i) => message(10 + i, { texte, reponse, mentions: [MARIE.id] })));
  await p.connecter();
  await p.eval('ouvrirDiscussion(1)');
  assert.deepEqual(cas.map((c, i) => [c[0], p.bloc(10 + i).querySelector('.disc-bulle').classList.contains('plat')]),
    cas.map((c) => [c[0], c[2]]));
  p.fermer();
});

test('read marks: under my newest message that is not deleted, first names in a group, "Vu" one to one, none on a call notice', async () => {
  const p = await ouvrir();
  const mien = (id, o = {}) => message(id, { auteur: MOI.nom, auteur_id: MOI.id, ...o });
  const cas = [
    { nom: 'group', groupe: true, msgs: [mien(11), mien(12), message(13)], lectures: [['Marie Tremblay', 12], ['Paul Roy', 11]], marques: [[12, 'Vu par Marie']] },
    { nom: 'newest deleted', groupe: true, msgs: [mien(11), mien(12, { supprime: true })], lectures: [['Marie Tremblay', 12], ['Paul Roy', 11]], marques: [[11, 'Vu par Marie, Paul']] },
    { nom: 'one to one', groupe: false, msgs: [mien(11)], lectures: [['Marie Tremblay', 11]], marques: [[11, 'Vu']] },
    { nom: 'nobody that far', groupe: false, msgs: [mien(11)], lectures: [['Marie Tremblay', 10]], marques: [] },
    { nom: 'no receipts', groupe: true, msgs: [mien(11)], lectures: [], marques: [] },
    { nom: 'call notice', groupe: false, msgs: [mien(11), mien(12, { genre: 'appel', texte: 'manque' })], lectures: [['Marie Tremblay', 12]], marques: [] },
  ];
  await p.connecter();
  for (const [i, c] of cas.entries()) {
    const id = 100 + i;
    p.srv.liste = [chat(id, { groupe: c.groupe })];
    p.srv.messages.set(id, c.msgs);
    p.srv.lectures.set(id, c.lectures.map(([nom, lu_jusqua]) => ({ nom, lu_jusqua })));
    await p.eval('chargerDiscussions()');
    await p.eval(`ouvrirDiscussion(${id})`);
    const marques = [...p.document.querySelectorAll('.disc-lu')].map((l) => [Number(l.closest('.disc-msg').dataset.id), l.textContent]);
    assert.deepEqual(marques, c.marques, c.nom);
  }
  p.fermer();
});

test('opening then catching up: latest page at the bottom, read up to it, then only the changes since its revision', async () => {
  const p = await ouvrir();
  p.srv.liste = [chat(1, { non_lus: 3 }), chat(2)];
  p.srv.messages.set(1, Array.from({ length: 150 }, (_, i) => message(i + 1)));
  await p.connecter();
  await p.eval('ouvrirDiscussion(1)');
  assert.equal(p.eval('disc.messages.length'), 100);
  assert.equal(p.eval('L8.rev'), 150);
  assert.deepEqual(p.srv.requetes.filter((r) => r.cle.includes('/lu')).map((r) => r.corps), [{ jusqua: 150 }]);
  assert.equal(p.document.querySelector('.disc-item[data-id="1"]').classList.contains('non-lu'), false);
  assert.equal(p.$('disc-vide').hidden, true);
  assert.equal(p.appelsDe('noter_test').some((a) => a.args.cle === 'disc_ouverte' && a.args.valeur.messages === 100), true);

  p.srv.messages.get(1)[140] = message(141, { rev: 152, texte: 'modifié' });
  p.srv.messages.get(1).push(message(151, { rev: 151 }));
  await p.eval('lireSuite()');
  assert.ok(p.srv.de('GET /api/v1/discussions/1/messages?rev=150').length === 1);
  assert.deepEqual(p.json('disc.messages.slice(-2).map((m) => m.id)'), [150, 151]);
  assert.equal(p.bloc(141).querySelector('.disc-bulle').textContent, 'modifié');
  assert.equal(p.eval('L8.rev'), 152);

  // An answer for a chat that is no longer open changes nothing.
  let lacher;
  p.srv.routes['GET /api/v1/discussions/1/messages?rev=152'] = () => new Promise((r) => { lacher = r; });
  const suite = p.eval('lireSuite()');
  await vider();
  await p.eval('ouvrirDiscussion(2)');
  lacher([message(999)]);
  await suite;
  assert.equal(p.eval('disc.messages.length'), 0);
  p.fermer();
});

test("a direct switch to another account closes the open chat, its draft and its reply at once; the same account signing in again keeps them", async () => {
  const p = await ouvrir();
  p.srv.liste = [chat(1)];
  p.srv.messages.set(1, [message(1, { texte: 'pour Camille seulement' })]);
  await p.connecter();
  const changer = async (compte) => {
    p.eval(`etat.session = { jeton: 'j${compte.id}', compte: ${JSON.stringify(compte)} }; majCompte();`);
    await p.horloge.avancer(0);
    await vider();
  };
  await changer(MOI);
  await p.eval('ouvrirDiscussion(1)');
  p.eval("repondreA(disc.messages[0])");
  p.$('disc-texte').value = 'brouillon de Camille';
  await changer(MOI);
  assert.equal(p.eval('disc.ouverte'), 1);
  assert.equal(p.$('disc-texte').value, 'brouillon de Camille');
  assert.ok(p.bloc(1));

  // Paul's list is slow to come: nothing of Camille's shows meanwhile.
  let lacher;
  p.srv.routes['GET /api/v1/discussions'] = () => new Promise((r) => { lacher = r; });
  await changer(PAUL);
  assert.equal(p.eval('disc.ouverte'), null);
  assert.equal(p.document.querySelectorAll('#disc-messages > *').length, 0);
  assert.equal(p.$('disc-ouverte').hidden, true);
  assert.equal(p.$('disc-vide').hidden, false);
  assert.equal(p.$('disc-texte').value, '');
  assert.equal(p.$('disc-reponse').hidden, true);
  assert.equal(p.eval('L8.reponse'), null);
  assert.deepEqual(p.textes('#disc-fils .disc-item'), []);
  lacher([chat(7, { titre: 'Chez Paul' })]);
  await vider();
  assert.deepEqual(p.textes('#disc-fils .disc-nom'), ['Chez Paul']);
  p.fermer();
});

test('paging back: one request however often the top is reached, the reading position kept, failures silent', async () => {
  const p = await ouvrir();
  p.srv.liste = [chat(1)];
  p.srv.messages.set(1, Array.from({ length: 250 }, (_, i) => message(i + 1)));
  await p.connecter();
  await p.eval('ouvrirDiscussion(1)');
  const boite = p.$('disc-messages');
  // No layout here: each block is 30 px high.
  Object.defineProperty(boite, 'scrollHeight', { get: () => boite.querySelectorAll('.disc-msg').length * 30 });
  const rev = p.eval('L8.rev');
  let lacher;
  p.srv.routes['GET /api/v1/discussions/1/messages?avant=151'] = () => new Promise((r) => { lacher = r; });
  boite.scrollTop = 0;
  for (let i = 0; i < 4; i++) boite.dispatchEvent(new p.window.Event('scroll'));
  await vider();
  assert.equal(p.srv.de('GET /api/v1/discussions/1/messages?avant=').length, 1);
  // The kept blocks stay where they are: nothing is moved, only the page goes in, as one slice (and
  // the day's separator moves up to its new first message).
  const retires = [];
  const ajoutes = [];
  // Blocks decorated after they are placed are not moves: only the list's and its slices' own children count.
  const places = (l) => l.filter((r) => r.target === boite || r.target.parentNode === boite);
  new p.window.MutationObserver((l) => places(l).forEach((r) => {
    retires.push(...r.removedNodes);
    ajoutes.push(...r.addedNodes);
  })).observe(boite, { childList: true, subtree: true });
  lacher(p.srv.messages.get(1).slice(50, 150));
  await vider();
  assert.deepEqual(retires.map((n) => n.className), ['disc-jour']);
  assert.deepEqual(ajoutes.map((n) => [n.className, n.childElementCount]), [['disc-tranche', 101]]);
  assert.equal(boite.firstElementChild, ajoutes[0]);
  assert.equal(p.eval('disc.messages[0].id'), 51);
  assert.equal(boite.scrollTop, 100 * 30, 'the former top message stays where it was');
  assert.equal(p.eval('L8.rev'), rev);

  p.srv.routes['GET /api/v1/discussions/1/messages?avant=51'] = () => { throw 'injoignable'; };
  boite.scrollTop = 0;
  boite.dispatchEvent(new p.window.Event('scroll'));
  await vider();
  assert.equal(p.eval('disc.chargeAnciens'), false);
  assert.deepEqual(p.erreurs, []);
  assert.equal(p.$('toast').hidden, true);
  delete p.srv.routes['GET /api/v1/discussions/1/messages?avant=51'];
  boite.dispatchEvent(new p.window.Event('scroll'));
  await vider();
  assert.equal(p.eval('disc.messages[0].id'), 1);
  p.fermer();
});

// An older page goes in front of the drawn history without a whole drawing when it can; either way
// the list must be the one a whole drawing gives.
test('an older page in front of the history: the same list as a whole drawing, day seams and read mark included', async () => {
  const jour = (d) => ({ envoye_le: `2026-03-${d}T15:00:00Z` });
  const MIEN = { auteur_id: MOI.id, auteur: MOI.nom };
  // name, message i of 200 (the latest page is 101-200), whether the page needs a whole drawing
  const cas = [
    ['the page ends on the day of the former first message', (i) => message(i, i === 180 ? MIEN : {}), false],
    ['the page ends the day before', (i) => message(i, { ...jour(i <= 100 ? 9 : 10), ...(i === 180 ? MIEN : {}) }), false],
    ['days change inside the page', (i) => message(i, { ...jour(i <= 40 ? 7 : i <= 100 ? 8 : 10), ...(i === 180 ? MIEN : {}) }), false],
    ['the account\'s only message is in the page: its read mark', (i) => message(i, i === 60 ? MIEN : {}), true],
    ['a call notice opens the drawn history', (i) => message(i, i === 101 ? { genre: 'appel', texte: 'manque' } : {}), true],
  ];
  // One chat per case, each opened in turn on the same page.
  const p = await ouvrir();
  p.srv.liste = cas.map((_, k) => chat(k + 1));
  cas.forEach(([, fabriquer], k) => {
    p.srv.messages.set(k + 1, Array.from({ length: 200 }, (_, i) => fabriquer(i + 1)));
    p.srv.lectures.set(k + 1, [{ nom: MARIE.nom, lu_jusqua: 200 }]);
  });
  await p.connecter();
  p.eval('window.__entiers = 0; dessinerMessages = ((f) => (...a) => { __entiers += 1; return f(...a); })(dessinerMessages)');
  const boite = p.$('disc-messages');
  const dessin = () => p.noeuds().map((n) => [n.className, n.dataset.id, n.className === 'disc-msg' ? n.querySelector('.disc-lu')?.textContent : n.textContent]);
  for (const [k, [nom, , entier]] of cas.entries()) {
    await p.eval(`ouvrirDiscussion(${k + 1})`);
    p.eval('__entiers = 0');
    boite.scrollTop = 0;
    boite.dispatchEvent(new p.window.Event('scroll'));
    await vider();
    assert.equal(p.eval('disc.messages.length'), 200, nom);
    assert.equal(p.eval('__entiers'), entier ? 1 : 0, nom);
    const devant = dessin();
    p.eval('oublierRendu(); dessinerMessages(false)');
    assert.deepEqual(devant, dessin(), nom);
  }
  p.fermer();
});

// The history is held in slices: a new message goes into the last one, an edit stays in its own,
// an older page is one more slice in front, and no kept node ever moves. A slice never starts with a
// block whose previous node is a day separator (the channel spacing looks at the previous block).
test('history slices: new messages fill the last slice, an edit stays in place, an older page is one slice in front', async () => {
  const jour = (d) => ({ envoye_le: `2026-03-${d}T15:00:00Z` });
  const p = await ouvrir();
  p.srv.liste = [chat(1)];
  // Latest page 201-300: the second day starts at the 100th node, just where a slice would end.
  p.srv.messages.set(1, Array.from({ length: 300 }, (_, i) => message(i + 1, jour(i < 200 ? '08' : i < 298 ? '09' : 10))));
  await p.connecter();
  await p.eval('ouvrirDiscussion(1)');
  const boite = p.$('disc-messages');
  const tailles = () => [...boite.children].map((t) => [t.className, t.childElementCount]);
  const coutures = () => [...boite.children].slice(1).map((t) => [t.previousElementSibling.lastElementChild.className, t.firstElementChild.className])
    .filter(([avant, tete]) => tete !== 'disc-jour' && !(avant === 'disc-msg' && tete === 'disc-msg'));
  assert.deepEqual(tailles(), [['disc-tranche', 101], ['disc-tranche', 1]]);
  assert.deepEqual(coutures(), []);

  const mouvements = [];
  new p.window.MutationObserver((l) => l.filter((r) => r.target === boite || r.target.parentNode === boite).forEach((r) => {
    for (const n of r.removedNodes) mouvements.push(['-', n.className, n.dataset.id]);
    for (const n of r.addedNodes) mouvements.push(['+', n.className, n.dataset.id]);
  })).observe(boite, { childList: true, subtree: true });
  p.srv.messages.get(1).push(...Array.from({ length: 120 }, (_, i) => message(301 + i, jour(10))));
  await p.eval('lireSuite()');
  assert.deepEqual(tailles(), [['disc-tranche', 101], ['disc-tranche', 100], ['disc-tranche', 21]]);
  assert.deepEqual(mouvements.filter(([sorte]) => sorte === '-'), []);
  assert.equal(mouvements.filter(([, classe]) => classe === 'disc-tranche').length, 1);

  mouvements.length = 0;
  const tranche = p.bloc(350).parentNode;
  p.srv.messages.get(1)[349] = message(350, { ...jour(10), rev: 1000, texte: 'corrigé', modifie: true });
  await p.eval('lireSuite()');
  assert.deepEqual(mouvements, [['-', 'disc-msg', '350'], ['+', 'disc-msg', '350']]);
  assert.equal(p.bloc(350).parentNode, tranche);
  assert.match(p.bloc(350).textContent, /corrigé/);

  Object.defineProperty(boite, 'scrollHeight', { get: () => p.noeuds().length * 30 });
  boite.scrollTop = 0;
  boite.dispatchEvent(new p.window.Event('scroll'));
  await vider();
  assert.equal(p.eval('disc.messages[0].id'), 101);
  assert.deepEqual(tailles().map(([, n]) => n), [101, 101, 100, 21]);
  assert.deepEqual(coutures(), []);
  const devant = p.noeuds().map((n) => [n.className, n.dataset.id, n.textContent]);
  p.eval('oublierRendu(); dessinerMessages(false)');
  assert.deepEqual(p.noeuds().map((n) => [n.className, n.dataset.id, n.textContent]), devant);
  p.fermer();
});

// A message that arrives out of order, at a slice's edge and on another day, brings a separator in
// front of the next slice's first block; that separator must not end a slice.
test('history slices: a message inserted at a slice edge on another day leaves no slice ending on a separator', async () => {
  const p = await ouvrir();
  p.srv.liste = [chat(1)];
  p.srv.messages.set(1, Array.from({ length: 100 }, (_, i) => message(2 * (i + 1), { envoye_le: '2026-03-09T15:00:00Z' })));
  await p.connecter();
  await p.eval('ouvrirDiscussion(1)');
  const boite = p.$('disc-messages');
  const seams = () => [...boite.children].slice(1).map((t) => [t.previousElementSibling.lastElementChild, t.firstElementChild]);
  assert.deepEqual(seams().map(([a, b]) => [a.dataset.id, b.dataset.id]), [['198', '200']]);
  const liste = p.srv.messages.get(1);
  liste.splice(99, 0, message(199, { rev: 500, envoye_le: '2026-03-10T15:00:00Z' }));
  await p.eval('lireSuite()');
  assert.deepEqual(p.noeuds().slice(-5).map((n) => n.dataset.id || n.className), ['198', 'disc-jour', '199', 'disc-jour', '200']);
  const cuttable = ([a, b]) => b.classList.contains('disc-jour') || (a.classList.contains('disc-msg') && b.classList.contains('disc-msg'));
  assert.deepEqual(seams().filter((c) => !cuttable(c)).map(([a, b]) => [a.className, b.className]), []);
  p.fermer();
});

test('allerAuMessage: a message not loaded says so; a loaded one flashes for 1.8 s', async () => {
  const p = await ouvrir();
  p.srv.liste = [chat(1)];
  p.srv.messages.set(1, [message(5), message(6)]);
  await p.connecter();
  await p.eval('ouvrirDiscussion(1)');
  p.window.HTMLElement.prototype.scrollIntoView = function () {
    this.dataset.vu = '1';
  };
  p.eval('allerAuMessage(2)');
  assert.equal(p.$('toast').textContent, 'Message trop ancien : remontez le fil pour le voir.');
  p.eval('allerAuMessage(5)');
  assert.equal(p.bloc(5).dataset.vu, '1');
  assert.ok(p.bloc(5).classList.contains('eclair'));
  await p.horloge.avancer(1799);
  assert.ok(p.bloc(5).classList.contains('eclair'));
  await p.horloge.avancer(1);
  assert.ok(!p.bloc(5).classList.contains('eclair'));
  p.fermer();
});

test('composer: Enter sends and Shift+Enter does not, 4000 characters at most, the pending message drawn and handed to sending', async () => {
  const p = await ouvrir({ apres: 'window.__envois = []; envoyerEnAttente = (e) => __envois.push(e);' });
  p.srv.liste = [chat(1)];
  p.srv.messages.set(1, [message(5)]);
  await p.connecter();
  await p.eval('ouvrirDiscussion(1)');
  const champ = p.$('disc-texte');
  const touche = (o) => champ.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...o }));
  p.$('disc-form').requestSubmit = function () {
    this.dispatchEvent(new p.window.Event('submit', { cancelable: true }));
  };

  champ.value = 'x'.repeat(4001);
  touche({});
  assert.equal(p.$('toast').textContent, 'Message trop long (4 000 caractères au plus).');
  assert.equal(champ.value.length, 4001);
  champ.value = '   ';
  touche({});
  champ.value = 'ligne';
  assert.equal(touche({ shiftKey: true }), true, 'Shift+Enter is left to the field');
  assert.equal(p.eval('__envois.length'), 0);
  assert.equal(p.eval('disc.enAttente.length'), 0);

  champ.value = ` ${'é'.repeat(4000)} `;
  assert.equal(touche({}), false);
  assert.equal(champ.value, '');
  const [e] = p.json('__envois');
  assert.equal(e.texte.length, 4000);
  assert.match(e.client_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual({ ...e, texte: undefined, client_id: undefined, envoye_le: undefined }, {
    discussion: 1, auteur_id: MOI.id, auteur: MOI.nom, etat: 'attente', reponse_a: null, reponse: null,
    mentions: [], pieces: [], piecesLocales: [], genre: 'texte', texte: undefined, client_id: undefined, envoye_le: undefined });
  assert.ok(!Number.isNaN(Date.parse(e.envoye_le)));
  assert.equal(p.eval('disc.enAttente[0] === __envois[0]'), true);
  const bloc = p.noeuds().at(-1);
  assert.equal(bloc.className, 'disc-msg moi attente');
  assert.equal(bloc.dataset.id, '');

  // Its server copy replaces it.
  p.eval(`fusionner([${JSON.stringify(message(6, { client_id: e.client_id, auteur_id: MOI.id, texte: e.texte }))}]); dessinerMessages(false)`);
  assert.equal(p.document.querySelectorAll('#disc-messages .disc-msg.attente').length, 0);
  assert.ok(p.bloc(6));
  p.fermer();
});

test('new chat: the directory without me, a ticked person kept through the filter, nobody ticked refused, then the chat opens', async () => {
  const p = await ouvrir();
  p.srv.liste = [chat(1)];
  await p.connecter();
  p.srv.routes['GET /api/v1/annuaire'] = () => { throw 'Serveur en panne (500 Internal Server Error)'; };
  p.$('disc-nouvelle').click();
  await vider();
  assert.equal(p.$('disc-dialogue').open, false);
  assert.equal(p.$('toast').hidden, false);

  p.srv.routes['GET /api/v1/annuaire'] = [
    { id: 2, nom: MOI.nom, courriel: MOI.courriel, fonction: '', presence: 'disponible' },
    { id: 3, nom: MARIE.nom, courriel: 'marie@orvel.test', fonction: 'Comptable', presence: 'occupe' },
    { id: 4, nom: PAUL.nom, courriel: 'paul@orvel.test', fonction: '', presence: '' },
  ];
  p.$('disc-nouvelle').click();
  await vider();
  assert.equal(p.$('disc-dialogue').open, true);
  const lignes = () => p.textes('#disc-annuaire label');
  assert.deepEqual(lignes(), ['Marie Tremblay — marie@orvel.test · Comptable', 'Paul Roy — paul@orvel.test']);
  assert.deepEqual([...p.document.querySelectorAll('#disc-annuaire .pastille-presence')].map((i) => [i.className, i.title]),
    [['pastille-presence occupe', 'Occupé'], ['pastille-presence hors_ligne', 'Hors ligne']]);

  p.$('disc-creer').dispatchEvent(new p.window.Event('submit', { cancelable: true }));
  await vider();
  assert.equal(p.$('toast').textContent, 'Choisissez au moins une personne.');
  assert.equal(p.$('disc-dialogue').open, true);

  p.document.querySelector('#disc-annuaire input[value="4"]').checked = true;
  p.$('disc-qui').value = 'MARIE@';
  p.$('disc-qui').dispatchEvent(new p.window.Event('input'));
  await vider();
  assert.deepEqual(lignes(), ['Marie Tremblay — marie@orvel.test · Comptable', 'Paul Roy — paul@orvel.test']);
  p.$('disc-qui').value = 'tremblay';
  p.$('disc-qui').dispatchEvent(new p.window.Event('input'));
  await vider();
  assert.equal(p.document.querySelector('#disc-annuaire input[value="4"]').checked, true);

  p.srv.routes['POST /api/v1/discussions'] = () => {
    p.srv.liste = [chat(7, { titre: 'Paul Roy' }), ...p.srv.liste];
    return { id: 7 };
  };
  p.$('disc-groupe').value = '   ';
  p.$('disc-creer').dispatchEvent(new p.window.Event('submit', { cancelable: true }));
  await vider();
  assert.deepEqual(p.srv.requetes.find((r) => r.cle === 'POST /api/v1/discussions').corps, { membres: [4], titre: null });
  assert.equal(p.$('disc-dialogue').open, false);
  assert.equal(p.eval('disc.ouverte'), 7);
  assert.equal(p.$('disc-nom').textContent, 'Paul Roy');
  p.fermer();
});

test('mentions: the longest name wins, only mentioned members are marked, mine is told apart', async () => {
  const p = await ouvrir();
  p.srv.liste = [chat(1, { groupe: true, membres: [{ id: 2, nom: MOI.nom }, { id: 3, nom: 'Marie' }, { id: 4, nom: 'Marie Tremblay' }, PAUL] })];
  await p.connecter();
  await p.eval('ouvrirDiscussion(1)');
  const rendu = (texte, mentions) => {
    const div = p.document.createElement('div');
    div.appendChild(p.window.texteAvecMentions(texte, mentions));
    return [...div.querySelectorAll('.mention')].map((s) => [s.textContent, s.className]);
  };
  const cas = [
    ['@Marie Tremblay et @Marie', [3, 4], [['@Marie Tremblay', 'mention'], ['@Marie', 'mention']]],
    ['@Marie Tremblay', [3], [['@Marie', 'mention']]],
    ['@Paul Roy, **@Camille Roy**', [2], [['@Camille Roy', 'mention moi']]],
    ['@Paul Roy', [], []],
  ];
  for (const [texte, mentions, attendu] of cas) assert.deepEqual(rendu(texte, mentions), attendu, texte);
  p.fermer();
});
