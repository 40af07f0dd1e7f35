'use strict';
// Keyboard shortcuts, the shortcut table of the settings, and the screen-reader layer (labels of
// icon-only controls and unlabelled fields, live regions, the rail and its current view).
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, vider } = require('../page');

// The chat filter and the search results of later page parts; hooks that record the clicks of
// the call screen's buttons.
const ELEMENTS = `
  <input id="disc-filtre"><div id="recherche-resultats" hidden></div>`;
const CROCHETS = `
  window.__actions = [];
  for (const id of ['b-micro', 'b-camera', 'b-ecran', 'b-main', 'b-quitter']) {
    // A copy without the call screen's own handlers: only the click is seen.
    const b = document.getElementById(id).cloneNode(true);
    document.getElementById(id).replaceWith(b);
    b.addEventListener('click', () => __actions.push(id));
  }`;

async function ouvrir({ stockage = {}, apres = '' } = {}) {
  const p = await ouvrirPage({
    stockage,
    elements: ELEMENTS,
    apres: CROCHETS + apres,
    reponses: { appel_api: () => ({ installe: true }) },
  });
  await p.horloge.avancer(0);
  p.$ = (id) => p.document.getElementById(id);
  p.json = (expression) => JSON.parse(p.eval(`JSON.stringify(${expression})`));
  p.appel = (ouvert) => {
    p.$('appel').hidden = !ouvert;
  };
  p.vueVisible = () => [...p.document.querySelectorAll('main .vue')].filter((v) => !v.hidden).map((v) => v.id);
  // A key pressed in the focused element (or the document): whether its default was cancelled,
  // and the note it left.
  p.touche = (touche, cible) => {
    const avant = p.appelsDe('noter_test').length;
    const e = new p.window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...touche });
    (cible || p.document.body).dispatchEvent(e);
    const note = p.appelsDe('noter_test').slice(avant).find((a) => a.args.cle === 'raccourci');
    return { annule: e.defaultPrevented, note: note ? note.args.valeur : null };
  };
  return p;
}

const ctrl = (key, autres = {}) => ({ key, ctrlKey: true, ...autres });

test('control shortcuts in a conference and outside one', async (t) => {
  const cas = [
    // [name, key, in a conference, the action seen, cancelled and noted as]
    ['Ctrl+Shift+M clicks the microphone', ctrl('M', { shiftKey: true }), true, 'b-micro', 'maj+m'],
    ['Ctrl+Shift+O the camera', ctrl('O', { shiftKey: true }), true, 'b-camera', 'maj+o'],
    ['Ctrl+Shift+E sharing', ctrl('E', { shiftKey: true }), true, 'b-ecran', 'maj+e'],
    ['Ctrl+Shift+K the hand', ctrl('K', { shiftKey: true }), true, 'b-main', 'maj+k'],
    ['Ctrl+Shift+H leaves', ctrl('H', { shiftKey: true }), true, 'b-quitter', 'maj+h'],
    ['Ctrl+Alt+M (AltGr) does nothing', ctrl('m', { shiftKey: true, altKey: true }), true, null, null],
    ['Ctrl+Shift+M outside a conference does nothing', ctrl('M', { shiftKey: true }), false, null, null],
    ['Ctrl+3 in a conference does nothing', ctrl('3'), true, null, null],
    ['Ctrl+E in a conference does nothing', ctrl('e'), true, null, null],
    ['Ctrl+1 shows Activité', ctrl('1'), false, 'vue-activite', '1'],
    ['Ctrl+2 shows Discussion', ctrl('2'), false, 'vue-discussion', '2'],
    ['Ctrl+3 shows Réunions', ctrl('3'), false, 'vue-reunions', '3'],
    ['Ctrl+4 shows Calendrier', ctrl('4'), false, 'vue-calendrier', '4'],
    ['Ctrl+5 shows Fichiers', ctrl('5'), false, 'vue-fichiers', '5'],
    ['Ctrl+6 shows Réglages', ctrl('6'), false, 'vue-reglages', '6'],
    ['Ctrl+7 is not a shortcut', ctrl('7'), false, null, null],
    ['Ctrl+Shift+3 is not a shortcut', ctrl('3', { shiftKey: true }), false, null, null],
    ['Ctrl+E outside a conference is taken for the header search', ctrl('e'), false, null, 'e'],
    ['Ctrl+N signed out keeps its default', ctrl('n'), false, null, null],
    ['Escape with nothing open keeps its default', { key: 'Escape' }, false, null, null],
  ];
  const p = await ouvrir();
  for (const [nom, touche, conference, action, note] of cas) {
    await t.test(nom, () => {
      p.eval('montrerVue("aide"); __actions.length = 0');
      p.appel(conference);
      const r = p.touche(touche);
      assert.deepEqual(r, { annule: note !== null, note });
      if (action === null) {
        assert.deepEqual(p.json('__actions'), []);
      } else if (action.startsWith('b-')) {
        assert.deepEqual(p.json('__actions'), [action]);
      } else {
        assert.deepEqual(p.vueVisible(), [action]);
      }
    });
  }
  p.appel(false);
  p.eval('montrerVue("reunions")');
  p.touche(ctrl('e'));
  assert.equal(p.document.activeElement, p.$('recherche-globale'));
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('a matched key whose button cannot be clicked is still taken; later hooks are used when present', async () => {
  const p = await ouvrir({
    apres: `Orvel.ouvrirRecherche = () => __actions.push('recherche');
      Orvel.nouvelleReunion = (...a) => __actions.push('nouvelle:' + a.length);`,
  });
  p.appel(true);
  p.$('b-ecran').hidden = true;
  p.$('b-main').disabled = true;
  assert.deepEqual(p.touche(ctrl('E', { shiftKey: true })), { annule: true, note: 'maj+e' });
  assert.deepEqual(p.touche(ctrl('K', { shiftKey: true })), { annule: true, note: 'maj+k' });
  p.$('b-quitter').remove();
  assert.deepEqual(p.touche(ctrl('H', { shiftKey: true })), { annule: true, note: 'maj+h' });
  assert.deepEqual(p.json('__actions'), []);

  p.appel(false);
  assert.deepEqual(p.touche(ctrl('e')), { annule: true, note: 'e' });
  p.eval('etat.session = { jeton: "j", compte: { id: 2, nom: "Camille Roy", courriel: "c@o.test" } }');
  assert.deepEqual(p.touche(ctrl('n')), { annule: true, note: 'n' });
  assert.deepEqual(p.vueVisible(), ['vue-calendrier']);
  assert.deepEqual(p.json('__actions'), ['recherche', 'nouvelle:0']);
  // The calendar shown by Ctrl+N asks for its occurrences: let that settle before closing.
  await vider();
  p.fermer();
});

test('help, settings and Escape', async () => {
  const p = await ouvrir();
  const section = () => [...p.document.querySelectorAll('#reg-contenu .reg-section')].filter((s) => !s.hidden).map((s) => s.dataset.section);

  for (const touche of [{ key: 'F1' }, { key: 'F1', shiftKey: true }, ctrl('/')]) {
    p.eval('montrerVue("reunions"); Orvel.section("audio")');
    assert.deepEqual(p.touche(touche), { annule: true, note: 'aide' });
    assert.deepEqual([p.vueVisible(), section()], [['vue-reglages'], ['raccourcis']]);
  }
  p.eval('montrerVue("reunions")');
  assert.deepEqual(p.touche(ctrl('/', { shiftKey: true })), { annule: false, note: null });
  assert.deepEqual(p.vueVisible(), ['vue-reunions']);

  // Ctrl+, reopens the last section.
  p.eval('Orvel.section("video"); montrerVue("reunions")');
  assert.deepEqual(p.touche(ctrl(',')), { annule: true, note: 'reglages' });
  assert.deepEqual([p.vueVisible(), section()], [['vue-reglages'], ['video']]);
  p.eval('Orvel.ouvrirAideRaccourcis()');
  assert.deepEqual(section(), ['raccourcis']);

  // In a conference, F1 and Ctrl+, are left alone.
  p.eval('montrerVue("reunions")');
  p.appel(true);
  assert.deepEqual(p.touche({ key: 'F1' }), { annule: false, note: null });
  assert.deepEqual(p.touche(ctrl(',')), { annule: false, note: null });
  assert.deepEqual(p.vueVisible(), ['vue-reunions']);
  p.appel(false);

  // Escape closes the status menu and the search results, both at once.
  p.$('menu-statut').hidden = false;
  p.$('recherche-resultats').hidden = false;
  assert.deepEqual(p.touche({ key: 'Escape' }), { annule: true, note: null });
  assert.deepEqual([p.$('menu-statut').hidden, p.$('recherche-resultats').hidden], [true, true]);
  p.$('recherche-resultats').hidden = false;
  assert.equal(p.touche({ key: 'Escape' }).annule, true);
  assert.equal(p.$('recherche-resultats').hidden, true);
  p.fermer();
});

test('shortcuts off: nothing acts but the call\'s microphone and camera keys, Escape included, and the focused field still sees every key', async () => {
  const p = await ouvrir({ stockage: { 'orvel-soriel.raccourcis': '0' } });
  p.appel(true);
  for (const touche of [ctrl('M', { shiftKey: true }), ctrl('O', { shiftKey: true }), ctrl('H', { shiftKey: true }), { key: 'F1' }]) {
    assert.deepEqual(p.touche(touche), { annule: false, note: null });
  }
  assert.deepEqual(p.json('__actions'), ['b-micro', 'b-camera']);
  p.eval('__actions.length = 0');
  p.appel(false);
  p.touche(ctrl('M', { shiftKey: true }));
  p.$('menu-statut').hidden = false;
  for (const touche of [ctrl('3'), ctrl(','), { key: 'Escape' }]) assert.deepEqual(p.touche(touche), { annule: false, note: null });
  assert.equal(p.$('menu-statut').hidden, false);
  assert.deepEqual(p.json('__actions'), []);
  assert.deepEqual(p.vueVisible(), ['vue-reunions']);

  // The preference is read at every key press.
  p.window.localStorage.setItem('orvel-soriel.raccourcis', '1');
  const vus = [];
  p.$('disc-filtre').addEventListener('keydown', (e) => vus.push(e.key));
  p.document.addEventListener('keydown', (e) => vus.push('document:' + e.key));
  assert.deepEqual(p.touche(ctrl('4'), p.$('disc-filtre')), { annule: true, note: '4' });
  assert.deepEqual(p.touche({ key: 'Escape' }, p.$('disc-filtre')), { annule: true, note: null });
  assert.deepEqual(vus, ['4', 'document:4', 'Escape', 'document:Escape']);
  p.fermer();
});

test('the shortcut table of the settings', async () => {
  const p = await ouvrir();
  const rangees = [...p.document.querySelectorAll('[data-section="raccourcis"] table.raccourcis tr')].map((tr) => {
    const [touches, action] = tr.querySelectorAll('td');
    return [touches.textContent, [...touches.querySelectorAll('kbd')].length, action.textContent];
  });
  assert.deepEqual(rangees, [
    ['Ctrl+Maj+M', 3, 'Couper / rétablir le micro'],
    ['Ctrl+Maj+O', 3, 'Couper / rétablir la caméra'],
    ['Ctrl+Maj+E', 3, "Partager l'écran"],
    ['Ctrl+Maj+K', 3, 'Lever / baisser la main'],
    ['Ctrl+Maj+H', 3, 'Quitter la réunion'],
    ['Ctrl+E', 2, 'Rechercher'],
    ['Ctrl+B / Ctrl+I', 4, 'Gras / italique dans un message'],
    ['Ctrl+Maj+X', 3, 'Barré dans un message'],
    ['Ctrl+K', 2, 'Insérer un lien dans un message'],
    ['Maj+Entrée', 2, 'Nouvelle ligne dans un message'],
    ['Ctrl+1 … 6', 3, 'Activité, Discussion, Réunions, Calendrier, Fichiers, Réglages'],
    ['Ctrl+N', 2, 'Nouvelle réunion planifiée'],
    ['F1 ou Ctrl+/', 3, "Afficher l'aide des raccourcis"],
    ['Ctrl+,', 2, 'Ouvrir les réglages'],
    ['Échap', 1, 'Fermer un menu ou la recherche'],
  ]);
  p.fermer();
});

// Icon-only controls, fields and images, as page parts draw them.
const FIXTURE = `
  <div id="essai-etiquettes">
    <button id="e-emoji" title="Joindre un fichier">📎</button>
    <button id="e-fleche" title="Télécharger">↓</button>
    <button id="e-plus" title="Plus d'actions">⋯</button>
    <button id="e-sablier" title="En attente">⏳</button>
    <button id="e-croix" title="Fermer"> ✕ </button>
    <a id="e-lien" href="#" title="Modifier">✎</a>
    <button id="e-texte" title="Rejoindre la réunion">Rejoindre</button>
    <button id="e-auteur" title="Micro" aria-label="Couper le micro">🎤</button>
    <button id="e-sans-titre">👍</button>
    <label>Nom <input id="e-dans-label" placeholder="Votre nom"></label>
    <label for="e-pour">Courriel</label><input id="e-pour" placeholder="Adresse">
    <input id="e-seul" placeholder="Rechercher une personne">
    <select id="e-titre" title="Langue"></select>
    <textarea id="e-rien"></textarea>
    <img id="e-img" src="logo.png" title="Logo">
    <img id="e-img-vide" src="logo.png">
    <img id="e-img-alt" src="logo.png" alt="Déjà">
    <svg id="e-svg"></svg><svg id="e-svg-nomme" aria-label="Graphique"></svg>
  </div>`;

function etiquettes(p) {
  const r = {};
  for (const el of p.document.querySelectorAll('#essai-etiquettes [id]')) {
    r[el.id] = ['aria-label', 'data-l10-aria', 'alt', 'aria-hidden'].map((a) => el.getAttribute(a));
  }
  return r;
}

const ATTENDU = {
  'e-emoji': ['Joindre un fichier', '1', null, null],
  'e-fleche': ['Télécharger', '1', null, null],
  'e-plus': ["Plus d'actions", '1', null, null],
  'e-sablier': ['En attente', '1', null, null],
  'e-croix': ['Fermer', '1', null, null],
  'e-lien': ['Modifier', '1', null, null],
  'e-texte': [null, null, null, null],
  'e-auteur': ['Couper le micro', null, null, null],
  'e-sans-titre': [null, null, null, null],
  'e-dans-label': [null, null, null, null],
  'e-pour': [null, null, null, null],
  'e-seul': ['Rechercher une personne', '1', null, null],
  'e-titre': ['Langue', '1', null, null],
  'e-rien': [null, null, null, null],
  'e-img': [null, null, 'Logo', null],
  'e-img-vide': [null, null, '', null],
  'e-img-alt': [null, null, 'Déjà', null],
  'e-svg': [null, null, null, 'true'],
  'e-svg-nomme': ['Graphique', null, null, null],
};

test('labels: at load and for elements added later, following their titles', async () => {
  const p = await ouvrir();
  // At load: the markup's own icon-only button, the live regions, the rail.
  assert.deepEqual([p.$('apercu-fermer').getAttribute('aria-label'), p.$('apercu-fermer').getAttribute('data-l10-aria')], ['Fermer', '1']);
  assert.deepEqual(['role', 'aria-live'].map((a) => p.$('toast').getAttribute(a)), ['status', 'polite']);
  assert.deepEqual(['erreur', 'erreur-reglages'].map((id) => p.$(id).getAttribute('role')), ['alert', 'alert']);
  const rail = p.document.querySelector('nav.rail');
  assert.deepEqual([rail.getAttribute('role'), rail.getAttribute('aria-label')], ['navigation', 'Navigation principale']);

  // Added by a later part.
  p.document.body.insertAdjacentHTML('beforeend', FIXTURE);
  await vider();
  assert.deepEqual(etiquettes(p), ATTENDU);

  // A derived label follows its title; an author's never changes; text of its own wins.
  p.$('e-emoji').title = 'Joindre une image';
  p.$('e-auteur').title = 'Autre';
  p.$('e-texte').title = 'Autre titre';
  await vider();
  assert.equal(p.$('e-emoji').getAttribute('aria-label'), 'Joindre une image');
  assert.equal(p.$('e-auteur').getAttribute('aria-label'), 'Couper le micro');
  assert.equal(p.$('e-texte').getAttribute('aria-label'), null);
  p.fermer();
});

test('labels are translated with the page when English is shown', async () => {
  const p = await ouvrir({ stockage: { 'orvel-soriel.langue': 'en' } });
  await vider();
  assert.equal(p.$('apercu-fermer').getAttribute('aria-label'), 'Close');
  assert.equal(p.document.querySelector('nav.rail').getAttribute('aria-label'), 'Main navigation');
  p.document.body.insertAdjacentHTML('beforeend', '<button id="e-dl" title="Télécharger">↓</button>');
  await vider();
  assert.equal(p.$('e-dl').getAttribute('aria-label'), 'Download');
  p.fermer();
});

test('the current view: exactly the rail button of the visible view', async () => {
  const p = await ouvrir();
  const courants = () => [...p.document.querySelectorAll('.onglet[aria-current="page"]')].map((b) => b.dataset.vue);
  assert.deepEqual(courants(), ['reunions']);
  for (const vue of ['calendrier', 'reglages', 'discussion']) {
    p.eval(`montrerVue("${vue}")`);
    await vider();
    assert.deepEqual(courants(), [vue]);
  }
  // A view another part shows by itself.
  p.$('vue-discussion').hidden = true;
  p.$('vue-aide').hidden = false;
  await vider();
  assert.deepEqual(courants(), ['aide']);
  p.fermer();
});
