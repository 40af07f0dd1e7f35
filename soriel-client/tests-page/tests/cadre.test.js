'use strict';
// The frame: document, helpers, preferences, the server call and the view switch.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, vider } = require('../page');

test('the document loads its twelve scripts in order without an error', async () => {
  const p = await ouvrirPage();
  assert.deepEqual(p.erreurs, []);
  const rail = [...p.document.querySelectorAll('nav.rail .onglet')].map((b) => b.dataset.vue);
  assert.deepEqual(rail, ['activite', 'discussion', 'equipes', 'reunions', 'calendrier', 'fichiers', 'transcriptions', 'aide', 'reglages']);
  assert.equal(p.document.querySelector('.onglet.actif').dataset.vue, 'reunions');
  const visibles = [...p.document.querySelectorAll('section.vue')].filter((s) => !s.hidden).map((s) => s.id);
  assert.deepEqual(visibles, ['vue-reunions']);
  // The offline banner is the first child of the frame; the toast and the preview live outside it.
  assert.equal(p.document.getElementById('appli').firstElementChild.id, 'bandeau-connexion');
  for (const id of ['toast', 'dlg-apercu', 'attente', 'appel']) {
    assert.equal(p.document.getElementById(id).closest('#appli'), null, id);
  }
  assert.equal(p.window.Orvel, p.eval('Orvel'), 'bureau.js binds the global name to the same object');
  p.fermer();
});

test('initiales', async () => {
  const p = await ouvrirPage();
  const cas = [
    [undefined, '?'],
    ['', '?'],
    ['   ', '?'],
    ['élodie', 'É'],
    ['anne marie de roy', 'AR'],
    ['  jean   tremblay ', 'JT'],
    ['Zoé', 'Z'],
  ];
  for (const [nom, attendu] of cas) assert.equal(p.window.initiales(nom), attendu, String(nom));
  p.fermer();
});

test('pref keeps texts under the prefix and never puts the session in web storage', async () => {
  const p = await ouvrirPage();
  const pref = p.eval('pref');
  const ls = p.window.localStorage;
  pref.ecrire('x', '');
  assert.equal(pref.lire('x', 'd'), '', 'a stored empty text is not the default');
  pref.ecrire('n', 5);
  assert.equal(ls.getItem('orvel-soriel.n'), '5');
  pref.ecrire('x', undefined);
  assert.equal(ls.getItem('orvel-soriel.x'), null);
  pref.ecrire('n', null);
  assert.equal(pref.lire('n', 'defaut'), 'defaut');

  pref.ecrire('session', JSON.stringify({ jeton: 'T', compte: { id: 1 } }));
  await vider();
  assert.equal(ls.getItem('orvel-soriel.session'), null);
  const ecrit = p.appelsDe('ecrire_session').at(-1).args.texte;
  assert.deepEqual(JSON.parse(ecrit), { jeton: 'T', compte: { id: 1 }, serveur: 'http://127.0.0.1:8080' });
  pref.ecrire('session', null);
  await vider();
  assert.deepEqual(p.appelsDe('ecrire_session').at(-1).args, { texte: null });
  p.fermer();
});

test('api hands the call to the relay with the session and the participant secret', async () => {
  const p = await ouvrirPage({ reponses: { appel_api: (a) => ({ recu: a.chemin }) } });
  const cas = [
    [null, ['GET', '/api/v1/x'], { corps: null, session: null, participant: null }],
    [{ jeton: 'T', compte: null }, ['GET', '/api/v1/x'], { corps: null, session: 'T', participant: null }],
    [{ jeton: 'T', compte: null }, ['POST', '/api/v1/x', { a: 1 }, ''], { corps: { a: 1 }, session: 'T', participant: null }],
    [{ jeton: 'T', compte: null }, ['PUT', '/api/v1/x', undefined, 'P'], { corps: null, session: 'T', participant: 'P' }],
    [null, ['DELETE', '/api/v1/x', [1], 'P'], { corps: [1], session: null, participant: 'P' }],
  ];
  for (const [session, args, attendu] of cas) {
    p.eval('etat').session = session;
    const r = await p.window.api(...args);
    assert.deepEqual(r, { recu: '/api/v1/x' });
    assert.deepEqual(p.appelsDe('appel_api').at(-1).args, {
      serveur: 'http://127.0.0.1:8080',
      methode: args[0],
      chemin: args[1],
      ...attendu,
    });
  }
  p.fermer();
});

test('a new server address signs out first: the token never reaches it', async () => {
  const p = await ouvrirPage({ reponses: { appel_api: null } });
  await vider();
  const auDemarrage = p.appelsDe('appel_api').length;
  const etat = p.eval('etat');
  etat.session = { jeton: 'T', compte: { id: 3 } };
  etat.serveur = 'http://127.0.0.1:8080';
  assert.equal(etat.session.jeton, 'T', 'the same address keeps the session');
  etat.serveur = 'https://autre.test';
  assert.equal(etat.session, null);
  await p.window.api('GET', '/api/v1/moi');
  await vider();
  const appels = p.appelsDe('appel_api').slice(auDemarrage).map((a) => a.args);
  assert.deepEqual(
    appels.map((a) => [a.serveur, a.chemin, a.session]),
    [
      ['http://127.0.0.1:8080', '/api/v1/deconnexion', 'T'],
      ['https://autre.test', '/api/v1/moi', null],
    ]
  );
  assert.deepEqual(p.appelsDe('ecrire_session').at(-1).args, { texte: null });
  p.fermer();
});

test('montrerVue marks the tab, shows the view, sets plein after the hook and calls the owners', async () => {
  const p = await ouvrirPage();
  const w = p.window;
  const journal = [];
  w.Orvel.surVue = (v) => {
    journal.push(['surVue', v]);
    // The hook cannot decide plein: the base decides it afterwards.
    w.document.querySelector('.contenu').classList.add('plein');
  };
  w.Orvel.surReglages = () => journal.push(['surReglages']);
  w.Orvel.surCalendrier = () => journal.push(['surCalendrier']);
  w.chargerPeripheriques = () => journal.push(['chargerPeripheriques']);
  w.chargerMesReunions = () => journal.push(['chargerMesReunions']);
  w.chargerDiscussions = () => journal.push(['chargerDiscussions']);
  w.marquerLu = () => journal.push(['marquerLu']);
  w.eval('disc.ouverte = 7');
  const contenu = p.document.querySelector('.contenu');
  const visibles = () => [...p.document.querySelectorAll('section.vue')].filter((s) => !s.hidden).map((s) => s.id);
  const actifs = () => [...p.document.querySelectorAll('.onglet.actif')].map((b) => b.dataset.vue);

  const cas = [
    ['reglages', true, ['vue-reglages'], [['surVue', 'reglages'], ['chargerPeripheriques'], ['surReglages']]],
    ['transcriptions', false, [], [['surVue', 'transcriptions']]],
    ['calendrier', true, ['vue-calendrier'], [['surVue', 'calendrier'], ['surCalendrier']]],
    ['reunions', false, ['vue-reunions'], [['surVue', 'reunions'], ['chargerMesReunions']]],
    ['discussion', true, ['vue-discussion'], [['surVue', 'discussion'], ['chargerDiscussions'], ['marquerLu']]],
    ['fichiers', false, ['vue-fichiers'], [['surVue', 'fichiers']]],
    ['inconnue', false, [], [['surVue', 'inconnue']]],
  ];
  for (const [vue, plein, vues, appels] of cas) {
    journal.length = 0;
    w.montrerVue(vue);
    assert.equal(contenu.classList.contains('plein'), plein, vue);
    assert.deepEqual(visibles(), vues, vue);
    assert.deepEqual(actifs(), vue === 'inconnue' ? [] : [vue], vue);
    assert.deepEqual(journal, appels, vue);
  }
  p.fermer();
});

test('the rail works before the later views exist, and calls montrerVue by name', async () => {
  const p = await ouvrirPage();
  const w = p.window;
  for (const b of p.document.querySelectorAll('.onglet')) b.click();
  assert.deepEqual(p.erreurs, []);
  assert.equal(p.document.querySelector('.onglet.actif').dataset.vue, 'reglages');
  const vues = [];
  const base = w.montrerVue;
  w.montrerVue = (v) => {
    vues.push(v);
    base(v);
  };
  p.document.querySelector('.onglet[data-vue="equipes"]').click();
  assert.deepEqual(vues, ['equipes']);
  p.fermer();
});

test('toasts share one timer: the second replaces the first and lasts 3 s from its own showing', async () => {
  const p = await ouvrirPage();
  const t = p.document.getElementById('toast');
  p.window.toast('premier');
  assert.equal(t.hidden, false);
  await p.horloge.avancer(2000);
  p.window.toast('second');
  assert.equal(t.textContent, 'second');
  await p.horloge.avancer(2999);
  assert.equal(t.hidden, false);
  await p.horloge.avancer(1);
  assert.equal(t.hidden, true);
  p.fermer();
});

test('afficherErreur shows a text and hides an empty one', async () => {
  const p = await ouvrirPage();
  const e = p.document.getElementById('erreur');
  p.window.afficherErreur('Courriel invalide.');
  assert.deepEqual([e.hidden, e.textContent], [false, 'Courriel invalide.']);
  p.window.afficherErreur('');
  assert.deepEqual([e.hidden, e.textContent], [true, '']);
  p.window.afficherErreur('<b>x</b>', 'toast');
  assert.equal(p.document.getElementById('toast').textContent, '<b>x</b>', 'outside text stays text');
  assert.equal(p.document.querySelector('#toast b'), null);
  p.fermer();
});

test('heureCourte: hours today, day and month otherwise', async () => {
  const p = await ouvrirPage();
  const maintenant = new Date();
  const tot = new Date(maintenant.getFullYear(), maintenant.getMonth(), maintenant.getDate(), 0, 5);
  const hier = new Date(maintenant.getFullYear(), maintenant.getMonth(), maintenant.getDate() - 1, 23, 59);
  assert.equal(p.window.heureCourte(tot.toISOString()), tot.toLocaleTimeString('fr-CA', { hour: '2-digit', minute: '2-digit' }));
  assert.match(p.window.heureCourte(tot.toISOString()), /^00\D+05/);
  assert.equal(p.window.heureCourte(hier.toISOString()), hier.toLocaleDateString('fr-CA', { day: 'numeric', month: 'short' }));
  assert.match(p.window.heureCourte(hier.toISOString()), new RegExp(`^${hier.getDate()}\\s`));
  p.fermer();
});

test('copier falls back to the copy command when the clipboard API refuses', async () => {
  const p = await ouvrirPage();
  const w = p.window;
  Object.defineProperty(w.navigator, 'clipboard', {
    value: { writeText: () => Promise.reject(new Error('refusé')) },
    configurable: true,
  });
  let copie = null;
  w.document.execCommand = (cmd) => {
    const zone = w.document.querySelector('textarea.hors-ecran');
    copie = [cmd, zone.value, zone.selectionStart, zone.selectionEnd];
    return true;
  };
  assert.equal(await w.copier('abc'), true);
  assert.deepEqual(copie, ['copy', 'abc', 0, 3], 'the whole text is selected');
  assert.equal(p.document.querySelector('textarea.hors-ecran'), null, 'the temporary field is removed');
  Object.defineProperty(w.navigator, 'clipboard', { value: { writeText: () => Promise.resolve() }, configurable: true });
  copie = null;
  assert.equal(await w.copier('def'), true);
  assert.equal(copie, null);
  p.fermer();
});

test('ligne builds a row of text and buttons', async () => {
  const p = await ouvrirPage();
  const w = p.window;
  const clics = [];
  const seule = w.ligne('<i>Nom</i>', '', [['Ouvrir', 'petit', () => clics.push('o')]]);
  assert.equal(seule.querySelector('small'), null);
  assert.equal(seule.classList.contains('avec-actions'), false);
  assert.equal(seule.querySelector('.nom-l').textContent, '<i>Nom</i>');
  const trois = w.ligne('Nom', 'détail', [
    ['A', 'petit', () => clics.push('a')],
    ['B', '', () => clics.push('b')],
    ['C', 'second danger', () => clics.push('c')],
  ]);
  assert.equal(trois.querySelector('.nom-l small').textContent, ' détail');
  assert.equal(trois.classList.contains('avec-actions'), true);
  const boutons = [...trois.querySelectorAll('button')];
  assert.deepEqual(boutons.map((b) => [b.textContent, b.className]), [['A', 'petit'], ['B', ''], ['C', 'second danger']]);
  boutons.forEach((b) => b.click());
  assert.deepEqual(clics, ['a', 'b', 'c']);
  p.fermer();
});

test('noter ignores a failing note command', async () => {
  const p = await ouvrirPage({ reponses: { noter_test: () => { throw 'indisponible'; } } });
  assert.equal(p.window.noter('cle', { a: 1 }), undefined);
  await vider();
  assert.deepEqual(p.appelsDe('noter_test').at(-1).args, { cle: 'cle', valeur: { a: 1 } });
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('session writes reach the store in order, each after the previous one answered', async () => {
  const enCours = [];
  const p = await ouvrirPage({
    reponses: {
      ecrire_session: (a) =>
        new Promise((resoudre) => {
          enCours.push([a.texte === null ? null : JSON.parse(a.texte).jeton, resoudre]);
        }),
    },
  });
  const pref = p.eval('pref');
  pref.ecrire('session', JSON.stringify({ jeton: 'A' }));
  pref.ecrire('session', null);
  pref.ecrire('session', JSON.stringify({ jeton: 'B' }));
  await vider();
  assert.deepEqual(enCours.map((e) => e[0]), ['A'], 'the second write waits for the first');
  enCours[0][1](null);
  await vider();
  assert.deepEqual(enCours.map((e) => e[0]), ['A', null]);
  enCours[1][1](null);
  await vider();
  assert.deepEqual(enCours.map((e) => e[0]), ['A', null, 'B']);
  assert.equal(pref.lire('session', 'aucune'), JSON.stringify({ jeton: 'B', serveur: 'http://127.0.0.1:8080' }));
  p.fermer();
});
