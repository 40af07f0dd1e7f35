'use strict';
// Channel posts and their threads: summaries, the thread panel, replies through the send queue,
// channel-wide mentions, webhook messages, the Files tab and going to a reply.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { vider } = require('../page');
const { MOI, MARIE, PAUL, message, chat, ouvrir } = require('./discussion-outils');

const EVE = { id: 5, nom: 'Eve Roy' };
const HORS_LIGNE = 'serveur Orvel Soriel injoignable : Connection refused';
const canal = (id, nom) =>
  chat(id, { titre: nom, groupe: true, membres: [{ id: MOI.id, nom: MOI.nom }, MARIE, PAUL, EVE], canal: { nom, equipe: 'Marketing', prive: false } });
const EQUIPES = [{ id: 5, nom: 'Marketing', role: 'membre', canaux: [
  { id: 70, discussion_id: 7, nom: 'Général', description: '', prive: false, general: true, cree_par: 3 },
  { id: 80, discussion_id: 8, nom: 'Budget', description: '', prive: false, general: false, cree_par: 3 },
] }];
const reponse = (id, o = {}) => message(id, { fil_de: 70, ...o });
const HEURE = new Intl.DateTimeFormat('fr-CA', { hour: '2-digit', minute: '2-digit' }).format(new Date('2026-03-10T15:00:00Z'));

// Channel 7: post 70 with replies 71 (Paul) and 72, a deleted post 73, a webhook post 74 and my post
// 75; channel 8 is empty; chat 1 holds a webhook message and one of mine. The server stores posted
// replies by client_id, as the bench does.
async function page({ stockage, envoi } = {}) {
  const p = await ouvrir({
    stockage,
    avant(window) {
      window.Element.prototype.scrollIntoView = () => {};
    },
  });
  p.srv.liste = [chat(1, { titre: 'Marie Tremblay' }), canal(7, 'Général'), canal(8, 'Budget')];
  p.srv.routes['GET /api/v1/equipes'] = () => EQUIPES;
  p.srv.messages.set(1, [
    message(10, { robot: true, auteur: 'Supervision', auteur_id: MOI.id }),
    message(11, { auteur: MOI.nom, auteur_id: MOI.id }),
  ]);
  p.srv.messages.set(7, [
    message(70, { reponses: 2, repondants: ['Marie Tremblay', 'Paul Roy'] }),
    reponse(71, { auteur: PAUL.nom, auteur_id: PAUL.id }),
    reponse(72),
    message(73, { supprime: true }),
    message(74, { robot: true, auteur: 'Supervision', auteur_id: 0 }),
    message(75, { auteur: MOI.nom, auteur_id: MOI.id, reponses: 1, repondants: ['Marie Tremblay'] }),
  ]);
  p.srv.messages.set(8, []);
  p.srv.routes['GET /api/v1/discussions/7/messages?fil=70'] = () => p.srv.messages.get(7).filter((m) => m.fil_de === 70);
  p.srv.routes['GET /api/v1/discussions/7/messages?fil=74'] = () => [];
  p.stockes = new Map();
  p.envoi = envoi || null;
  p.srv.routes['POST /api/v1/discussions/7/messages'] = (corps) => {
    if (p.envoi) p.envoi(corps);
    if (!p.stockes.has(corps.client_id)) {
      const id = 100 + p.stockes.size;
      const m = message(id, { ...corps, rev: id, auteur: MOI.nom, auteur_id: MOI.id });
      p.stockes.set(corps.client_id, m);
      p.srv.messages.get(7).push(m);
    }
    return p.stockes.get(corps.client_id);
  };
  p.hors = false;
  p.srv.routes['GET /sante'] = () => {
    if (p.hors) throw HORS_LIGNE;
    return {};
  };
  await p.connecter();
  p.ids = () => [...p.document.querySelectorAll('#disc-messages .disc-msg')].map((b) => b.dataset.id);
  p.fil = () => [...p.$('fil-liste').children].map((b) => b.dataset.id || b.textContent);
  p.resume = (id) => p.textes('.fil-resume button', p.bloc(id));
  p.ouvrirCanal = async (id) => {
    await p.eval(`ouvrirDiscussion(${id})`);
    await vider();
  };
  // Brings the chat's changes as the long-poll would: `l` replaces or adds messages of channel 7.
  p.changer = async (l) => {
    const liste = p.srv.messages.get(7);
    for (const m of l) {
      const i = liste.findIndex((x) => x.id === m.id);
      if (i >= 0) liste[i] = m;
      else liste.push(m);
    }
    await p.eval('lireSuite()');
    await vider();
  };
  p.repondre = async (texte) => {
    p.$('fil-texte').value = texte;
    p.$('fil-form').requestSubmit();
    await vider();
  };
  return p;
}

test('posts: summaries under posts, replies kept out of the list, webhook messages marked in channels and chats', async () => {
  const p = await page();
  await p.ouvrirCanal(7);
  assert.deepEqual(p.ids(), ['70', '73', '74', '75']);
  assert.deepEqual(p.resume(70), ['2 réponses · Marie, Paul', '↩ Répondre']);
  assert.deepEqual(p.resume(73), []);
  assert.deepEqual(p.resume(75), ['1 réponse · Marie', '↩ Répondre']);
  assert.equal(p.bloc(75).querySelector('.fil-repondre').title, 'Répondre dans le fil');

  // A reply arriving with the chat's changes stays out of the list; its post's count moves.
  await p.changer([reponse(76, { rev: 76 }), message(70, { rev: 77, reponses: 3, repondants: ['Marie Tremblay', 'Paul Roy'] })]);
  assert.deepEqual(p.ids(), ['70', '73', '74', '75']);
  assert.deepEqual(p.resume(70), ['3 réponses · Marie, Paul', '↩ Répondre']);

  const robot = p.bloc(74);
  assert.ok(robot.classList.contains('robot'));
  assert.equal(robot.querySelector('.disc-meta').textContent, `🤖 Supervision  ${HEURE}Webhook`);
  assert.equal(robot.querySelector('.robot-etiquette').textContent, 'Webhook');

  // In a chat, even one recorded under my id: not mine, no edit or delete; my own message keeps them.
  await p.eval("montrerVue('discussion')");
  await p.ouvrirCanal(1);
  const titres = (id) => [...p.barre(id).querySelectorAll('button')].map((b) => b.title);
  assert.ok(p.bloc(10).classList.contains('robot') && !p.bloc(10).classList.contains('moi'));
  assert.match(p.bloc(10).querySelector('.disc-meta').textContent, /^🤖 Supervision/);
  assert.deepEqual(titres(10).filter((t) => /Modifier|Supprimer/.test(t)), []);
  assert.deepEqual(titres(11).filter((t) => /Modifier|Supprimer/.test(t)), ['Modifier', 'Supprimer']);
  assert.equal(p.document.querySelector('.fil-resume'), null);
  p.fermer();
});

test('thread panel: its replies, refreshed by the chat changes, reactions; closed by another opening', async () => {
  const p = await page();
  await p.ouvrirCanal(7);
  p.clic(p.bloc(70).querySelector('.fil-compte'));
  await vider();
  assert.equal(p.$('fil-panneau').hidden, false);
  assert.ok(p.document.querySelector('.disc-fil').classList.contains('avec-panneau'));
  assert.ok(p.bloc(70).classList.contains('fil-actif'));
  assert.equal(p.document.querySelector('.fil-auteur').textContent, '· Marie Tremblay');
  assert.equal(p.$('fil-racine').querySelector('.fil-bulle').textContent, 'm70');
  assert.deepEqual(p.fil(), ['71', '72']);
  assert.deepEqual(p.notes('fil_ouvert'), [{ racine: 70, reponses: 2 }]);

  // New replies and edits come through the chat's own updates.
  await p.changer([reponse(76, { rev: 76 }), reponse(71, { rev: 78, auteur: PAUL.nom, auteur_id: PAUL.id, modifie: true, texte: 'corrigé' })]);
  assert.deepEqual(p.fil(), ['71', '72', '76']);
  const r71 = p.$('fil-liste').firstChild;
  assert.equal(r71.querySelector('.fil-meta').textContent, `Paul Roy  ${HEURE}  · modifié`);
  assert.equal(r71.querySelector('.fil-bulle').textContent, 'corrigé');

  p.srv.routes['POST /api/v1/discussions/7/messages/72/reaction'] = (corps) => reponse(72, { rev: 79, reactions: [{ emoji: corps.emoji, comptes: [MOI.id] }] });
  p.clic(p.$('fil-liste').children[1].querySelector('.fil-reagir'));
  await vider();
  const pastille = p.$('fil-liste').children[1].querySelector('.disc-reactions .mienne');
  assert.equal(pastille.textContent, '👍 1');

  // A post without replies.
  p.clic(p.bloc(74).querySelector('.fil-repondre'));
  await vider();
  assert.deepEqual(p.fil(), ["Aucune réponse pour l'instant."]);
  assert.ok(p.bloc(74).classList.contains('fil-actif') && !p.bloc(70).classList.contains('fil-actif'));

  const ferme = () => [p.$('fil-panneau').hidden, p.eval('L13.panneau'), p.document.querySelectorAll('.fil-actif').length];
  await p.eval("montrerVue('reunions')");
  assert.deepEqual(ferme(), [true, null, 0]);
  p.clic(p.bloc(70).querySelector('.fil-compte'));
  await vider();
  assert.equal(p.$('fil-panneau').hidden, false);
  await p.ouvrirCanal(8);
  assert.deepEqual(ferme(), [true, null, 0]);
  assert.ok(!p.document.querySelector('.disc-fil').classList.contains('avec-panneau'));
  p.fermer();
});

test('replies go through the send queue: kept offline and across a restart, never given up, stored once', async () => {
  const p = await page({
    envoi: () => {
      if (p.hors) throw HORS_LIGNE;
    },
  });
  await p.ouvrirCanal(7);
  p.clic(p.bloc(70).querySelector('.fil-repondre'));
  await vider();
  p.hors = true;
  await p.repondre('Hors ligne');
  assert.equal(p.$('fil-texte').value, '');
  const attente = p.$('fil-liste').lastChild;
  assert.ok(attente.classList.contains('echec'));
  assert.match(attente.textContent, /Non envoyé — nouvel essai automatique$/);
  assert.deepEqual(p.ids(), ['70', '73', '74', '75'], 'not in the posts');
  assert.ok(p.$('bandeau-connexion').textContent.includes('1 message sera envoyé au retour de la connexion.'));
  const stockee = JSON.parse(p.window.localStorage.getItem(`orvel-soriel.file-envoi.${MOI.id}`));
  assert.deepEqual(stockee.map((e) => [e.texte, e.fil_de, e.discussion]), [['Hors ligne', 70, 7]]);

  // Well past six tries, still pending; the page closes with it.
  await p.horloge.avancer(120000);
  const essais = p.srv.requetes.filter((r) => r.cle === 'POST /api/v1/discussions/7/messages');
  assert.ok(essais.length > 6, `${essais.length} essais`);
  assert.ok(essais.every((r) => r.corps.client_id === stockee[0].client_id && r.corps.fil_de === 70));
  const copie = p.window.localStorage.getItem(`orvel-soriel.file-envoi.${MOI.id}`);
  p.fermer();

  // Started again with the server back: sent once, shown in its thread.
  const q = await page({ stockage: { [`orvel-soriel.file-envoi.${MOI.id}`]: copie } });
  await q.horloge.avancer(2000);
  assert.deepEqual([...q.stockes.values()].map((m) => [m.texte, m.fil_de, m.client_id]), [['Hors ligne', 70, stockee[0].client_id]]);
  assert.equal(q.eval('disc.enAttente.length'), 0);
  assert.equal(q.window.localStorage.getItem(`orvel-soriel.file-envoi.${MOI.id}`), null);
  await q.ouvrirCanal(7);
  q.clic(q.bloc(70).querySelector('.fil-compte'));
  await vider();
  assert.deepEqual(q.textes('#fil-liste .fil-bulle'), ['m71', 'm72', 'Hors ligne']);

  // Accepted at once: noted, and the chat's changes are read for the post's count.
  const avant = q.srv.requetes.length;
  await q.repondre('En ligne');
  assert.deepEqual(q.notes('fil_envoye'), [100, 101]);
  assert.ok(q.srv.requetes.slice(avant).some((r) => r.cle.startsWith('GET /api/v1/discussions/7/messages?rev=')));
  assert.deepEqual(q.textes('#fil-liste .fil-bulle'), ['m71', 'm72', 'Hors ligne', 'En ligne']);

  // Refused: dropped with a toast, the text back in the thread's box and not in the composer.
  q.envoi = () => {
    throw 'message trop gros (413 Payload Too Large)';
  };
  q.$('fil-texte').value = '';
  await q.repondre('Refusée');
  assert.equal(q.$('toast').textContent, 'Message non envoyé : Message trop gros.');
  assert.equal(q.$('fil-texte').value, 'Refusée');
  assert.equal(q.$('disc-texte').value, '');
  assert.deepEqual(q.textes('#fil-liste .fil-bulle'), ['m71', 'm72', 'Hors ligne', 'En ligne']);

  // Too long: never sent, the box keeps it.
  const long = 'x'.repeat(4001);
  const posts = q.srv.requetes.length;
  await q.repondre(long);
  assert.equal(q.$('toast').textContent, 'Message trop long (4 000 caractères au plus).');
  assert.equal(q.$('fil-texte').value, long);
  assert.equal(q.srv.requetes.length, posts);
  q.fermer();
});

test('mentions: members and the whole channel or team in a channel, members only in a chat', async () => {
  const p = await page();
  // The web view's text insertion: the selection replaced by the text, an input event.
  p.document.execCommand = (commande, _, texte) => {
    const r = p.window.getSelection().getRangeAt(0);
    r.deleteContents();
    const n = p.document.createTextNode(texte);
    r.insertNode(n);
    p.window.getSelection().collapse(n, n.length);
    r.startContainer.parentNode.closest('.editeur').dispatchEvent(new p.window.Event('input', { bubbles: true }));
    return true;
  };
  const taper = (id, texte) => {
    const champ = p.$(id);
    champ.value = texte;
    const dernier = champ.querySelector('.md-p').lastChild;
    p.window.getSelection().collapse(dernier, dernier.length);
    champ.dispatchEvent(new p.window.Event('input', { bubbles: true }));
    const liste = p.$(id === 'disc-texte' ? 'disc-mentions' : 'fil-mentions');
    return liste.hidden ? [] : [...liste.children].map((b) => b.textContent + (b.classList.contains('actif') ? '*' : '') + (b.dataset.tous ? ` (${b.title})` : ''));
  };
  await p.ouvrirCanal(7);
  for (const [texte, attendu] of [
    ['@e', ['Eve Roy*', 'équipe (prévient tous les membres)']],
    ['@eq', ['équipe* (prévient tous les membres)']],
    ['@ca', ['canal* (prévient tout le canal)']],
    ['@é', ['équipe* (prévient tous les membres)']],
    ['@', ['Marie Tremblay*', 'Paul Roy', 'Eve Roy', 'canal (prévient tout le canal)', 'équipe (prévient tous les membres)']],
    ['@x', []],
  ]) {
    assert.deepEqual(taper('disc-texte', texte), attendu, `canal ${texte}`);
  }
  // Chosen in the composer: the word only, no account id.
  taper('disc-texte', 'Bonjour @ca');
  p.$('disc-mentions').firstChild.dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true, cancelable: true }));
  assert.equal(p.$('disc-texte').value, 'Bonjour @canal');
  assert.deepEqual(p.json('[...L8.mentions.keys()]'), []);

  // The thread's box: the same entries, keys move the choice, a member chosen is sent as mentioned.
  p.clic(p.bloc(70).querySelector('.fil-repondre'));
  await vider();
  assert.deepEqual(taper('fil-texte', 'Vu @e'), ['Eve Roy*', 'équipe (prévient tous les membres)']);
  const touche = (key) => p.$('fil-texte').dispatchEvent(new p.window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  touche('ArrowDown');
  touche('ArrowDown');
  touche('Enter');
  assert.equal(p.$('fil-texte').value, 'Vu @Eve Roy');
  assert.deepEqual(p.notes('fil_mention_choisie'), ['Eve Roy']);
  taper('fil-texte', 'Vu @Eve Roy et @eq');
  touche('Tab');
  assert.equal(p.$('fil-texte').value, 'Vu @Eve Roy et @équipe');
  await p.repondre(p.$('fil-texte').value);
  const post = p.srv.requetes.filter((r) => r.cle === 'POST /api/v1/discussions/7/messages').at(-1).corps;
  assert.deepEqual([post.texte, post.mentions, post.fil_de], ['Vu @Eve Roy et @équipe', [EVE.id], 70]);
  touche('Escape');
  assert.equal(p.$('fil-panneau').hidden, true);

  await p.eval("montrerVue('discussion')");
  await p.ouvrirCanal(1);
  for (const texte of ['@e', '@eq', '@ca']) assert.deepEqual(taper('disc-texte', texte), [], `chat ${texte}`);
  assert.deepEqual(taper('disc-texte', '@m'), ['Marie Tremblay*']);
  p.fermer();
});

test('Files tab: the channel files, the empty text, a load overtaken by another opening', async () => {
  const p = await page();
  const fichier = (id, discussion) => ({ id, nom: `f${id}.pdf`, type_mime: 'application/pdf', taille: 1000, discussion_id: discussion, auteur: 'Marie Tremblay', cree_le: '2026-03-10T15:00:00Z' });
  let liberer = null;
  p.srv.routes['GET /api/v1/fichiers'] = () => (liberer ? new Promise((r) => (liberer = r)) : [fichier(1, 7), fichier(2, 1), fichier(3, 7)]);
  const onglet = async (cle) => {
    p.clic(p.document.querySelector(`.can-onglet[data-onglet="${cle}"]`));
    await vider();
  };
  await p.ouvrirCanal(7);
  await onglet('fichiers');
  const jour = new Intl.DateTimeFormat('fr-CA', { day: 'numeric', month: 'short' }).format(new Date('2026-03-10T15:00:00Z'));
  assert.deepEqual(p.textes('#can-fichiers .can-fichier .disc-doux'), [`Marie Tremblay · ${jour}`, `Marie Tremblay · ${jour}`]);
  assert.equal(p.$('can-fichiers').querySelectorAll('.can-fichier').length, 2);
  assert.deepEqual(p.notes('canal_fichiers'), [2]);

  await p.ouvrirCanal(8);
  await onglet('fichiers');
  assert.equal(p.$('can-fichiers').textContent, 'Aucun fichier partagé dans ce canal. Glissez un fichier dans une publication pour le partager.');

  // Still loading when channel 7 opens: it opens on its posts, and the late answer writes nothing.
  liberer = true;
  await onglet('publications');
  await onglet('fichiers');
  assert.equal(p.$('can-fichiers').textContent, 'Chargement…');
  await p.ouvrirCanal(7);
  assert.deepEqual([p.$('can-fichiers').hidden, p.$('disc-messages').hidden], [true, false]);
  liberer([fichier(4, 8)]);
  await vider();
  assert.equal(p.$('can-fichiers').querySelector('.can-fichier'), null);
  assert.deepEqual(p.notes('canal_fichiers'), [2, 0]);

  // A failed load shows its text.
  liberer = null;
  p.srv.routes['GET /api/v1/fichiers'] = () => {
    throw 'accès refusé (403 Forbidden)';
  };
  await onglet('fichiers');
  assert.equal(p.$('can-fichiers').textContent, 'Accès refusé.');
  p.fermer();
});

test('going to a thread reply from Activity opens its thread and flashes the reply', async () => {
  const p = await page();
  p.srv.routes['GET /api/v1/discussions/7/messages?message=72'] = () => [reponse(72)];
  p.srv.routes['GET /api/v1/discussions/7/messages?message=99'] = () => {
    throw 'message introuvable (404 Not Found)';
  };
  await p.ouvrirCanal(1);
  await p.eval('montrerMessage(7, 72, 150)');
  await p.horloge.avancer(150);
  await vider();
  assert.equal(p.document.querySelector('.onglet.actif').dataset.vue, 'equipes');
  assert.deepEqual([p.eval('disc.ouverte'), p.eval('L13.panneau.racine.id')], [7, 70]);
  const eclair = () => [...p.$('fil-liste').querySelectorAll('.eclair')].map((b) => b.dataset.id);
  assert.deepEqual(eclair(), ['72']);
  await p.horloge.avancer(1800);
  assert.deepEqual(eclair(), []);

  // A post in the list is reached there; an unknown message is too old to show.
  p.eval('allerAuMessage(75)');
  await vider();
  assert.ok(p.bloc(75).classList.contains('eclair'));
  await p.eval('allerAuMessage(99)');
  await vider();
  assert.equal(p.$('toast').textContent, 'Message trop ancien : remontez le fil pour le voir.');
  p.fermer();
});
