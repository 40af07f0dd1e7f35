'use strict';
// The Activity feed and its badge, the Files table and the header search, on a fake server with
// the page's clock (and Date) driven by the test.
process.env.TZ = 'America/Toronto';
const test = require('node:test');
const assert = require('node:assert/strict');
const { vider } = require('../page');
const { pageCal } = require('./calendrier-outils');

const item = (id, genre, autres = {}) => ({ id, genre, lu: false, acteur: 'Camille Roy', texte: `texte ${id}`, cree_le: '2026-06-03T13:00:00Z', discussion_id: null, message_id: null, ...autres });

async function pageActivite(elements, routes = {}) {
  const feed = { elements };
  const p = await pageCal({ routes: { 'GET /api/v1/activite': () => feed, 'POST /api/v1/activite/lu': null, ...routes } });
  // The session hook runs first, as it does before anything the user can click.
  await p.horloge.avancer(1);
  p.feed = feed;
  p.notifications = () => p.appelsDe('notifier').map((a) => [a.args.titre, a.args.corps]);
  p.notes = (cle) => p.appelsDe('noter_test').filter((a) => a.args.cle === cle).map((a) => a.args.valeur);
  p.visible = () => [...p.document.querySelectorAll('section.vue')].filter((s) => !s.hidden).map((s) => s.id);
  return p;
}

test('the long-poll count: badge, reloads, and notifications only for growth after the first answer', async () => {
  const p = await pageActivite([item(1, 'mention')]);
  p.eval('montrerVue("reunions")');
  const badge = p.$('badge-activite');
  const cas = [
    // [count, first answer, badge shown, its text, feed requested, notified]
    [5, true, true, '5', false, false],
    [3, false, true, '3', false, false],
    [5, false, true, '5', true, true],
    [150, false, true, '99+', true, false],
    [0, false, false, null, false, false],
    [4, true, true, '4', false, false],
  ];
  for (const [n, premier, montre, texte, charge, notifie] of cas) {
    const requetes = p.de('GET /api/v1/activite').length;
    const notes = p.notifications().length;
    p.eval(`surActivite(${n}, ${premier})`);
    await vider();
    assert.equal(!badge.hidden, montre, `badge for ${n}`);
    if (texte !== null) assert.equal(badge.textContent, texte);
    assert.equal(p.de('GET /api/v1/activite').length - requetes, charge ? 1 : 0, `request for ${n}`);
    assert.equal(p.notifications().length - notes, notifie ? 1 : 0, `notification for ${n}`);
    // The item stays known once loaded: a later growth finds nothing new in it.
  }
  assert.deepEqual(p.notifications(), [['Camille Roy vous a mentionné', 'texte 1']]);

  // Shown: the first answer reloads, still without notifying.
  p.eval('montrerVue("activite")');
  await vider();
  p.feed.elements = [item(2, 'mention'), ...p.feed.elements];
  const requetes = p.de('GET /api/v1/activite').length;
  p.eval('surActivite(9, true)');
  await vider();
  assert.equal(p.de('GET /api/v1/activite').length, requetes + 1);
  assert.equal(p.notifications().length, 1);
  assert.deepEqual(p.eval('L8.actNonLues'), 9);
  p.fermer();
});

test('notifications: of the new unread items only the first three count, mentions and missed calls speak', async () => {
  const p = await pageActivite([item(1, 'mention', { lu: true })]);
  await p.eval('chargerActivite(false)');
  p.feed.elements = [
    item(10, 'reaction'),
    item(11, 'mention', { acteur: 'Ana' }),
    item(12, 'mention', { acteur: '' }),
    item(13, 'mention'),
    item(14, 'mention'),
    item(1, 'mention', { lu: true }),
  ];
  await p.eval('chargerActivite(true)');
  await vider();
  assert.deepEqual(p.notifications(), [['Ana vous a mentionné', 'texte 11'], ["Quelqu'un vous a mentionné", 'texte 12']]);
  assert.deepEqual(p.notes('notification_mentions'), ['Ana vous a mentionné', "Quelqu'un vous a mentionné"]);

  p.feed.elements = [item(20, 'appel_manque', { acteur: 'Samir' }), item(21, 'appel_manque', { acteur: null }), item(22, 'mention', { lu: true }), ...p.feed.elements];
  await p.eval('chargerActivite(true)');
  await vider();
  assert.deepEqual(p.notifications().slice(2), [['Appel manqué', 'Samir a essayé de vous joindre'], ['Appel manqué', ' a essayé de vous joindre']]);
  p.fermer();
});

test('before the feed was ever loaded, old unread items never notify as new, nor another account\'s', async () => {
  const anciens = [item(1, 'mention'), item(2, 'mention'), item(3, 'appel_manque')];
  const p = await pageActivite([...anciens]);
  p.eval('montrerVue("reunions")');
  p.eval('surActivite(3, true)');
  await vider();
  p.feed.elements = [item(4, 'mention', { acteur: 'Ana' }), ...anciens];
  p.eval('surActivite(4, false)');
  await vider();
  assert.deepEqual(p.notifications(), [['Ana vous a mentionné', 'texte 4']]);

  // Another account signs in on the same page: its first growth is measured against nothing it saw.
  p.eval(`etat.session = { jeton: 'j2', compte: { id: 2, nom: 'Bea', courriel: 'bea@orvel.test', admin: false } }; majCompte();`);
  await p.horloge.avancer(1);
  await vider();
  p.eval('surActivite(2, true)');
  p.feed.elements = [item(5, 'appel_manque', { acteur: 'Samir' }), item(6, 'mention'), item(7, 'mention')];
  p.eval('surActivite(3, false)');
  await vider();
  assert.deepEqual(p.notifications().slice(1), [['Appel manqué', 'Samir a essayé de vous joindre']]);
  p.fermer();
});

test('the list: titles per kind, outside text as text, filters, the empty card, marking everything read', async () => {
  const p = await pageActivite([
    item(1, 'mention', { texte: '<b>gras</b>' }),
    item(2, 'appel_manque', { lu: true }),
    item(3, 'enregistrement', { acteur: '' }),
    item(4, 'nouveau_genre', { acteur: '' }),
  ]);
  p.eval('montrerVue("activite")');
  await vider();
  const items = () => [...p.document.querySelectorAll('#act-liste .act-item')];
  assert.deepEqual(items().map((b) => [b.querySelector('.act-icone').textContent, b.querySelector('.act-titre').textContent, b.classList.contains('non-lu')]), [
    ['@', 'Camille Roy vous a mentionné', true],
    ['📞', 'Appel manqué — Camille Roy', false],
    ['⏺', 'Enregistrement prêt', true],
    ['•', ' nouveau_genre', true],
  ]);
  assert.equal(items()[0].querySelector('.act-texte').textContent, '<b>gras</b>');
  assert.equal(p.document.querySelector('#act-liste b.act-titre b'), null);

  const filtrer = (v) => {
    p.$('act-filtre').value = v;
    p.$('act-filtre').dispatchEvent(new p.window.Event('change'));
    return items().map((b) => b.dataset.id);
  };
  assert.deepEqual(filtrer('non_lu'), ['1', '3', '4']);
  assert.deepEqual(filtrer('appel_manque'), ['2']);
  assert.deepEqual(filtrer('invitation'), []);
  assert.match(p.$('act-liste').textContent, /^Rien de nouveau\./);

  filtrer('non_lu');
  p.serveur.routes['POST /api/v1/activite/lu'] = () => {
    throw 'indisponible (503 Service Unavailable)';
  };
  p.$('act-tout-lu').click();
  await vider();
  assert.deepEqual(items().map((b) => b.dataset.id), ['1', '3', '4'], 'a refused marking changes nothing');
  assert.equal(p.$('toast').hidden, false);
  p.serveur.routes['POST /api/v1/activite/lu'] = null;
  p.$('act-tout-lu').click();
  await vider();
  assert.deepEqual(p.de('POST /api/v1/activite/lu').at(-1).corps, {});
  assert.deepEqual(items(), []);
  p.fermer();
});

test('opening an item: read at once, noted, and routed to its chat, the calendar or the recordings', async () => {
  const chats = [{ id: 7, titre: 'Projet', groupe: true, membres: [], non_lus: 0 }];
  const p = await pageActivite([item(1, 'invitation'), item(2, 'enregistrement', { lu: true }), item(3, 'reponse', { discussion_id: 7, message_id: 70 })], {
    'GET /api/v1/discussions': chats,
    'GET /api/v1/discussions/7/messages': [],
    'GET /api/v1/discussions/7/lectures': [],
    'GET /api/v1/fichiers': [],
    'GET /api/v1/enregistrements': [],
  });
  p.eval('montrerVue("activite")');
  await vider();
  const ouvrir = async (id) => {
    p.document.querySelector(`#act-liste .act-item[data-id="${id}"]`).click();
    await vider();
  };
  await ouvrir(1);
  assert.deepEqual(p.visible(), ['vue-calendrier']);
  assert.deepEqual(p.de('POST /api/v1/activite/lu').map((r) => r.corps), [{ id: 1 }]);
  assert.equal(p.eval('L8.activite[0].lu'), true);

  await ouvrir(2);
  assert.deepEqual(p.visible(), ['vue-fichiers']);
  assert.equal(p.$('fic-filtre').value, 'enregistrements');
  assert.equal(p.de('POST /api/v1/activite/lu').length, 1, 'a read item is not marked again');

  await ouvrir(3);
  assert.deepEqual(p.visible(), ['vue-discussion']);
  assert.equal(p.eval('disc.ouverte'), 7);
  assert.equal(p.$('disc-nom').textContent, 'Projet');
  assert.deepEqual(p.notes('activite_ouverte'), [1, 2, 3]);
  // The message is looked for 150 ms later; it is not loaded, which the chat says.
  assert.equal(p.$('toast').textContent.includes('trop ancien'), false);
  await p.horloge.avancer(150);
  await vider();
  assert.match(p.$('toast').textContent, /trop ancien/);
  p.fermer();
});

test('files: filters, recordings named for people and saved by code, sorted by instant, failures', async () => {
  const fichier = (id, nom, type_mime, cree_le, autres = {}) => ({ id, nom, type_mime, taille: 2048, source: 'discussion', origine: 'Projet', auteur: 'Camille Roy', cree_le, ...autres });
  const routes = {
    'GET /api/v1/fichiers': [
      fichier(1, 'plan.pdf', 'application/pdf', '2026-06-02T10:00:00Z'),
      fichier(2, 'photo.png', 'image/png', '2026-06-03T09:00:00.500-04:00', { source: 'reunion', origine: 'Point hebdo' }),
      fichier(3, 'notes.txt', 'text/plain', '2026-06-01T10:00:00Z'),
    ],
    'GET /api/v1/enregistrements': [
      { id: 9, code: 'C', titre: 'Point', demarre_le: '2026-06-03T12:30:00Z', duree_s: 20, statut: 'termine' },
      { id: 10, code: 'D', titre: '', demarre_le: '2026-06-02T12:00:00Z', duree_s: 3600, statut: 'termine' },
      { id: 11, code: 'E', titre: 'En direct', demarre_le: '2026-06-03T13:30:00Z', duree_s: null, statut: 'en_cours' },
    ],
  };
  const p = await pageActivite([], routes);
  p.eval('montrerVue("fichiers")');
  await vider();
  const rangees = () => [...p.document.querySelectorAll('#fic-table tbody tr')].map((tr) => [...tr.children].slice(1, 6).map((td) => td.textContent));
  // 13:00Z is later than 12:30Z although its text sorts before it.
  assert.deepEqual(rangees(), [
    ['photo.png', 'Réunion · Point hebdo', 'Camille Roy', p.eval('heureCourte("2026-06-03T13:00:00.500Z")'), '2 Ko'],
    ['Point.mp4', 'Enregistrement de réunion', '', p.eval('heureCourte("2026-06-03T12:30:00Z")'), '1 min'],
    ['Réunion D.mp4', 'Enregistrement de réunion', '', p.eval('heureCourte("2026-06-02T12:00:00Z")'), '60 min'],
    ['plan.pdf', 'Discussion · Projet', 'Camille Roy', p.eval('heureCourte("2026-06-02T10:00:00Z")'), '2 Ko'],
    ['notes.txt', 'Discussion · Projet', 'Camille Roy', p.eval('heureCourte("2026-06-01T10:00:00Z")'), '2 Ko'],
  ]);
  assert.deepEqual([...p.document.querySelectorAll('#fic-table th')].map((th) => th.textContent), ['', 'Nom', 'Partagé dans', 'Par', 'Date', 'Taille', '']);

  const filtrer = (filtre, texte = '') => {
    p.$('fic-filtre').value = filtre;
    p.$('fic-recherche').value = texte;
    p.$('fic-recherche').dispatchEvent(new p.window.Event('input'));
    return rangees().map((r) => r[0]);
  };
  assert.deepEqual(filtrer('images'), ['photo.png']);
  assert.deepEqual(filtrer('documents'), ['notes.txt']);
  assert.deepEqual(filtrer('enregistrements'), ['Point.mp4', 'Réunion D.mp4']);
  assert.deepEqual(filtrer('tout', '  POINT '), ['photo.png', 'Point.mp4']);
  assert.deepEqual(filtrer('videos', 'rien'), []);
  assert.equal(p.$('fic-liste').textContent, 'Aucun fichier ne correspond.');
  assert.equal(p.de('GET /api/v1/fichiers').length, 1, 'filtering never reloads');

  filtrer('enregistrements');
  const ligne = [...p.document.querySelectorAll('#fic-table tbody tr')][0];
  assert.deepEqual([...ligne.querySelectorAll('.fic-actions button')].map((b) => b.textContent), ['Télécharger']);
  p.window.__ORVEL__.reponses = null;
  ligne.querySelector('.fic-actions button').click();
  await vider();
  const args = p.appelsDe('telecharger_enregistrement').at(-1).args;
  assert.equal(args.id, 9);
  assert.equal(args.nom, 'Orvel-Soriel-C-9');

  // A failed recordings request leaves the files; a failed files request leaves the table as it was.
  p.serveur.routes['GET /api/v1/enregistrements'] = () => {
    throw 'boom (500 Internal Server Error)';
  };
  assert.deepEqual(filtrer('tout'), ['photo.png', 'Point.mp4', 'Réunion D.mp4', 'plan.pdf', 'notes.txt']);
  await p.eval('chargerFichiers()');
  assert.deepEqual(rangees().map((r) => r[0]), ['photo.png', 'plan.pdf', 'notes.txt']);
  p.serveur.routes['GET /api/v1/fichiers'] = () => {
    throw 'boom (500 Internal Server Error)';
  };
  await p.eval('chargerFichiers()');
  assert.deepEqual(rangees().map((r) => r[0]), ['photo.png', 'plan.pdf', 'notes.txt']);
  assert.match(p.$('toast').textContent, /Erreur du serveur/);
  p.fermer();
});

test('search: 250 ms after typing, short text hides, stale answers dropped, marks removed, sections in order', async () => {
  const attentes = [];
  const reponse = (q) => ({
    personnes: [{ id: 3, nom: 'Samir Haddad', courriel: 'samir@orvel.test', fonction: 'Chef' }],
    messages: [{ id: 70, auteur: 'Camille Roy', discussion: 'Projet', discussion_id: 7, extrait: `le «${q}» ici` }],
    fichiers: [],
    reunions: [{ titre: 'Revue', debut: '2026-06-04T14:00:00Z' }],
  });
  const p = await pageActivite([], {
    'GET /api/v1/recherche': (c, args) => {
      const q = decodeURIComponent(args.chemin.split('q=')[1]);
      return new Promise((r) => attentes.push(() => r(reponse(q))));
    },
  });
  const boite = p.$('recherche-globale');
  const panneau = p.$('recherche-resultats');
  const taper = (texte) => {
    boite.value = texte;
    boite.dispatchEvent(new p.window.Event('input'));
  };
  taper('ab');
  await p.horloge.avancer(249);
  assert.equal(p.de('GET /api/v1/recherche').length, 0);
  await p.horloge.avancer(1);
  assert.deepEqual(p.de('GET /api/v1/recherche').map((r) => r.chemin), ['/api/v1/recherche?q=ab']);

  // The text changes while "ab" is on its way: its answer is not drawn.
  taper('abc d');
  await p.horloge.avancer(250);
  attentes[0]();
  await vider();
  assert.equal(panneau.hidden, true);
  attentes[1]();
  await vider();
  assert.equal(panneau.hidden, false);
  assert.equal(p.de('GET /api/v1/recherche').at(-1).chemin, '/api/v1/recherche?q=abc%20d');
  assert.deepEqual([...panneau.querySelectorAll('.rr-titre')].map((e) => e.textContent), ['Personnes', 'Messages', 'Réunions']);
  assert.deepEqual([...panneau.querySelectorAll('.rr-item')].map((b) => [b.children[0].textContent, b.children[1].textContent]), [
    ['👤 Samir Haddad', 'samir@orvel.test · Chef'],
    ['Camille Roy — Projet', 'le abc d ici'],
    ['📅 Revue', new p.window.Date('2026-06-04T14:00:00Z').toLocaleString('fr-CA', { dateStyle: 'medium', timeStyle: 'short' })],
  ]);
  assert.deepEqual(p.notes('recherche'), [{ q: 'abc d', messages: 1, personnes: 1, fichiers: 0 }]);

  taper('a');
  await p.horloge.avancer(250);
  assert.equal(panneau.hidden, true);
  assert.equal(p.de('GET /api/v1/recherche').length, 2);

  // Nothing found, then a failure, each said in the panel.
  p.serveur.routes['GET /api/v1/recherche'] = { personnes: [], messages: [], fichiers: [], reunions: [] };
  taper('zz');
  await p.horloge.avancer(250);
  await vider();
  assert.equal(panneau.textContent, 'Aucun résultat pour « zz ».');
  p.serveur.routes['GET /api/v1/recherche'] = () => {
    throw 'boom (500 Internal Server Error)';
  };
  taper('zzz');
  await p.horloge.avancer(250);
  await vider();
  assert.match(panneau.querySelector('.erreur').textContent, /boom/);
  p.fermer();
});

test('search results open their target; choosing oneself does nothing; Escape and a click outside hide', async () => {
  const chats = [{ id: 7, titre: 'Projet', groupe: true, membres: [], non_lus: 0 }];
  const p = await pageActivite([], {
    'GET /api/v1/recherche': {
      personnes: [{ id: 1, nom: 'Alex Martin', courriel: 'alex@orvel.test', fonction: '' }, { id: 3, nom: 'Samir Haddad', courriel: 'samir@orvel.test', fonction: '' }],
      messages: [{ id: 70, auteur: 'Camille Roy', discussion: 'Projet', discussion_id: 7, extrait: '«mot»' }],
      fichiers: [],
      reunions: [],
    },
    'POST /api/v1/discussions': { id: 8 },
    'GET /api/v1/discussions': () => chats,
    'GET /api/v1/discussions/7/messages': [],
    'GET /api/v1/discussions/7/lectures': [],
    'GET /api/v1/discussions/8/messages': [],
    'GET /api/v1/discussions/8/lectures': [],
  });
  const boite = p.$('recherche-globale');
  const panneau = p.$('recherche-resultats');
  const chercher = async () => {
    boite.value = 'mot';
    boite.dispatchEvent(new p.window.Event('input'));
    await p.horloge.avancer(250);
    await vider();
    return [...panneau.querySelectorAll('.rr-item')];
  };
  p.eval('Orvel.ouvrirRecherche()');
  assert.equal(p.document.activeElement, boite);

  (await chercher())[0].click();
  await vider();
  assert.equal(panneau.hidden, true);
  assert.equal(p.de('POST /api/v1/discussions').length, 0, 'myself');

  (await chercher())[1].click();
  await vider();
  assert.deepEqual(p.de('POST /api/v1/discussions').map((r) => r.corps), [{ membres: [3] }]);
  assert.equal(p.eval('disc.ouverte'), 8);

  p.serveur.routes['GET /api/v1/recherche'].personnes = [];
  await chercher();
  boite.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await vider();
  assert.equal(p.eval('disc.ouverte'), 7, 'Enter opens the first result');
  assert.deepEqual(p.visible(), ['vue-discussion']);

  await chercher();
  boite.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(panneau.hidden, true);
  await chercher();
  p.$('act-liste').dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  assert.equal(panneau.hidden, true);
  p.fermer();
});
