'use strict';
// The administration section: staff accounts and their buttons, account creation, the server's
// policy saved as one block, the test e-mail and the audit journal's pages, against a fake server.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, routeur } = require('../page');

const ADMIN = { id: 1, nom: 'Alex Martin', courriel: 'admin@orvel.test', admin: true };
const COMPTES = [
  { id: 1, nom: 'Alex Martin', courriel: 'admin@orvel.test', fonction: 'Administration', admin: true, actif: true, presence: 'disponible' },
  { id: 2, nom: 'Camille Roy', courriel: 'camille@orvel.test', fonction: '', admin: false, actif: true, presence: 'occupe' },
  { id: 3, nom: 'Léa Tremblay', courriel: 'lea@orvel.test', fonction: 'Soutien', admin: true, actif: false, presence: 'hors_ligne' },
];
const POLITIQUE = {
  enregistrement: 'admins', conservation_jours: 30, rappel_courriel_min: 15, invitations_courriel: true,
  retranscription: 'organisateurs', sous_titres: false, courriel_configure: true,
};
const LIBELLES = `Orvel.libellePresence = (p) => ({ disponible: 'Disponible', occupe: 'Occupé' })[p] || '';`;

// An audit entry of that id, at a local time the row must show as such.
const entree = (id, modif = {}) => ({
  id, le: new Date(2026, 11, 17, 9, 5, 3).toISOString(), qui: 'admin@orvel.test', action: 'connexion', detail: '', ip: '', ...modif,
});
const entrees = (depuis, n) => Array.from({ length: n }, (_, i) => entree(depuis - i));

async function ouvrir({ routes = {}, confirmer = () => true } = {}) {
  const table = {
    'GET /api/v1/installation': { installe: true },
    'GET /api/v1/admin/comptes': COMPTES,
    'GET /api/v1/admin/reglages': POLITIQUE,
    'GET /api/v1/admin/journal': [entree(5, { qui: '', action: 'compte créé', detail: 'lea@orvel.test', ip: '127.0.0.1' })],
    ...routes,
  };
  const questions = [];
  const p = await ouvrirPage({
    reponses: { appel_api: routeur(table) },
    apres: LIBELLES,
    avant: (w) => {
      w.confirm = (q) => {
        questions.push(q);
        return confirmer(q);
      };
    },
  });
  p.routes = table;
  p.questions = questions;
  p.$ = (id) => p.document.getElementById(id);
  p.window.ouvrirSession({ jeton: 'T', compte: ADMIN });
  await p.horloge.avancer(0);
  p.ligne = () => (p.$('erreur-reglages').hidden ? null : p.$('erreur-reglages').textContent);
  p.appels = () => p.appelsDe('appel_api').map((a) => a.args);
  // The presence heartbeat of the session goes on beside; only this section's sends are counted.
  p.envois = () =>
    p.appels().filter((a) => a.methode !== 'GET' && a.chemin !== '/api/v1/moi/presence').map((a) => [a.methode, a.chemin, a.corps]);
  p.lectures = (chemin) => p.appels().filter((a) => a.methode === 'GET' && a.chemin === chemin).length;
  p.rangees = () =>
    [...p.$('a-comptes').children].map((r) => [
      r.querySelector('.nom-l').textContent,
      [...r.querySelectorAll('button')].map((b) => `${b.textContent}/${b.className}`),
    ]);
  p.bouton = (rangee, libelle) =>
    [...p.$('a-comptes').children[rangee].querySelectorAll('button')].find((b) => b.textContent === libelle);
  p.journal = () => [...p.$('a-journal').children].map((r) => `${r.className}|${r.textContent}`);
  p.charger = async () => {
    p.window.Orvel.section('admin');
    await p.horloge.avancer(0);
  };
  return p;
}

test('accounts: one row each, the administrator\'s own row bare, the others with their three buttons', async () => {
  const p = await ouvrir();
  await p.charger();
  assert.deepEqual(p.rangees(), [
    ['Alex Martin admin@orvel.test · Administration · administrateur · Disponible', []],
    ['Camille Roy camille@orvel.test · Occupé', ['Désactiver/second', 'Rendre admin/second', 'Nouveau mot de passe/second']],
    ['Léa Tremblay lea@orvel.test · Soutien · administrateur · désactivé', ['Activer/second', 'Retirer admin/second', 'Nouveau mot de passe/second']],
  ]);
  assert.equal(p.ligne(), null);
  p.fermer();
});

test('account changes: deactivating asks first, activating and the admin flag do not; each success reloads', async (t) => {
  const cas = [
    { nom: 'deactivate, refused', rangee: 1, bouton: 'Désactiver', oui: false,
      question: 'Désactiver Camille Roy ? Ses sessions seront fermées.', envoi: null },
    { nom: 'deactivate, accepted', rangee: 1, bouton: 'Désactiver', oui: true,
      question: 'Désactiver Camille Roy ? Ses sessions seront fermées.', envoi: ['PATCH', '/api/v1/admin/comptes/2', { actif: false }] },
    { nom: 'activate', rangee: 2, bouton: 'Activer', oui: false, question: null, envoi: ['PATCH', '/api/v1/admin/comptes/3', { actif: true }] },
    { nom: 'make admin', rangee: 1, bouton: 'Rendre admin', oui: false, question: null, envoi: ['PATCH', '/api/v1/admin/comptes/2', { admin: true }] },
    { nom: 'remove admin', rangee: 2, bouton: 'Retirer admin', oui: false, question: null, envoi: ['PATCH', '/api/v1/admin/comptes/3', { admin: false }] },
  ];
  for (const c of cas) {
    await t.test(c.nom, async () => {
      const p = await ouvrir({
        confirmer: () => c.oui,
        routes: { 'PATCH /api/v1/admin/comptes/2': null, 'PATCH /api/v1/admin/comptes/3': null },
      });
      await p.charger();
      const lectures = p.lectures('/api/v1/admin/comptes');
      p.bouton(c.rangee, c.bouton).click();
      await p.horloge.avancer(0);
      assert.deepEqual(p.questions, c.question ? [c.question] : []);
      assert.deepEqual(p.envois(), c.envoi ? [c.envoi] : []);
      assert.equal(p.lectures('/api/v1/admin/comptes'), lectures + (c.envoi ? 1 : 0));
      assert.equal(p.lectures('/api/v1/admin/journal'), lectures + (c.envoi ? 1 : 0), 'the journal reloads with the section');
      p.fermer();
    });
  }
});

test('a refused change shows the reason and reloads nothing; ids are encoded in paths', async () => {
  const p = await ouvrir({
    routes: {
      'PATCH /api/v1/admin/comptes/a%2F..%2F1': () => {
        throw 'impossible sur votre propre compte (400 Bad Request)';
      },
    },
  });
  await p.charger();
  const lectures = p.lectures('/api/v1/admin/comptes');
  await p.window.modifierCompte('a/../1', { admin: false });
  assert.deepEqual(p.envois(), [['PATCH', '/api/v1/admin/comptes/a%2F..%2F1', { admin: false }]]);
  assert.equal(p.ligne(), 'Impossible sur votre propre compte.');
  assert.equal(p.lectures('/api/v1/admin/comptes'), lectures);
  p.fermer();
});

test('a new temporary password after the question, shown until the session changes', async () => {
  let oui = false;
  const p = await ouvrir({
    confirmer: () => oui,
    routes: { 'POST /api/v1/admin/comptes/2/reinitialiser': { mot_de_passe_provisoire: 'Tq7-provisoire' } },
  });
  await p.charger();
  p.bouton(1, 'Nouveau mot de passe').click();
  await p.horloge.avancer(0);
  assert.deepEqual(p.questions, ['Donner un nouveau mot de passe provisoire à Camille Roy ? Ses sessions seront fermées.']);
  assert.deepEqual(p.envois(), []);

  oui = true;
  const lectures = p.lectures('/api/v1/admin/comptes');
  p.bouton(1, 'Nouveau mot de passe').click();
  await p.horloge.avancer(0);
  assert.deepEqual(p.envois(), [['POST', '/api/v1/admin/comptes/2/reinitialiser', null]]);
  assert.deepEqual([p.$('n-resultat').hidden, p.$('n-resultat').textContent],
    [false, 'Mot de passe provisoire de Camille Roy : Tq7-provisoire (affiché une seule fois)']);
  assert.equal(p.lectures('/api/v1/admin/comptes'), lectures, 'the list is not reloaded');

  p.window.ouvrirSession({ jeton: 'U', compte: { ...ADMIN, id: 9, nom: 'Autre Admin' } });
  assert.deepEqual([p.$('n-resultat').hidden, p.$('n-resultat').textContent], [true, '']);
  p.fermer();
});

test('creating an account: the result once, and the section reloads 1000 ms after the click whatever the outcome', async (t) => {
  const cas = [
    { nom: 'created', reponse: () => ({ compte: { id: 5, nom: 'Noé Gagnon', courriel: 'noe@orvel.test', admin: true }, mot_de_passe_provisoire: 'Zx8-provisoire' }),
      resultat: 'Compte créé pour noe@orvel.test. Mot de passe provisoire à lui transmettre : Zx8-provisoire', ligne: null,
      champs: ['', '', false] },
    { nom: 'refused', reponse: () => { throw 'ce courriel existe déjà (409 Conflict)'; },
      resultat: null, ligne: 'Ce courriel existe déjà.', champs: [' Noé Gagnon ', 'noe@orvel.test', true] },
    { nom: 'unanswered', reponse: () => new Promise(() => {}), resultat: null, ligne: null, champs: [' Noé Gagnon ', 'noe@orvel.test', true] },
  ];
  for (const c of cas) {
    await t.test(c.nom, async () => {
      const p = await ouvrir({ routes: { 'POST /api/v1/comptes': c.reponse } });
      await p.charger();
      p.$('n-resultat').textContent = 'Mot de passe provisoire de Camille Roy : ancien (affiché une seule fois)';
      p.$('n-resultat').hidden = false;
      p.$('n-nom').value = ' Noé Gagnon ';
      p.$('n-courriel').value = 'noe@orvel.test';
      p.$('n-admin').checked = true;
      const lectures = p.lectures('/api/v1/admin/comptes');
      p.$('creer-compte').click();
      await p.horloge.avancer(0);
      assert.deepEqual(p.envois(), [['POST', '/api/v1/comptes', { nom: 'Noé Gagnon', courriel: 'noe@orvel.test', admin: true }]]);
      const resultat = p.$('n-resultat');
      assert.deepEqual(resultat.hidden ? null : resultat.textContent, c.resultat);
      assert.equal(p.ligne(), c.ligne);
      assert.deepEqual([p.$('n-nom').value, p.$('n-courriel').value, p.$('n-admin').checked], c.champs);
      await p.horloge.avancer(999);
      assert.equal(p.lectures('/api/v1/admin/comptes'), lectures);
      await p.horloge.avancer(1);
      assert.equal(p.lectures('/api/v1/admin/comptes'), lectures + 1);
      p.fermer();
    });
  }
});

test('the policy: fields from the answer, absent transcription keys read as off and allowed', async (t) => {
  const cas = [
    { nom: 'full answer', politique: POLITIQUE, attendu: ['admins', '30', '15', true, 'organisateurs', false],
      etat: 'Relais de courriel configuré (no-reply@orvel.test).' },
    { nom: 'no transcription keys, no relay',
      politique: { enregistrement: 'desactive', conservation_jours: 0, rappel_courriel_min: 0, invitations_courriel: false, courriel_configure: false },
      attendu: ['desactive', '0', '0', false, 'desactive', true],
      etat: 'Relais de courriel non configuré : aucune invitation ne part.' },
  ];
  for (const c of cas) {
    await t.test(c.nom, async () => {
      const p = await ouvrir({ routes: { 'GET /api/v1/admin/reglages': c.politique } });
      p.$('a-retr').value = 'admins';
      p.$('a-st').checked = false;
      await p.charger();
      const champs = ['a-enreg', 'a-conservation', 'a-rappel', 'a-invitations', 'a-retr', 'a-st'].map((id) =>
        p.$(id).type === 'checkbox' ? p.$(id).checked : p.$(id).value);
      assert.deepEqual(champs, c.attendu);
      assert.equal(p.$('a-courriel-etat').textContent, c.etat);
      assert.equal(p.lectures('/api/v1/admin/reglages'), 2);
      assert.equal(p.$('a-enregistrer').disabled, false);
      p.fermer();
    });
  }
});

test('saving the policy sends six keys, and is impossible until the transcription part is known', async () => {
  let completer;
  let lectures = 0;
  const p = await ouvrir({
    routes: {
      'GET /api/v1/admin/reglages': () => {
        lectures += 1;
        // The second read of each load is the transcription part's.
        return lectures % 2 === 0 ? new Promise((r) => (completer = r)) : POLITIQUE;
      },
      'PUT /api/v1/admin/reglages': null,
    },
  });
  await p.charger();
  assert.equal(p.$('a-enregistrer').disabled, true, 'transcription part not answered yet');
  p.$('a-enregistrer').click();
  await p.horloge.avancer(0);
  assert.deepEqual(p.envois(), []);

  completer({ ...POLITIQUE, retranscription: undefined, sous_titres: undefined });
  await p.horloge.avancer(0);
  assert.equal(p.$('a-enregistrer').disabled, false);
  p.$('a-conservation').value = '';
  p.$('a-rappel').value = '45';
  p.$('a-enreg').value = 'organisateurs';
  p.$('a-enregistrer').click();
  await p.horloge.avancer(0);
  assert.deepEqual(p.envois(), [['PUT', '/api/v1/admin/reglages', {
    enregistrement: 'organisateurs', conservation_jours: 0, rappel_courriel_min: 45, invitations_courriel: true,
    retranscription: 'desactive', sous_titres: true,
  }]]);
  assert.equal(p.ligne(), 'Politique enregistrée.');
  assert.equal(p.lectures('/api/v1/admin/comptes'), 2, 'the section reloads after the save');
  p.fermer();
});

test('a transcription part that cannot be read keeps the policy from being saved', async () => {
  let lectures = 0;
  const p = await ouvrir({
    routes: {
      'GET /api/v1/admin/reglages': () => {
        lectures += 1;
        if (lectures === 2) throw 'serveur Orvel Soriel injoignable : Connection refused';
        return POLITIQUE;
      },
    },
  });
  await p.charger();
  assert.equal(p.$('a-enregistrer').disabled, true);
  assert.equal(p.ligne(), null, 'the failure is quiet');
  p.fermer();
});

test('a PUT that already carries the transcription part, or on another path, passes unchanged', async () => {
  const p = await ouvrir({ routes: { 'PUT /api/v1/admin/reglages': null, 'PUT /api/v1/admin/reglages/x': null } });
  const corps = { enregistrement: 'admins', retranscription: 'admins' };
  await p.window.api('PUT', '/api/v1/admin/reglages', corps);
  await p.window.api('PUT', '/api/v1/admin/reglages/x', { enregistrement: 'admins' });
  assert.deepEqual(p.envois(), [
    ['PUT', '/api/v1/admin/reglages', corps],
    ['PUT', '/api/v1/admin/reglages/x', { enregistrement: 'admins' }],
  ]);
  p.fermer();
});

test('the journal pages by 100: "Plus ancien" asks before the last id, an empty page hides it', async () => {
  const pages = { '': entrees(250, 100), '?avant=151': entrees(150, 100), '?avant=51': [] };
  const p = await ouvrir({
    routes: Object.fromEntries(Object.entries(pages).map(([q, r]) => [`GET /api/v1/admin/journal${q}`, r])),
  });
  // Opened twice at once (the tab restoring the section, then the click on it): one first page.
  p.window.Orvel.section('admin');
  await p.charger();
  assert.equal(p.journal().length, 100);
  assert.equal(p.journal()[0], 'journal-ligne|2026-12-17 09:05:03 · admin@orvel.test · connexion');
  assert.equal(p.$('a-journal-plus').hidden, false);
  // A double click reads two pages in turn, not the same one twice.
  p.$('a-journal-plus').click();
  p.$('a-journal-plus').click();
  await p.horloge.avancer(0);
  const pagesLues = p.appels().map((a) => a.chemin).filter((c) => c.includes('avant='));
  assert.deepEqual(pagesLues, ['/api/v1/admin/journal?avant=151', '/api/v1/admin/journal?avant=51']);
  assert.equal(p.journal().length, 200);
  assert.equal(p.$('a-journal-plus').hidden, true);
  p.fermer();
});

test('journal rows: "système" for no one, detail and address only when present; a refused page is shown', async () => {
  const p = await ouvrir({
    routes: {
      'GET /api/v1/admin/journal': [
        entree(3, { qui: '', detail: '', ip: '' }),
        entree(2, { qui: null, detail: 'camille@orvel.test : désactivé', ip: '::1' }),
        entree(1, { detail: null, ip: '10.0.0.4' }),
      ],
    },
  });
  await p.charger();
  assert.deepEqual(p.journal(), [
    'journal-ligne|2026-12-17 09:05:03 · système · connexion',
    'journal-ligne|2026-12-17 09:05:03 · système · connexion · camille@orvel.test : désactivé · ::1',
    'journal-ligne|2026-12-17 09:05:03 · admin@orvel.test · connexion · 10.0.0.4',
  ]);
  assert.equal(p.$('a-journal-plus').hidden, true);

  p.routes['GET /api/v1/admin/journal'] = () => {
    throw 'réservé aux administrateurs (403 Forbidden)';
  };
  await assert.rejects(p.window.chargerJournal(true), /réservé aux administrateurs/);
  p.fermer();
});

test('the test e-mail: sent to the trimmed address, then the journal from the top; a refusal is shown', async () => {
  let refus = null;
  const p = await ouvrir({
    routes: {
      'POST /api/v1/admin/courriel-essai': () => {
        if (refus) throw refus;
        return null;
      },
      'GET /api/v1/admin/journal?avant=5': [],
    },
  });
  await p.charger();
  p.$('a-journal-plus').hidden = false;
  p.$('a-journal-plus').click();
  await p.horloge.avancer(0);
  const lectures = p.lectures('/api/v1/admin/journal');
  p.$('a-essai-a').value = ' camille@orvel.test ';
  p.$('a-essai').click();
  await p.horloge.avancer(0);
  assert.deepEqual(p.envois(), [['POST', '/api/v1/admin/courriel-essai', { a: 'camille@orvel.test' }]]);
  assert.equal(p.ligne(), "Courriel d'essai envoyé.");
  assert.equal(p.lectures('/api/v1/admin/journal'), lectures + 1, 'reloaded from the top, not after the last entry');
  assert.equal(p.journal().length, 1);

  refus = 'relais de courriel non configuré (400 Bad Request)';
  p.$('a-essai').click();
  await p.horloge.avancer(0);
  assert.equal(p.ligne(), 'Relais de courriel non configuré.');
  p.fermer();
});

test('nothing is loaded for a staff member who is not an administrator, and the refused policy is quiet', async () => {
  const p = await ouvrir({
    routes: {
      'GET /api/v1/admin/reglages': () => {
        throw 'réservé aux administrateurs (403 Forbidden)';
      },
    },
  });
  p.window.ouvrirSession({ jeton: 'T', compte: { ...ADMIN, admin: false } });
  await p.window.chargerAdmin();
  await p.horloge.avancer(0);
  assert.equal(p.lectures('/api/v1/admin/comptes') + p.lectures('/api/v1/admin/journal'), 0);
  assert.equal(p.$('a-enregistrer').disabled, true);
  assert.equal(p.ligne(), null);
  p.fermer();
});
