'use strict';
// Installation, sign-in and sign-out, profile, photo, password, other sessions.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { banc, bancDuFichier, client } = require('./aide');

const { c } = bancDuFichier();

const connexion = (courriel, mot_de_passe) => c.post('/api/v1/connexion', { courriel, mot_de_passe });
const JPEG = `data:image/jpeg;base64,${Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 4, 5, 6]).toString('base64')}`;

describe('first installation', () => {
  test('a server with accounts reports installe and refuses a second administrator', async () => {
    assert.deepEqual((await c.get('/api/v1/installation')).corps, { installe: true });
    const r = await c.post('/api/v1/installation', { code_installation: 'code-essai', nom: 'X', courriel: 'x@essai.test', mot_de_passe: '0123456789' });
    assert.equal(r.statut, 409);
    assert.deepEqual(r.corps, { erreur: 'le serveur a déjà un administrateur' });
  });

  test('an empty server takes the administrator with the right code only', async () => {
    const vide = await banc({ graine: { organisation: { code_installation: 'le-code' } } });
    const v = client(vide);
    try {
      assert.deepEqual((await v.get('/api/v1/installation')).corps, { installe: false });
      const base = { code_installation: 'le-code', nom: ' Zoé Zèle ', courriel: 'zoe@essai.test', mot_de_passe: '0123456789' };
      const refus = [
        [{ code_installation: 'mauvais' }, 403, "code d'installation incorrect"],
        [{ nom: '   ' }, 400, 'nom invalide'],
        [{ nom: 'x'.repeat(65) }, 400, 'nom invalide'],
        [{ courriel: 'pas-un-courriel' }, 400, 'courriel invalide ou mot de passe trop court (10 caractères minimum)'],
        [{ mot_de_passe: '012345678' }, 400, 'courriel invalide ou mot de passe trop court (10 caractères minimum)'],
        [{ mot_de_passe: undefined }, 400, 'champ invalide : mot_de_passe'],
      ];
      for (const [changement, statut, erreur] of refus) {
        const r = await v.post('/api/v1/installation', { ...base, ...changement });
        assert.equal(r.statut, statut, erreur);
        assert.deepEqual(r.corps, { erreur });
      }
      const r = await v.post('/api/v1/installation', base);
      assert.equal(r.statut, 200);
      assert.deepEqual(r.corps.compte, { id: 1, nom: 'Zoé Zèle', courriel: 'zoe@essai.test', admin: true });
      assert.deepEqual((await v.get('/api/v1/moi', { session: r.corps.jeton })).corps, r.corps.compte);
      assert.deepEqual((await v.get('/api/v1/installation')).corps, { installe: true });
    } finally {
      await vide.arreter();
    }
  });
});

describe('sign-in and sign-out', () => {
  test('refusals read the same whether the address, the password or the account is wrong', async () => {
    for (const [courriel, mdp] of [
      ['ada@essai.test', 'mauvais-mot-de-passe'],
      ['personne@essai.test', 'ada-mot-de-passe'],
      ['ines@essai.test', 'ines-mot-de-passe'],
    ]) {
      const r = await connexion(courriel, mdp);
      assert.equal(r.statut, 401, courriel);
      assert.deepEqual(r.corps, { erreur: 'courriel ou mot de passe incorrect' });
    }
  });

  test('a good sign-in answers SessionCompte; the address is trimmed and case-blind', async () => {
    const r = await connexion('  Bruno@Essai.TEST ', 'bruno-mot-de-passe');
    assert.equal(r.statut, 200);
    assert.equal(typeof r.corps.jeton, 'string');
    assert.deepEqual(r.corps.compte, { id: 2, nom: 'Bruno Borel', courriel: 'bruno@essai.test', admin: false });
    assert.deepEqual((await c.get('/api/v1/moi', { session: r.corps.jeton })).corps, r.corps.compte);
  });

  test('ten failures in a row lock the address for a while', async () => {
    for (let i = 0; i < 10; i += 1) assert.equal((await connexion('chloe@essai.test', 'non')).statut, 401);
    const r = await connexion('chloe@essai.test', 'chloe-mot-de-passe');
    assert.equal(r.statut, 429);
    assert.deepEqual(r.corps, { erreur: 'trop de tentatives, réessayez dans quelques minutes' });
    assert.equal((await connexion('bruno@essai.test', 'bruno-mot-de-passe')).statut, 200);
  });

  test('sign-out ends that session only', async () => {
    const autre = (await connexion('bruno@essai.test', 'bruno-mot-de-passe')).corps.jeton;
    assert.equal((await c.post('/api/v1/deconnexion', undefined, { session: 'jeton-bruno' })).statut, 204);
    assert.equal((await c.get('/api/v1/moi', { session: 'jeton-bruno' })).statut, 401);
    assert.equal((await c.get('/api/v1/moi', { session: autre })).statut, 200);
  });
});

describe('profile', () => {
  test('the profile carries what the settings and presence read', async () => {
    const p = (await c.get('/api/v1/moi/profil', { session: 'jeton-bruno' })).corps;
    assert.deepEqual(
      { id: p.id, nom: p.nom, fonction: p.fonction, photo_version: p.photo_version, sessions: p.sessions },
      { id: 2, nom: 'Bruno Borel', fonction: 'Ventes', photo_version: 0, sessions: 1 },
    );
    for (const cle of ['accuses_lecture', 'presence_visible', 'presence_expiree']) assert.equal(typeof p[cle], 'boolean', cle);
    assert.equal(p.presence, 'disponible');
    assert.equal(p.presence_jusqua, null);
  });

  test('PATCH changes one group of keys and answers the profile', async () => {
    let r = await c.patch('/api/v1/moi/profil', { nom: '  Bruno B. ', fonction: ' Chef ' }, { session: 'jeton-bruno' });
    assert.equal(r.statut, 200);
    assert.equal(r.corps.nom, 'Bruno B.');
    assert.equal(r.corps.fonction, 'Chef');
    r = await c.patch('/api/v1/moi/profil', { presence_visible: false }, { session: 'jeton-bruno' });
    assert.equal(r.corps.presence_visible, false);
    assert.equal((await c.get('/api/v1/moi', { session: 'jeton-bruno' })).corps.nom, 'Bruno B.');
  });

  test('PATCH refuses bad values', async () => {
    for (const [corps, erreur] of [
      [{ nom: '' }, 'nom invalide'],
      [{ nom: 7 }, 'nom invalide'],
      [{ fonction: 'f'.repeat(81) }, 'fonction trop longue (80 caractères au plus)'],
      [{ accuses_lecture: 'oui' }, 'champ invalide : accuses_lecture'],
      [{}, 'aucun champ à modifier'],
    ]) {
      const r = await c.patch('/api/v1/moi/profil', corps, { session: 'jeton-bruno' });
      assert.equal(r.statut, 400, erreur);
      assert.deepEqual(r.corps, { erreur });
    }
  });
});

describe('photo', () => {
  test('a photo is stored, versioned, seen by colleagues, and removed', async () => {
    assert.equal((await c.put('/api/v1/moi/photo', { data: JPEG }, { session: 'jeton-bruno' })).statut, 204);
    const version = (await c.get('/api/v1/moi/profil', { session: 'jeton-bruno' })).corps.photo_version;
    assert.ok(version > 0);
    const vue = await c.get('/api/v1/comptes/2/photo', { session: 'jeton-chloe' });
    assert.deepEqual(vue.corps, { version, data: JPEG });

    assert.equal((await c.put('/api/v1/moi/photo', { data: JPEG }, { session: 'jeton-bruno' })).statut, 204);
    assert.ok((await c.get('/api/v1/moi/profil', { session: 'jeton-bruno' })).corps.photo_version > version);

    assert.equal((await c.delete('/api/v1/moi/photo', { session: 'jeton-bruno' })).statut, 204);
    assert.equal((await c.get('/api/v1/moi/profil', { session: 'jeton-bruno' })).corps.photo_version, 0);
    assert.equal((await c.get('/api/v1/comptes/2/photo', { session: 'jeton-chloe' })).statut, 404);
    assert.deepEqual((await c.get('/api/v1/comptes/99/photo', { session: 'jeton-chloe' })).corps, { erreur: 'compte inconnu' });
  });

  test('only JPEG or PNG images of 200 KB at most', async () => {
    const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(10)]);
    const gros = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff]), Buffer.alloc(200 * 1024)]);
    const cas = [
      [`data:image/png;base64,${png.toString('base64')}`, 204],
      [`data:image/gif;base64,${png.toString('base64')}`, 'image JPEG ou PNG de 200 Ko au plus'],
      [`data:image/jpeg;base64,${gros.toString('base64')}`, 'image JPEG ou PNG de 200 Ko au plus'],
      [`data:image/jpeg;base64,${png.toString('base64')}`, 'image invalide'],
      ['data:image/jpeg;base64,@@@', 'image invalide'],
      ['pas une adresse data', 'image invalide'],
    ];
    for (const [data, attendu] of cas) {
      const r = await c.put('/api/v1/moi/photo', { data }, { session: 'jeton-bruno' });
      if (attendu === 204) assert.equal(r.statut, 204);
      else assert.deepEqual([r.statut, r.corps], [400, { erreur: attendu }], data.slice(0, 30));
    }
  });
});

describe('password and other sessions', () => {
  test('changing the password checks the old one and the length, and keeps the session', async () => {
    let r = await c.post('/api/v1/moi/mot-de-passe', { ancien: 'faux', nouveau: 'nouveau-mot-de-passe' }, { session: 'jeton-bruno' });
    assert.deepEqual([r.statut, r.corps], [403, { erreur: 'mot de passe actuel incorrect' }]);
    r = await c.post('/api/v1/moi/mot-de-passe', { ancien: 'bruno-mot-de-passe', nouveau: 'court' }, { session: 'jeton-bruno' });
    assert.deepEqual([r.statut, r.corps], [400, { erreur: '10 caractères minimum' }]);
    r = await c.post('/api/v1/moi/mot-de-passe', { ancien: 'bruno-mot-de-passe', nouveau: 'nouveau-mot-de-passe' }, { session: 'jeton-bruno' });
    assert.equal(r.statut, 204);
    assert.equal((await connexion('bruno@essai.test', 'bruno-mot-de-passe')).statut, 401);
    assert.equal((await connexion('bruno@essai.test', 'nouveau-mot-de-passe')).statut, 200);
    assert.equal((await c.get('/api/v1/moi', { session: 'jeton-bruno' })).statut, 200);
  });

  test('closing the other sessions keeps the caller', async () => {
    const a = (await connexion('bruno@essai.test', 'bruno-mot-de-passe')).corps.jeton;
    await connexion('bruno@essai.test', 'bruno-mot-de-passe');
    assert.equal((await c.get('/api/v1/moi/profil', { session: a })).corps.sessions, 3);
    const r = await c.post('/api/v1/moi/deconnecter-autres', undefined, { session: a });
    assert.deepEqual(r.corps, { fermees: 2 });
    assert.equal((await c.get('/api/v1/moi', { session: 'jeton-bruno' })).statut, 401);
    assert.equal((await c.get('/api/v1/moi/profil', { session: a })).corps.sessions, 1);
  });
});
