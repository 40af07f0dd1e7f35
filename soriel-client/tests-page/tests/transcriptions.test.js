'use strict';
// Transcriptions and Help views: formatting helpers, the minutes renderer, details answers that
// arrive out of order, the refresh of a transcript still running, export names, the help.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, vider } = require('../page');

const MOI = { jeton: 'T', compte: { id: 1, nom: 'Alex Martin', courriel: 'alex@orvel.test', admin: false } };

const resume = (id, autres = {}) => ({
  id,
  titre: 'Réunion ' + id,
  code: 'abc-defg-hj' + id,
  statut: 'termine',
  demarree_le: '2026-06-03T14:00:00Z',
  duree_s: 600,
  segments: 2,
  intervenants: ['Camille Roy'],
  compte_rendu_statut: 'aucun',
  ...autres,
});

const details = (id, autres = {}, segments = [{ id: 10 * id, intervenant: 'Camille Roy', texte: 'Bonjour ' + id, debut_ms: 0 }]) => ({
  transcription: { ...resume(id), organisateur: false, compte_rendu_possible: true, compte_rendu: null, ...autres },
  segments,
});

// A page signed in, with a fake server. `routes` answers "METHOD path" (a value or a function);
// every request is kept in `p.requetes`. With `retenir`, answers for the paths it matches wait
// until the test releases them with `p.liberer(path)`.
async function pageTrs({ routes = {}, reponses = {} } = {}) {
  const requetes = [];
  const retenues = [];
  const p = await ouvrirPage({
    maintenant: '2026-06-03T15:00:00Z',
    reponses: {
      appel_api: (args) => {
        const cle = `${args.methode} ${args.chemin}`;
        requetes.push(cle);
        const r = routes[cle];
        if (r === undefined) throw 'introuvable (404 Not Found)';
        if (r && r.retenue) return new Promise((resoudre) => retenues.push({ cle, resoudre: () => resoudre(r.valeur) }));
        return typeof r === 'function' ? r(args) : r;
      },
      ...reponses,
    },
  });
  p.window.eval('etat').session = MOI;
  p.requetes = requetes;
  p.de = (cle) => requetes.filter((r) => r === cle).length;
  p.$ = (id) => p.document.getElementById(id);
  p.liberer = async (cle) => {
    const i = retenues.findIndex((r) => r.cle === cle);
    assert.ok(i >= 0, `no request waiting for ${cle}`);
    retenues.splice(i, 1)[0].resoudre();
    await vider();
  };
  return p;
}

test('duree, hms and couleur', async () => {
  const p = await ouvrirPage();
  const w = p.window;
  for (const [s, attendu] of [
    [3580, '1 h 00'],
    [3540, '59 min'],
    [3900, '1 h 05'],
    [null, ''],
    [undefined, ''],
    [0, '0 min'],
  ]) {
    assert.equal(w.duree(s), attendu, String(s));
  }
  for (const [ms, attendu] of [
    [65000, '01:05'],
    [3725000, '1:02:05'],
    [999, '00:00'],
    [3600000, '1:00:00'],
  ]) {
    assert.equal(w.hms(ms), attendu, String(ms));
  }
  assert.equal(w.couleur('Al'), 'hsl(323 55% var(--l-intervenant))');
  assert.equal(w.couleur(''), 'hsl(0 55% var(--l-intervenant))');
  p.fermer();
});

test('rendreMarkdown: headings, bullets, bold, and HTML shown as text', async () => {
  const p = await ouvrirPage();
  const rendre = (md) => p.window.rendreMarkdown(md);
  // Tag and text of each top-level block, with list items as [tag, [child tag or text...]].
  const forme = (racine) =>
    [...racine.children].map((b) =>
      b.tagName === 'UL'
        ? ['UL', [...b.children].map((li) => [...li.childNodes].map((n) => (n.nodeType === 3 ? n.data : n.tagName + ':' + n.textContent)))]
        : [b.tagName, [...b.childNodes].map((n) => (n.nodeType === 3 ? n.data : n.tagName + ':' + n.textContent))]
    );

  const r = rendre('## Décisions\n- **Budget** accepté\n<b>x</b>');
  assert.equal(r.className, 'md');
  assert.deepEqual(forme(r), [
    ['H4', ['Décisions']],
    ['UL', [['STRONG:Budget', ' accepté']]],
    ['P', ['<b>x</b>']],
  ]);
  assert.equal(r.querySelector('b'), null);

  const cas = [
    ['##### x', [['P', ['##### x']]]],
    ['**', [['P', ['**']]]],
    ['****', [['P', ['****']]]],
    ['# **Gras** titre', [['H4', ['Gras titre']]]],
    ['# T\n- a', [['H4', ['T']], ['UL', [['a']]]]],
    ['- a\n\n- b', [['UL', [['a']]], ['UL', [['b']]]]],
    ['- a\n  * b\ntexte', [['UL', [['a'], ['b']]], ['P', ['texte']]]],
    ['a **b** c **d**', [['P', ['a ', 'STRONG:b', ' c ', 'STRONG:d']]]],
    ['<img src=x onerror=alert(1)>', [['P', ['<img src=x onerror=alert(1)>']]]],
  ];
  for (const [md, attendu] of cas) assert.deepEqual(forme(rendre(md)), attendu, md);
  assert.equal(rendre('<img src=x onerror=alert(1)>').querySelector('img'), null);
  p.fermer();
});

test('a transcript opened from a search result stays shown, highlighted, whatever order the answers arrive in', async () => {
  const p = await pageTrs({
    routes: {
      'GET /api/v1/transcriptions': [resume(1), resume(2)],
      'GET /api/v1/transcriptions/1': { retenue: true, valeur: details(1) },
      'GET /api/v1/transcriptions/2': {
        retenue: true,
        valeur: details(2, {}, [
          { id: 20, intervenant: 'Camille Roy', texte: 'Premier', debut_ms: 0 },
          { id: 21, intervenant: 'Samir Haddad', texte: '<i>Second</i>', debut_ms: 65000 },
        ]),
      },
    },
  });
  const w = p.window;
  w.eval('ouvrirTranscription(1)');
  // The search opens B while A's answer is still out; the view hook asks for A again too.
  w.eval('trs.ouverte = 1');
  w.Orvel.ouvrirTranscription(2, 21);
  await vider();
  await p.liberer('GET /api/v1/transcriptions/2');
  await p.liberer('GET /api/v1/transcriptions/1');
  await p.liberer('GET /api/v1/transcriptions/1');

  assert.equal(p.$('vue-transcriptions').hidden, false);
  assert.equal(p.$('trs-detail').querySelector('h2').textContent, 'Réunion 2');
  const rangees = [...p.$('trs-detail').querySelectorAll('.trs-passage')];
  assert.deepEqual(rangees.map((r) => r.dataset.segment), ['20', '21']);
  assert.deepEqual(rangees.filter((r) => r.classList.contains('surligne')).map((r) => r.dataset.segment), ['21']);
  // Passages go in as text, with the time and the speaker's colour.
  assert.equal(rangees[1].querySelector('i'), null);
  assert.equal(rangees[1].querySelector('.trs-temps').textContent, '01:05');
  assert.match(rangees[1].querySelector('b').getAttribute('style'), /hsl\(\d+ 55% var\(--l-intervenant\)\)/);
  assert.deepEqual([...p.$('trs-liste').querySelectorAll('.trs-item.actif')].map((b) => b.dataset.id), ['2']);

  // Searching inside keeps the rows that match by text or speaker.
  const recherche = p.$('trs-detail').querySelector('.trs-recherche');
  recherche.value = 'samir';
  recherche.dispatchEvent(new w.Event('input'));
  assert.deepEqual([...p.$('trs-detail').querySelectorAll('.trs-passage')].map((r) => r.dataset.segment), ['21']);
  recherche.value = 'rien de tel';
  recherche.dispatchEvent(new w.Event('input'));
  assert.equal(p.$('trs-detail').querySelectorAll('.trs-passage').length, 0);
  p.fermer();
});

test('a running transcript refreshes every 5 s only while the view is shown and it stays open', async () => {
  const p = await pageTrs({
    routes: {
      'GET /api/v1/transcriptions': [resume(1, { statut: 'en_cours' }), resume(2)],
      'GET /api/v1/transcriptions/1': details(1, { statut: 'en_cours' }, []),
      'GET /api/v1/transcriptions/2': details(2),
    },
  });
  const w = p.window;
  w.montrerVue('transcriptions');
  await vider();
  w.eval('ouvrirTranscription(1)');
  await vider();
  assert.match(p.$('trs-detail').textContent, /La retranscription est en cours/);
  assert.equal(p.de('GET /api/v1/transcriptions/1'), 1);

  await p.horloge.avancer(4999);
  assert.equal(p.de('GET /api/v1/transcriptions/1'), 1);
  await p.horloge.avancer(1);
  assert.equal(p.de('GET /api/v1/transcriptions/1'), 2);
  await p.horloge.avancer(5000);
  assert.equal(p.de('GET /api/v1/transcriptions/1'), 3);

  // Hidden view: the timer runs out without asking.
  w.montrerVue('aide');
  await p.horloge.avancer(20000);
  assert.equal(p.de('GET /api/v1/transcriptions/1'), 3);
  assert.equal(w.eval('trs.minuteur'), null);

  // Back in the view: reopened, and refreshing again.
  w.montrerVue('transcriptions');
  await vider();
  assert.equal(p.de('GET /api/v1/transcriptions/1'), 4);
  await p.horloge.avancer(5000);
  assert.equal(p.de('GET /api/v1/transcriptions/1'), 5);

  // Another transcript opened: the running one is no longer asked for.
  w.eval('ouvrirTranscription(2)');
  await p.horloge.avancer(30000);
  assert.equal(p.de('GET /api/v1/transcriptions/1'), 5);
  assert.equal(p.de('GET /api/v1/transcriptions/2'), 1);
  p.fermer();
});

test('a transcript open at sign-out, or when another account signs in, is closed, not asked again', async () => {
  const p = await pageTrs({ routes: { 'GET /api/v1/transcriptions': [resume(1)], 'GET /api/v1/transcriptions/1': details(1) } });
  const w = p.window;
  const session = w.eval('etat');
  for (const suivante of [null, { jeton: 'U', compte: { id: 2, nom: 'Bea', courriel: 'bea@orvel.test', admin: false } }]) {
    session.session = MOI;
    w.montrerVue('transcriptions');
    w.eval('ouvrirTranscription(1)');
    await vider();
    assert.match(p.$('trs-detail').textContent, /Bonjour 1/);
    w.montrerVue('aide');
    session.session = suivante;
    const demandes = p.de('GET /api/v1/transcriptions/1');
    w.montrerVue('transcriptions');
    await vider();
    assert.equal(p.de('GET /api/v1/transcriptions/1'), demandes);
    assert.match(p.$('trs-detail').textContent, /^Choisissez une transcription à gauche\./);
  }
  p.fermer();
});

test('list: sign-in hint, filter by title, code or speaker, empty texts and failures', async () => {
  const routes = {
    'GET /api/v1/transcriptions': [
      resume(1, { titre: 'Point Budget', compte_rendu_statut: 'pret' }),
      resume(2, { titre: '', code: 'xyz-abcd-efg', statut: 'en_cours', duree_s: null, intervenants: [] }),
      resume(3, { titre: 'Revue', intervenants: ['Léa Tremblay', 'Samir Haddad'] }),
    ],
  };
  const p = await pageTrs({ routes });
  const w = p.window;
  const titres = () => [...p.$('trs-liste').querySelectorAll('.trs-item > b')].map((b) => b.textContent);
  const filtrer = async (texte) => {
    p.$('trs-filtre').value = texte;
    p.$('trs-filtre').dispatchEvent(new w.Event('input'));
    await vider();
  };

  w.montrerVue('transcriptions');
  await vider();
  assert.deepEqual(titres(), ['Point Budget', '🔴 Réunion xyz-abcd-efg', 'Revue']);
  const item2 = p.$('trs-liste').querySelector('[data-id="2"]');
  assert.match(item2.textContent, / · {2}· 2 répliques—$/);
  assert.ok(p.$('trs-liste').querySelector('[data-id="1"] .trs-pastille'));
  assert.equal(p.$('trs-liste').querySelectorAll('.trs-pastille').length, 1);

  for (const [filtre, attendu] of [
    ['  BUDGET ', ['Point Budget']],
    ['XYZ-abcd', ['🔴 Réunion xyz-abcd-efg']],
    ['tremblay samir', ['Revue']],
    ['', ['Point Budget', '🔴 Réunion xyz-abcd-efg', 'Revue']],
  ]) {
    await filtrer(filtre);
    assert.deepEqual(titres(), attendu, filtre);
  }
  await filtrer('personne');
  assert.match(p.$('trs-liste').textContent, /^Aucune transcription ne correspond\.$/);

  routes['GET /api/v1/transcriptions'] = [];
  await filtrer('');
  assert.match(p.$('trs-liste').textContent, /Aucune transcription pour l'instant\./);

  routes['GET /api/v1/transcriptions'] = () => {
    throw 'accès refusé (403 Forbidden)';
  };
  await filtrer('');
  assert.equal(p.$('trs-liste').querySelector('.erreur').textContent.length > 0, true);
  assert.match(p.$('trs-liste').querySelector('.erreur').textContent, /refus/i);

  w.eval('etat').session = null;
  const avant = p.requetes.length;
  await filtrer('');
  assert.equal(p.$('trs-liste').textContent, 'Connectez-vous pour voir les transcriptions.');
  assert.equal(p.requetes.length, avant);
  p.fermer();
});

test('export names the file after the title, else the code, else the id, and toasts the saved path', async () => {
  const exports = [];
  const p = await pageTrs({
    routes: {
      'GET /api/v1/transcriptions': [],
      'GET /api/v1/transcriptions/12': details(12, { titre: '', code: '' }),
      'GET /api/v1/transcriptions/13': details(13, { titre: 'Point', code: 'abc-defg-hjk' }),
    },
    reponses: {
      telecharger_fichier: (args) => {
        exports.push(args);
        if (args.nom.endsWith('.txt')) throw 'disque plein';
        return '/home/u/Téléchargements/' + args.nom;
      },
    },
  });
  const cliquer = async (texte) => {
    [...p.$('trs-detail').querySelectorAll('button')].find((b) => b.textContent === texte).click();
    await vider();
  };
  await p.window.eval('ouvrirTranscription(12)');
  await vider();
  await cliquer('Exporter (.md)');
  assert.deepEqual(p.appelsDe('telecharger_fichier').at(-1).args, {
    serveur: 'http://127.0.0.1:8080',
    chemin: '/api/v1/transcriptions/12/export?format=md',
    session: 'T',
    participant: null,
    nom: 'Transcription 12.md',
  });
  assert.equal(p.$('toast').textContent, 'Enregistré : /home/u/Téléchargements/Transcription 12.md');
  await cliquer('Exporter (.txt)');
  assert.equal(exports.at(-1).chemin, '/api/v1/transcriptions/12/export?format=txt');
  assert.match(p.$('toast').textContent, /disque plein/i);

  await p.window.eval('ouvrirTranscription(13)');
  await vider();
  await cliquer('Exporter (.md)');
  assert.equal(exports.at(-1).nom, 'Transcription Point.md');
  p.fermer();
});

test("the organiser's minutes request and delete; minutes states", async () => {
  let etatCr = 'aucun';
  let refuser = false;
  const routes = {
    'GET /api/v1/transcriptions': [],
    'GET /api/v1/transcriptions/5': () =>
      details(5, {
        organisateur: true,
        compte_rendu_statut: etatCr,
        compte_rendu: etatCr === 'pret' ? '## Décisions\n- **Budget** accepté' : null,
      }),
    'POST /api/v1/transcriptions/5/compte-rendu': () => {
      if (refuser) throw 'compte rendu déjà demandé (409 Conflict)';
      etatCr = 'en_cours';
      return null;
    },
    'DELETE /api/v1/transcriptions/5': null,
  };
  let reponseConfirm = false;
  const p = await pageTrs({ routes });
  p.window.confirm = () => reponseConfirm;
  const boutons = () => [...p.$('trs-detail').querySelectorAll('.trs-boutons button')];
  const bouton = (texte) => boutons().find((b) => b.textContent === texte);

  p.window.montrerVue('transcriptions');
  await p.window.eval('ouvrirTranscription(5)');
  await vider();
  assert.deepEqual(boutons().map((b) => b.textContent), ['Compte rendu', 'Exporter (.md)', 'Exporter (.txt)', 'Supprimer']);

  refuser = true;
  bouton('Compte rendu').click();
  await vider();
  assert.equal(bouton('Compte rendu').disabled, false);
  assert.match(p.$('toast').textContent, /déjà demandé/i);

  refuser = false;
  bouton('Compte rendu').click();
  await vider();
  assert.equal(p.de('POST /api/v1/transcriptions/5/compte-rendu'), 2);
  assert.equal(bouton('Compte rendu').disabled, true);
  assert.match(p.$('trs-detail').textContent, /⏳ Compte rendu en cours de rédaction/);

  // The minutes being written refresh the transcript until they are ready.
  etatCr = 'pret';
  await p.horloge.avancer(5000);
  assert.ok(bouton('Refaire le compte rendu'));
  const cr = p.$('trs-detail').querySelector('.trs-compte-rendu');
  assert.equal(cr.querySelector('h4').textContent, 'Décisions');
  assert.equal(cr.querySelector('li strong').textContent, 'Budget');
  assert.equal(p.window.eval('trs.minuteur'), null);

  etatCr = 'echec';
  await p.window.eval('ouvrirTranscription(5)');
  await vider();
  assert.match(p.$('trs-detail').textContent, /Le compte rendu n'a pas pu être rédigé/);

  bouton('Supprimer').click();
  await vider();
  assert.equal(p.de('DELETE /api/v1/transcriptions/5'), 0);
  reponseConfirm = true;
  bouton('Supprimer').click();
  await vider();
  assert.equal(p.de('DELETE /api/v1/transcriptions/5'), 1);
  assert.equal(p.$('trs-detail').textContent, 'Transcription supprimée.');
  assert.equal(p.window.eval('trs.ouverte'), null);
  p.fermer();
});

test('no organiser buttons for others or while the transcript runs', async () => {
  const p = await pageTrs({
    routes: {
      'GET /api/v1/transcriptions': [],
      'GET /api/v1/transcriptions/1': details(1, { organisateur: false }),
      'GET /api/v1/transcriptions/2': details(2, { organisateur: true, statut: 'en_cours' }),
      'GET /api/v1/transcriptions/3': details(3, { organisateur: true, compte_rendu_possible: false }),
    },
  });
  for (const [id, attendu] of [
    [1, ['Exporter (.md)', 'Exporter (.txt)']],
    [2, ['Exporter (.md)', 'Exporter (.txt)']],
    [3, ['Exporter (.md)', 'Exporter (.txt)', 'Supprimer']],
  ]) {
    await p.window.eval(`ouvrirTranscription(${id})`);
    await vider();
    assert.deepEqual([...p.$('trs-detail').querySelectorAll('.trs-boutons button')].map((b) => b.textContent), attendu, String(id));
  }
  p.fermer();
});

test('views: Transcriptions and Help shown by the view switch, no full-width content, help built once', async () => {
  const p = await pageTrs({ routes: { 'GET /api/v1/transcriptions': [] } });
  const w = p.window;
  w.montrerVue('aide');
  assert.equal(p.$('vue-aide').hidden, false);
  assert.equal(p.$('vue-transcriptions').hidden, true);
  w.montrerVue('reunions');
  w.montrerVue('aide');
  const sections = [...p.$('aide-contenu').querySelectorAll('.aide-section')];
  assert.deepEqual(sections.map((s) => s.querySelector('h2').textContent), [
    'Démarrer',
    'En réunion',
    'Retranscription et sous-titres',
    'Discussion et appels',
    'Calendrier et invitations',
    'Enregistrements et fichiers',
    'Confidentialité (Loi 25)',
    'Problèmes fréquents',
  ]);
  assert.equal(p.$('aide-contenu').querySelectorAll('li').length, 19);
  assert.match(p.$('aide-contenu').textContent, /Tout reste sur les serveurs de Orvel Zoror : ni le son/);

  w.montrerVue('transcriptions');
  assert.equal(p.$('vue-transcriptions').hidden, false);
  assert.equal(p.$('vue-aide').hidden, true);
  assert.equal(p.document.querySelector('.contenu').classList.contains('plein'), false);
  w.montrerVue('reunions');
  assert.equal(p.$('vue-transcriptions').hidden, true);
  await vider();
  p.fermer();
});
