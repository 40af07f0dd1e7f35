'use strict';
// Staff accounts, server policy, test e-mail, audit journal.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { banc, bancDuFichier, client } = require('./aide');

const { b, c } = bancDuFichier();

const ADA = { session: 'jeton-ada' };
const connexion = (courriel, mot_de_passe) => c.post('/api/v1/connexion', { courriel, mot_de_passe });
const REGLAGES = {
  enregistrement: 'admins',
  conservation_jours: 0,
  rappel_courriel_min: 1440,
  invitations_courriel: false,
  retranscription: 'desactive',
  sous_titres: false,
};

test('every administration call is refused to staff who are not administrators', async () => {
  const appels = [
    ['POST', '/api/v1/comptes', { nom: 'X', courriel: 'x@essai.test', admin: false }],
    ['GET', '/api/v1/admin/comptes'],
    ['PATCH', '/api/v1/admin/comptes/3', { actif: false }],
    ['POST', '/api/v1/admin/comptes/3/reinitialiser'],
    ['GET', '/api/v1/admin/reglages'],
    ['PUT', '/api/v1/admin/reglages', REGLAGES],
    ['POST', '/api/v1/admin/courriel-essai', { a: 'x@essai.test' }],
    ['GET', '/api/v1/admin/journal'],
  ];
  for (const [m, chemin, corps] of appels) {
    const r = await c.appel(m, chemin, { corps, session: 'jeton-bruno' });
    assert.deepEqual([r.statut, r.corps], [403, { erreur: 'réservé aux administrateurs' }], `${m} ${chemin}`);
  }
});

describe('staff accounts', () => {
  test('a new account gets a temporary password that signs in', async () => {
    const r = await c.post('/api/v1/comptes', { nom: ' Dina Dubé ', courriel: 'dina@essai.test', admin: true }, ADA);
    assert.equal(r.statut, 200);
    assert.deepEqual(r.corps.compte, { id: 5, nom: 'Dina Dubé', courriel: 'dina@essai.test', admin: true });
    assert.ok(r.corps.mot_de_passe_provisoire.length >= 10);
    const s = await connexion('dina@essai.test', r.corps.mot_de_passe_provisoire);
    assert.equal(s.corps.compte.admin, true);
  });

  test('creation refusals', async () => {
    for (const [corps, statut, erreur] of [
      [{ nom: '', courriel: 'd@essai.test', admin: false }, 400, 'nom invalide'],
      [{ nom: 'D', courriel: 'pas-un-courriel', admin: false }, 400, 'courriel invalide'],
      [{ nom: 'D', courriel: 'BRUNO@essai.test', admin: false }, 409, 'ce courriel existe déjà'],
      [{ nom: 'D', courriel: 'd@essai.test', admin: 'oui' }, 400, 'champ invalide : admin'],
    ]) {
      const r = await c.post('/api/v1/comptes', corps, ADA);
      assert.deepEqual([r.statut, r.corps], [statut, { erreur }]);
    }
  });

  test('the list is in name order with activity and presence', async () => {
    await c.post('/api/v1/moi/presence', { auto: '', presence: 'occupe' }, { session: 'jeton-chloe' });
    const r = await c.get('/api/v1/admin/comptes', ADA);
    assert.deepEqual(
      r.corps.map((x) => [x.nom, x.actif, x.presence]),
      [
        ['Ada Admin', true, 'hors_ligne'],
        ['Bruno Borel', true, 'hors_ligne'],
        ['Chloé Caron', true, 'occupe'],
        ['Inès Inactive', false, 'hors_ligne'],
      ],
    );
    assert.deepEqual(Object.keys(r.corps[1]), ['id', 'nom', 'courriel', 'fonction', 'admin', 'actif', 'presence']);
  });

  test('deactivating closes the sessions and blocks sign-in; activating restores it', async () => {
    assert.equal((await c.patch('/api/v1/admin/comptes/2', { actif: false }, ADA)).statut, 204);
    assert.equal((await c.get('/api/v1/moi', { session: 'jeton-bruno' })).statut, 401);
    assert.equal((await connexion('bruno@essai.test', 'bruno-mot-de-passe')).statut, 401);
    assert.equal((await c.patch('/api/v1/admin/comptes/2', { actif: true }, ADA)).statut, 204);
    assert.equal((await connexion('bruno@essai.test', 'bruno-mot-de-passe')).statut, 200);
  });

  test('granting the administrator flag opens the administration', async () => {
    assert.equal((await c.patch('/api/v1/admin/comptes/2', { admin: true }, ADA)).statut, 204);
    assert.equal((await c.get('/api/v1/admin/reglages', { session: 'jeton-bruno' })).statut, 200);
    assert.equal((await c.get('/api/v1/moi', { session: 'jeton-bruno' })).corps.admin, true);
  });

  test('changes refused: unknown account, own account, nothing to change', async () => {
    for (const [chemin, corps, statut, erreur] of [
      ['/api/v1/admin/comptes/99', { actif: false }, 404, 'compte inconnu'],
      ['/api/v1/admin/comptes/abc', { actif: false }, 404, 'compte inconnu'],
      ['/api/v1/admin/comptes/1', { admin: false }, 400, 'impossible sur votre propre compte'],
      ['/api/v1/admin/comptes/2', {}, 400, 'aucun champ à modifier'],
      ['/api/v1/admin/comptes/2', { actif: 'non' }, 400, 'champ invalide : actif'],
    ]) {
      const r = await c.patch(chemin, corps, ADA);
      assert.deepEqual([r.statut, r.corps], [statut, { erreur }], chemin);
    }
  });

  test('a reset gives a new temporary password and closes the sessions', async () => {
    const r = await c.post('/api/v1/admin/comptes/2/reinitialiser', undefined, ADA);
    assert.equal(r.statut, 200);
    assert.equal((await c.get('/api/v1/moi', { session: 'jeton-bruno' })).statut, 401);
    assert.equal((await connexion('bruno@essai.test', 'bruno-mot-de-passe')).statut, 401);
    assert.equal((await connexion('bruno@essai.test', r.corps.mot_de_passe_provisoire)).statut, 200);
  });
});

describe('policy', () => {
  test('read, then written as one block of six keys', async () => {
    const avant = (await c.get('/api/v1/admin/reglages', ADA)).corps;
    assert.equal(avant.courriel_configure, true);
    assert.equal((await c.put('/api/v1/admin/reglages', REGLAGES, ADA)).statut, 204);
    assert.deepEqual((await c.get('/api/v1/admin/reglages', ADA)).corps, { ...REGLAGES, courriel_configure: true });
  });

  test('a body without the transcription keys keeps them', async () => {
    const { retranscription, sous_titres, ...quatre } = REGLAGES;
    assert.equal((await c.put('/api/v1/admin/reglages', quatre, ADA)).statut, 204);
    const r = (await c.get('/api/v1/admin/reglages', ADA)).corps;
    assert.equal(r.retranscription, 'organisateurs');
    assert.equal(r.sous_titres, true);
    assert.equal(r.enregistrement, 'admins');
  });

  test('out-of-range or mistyped values are refused', async () => {
    for (const [cle, valeur] of [
      ['enregistrement', 'tous'],
      ['conservation_jours', -1],
      ['conservation_jours', 3651],
      ['conservation_jours', '5'],
      ['rappel_courriel_min', 1.5],
      ['invitations_courriel', undefined],
      ['retranscription', 'tous'],
    ]) {
      const r = await c.put('/api/v1/admin/reglages', { ...REGLAGES, [cle]: valeur }, ADA);
      assert.deepEqual([r.statut, r.corps], [400, { erreur: `champ invalide : ${cle}` }], `${cle}=${valeur}`);
    }
  });
});

describe('test e-mail', () => {
  test('sent when the relay is configured, and recorded', async () => {
    let r = await c.post('/api/v1/admin/courriel-essai', { a: 'nulle-part' }, ADA);
    assert.deepEqual([r.statut, r.corps], [400, { erreur: 'courriel invalide' }]);
    r = await c.post('/api/v1/admin/courriel-essai', { a: ' test@essai.test ' }, ADA);
    assert.equal(r.statut, 204);
    const envoyes = (await c.get('/__banc/courriels')).corps;
    assert.deepEqual(envoyes.map((m) => [m.de, m.a]), [['banc@orvel.test', 'test@essai.test']]);
  });

  test('refused without a relay', async () => {
    const sansRelais = await banc({ graine: { organisation: { expediteur: null }, comptes: [{ nom: 'A', courriel: 'a@b.test', mot_de_passe: '0123456789', admin: true }], sessions: [{ jeton: 'j', compte: 'a@b.test' }] } });
    try {
      const s = client(sansRelais);
      assert.equal((await s.get('/api/v1/admin/reglages', { session: 'j' })).corps.courriel_configure, false);
      const r = await s.post('/api/v1/admin/courriel-essai', { a: 'x@b.test' }, { session: 'j' });
      assert.deepEqual([r.statut, r.corps], [400, { erreur: 'relais de courriel non configuré' }]);
    } finally {
      await sansRelais.arreter();
    }
  });
});

describe('audit journal', () => {
  test('actions are journaled newest first with who, what and the address', async () => {
    await connexion('bruno@essai.test', 'mauvais');
    await c.post('/api/v1/comptes', { nom: 'Dina', courriel: 'dina@essai.test', admin: false }, ADA);
    const j = (await c.get('/api/v1/admin/journal', ADA)).corps;
    assert.deepEqual(
      j.map((e) => [e.qui, e.action, e.detail]),
      [
        ['ada@essai.test', 'compte créé', 'dina@essai.test'],
        ['bruno@essai.test', 'connexion refusée', ''],
      ],
    );
    assert.match(j[0].le, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
    assert.match(j[0].ip, /127\.0\.0\.1/);
  });

  test('pages of 100 going back with ?avant=', async () => {
    await c.post('/__banc/journal', { nombre: 150 });
    const p1 = (await c.get('/api/v1/admin/journal', ADA)).corps;
    assert.equal(p1.length, 100);
    assert.deepEqual([p1[0].id, p1[99].id], [150, 51]);
    const p2 = (await c.get(`/api/v1/admin/journal?avant=${p1[99].id}`, ADA)).corps;
    assert.deepEqual(p2.map((e) => e.id), Array.from({ length: 50 }, (_, i) => 50 - i));
    assert.deepEqual((await c.get('/api/v1/admin/journal?avant=1', ADA)).corps, []);
    const r = await c.get('/api/v1/admin/journal?avant=x', ADA);
    assert.deepEqual([r.statut, r.corps], [400, { erreur: 'champ invalide : avant' }]);
  });
});
