'use strict';
// Pins, saved and forwarded messages, pinned and muted chats, and who is typing: on the fake chat
// server, and paging back to a pin on the bench server's own history.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { vider } = require('../page');
const { MOI, MARIE, PAUL, message, chat, ouvrir, pageSurBanc } = require('./discussion-outils');

const RACINE = path.join(__dirname, '..', '..', '..');
const { appel, jusqua } = require(path.join(RACINE, 'banc', 'serveur', 'tests', 'aide'));

// A page on chat 1 (messages 10 to 12) of a list of `n` chats, signed in and showing it.
async function ouvrirChat({ n = 3, messages = [message(10), message(11), message(12)], options = {} } = {}) {
  const p = await ouvrir({
    avant(window) {
      window.HTMLElement.prototype.scrollIntoView = function () {};
      window.copies = [];
      Object.defineProperty(window.navigator, 'clipboard', { configurable: true, value: { writeText: async (t) => window.copies.push(t) } });
    },
    ...options,
  });
  p.srv.liste = Array.from({ length: n }, (_, i) => chat(i + 1));
  p.srv.messages.set(1, messages);
  await p.connecter();
  await p.eval('ouvrirDiscussion(1)');
  await vider();
  p.requetes = (cle) => p.srv.requetes.filter((r) => r.cle === cle);
  p.toast = () => p.$('toast').textContent;
  p.menu = (id) => {
    p.clic(p.barre(id).querySelector('.disc-plus'));
    return [...p.$('disc-menu-plus').querySelectorAll('button')];
  };
  p.choisir = async (id, libelle) => {
    const item = p.menu(id).find((b) => b.textContent === libelle);
    assert.ok(item, `${libelle} in the menu of ${id}`);
    p.clic(item);
    await vider();
  };
  return p;
}

const dateListe = (iso) => new Date(iso).toLocaleString('fr-CA', { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' });

test('message menu: items by kind, kept inside the window, closed by a click outside or Escape; copy', async () => {
  const p = await ouvrirChat();
  const menu = p.$('disc-menu-plus');
  const ouvrirMenu = (m, rect) => {
    const ancre = p.document.createElement('button');
    p.document.body.appendChild(ancre);
    ancre.getBoundingClientRect = () => rect;
    p.window.__m = m;
    p.window.__ancre = ancre;
    p.eval('Orvel.menuPlus(window.__m, window.__ancre)');
    return p.textes('#disc-menu-plus button');
  };
  const coin = { top: 0, left: 0, right: 30, bottom: 20 };
  p.eval('L12.enregistres.add(11)');
  for (const [nom, m, items] of [
    ['text', message(10), ['📌 Épingler', '🔖 Enregistrer', '↪ Transférer', '📋 Copier le texte']],
    ['pinned and saved', message(11, { epingle: { par: 'Paul Roy' } }), ['📌 Désépingler', '🔖 Retirer des enregistrés', '↪ Transférer', '📋 Copier le texte']],
    ['attachment only', message(12, { texte: '', pieces: [{ id: 1, nom: 'a.pdf' }] }), ['📌 Épingler', '🔖 Enregistrer', '↪ Transférer']],
    ['call notice', message(13, { genre: 'appel', texte: 'manque' }), ['🔖 Enregistrer', '📋 Copier le texte']],
    ['call notice without text', message(14, { genre: 'appel', texte: '' }), ['🔖 Enregistrer']],
  ]) {
    assert.deepEqual(ouvrirMenu(m, coin), items, nom);
  }

  Object.defineProperty(menu, 'offsetWidth', { configurable: true, value: 220 });
  Object.defineProperty(menu, 'offsetHeight', { configurable: true, value: 120 });
  const [largeur, hauteur] = [p.window.innerWidth, p.window.innerHeight];
  for (const [rect, attendu] of [
    [coin, ['8px', '24px']],
    [{ top: 100, left: 400, right: 500, bottom: 120 }, ['280px', '124px']],
    [{ top: hauteur - 30, left: largeur - 30, right: largeur, bottom: hauteur - 10 }, [`${largeur - 228}px`, `${hauteur - 128}px`]],
  ]) {
    ouvrirMenu(message(10), rect);
    assert.deepEqual([menu.style.left, menu.style.top], attendu, JSON.stringify(rect));
    assert.equal(p.document.activeElement, menu.querySelector('button'), 'the first item has the focus');
  }

  p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape' }));
  assert.equal(menu.hidden, true);
  // Its own "⋯" opens it; a click elsewhere closes it.
  assert.equal(p.menu(10).length, 4);
  assert.equal(menu.hidden, false);
  p.clic(p.$('disc-messages'));
  assert.equal(menu.hidden, true);

  p.eval("disc.messages[0].texte = '**Gras** et `code`'");
  await p.choisir(10, '📋 Copier le texte');
  assert.equal(menu.hidden, true);
  assert.deepEqual([...p.window.copies], ['**Gras** et `code`'], 'the Markdown text');
  assert.equal(p.toast(), 'Texte copié.');
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('pins: banner, pinning from the menu, a list that unpins, and a reload whenever a merge disagrees', async () => {
  let epingles = [
    message(11, { texte: '**gras** et [lien](https://a.org)', epingle: { par: PAUL.nom } }),
    message(10, { texte: '', pieces: [{ id: 1, nom: 'a.pdf' }], epingle: { par: MARIE.nom } }),
  ];
  const p = await ouvrirChat({ options: {} });
  p.srv.routes['GET /api/v1/discussions/1/epingles'] = () => epingles;
  await p.eval('ouvrirDiscussion(1)');
  await vider();
  const banniere = p.$('disc-epingles');
  const chargements = () => p.requetes('GET /api/v1/discussions/1/epingles').length;
  assert.equal(banniere.hidden, false);
  assert.deepEqual(p.textes('#disc-epingles button'), ['📌 Marie Tremblay : gras et lien', '2 épinglés']);

  // Pinning message 12 from its menu: one merge, one reload of the pins.
  const avant = chargements();
  p.srv.routes['POST /api/v1/discussions/1/messages/12/epingler'] = (corps) => {
    assert.deepEqual(corps, { oui: true });
    const m = message(12, { rev: 50, epingle: { par: MOI.nom } });
    epingles = [m, ...epingles];
    return m;
  };
  await p.choisir(12, '📌 Épingler');
  assert.equal(chargements(), avant + 1);
  assert.equal(p.toast(), 'Message épinglé en tête de la discussion.');
  assert.deepEqual(p.notes('disc_epingle'), [12]);
  assert.deepEqual(p.textes('#disc-epingles button'), ['📌 Marie Tremblay : m12', '3 épinglés']);
  const marque = p.bloc(12).querySelector('.disc-meta .disc-marque');
  assert.deepEqual([marque.textContent, marque.title], [' 📌', 'Épinglé par Camille Roy']);
  assert.equal(p.menu(12)[0].textContent, '📌 Désépingler', 'the menu follows the answer');
  p.clic(p.document.body);

  // Someone else unpinned 10 (its new revision arrives): the pins are read again; a change that
  // agrees with them (a reaction) reads nothing.
  epingles = epingles.filter((m) => m.id !== 10);
  p.srv.messages.set(1, [message(10, { rev: 60 }), message(11, { rev: 61, epingle: { par: PAUL.nom }, reactions: [{ emoji: '👍', comptes: [3] }] }), message(12, { rev: 50, epingle: { par: MOI.nom } })]);
  p.eval('L8.rev = 55');
  await p.eval('lireSuite()');
  await vider();
  assert.equal(chargements(), avant + 2);
  p.srv.messages.get(1)[1] = message(11, { rev: 62, epingle: { par: PAUL.nom } });
  await p.eval('lireSuite()');
  await vider();
  assert.equal(chargements(), avant + 2);

  // The list: author, date and who pinned; unpinning rebuilds it.
  p.clic(p.$('disc-epingles').querySelectorAll('button')[1]);
  assert.equal(p.$('disc-liste-msg').open, true);
  assert.equal(p.$('dlm-titre').textContent, 'Messages épinglés');
  const envoye = message(12).envoye_le;
  assert.deepEqual(p.textes('#dlm-corps .disc-meta'), [
    `Marie Tremblay · ${dateListe(envoye)} · épinglé par Camille Roy`,
    `Marie Tremblay · ${dateListe(envoye)} · épinglé par Paul Roy`,
  ]);
  for (const id of [12, 11]) {
    p.srv.routes[`POST /api/v1/discussions/1/messages/${id}/epingler`] = () => {
      epingles = epingles.filter((m) => m.id !== id);
      return message(id, { rev: 70 + id });
    };
    p.clic([...p.document.querySelectorAll('#dlm-corps button')].find((b) => b.textContent === 'Désépingler'));
    await vider();
  }
  assert.deepEqual(p.textes('#dlm-corps p'), ['Aucun message épinglé.']);
  assert.equal(banniere.hidden, true);
  assert.equal(p.toast(), 'Message désépinglé.');

  // One pin: "Voir"; a refused pin leaves everything as it was.
  epingles = [message(11, { epingle: { par: PAUL.nom } })];
  await p.eval('chargerEpingles()');
  assert.deepEqual(p.textes('#disc-epingles button'), ['📌 Marie Tremblay : m11', 'Voir']);
  p.srv.routes['POST /api/v1/discussions/1/messages/10/epingler'] = () => {
    throw 'ce message ne peut pas être épinglé (400 Bad Request)';
  };
  await p.choisir(10, '📌 Épingler');
  assert.equal(p.toast(), 'Ce message ne peut pas être épinglé.');
  assert.equal(p.bloc(10).querySelector('.disc-marque'), null);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('forwarding: 1 to 10 ticked chats, a filter that keeps the ticked ones, a refusal, then the send', async () => {
  const pieces = [{ id: 1, nom: 'a.pdf' }, { id: 2, nom: 'b.png' }];
  const p = await ouvrirChat({ n: 12, messages: [message(10, { texte: `**${'x'.repeat(250)}**`, pieces })] });
  p.srv.liste[2] = chat(3, { titre: 'Projet', groupe: true });
  p.eval(`disc.liste = ${JSON.stringify(p.srv.liste)}`);
  await p.choisir(10, '↪ Transférer');
  assert.equal(p.$('disc-transfert').open, true);
  assert.equal(p.document.activeElement, p.$('dt-filtre'));
  assert.equal(p.$('dt-apercu').textContent, `Marie Tremblay ${'x'.repeat(200)}  📎 2`);
  const cases = () => [...p.$('dt-liste').querySelectorAll('input')];
  assert.equal(cases().length, 12, 'every chat of the list');
  assert.ok(p.textes('#dt-liste label').includes('👥 Projet'));
  const envoyer = p.$('dt-envoyer');
  const cocher = (ids, oui = true) => {
    for (const c of cases().filter((x) => ids.includes(Number(x.value)))) {
      c.checked = oui;
      c.dispatchEvent(new p.window.Event('change'));
    }
  };
  assert.equal(envoyer.disabled, true, 'nothing ticked');
  cocher([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
  assert.equal(envoyer.disabled, true, 'eleven ticked');
  cocher([11], false);
  assert.equal(envoyer.disabled, false, 'ten ticked');

  // "Chat 1" matches chats 1, 10, 11 and 12; ticked chats 2 and 3 stay, ticked.
  cocher([1, 4, 5, 6, 7, 8, 9, 10], false);
  p.$('dt-filtre').value = 'CHAT 1';
  p.$('dt-filtre').dispatchEvent(new p.window.Event('input'));
  assert.deepEqual(cases().map((c) => [Number(c.value), c.checked]), [[1, false], [2, true], [3, true], [10, false], [11, false], [12, false]]);
  cocher([1]);

  const corps = [];
  let refus = true;
  p.srv.routes['POST /api/v1/discussions/1/messages/10/transferer'] = (c) => {
    corps.push(c);
    if (refus) throw 'choisissez de 1 à 10 discussions (400 Bad Request)';
    return { copies: [] };
  };
  p.$('dt-commentaire').value = 'À lire';
  p.$('dt-form').requestSubmit();
  await vider();
  assert.equal(p.toast(), 'Choisissez de 1 à 10 discussions.');
  assert.equal(p.$('disc-transfert').open, true);
  assert.equal(envoyer.disabled, false, 'enabled again by the same rule');

  refus = false;
  const avant = p.srv.requetes.filter((r) => r.cle.startsWith('GET /api/v1/discussions/1/messages?rev=')).length;
  p.$('dt-form').requestSubmit();
  await vider();
  assert.deepEqual(corps.at(-1), { vers: [1, 2, 3], commentaire: 'À lire' });
  assert.equal(p.$('disc-transfert').open, false);
  assert.equal(p.toast(), 'Message transféré dans 3 discussions.');
  assert.deepEqual(p.notes('disc_transfere'), [{ id: 10, vers: [1, 2, 3] }]);
  assert.equal(p.srv.requetes.filter((r) => r.cle.startsWith('GET /api/v1/discussions/1/messages?rev=')).length, avant + 1, 'the open chat was a target');

  // Reopened: everything cleared; one target elsewhere reads the short toast and fetches nothing.
  await p.choisir(10, '↪ Transférer');
  assert.deepEqual([p.$('dt-filtre').value, p.$('dt-commentaire').value, cases().filter((c) => c.checked).length], ['', '', 0]);
  cocher([7]);
  p.$('dt-form').requestSubmit();
  await vider();
  assert.equal(p.toast(), 'Message transféré.');
  assert.equal(p.srv.requetes.filter((r) => r.cle.startsWith('GET /api/v1/discussions/1/messages?rev=')).length, avant + 1);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('typing signal: at most one "writing" per 3 s, one "stopped", a stop on leaving, none while editing', async () => {
  const p = await ouvrirChat({
    messages: [message(10), message(11, { auteur_id: MOI.id, auteur: MOI.nom })],
    options: { maintenant: '2026-03-10T16:00:00Z' },
  });
  p.srv.messages.set(2, []);
  p.srv.routes['POST /api/v1/discussions/1/messages'] = (c) => message(20, { client_id: c.client_id, texte: c.texte, auteur_id: MOI.id });
  const champ = p.$('disc-texte');
  const taper = (texte) => {
    champ.value = texte;
    champ.dispatchEvent(new p.window.Event('input', { bubbles: true }));
  };
  const signaux = () => p.srv.requetes.filter((r) => r.cle.endsWith('/saisie')).map((r) => [Number(r.cle.split('/')[4]), r.corps.ecrit]);

  taper('B');
  await p.horloge.avancer(1000);
  taper('Bo');
  await p.horloge.avancer(1999);
  taper('Bon');
  assert.deepEqual(signaux(), [[1, true]], 'within 3 s of the first');
  await p.horloge.avancer(1);
  taper('Bonj');
  taper('   ');
  taper('');
  taper('B');
  assert.deepEqual(signaux(), [[1, true], [1, true], [1, false], [1, true]], 'blank stops once; the next letter signals at once');

  await p.eval('ouvrirDiscussion(2)');
  assert.deepEqual(signaux().at(-1), [1, false], 'leaving the chat while typing stops it there');
  taper('');
  assert.equal(signaux().length, 5, 'nothing pending here, nothing to stop');

  await p.eval('ouvrirDiscussion(1)');
  p.eval('modifierMessage(disc.messages[1])');
  taper('m11 corrigé');
  assert.equal(signaux().length, 5, 'no signal while editing');
  p.eval('annulerEdition()');

  taper('Salut');
  assert.deepEqual(signaux().at(-1), [1, true]);
  // Sending forgets the signal without a request; the next keystroke signals again at once.
  p.$('disc-form').dispatchEvent(new p.window.Event('submit', { bubbles: true, cancelable: true }));
  assert.equal(signaux().length, 6);
  taper('E');
  assert.deepEqual(signaux().slice(6), [[1, true]]);

  p.eval('etat.session = null');
  taper('');
  assert.equal(signaux().length, 7, 'nothing once signed out');
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('typing line and previews; pinned and muted chats: marks, section headers, order by instant', async () => {
  const p = await ouvrirChat();
  const liste = [
    chat(3, { dernier_le: '2026-03-10T14:30:00Z', epinglee: true }),
    chat(1, { dernier_le: '2026-03-10T16:00:00+02:00', dernier_texte: '**Salut** [site](https://a.org)' }),
    chat(2, { titre: 'Projet', groupe: true, dernier_le: '2026-03-10T14:00:00Z' }),
  ];
  p.eval(`disc.liste = ${JSON.stringify(liste)}; dessinerFils()`);
  const ligne = p.$('disc-ecrit');
  for (const [noms, texte] of [
    [[], ''],
    [['Marie Tremblay'], "Marie est en train d'écrire…"],
    [['Marie Tremblay', 'Paul Roy'], 'Marie et Paul écrivent…'],
    [['Marie Tremblay', 'Paul Roy', 'Léa'], '3 personnes écrivent…'],
  ]) {
    p.eval(`Orvel.surSaisie(${JSON.stringify([{ discussion: 1, noms }, { discussion: 9, noms: ['Autre Personne'] }])})`);
    assert.deepEqual([ligne.textContent, ligne.classList.contains('vide')], [texte, noms.length === 0], texte);
  }

  p.eval(`Orvel.surSaisie(${JSON.stringify([{ discussion: 2, noms: ['Marie Tremblay', 'Paul Roy'] }, { discussion: 3, noms: ['Léa Caron'] }])}); dessinerFils()`);
  const items = () => [...p.$('disc-fils').children].map((e) => (e.classList.contains('disc-section') ? `[${e.textContent}]` : e.dataset.id));
  assert.deepEqual(items(), ['[Épinglées]', '3', '[Récentes]', '1', '2']);
  assert.deepEqual(p.textes('.disc-apercu'), ['écrit…', 'Salut site', 'Marie, Paul écrit…']);
  assert.deepEqual([...p.document.querySelectorAll('.disc-apercu.saisie')].map((e) => e.closest('.disc-item').dataset.id), ['3', '2']);
  assert.equal(p.document.querySelector('.disc-item[data-id="3"] .disc-marque').title, 'Épinglée');

  p.$('disc-filtre').value = 'o';
  p.$('disc-filtre').dispatchEvent(new p.window.Event('input'));
  assert.equal(p.document.querySelectorAll('.disc-section').length, 0, 'no headers under a filter');
  p.$('disc-filtre').value = '';

  // Pinning chat 1 from its header: its time (16:00 at +02:00) is older than chat 3's 14:30 UTC.
  const epingler = p.$('disc-epingler-fil');
  const sourdine = p.$('disc-sourdine');
  assert.deepEqual([epingler.hidden, epingler.title, sourdine.textContent], [false, 'Épingler la discussion en haut de la liste', '🔔']);
  const preferences = [];
  p.srv.routes['POST /api/v1/discussions/1/preferences'] = (c) => preferences.push(c);
  p.clic(epingler);
  await vider();
  assert.deepEqual(items(), ['[Épinglées]', '3', '1', '[Récentes]', '2']);
  assert.deepEqual([epingler.classList.contains('actif'), epingler.title, epingler.getAttribute('aria-label')], [true, 'Désépingler la discussion', 'Désépingler la discussion']);
  p.clic(sourdine);
  await vider();
  assert.deepEqual(preferences, [{ epinglee: true }, { sourdine: true }]);
  assert.deepEqual([sourdine.textContent, sourdine.title, p.toast()], ['🔕', 'Réactiver les notifications', 'Notifications coupées pour cette discussion.']);
  assert.deepEqual(p.notes('disc_preferences'), [{ id: 1, epinglee: true }, { id: 1, sourdine: true }]);
  assert.deepEqual(p.textes('.disc-item[data-id="1"] .disc-marque'), ['📌 ', ' 🔕']);

  p.srv.routes['POST /api/v1/discussions/1/preferences'] = () => {
    throw 'discussion introuvable (404 Not Found)';
  };
  p.clic(epingler);
  await vider();
  assert.equal(p.toast(), 'Discussion introuvable.');
  assert.equal(p.eval('disc.liste.find((d) => d.id === 1).epinglee'), true);

  p.eval('for (const d of disc.liste) d.epinglee = false; dessinerFils()');
  assert.equal(p.document.querySelectorAll('.disc-section').length, 0, 'no pinned chat, no headers');
  p.eval("disc.liste = []; disc.ouverte = null; dessinerFils()");
  assert.deepEqual([epingler.hidden, sourdine.hidden], [true, true]);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('saved messages: marks, the dialog offline, empty and listed, remove and open; the forwarded line', async () => {
  const p = await ouvrirChat({
    messages: [message(10, { transfere: { auteur: PAUL.nom, envoye_le: '2026-03-05T15:00:00Z' } }), message(11, { texte: '**Important**' }), message(12)],
  });
  p.srv.liste = [chat(1), chat(2)];
  p.eval(`disc.liste = ${JSON.stringify(p.srv.liste)}; dessinerFils()`);
  const ligne = p.bloc(10).querySelector('.disc-bulle').firstChild;
  assert.equal(ligne.textContent, `↪ Transféré · message de Paul Roy du ${new Date('2026-03-05T15:00:00Z').toLocaleDateString('fr-CA', { day: 'numeric', month: 'long' })}`);
  assert.equal(ligne.className, 'disc-transfere');

  p.clic(p.$('disc-enregistres'));
  await vider();
  assert.deepEqual([p.$('dlm-titre').textContent, p.textes('#dlm-corps p')], ['Messages enregistrés', ['Liste indisponible hors connexion.']]);
  let enregistres = [];
  p.srv.routes['GET /api/v1/enregistres'] = () => enregistres;
  await p.eval('Orvel.ouvrirEnregistres()');
  assert.deepEqual(p.textes('#dlm-corps p'), ["Aucun message enregistré. Menu ⋯ d'un message → Enregistrer."]);

  enregistres = [
    { message: message(11, { texte: '**Important**' }), discussion_id: 1 },
    { message: message(99, { texte: '', pieces: [{ id: 3, nom: 'c.pdf' }], auteur: PAUL.nom }), discussion_id: 5 },
  ];
  await p.eval('Orvel.ouvrirEnregistres()');
  const date = dateListe(message(11).envoye_le);
  assert.deepEqual(p.textes('#dlm-corps .disc-meta'), [`Chat 1 · Marie Tremblay · ${date}`, `Paul Roy · ${date}`]);
  assert.deepEqual(p.textes('#dlm-corps .dlm-texte'), ['Important', '📎 pièce jointe']);
  assert.ok(p.document.querySelector('#dlm-corps .dlm-texte strong'), 'Markdown rendered');
  const marque = p.bloc(11).querySelector('.disc-marque');
  assert.deepEqual([marque.textContent, marque.title], [' 🔖', 'Enregistré']);

  // Saving from the menu, then removing from the dialog, each through its own chat.
  const posts = [];
  p.srv.routes['POST /api/v1/discussions/1/messages/12/enregistrer'] = (c) => posts.push([12, c]);
  p.srv.routes['POST /api/v1/discussions/5/messages/99/enregistrer'] = (c) => {
    posts.push([99, c]);
    enregistres = enregistres.slice(0, 1);
  };
  await p.choisir(12, '🔖 Enregistrer');
  assert.equal(p.toast(), 'Message enregistré : retrouvez-le dans « Enregistrés ».');
  assert.equal(p.bloc(12).querySelector('.disc-marque').textContent, ' 🔖');
  assert.deepEqual(p.notes('disc_enregistre'), [12]);
  assert.deepEqual(p.menu(12).map((b) => b.textContent)[1], '🔖 Retirer des enregistrés');
  p.clic(p.document.body);
  p.clic([...p.document.querySelectorAll('#dlm-corps button')].filter((b) => b.textContent === 'Retirer')[1]);
  await vider();
  assert.deepEqual(posts, [[12, { oui: true }], [99, { oui: false }]]);
  assert.equal(p.document.querySelectorAll('#dlm-corps .dlm-item').length, 1, 'rebuilt');

  // "Ouvrir" from another chat: the dialog closes, chat 1 opens and its message flashes.
  p.srv.messages.set(2, []);
  await p.eval('ouvrirDiscussion(2)');
  await p.eval('Orvel.ouvrirEnregistres()');
  p.clic([...p.document.querySelectorAll('#dlm-corps button')].find((b) => b.textContent === 'Ouvrir'));
  await vider();
  assert.equal(p.$('disc-liste-msg').open, false);
  assert.equal(p.eval('disc.ouverte'), 1);
  assert.ok(p.bloc(11).classList.contains('eclair'));
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('a pin 1500 messages back is reached in 15 pages of the bench history; one 2050 back is out of reach', async () => {
  const { demarrer } = require(path.join(RACINE, 'banc', 'serveur'));
  const banc = await demarrer({ port: 0, graine: path.join(RACINE, 'banc', 'serveur', 'tests', 'graine-essai.json') });
  let p;
  try {
    const controle = async (chemin, corps) => {
      const r = await appel(banc.url, 'POST', `/__banc${chemin}`, { corps });
      assert.equal(r.statut, 200, r.texte);
      return r.corps;
    };
    const { id } = await controle('/discussions', { membres: ['ada@essai.test', 'bruno@essai.test'] });
    const { premier } = await controle(`/discussions/${id}/remplir`, { nombre: 2300, lu: true });
    p = await pageSurBanc(banc);
    const pages = () => banc.requetes().filter((q) => q.chemin.startsWith(`/api/v1/discussions/${id}/messages?avant=`)).length;

    for (const [recul, nombrePages, atteint] of [[1500, 15, true], [2050, 20, false]]) {
      const cible = premier + 2200 - recul;
      const agi = await controle('/agir', { compte: 'bruno@essai.test', methode: 'POST', chemin: `/api/v1/discussions/${id}/messages/${cible}/epingler`, corps: { oui: true } });
      assert.equal(agi.statut, 200);
      await p.eval(`ouvrirDiscussion(${id})`);
      await jusqua(() => p.eval('disc.messages.length === 100 && L12.epingles.length > 0'), 'chat and pins loaded');
      assert.equal(p.eval('disc.messages[0].id'), premier + 2200);
      const avant = pages();
      p.clic(p.document.querySelector('.epingle-tete'));
      await jusqua(() => pages() - avant === nombrePages && p.eval(`disc.messages[0].id === ${premier + 2200 - 100 * nombrePages}`), `${nombrePages} pages`);
      await jusqua(() => p.$('toast').textContent !== '' || p.bloc(cible) !== null, 'the end of the paging');
      assert.equal(p.bloc(cible) !== null, atteint, `${recul} back`);
      if (atteint) assert.ok(p.bloc(cible).classList.contains('eclair'));
      else assert.equal(p.$('toast').textContent, 'Message trop ancien : remontez le fil pour le voir.');
      assert.equal(pages() - avant, nombrePages, 'no page beyond');
      assert.equal(new Set(p.eval('disc.messages.map((m) => m.id)')).size, 100 * (nombrePages + 1), 'no message twice');
      await controle('/agir', { compte: 'bruno@essai.test', methode: 'POST', chemin: `/api/v1/discussions/${id}/messages/${cible}/epingler`, corps: { oui: false } });
    }
  } finally {
    if (p) p.fermer();
    await banc.arreter();
  }
});
