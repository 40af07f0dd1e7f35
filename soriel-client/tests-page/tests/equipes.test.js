'use strict';
// The Équipes view: channels asked for, the tree, split badges and the panel moved between views.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { vider } = require('../page');
const { MOI, MARIE, message, chat, ouvrir } = require('./discussion-outils');

// Chat ids 1 and 2; channels are chats 7, 8 (team 5) and 9 (team 6), with channel ids 70, 80, 90.
const canal = (id, nom, equipe, o = {}) =>
  chat(id, { titre: nom, groupe: true, membres: [{ id: MOI.id, nom: MOI.nom }, MARIE, { id: 4, nom: 'Paul Roy' }], canal: { nom, equipe, prive: false }, ...o });
const EQUIPES = [
  { id: 5, nom: 'Marketing', role: 'membre', canaux: [
    { id: 70, discussion_id: 7, nom: 'Général', description: 'Tout le monde', prive: false, general: true, cree_par: 3 },
    { id: 80, discussion_id: 8, nom: 'Budget', description: '', prive: true, general: false, cree_par: 3 },
  ] },
  { id: 6, nom: 'Ventes', role: 'proprietaire', canaux: [
    { id: 90, discussion_id: 9, nom: 'Marketing digital', description: '', prive: false, general: false, cree_par: 2 },
  ] },
];

async function page({ stockage } = {}) {
  const p = await ouvrir({ stockage, avant: (w) => { w.Element.prototype.scrollIntoView = () => {}; } });
  p.srv.liste = [
    chat(1, { titre: 'Marie Tremblay' }),
    chat(2, { titre: 'Projet', groupe: true }),
    canal(7, 'Général', 'Marketing'),
    canal(8, 'Budget', 'Marketing', { canal: { nom: 'Budget', equipe: 'Marketing', prive: true } }),
    canal(9, 'Marketing digital', 'Ventes'),
  ];
  p.srv.routes['GET /api/v1/equipes'] = () => EQUIPES;
  for (const id of [1, 2, 7, 8, 9]) p.srv.messages.set(id, [message(id * 10), message(id * 10 + 1, { fil_de: id * 10 })]);
  await p.connecter();
  p.arbre = () =>
    [...p.$('eq-arbre').querySelectorAll('.eq-equipe')].map((b) => [
      b.querySelector('.eq-nom-texte').textContent,
      b.querySelector('.eq-nom').getAttribute('aria-expanded'),
      ...[...b.querySelectorAll('.eq-canal .disc-nom')].map((n) => n.textContent),
    ]);
  p.vue = async (vue) => {
    p.eval(`montrerVue(${JSON.stringify(vue)})`);
    await vider();
  };
  return p;
}

test('requests ask for channels, and for root posts in a channel only', async () => {
  const p = await page();
  for (const [methode, chemin, attendu] of [
    ['GET', '/api/v1/discussions', '/api/v1/discussions?canaux=true'],
    ['GET', '/api/v1/discussions/attendre?jeton=-', '/api/v1/discussions/attendre?jeton=-&canaux=true'],
    ['GET', '/api/v1/discussions/7/messages?apres=0', '/api/v1/discussions/7/messages?apres=0&racines=true'],
    ['GET', '/api/v1/discussions/7/messages?avant=70', '/api/v1/discussions/7/messages?avant=70&racines=true'],
    ['GET', '/api/v1/discussions/7/messages?rev=3', '/api/v1/discussions/7/messages?rev=3'],
    ['GET', '/api/v1/discussions/7/messages?fil=70', '/api/v1/discussions/7/messages?fil=70'],
    ['GET', '/api/v1/discussions/1/messages?apres=0', '/api/v1/discussions/1/messages?apres=0'],
    ['GET', '/api/v1/discussions/99/messages?apres=0', '/api/v1/discussions/99/messages?apres=0'],
    ['POST', '/api/v1/discussions', '/api/v1/discussions'],
  ]) {
    p.eval(`api(${JSON.stringify(methode)}, ${JSON.stringify(chemin)}).catch(() => {})`);
    await vider();
    assert.equal(p.appelsDe('appel_api').at(-1).args.chemin, attendu, chemin);
  }
  p.fermer();
});

test('badges: chats and channels apart, muted channels out of theirs; an unread channel notifies once', async () => {
  const p = await page();
  const maj = async (modifs) => {
    p.eval(`for (const [id, o] of ${JSON.stringify(modifs)}) Object.assign(disc.liste.find((d) => d.id === id), o); dessinerFils()`);
    await vider();
  };
  await maj([[1, { non_lus: 2, sourdine: true }], [2, { non_lus: 1 }], [7, { non_lus: 150 }], [8, { non_lus: 4, sourdine: true }]]);
  assert.deepEqual([p.$('badge-discussion').textContent, p.$('badge-equipes').textContent], ['3', '99+']);
  // The Discussion list holds no channel.
  assert.deepEqual(p.textes('#disc-fils .disc-nom').map((t) => t.replace(' 🔕', '')), ['Marie Tremblay', 'Projet']);

  const avant = p.notifications().length;
  await maj([[9, { non_lus: 1, dernier_texte: 'Nouvelle campagne', dernier_auteur: 'Marie Tremblay' }]]);
  // Redraws without a change (a filter keystroke, the next long-poll answer) notify nothing more.
  p.$('disc-filtre').value = 'pro';
  await maj([]);
  p.$('disc-filtre').value = '';
  await maj([]);
  assert.deepEqual(p.notifications().slice(avant), [['Marie Tremblay · Marketing digital', 'Nouvelle campagne']]);
  assert.equal(p.$('badge-equipes').textContent, '99+');
  await maj([[7, { non_lus: 0 }], [9, { non_lus: 0 }]]);
  assert.equal(p.$('badge-equipes').hidden, true);
  p.fermer();
});

test('tree: a filter matching a collapsed team shows it open with all its channels; collapse is stored', async () => {
  const p = await page();
  await p.vue('equipes');
  assert.deepEqual(p.arbre(), [['Marketing', 'true', '# Général', '# Budget 🔒'], ['Ventes', 'true', '# Marketing digital']]);
  p.clic(p.$('eq-arbre').querySelector('.eq-nom'));
  assert.deepEqual(p.arbre(), [['Marketing', 'false'], ['Ventes', 'true', '# Marketing digital']]);
  assert.equal(p.window.localStorage.getItem('orvel-soriel.equipes-repliees'), '[5]');

  const filtrer = (texte) => {
    p.$('eq-filtre').value = texte;
    p.$('eq-filtre').dispatchEvent(new p.window.Event('input'));
    return p.arbre();
  };
  assert.deepEqual(filtrer(' MARKET '), [['Marketing', 'true', '# Général', '# Budget 🔒'], ['Ventes', 'true', '# Marketing digital']]);
  assert.deepEqual(filtrer('budget'), [['Marketing', 'true', '# Budget 🔒']]);
  assert.deepEqual(filtrer('rien'), []);
  assert.deepEqual(filtrer(''), [['Marketing', 'false'], ['Ventes', 'true', '# Marketing digital']]);
  p.fermer();

  // Read back at start.
  const q = await page({ stockage: { 'orvel-soriel.equipes-repliees': '[6]' } });
  await q.vue('equipes');
  assert.deepEqual(q.arbre(), [['Marketing', 'true', '# Général', '# Budget 🔒'], ['Ventes', 'false']]);
  q.fermer();
});

test('views: each re-opens its last chat, a channel never stays open in Discussion, opening from elsewhere re-opens nothing first', async () => {
  const p = await page();
  await p.eval('ouvrirDiscussion(1)');
  await p.vue('equipes');
  assert.equal(p.eval('disc.ouverte'), null);
  assert.equal(p.$('disc-vide').textContent, 'Choisissez un canal, ou créez une équipe.');
  assert.equal(p.document.querySelector('.disc-fil').parentNode.id, 'vue-equipes');

  p.clic(p.$('eq-arbre').querySelector('.eq-canal[data-id="8"]'));
  await vider();
  assert.equal(p.eval('disc.ouverte'), 8);
  assert.ok(p.document.querySelector('.disc-fil').classList.contains('mode-canal'));
  assert.deepEqual([p.$('disc-avatar').textContent, p.$('disc-nom').textContent, p.$('disc-membres').textContent], ['#', 'Budget', 'Marketing · Canal privé · 3 membres']);
  for (const a of ['placeholder', 'data-placeholder']) assert.equal(p.$('disc-texte').getAttribute(a), 'Nouvelle publication — @canal pour prévenir tout le canal', a);
  assert.deepEqual(p.notes('canal_ouvert').at(-1), { id: 8, publications: 1 });

  await p.vue('discussion');
  assert.equal(p.eval('disc.ouverte'), 1);
  assert.equal(p.document.querySelector('.disc-fil').parentNode.id, 'vue-discussion');
  assert.ok(!p.document.querySelector('.disc-fil').classList.contains('mode-canal'));
  for (const a of ['placeholder', 'data-placeholder']) assert.equal(p.$('disc-texte').getAttribute(a), 'Tapez un message — @ pour mentionner', a);

  // From elsewhere (Activity, search) while Discussion shows: Équipes opens on that channel, and
  // its former channel 8 is not loaded on the way.
  const avant = p.srv.requetes.length;
  await p.eval('ouvrirDiscussion(9)');
  await vider();
  const charges = p.srv.requetes.slice(avant).map((r) => r.cle).filter((c) => c.includes('/messages?apres'));
  assert.deepEqual(charges, ['GET /api/v1/discussions/9/messages?apres=0']);
  assert.equal(p.document.querySelector('.onglet.actif').dataset.vue, 'equipes');
  assert.equal(p.eval('disc.ouverte'), 9);

  p.eval('Orvel.fermerOuverte()');
  assert.deepEqual([p.$('disc-vide').hidden, p.$('disc-vide').textContent], [false, 'Choisissez un canal, ou créez une équipe.']);
  p.fermer();
});

test('an Activity item or a search hit about a channel opens it in Équipes, re-opening neither view\'s last chat on the way', async () => {
  const p = await page();
  const item = { id: 1, genre: 'mention', lu: false, acteur: 'Marie Tremblay', texte: '@canal', cree_le: '2026-03-10T15:00:00Z', discussion_id: 9, message_id: 90 };
  p.srv.routes['GET /api/v1/activite'] = () => ({ elements: [item] });
  p.srv.routes['POST /api/v1/activite/lu'] = null;
  p.srv.routes['GET /api/v1/recherche?q=campagne'] = () => ({ personnes: [], messages: [{ id: 70, auteur: 'Marie Tremblay', discussion: 'Général', discussion_id: 7, extrait: '«campagne»' }], fichiers: [], reunions: [] });
  await p.eval('ouvrirDiscussion(1)');
  await p.vue('equipes');
  await p.eval('ouvrirDiscussion(8)');
  const charges = (avant) => p.srv.requetes.slice(avant).map((r) => r.cle).filter((c) => c.includes('/messages?apres'));

  await p.vue('activite');
  let avant = p.srv.requetes.length;
  p.clic(p.document.querySelector('#act-liste .act-item'));
  await vider();
  assert.equal(p.document.querySelector('.onglet.actif').dataset.vue, 'equipes');
  assert.equal(p.eval('disc.ouverte'), 9);
  assert.deepEqual(charges(avant), ['GET /api/v1/discussions/9/messages?apres=0']);
  assert.deepEqual(p.srv.requetes.filter((r) => r.cle === 'POST /api/v1/activite/lu').map((r) => r.corps), [{ id: 1 }]);
  assert.deepEqual(p.notes('activite_ouverte'), [1]);
  // The post is reached 150 ms later.
  await p.horloge.avancer(150);
  await vider();
  assert.ok(p.document.querySelector('#disc-messages .disc-msg[data-id="90"]').classList.contains('eclair'));

  await p.vue('discussion');
  avant = p.srv.requetes.length;
  p.$('recherche-globale').value = 'campagne';
  p.$('recherche-globale').dispatchEvent(new p.window.Event('input'));
  await p.horloge.avancer(250);
  await vider();
  p.clic(p.$('recherche-resultats').querySelector('.rr-item'));
  await vider();
  assert.equal(p.document.querySelector('.onglet.actif').dataset.vue, 'equipes');
  assert.equal(p.eval('disc.ouverte'), 7);
  assert.deepEqual(charges(avant), ['GET /api/v1/discussions/7/messages?apres=0']);
  p.fermer();
});
