'use strict';
// The session in the page: the sign-in and first-installation cards, the redraw after every change
// of session, the record kept in the protected store, and signing out.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, vider } = require('../page');

// Hooks of later page parts, standing in so that the redraw can be watched.
const CROCHETS = `
  window.__crochets = [];
  function chargerMesReunions() { __crochets.push('reunions'); }
  function majDiscussionsCompte() { __crochets.push('discussions'); }
  Orvel.surSession = () => __crochets.push('session');`;

const ADMIN = { id: 1, nom: 'Alex Martin', courriel: 'admin@orvel.test', admin: true };
const CAMILLE = { id: 2, nom: 'Camille Roy', courriel: 'camille@orvel.test', admin: false };

// `serveur(args)` answers appel_api: a value, or throws the relay's error text.
async function ouvrir({ serveur = () => ({ installe: true }), crochets = true } = {}) {
  const p = await ouvrirPage({
    reponses: { appel_api: (args) => serveur(args) },
    apres: crochets ? CROCHETS : '',
  });
  await p.horloge.avancer(0);
  p.$ = (id) => p.document.getElementById(id);
  p.visibles = () =>
    ['carte-connexion', 'carte-installation', 'ligne-nom', 'carte-creer', 'carte-mes', 'carte-enreg', 'carte-compte', 'carte-comptes']
      .filter((id) => p.$(id) && !p.$(id).hidden);
  p.erreur = () => (p.$('erreur').hidden ? null : p.$('erreur').textContent);
  p.taper = (id, texte) => {
    p.$(id).value = texte;
  };
  p.api = () => p.appelsDe('appel_api').map((a) => a.args);
  p.sessionsEcrites = () => p.appelsDe('ecrire_session').map((a) => a.args.texte);
  p.stockageWeb = () => Object.keys(p.window.localStorage).filter((k) => /session/.test(k));
  return p;
}

test('the redraw for a guest, a staff member and an administrator, whatever the server says of its installation', async (t) => {
  const cas = [
    { nom: 'guest, server installed', compte: null, installe: true,
      visibles: ['carte-connexion', 'ligne-nom'], avatar: ['AB', 'Invité'], info: '' },
    { nom: 'guest, empty server', compte: null, installe: false,
      visibles: ['carte-connexion', 'carte-installation', 'ligne-nom'], avatar: ['AB', 'Invité'], info: '' },
    { nom: 'guest, installation state unknown', compte: null, installe: 'echec', avant: true,
      visibles: ['carte-connexion', 'carte-installation', 'ligne-nom'], avatar: ['AB', 'Invité'], info: '' },
    { nom: 'staff', compte: CAMILLE, installe: true,
      visibles: ['carte-creer', 'carte-mes', 'carte-enreg', 'carte-compte'],
      avatar: ['CR', 'Camille Roy (camille@orvel.test)'], info: 'Camille Roy · camille@orvel.test' },
    { nom: 'administrator', compte: ADMIN, installe: false,
      visibles: ['carte-creer', 'carte-mes', 'carte-enreg', 'carte-compte', 'carte-comptes'],
      avatar: ['AM', 'Alex Martin (admin@orvel.test)'], info: 'Alex Martin · admin@orvel.test · administrateur' },
  ];
  for (const c of cas) {
    await t.test(c.nom, async () => {
      const p = await ouvrir({
        serveur: (a) => {
          if (a.chemin !== '/api/v1/installation') return null;
          if (c.installe === 'echec') throw 'serveur Orvel Soriel injoignable : Connection refused';
          return { installe: c.installe };
        },
      });
      p.$('nom').value = 'Ana Bell';
      // A failed answer leaves the first-installation card as it was.
      if (c.avant) p.$('carte-installation').hidden = false;
      p.$('n-resultat').textContent = 'Mot de passe provisoire de Léa : x7-secret (affiché une seule fois)';
      p.$('n-resultat').hidden = false;
      p.eval('window.__crochets.length = 0');
      const appelsAvant = p.api().length;

      p.eval('etat').session = c.compte ? { jeton: 'T', compte: c.compte } : null;
      p.window.majCompte();
      await p.horloge.avancer(0);

      assert.deepEqual(p.visibles(), c.visibles);
      assert.deepEqual([p.$('avatar').textContent, p.$('avatar').title], c.avatar);
      assert.equal(p.$('compte-info').textContent, c.info);
      assert.deepEqual([p.$('n-resultat').textContent, p.$('n-resultat').hidden], ['', true], 'no temporary password outlives its session');
      const appels = p.api().slice(appelsAvant).map((a) => `${a.methode} ${a.chemin}`);
      assert.deepEqual(appels, c.compte ? [] : ['GET /api/v1/installation'], 'installation state asked only when signed out');
      assert.deepEqual([...p.eval('window.__crochets')], c.compte ? ['reunions', 'discussions', 'session'] : ['discussions', 'session']);
      assert.deepEqual(p.erreurs, []);
      p.fermer();
    });
  }
});

test('the redraw runs without the later page parts', async () => {
  const p = await ouvrir({ crochets: false, serveur: () => ({ installe: false }) });
  p.eval('etat').session = { jeton: 'T', compte: ADMIN };
  p.window.majCompte();
  await p.horloge.avancer(0);
  assert.deepEqual(p.visibles(), ['carte-creer', 'carte-mes', 'carte-enreg', 'carte-compte', 'carte-comptes']);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('a sign-in that lands while the installation state is asked keeps the first-installation card hidden', async () => {
  let repondre;
  const p = await ouvrir({
    serveur: (a) => (a.chemin === '/api/v1/installation' ? new Promise((r) => (repondre = r)) : null),
  });
  p.eval('etat').session = null;
  p.window.majCompte();
  p.window.ouvrirSession({ jeton: 'T', compte: ADMIN });
  repondre({ installe: false });
  await vider();
  assert.equal(p.$('carte-installation').hidden, true);
  p.fermer();
});

test('signing in: Enter in the password field, the record goes to the protected store only', async () => {
  const p = await ouvrir({
    serveur: (a) => (a.chemin === '/api/v1/connexion' ? { jeton: 'jeton-secret', compte: ADMIN } : { installe: true }),
  });
  p.taper('c-courriel', '  admin@orvel.test ');
  p.taper('c-mdp', ' admin-orvel-2024 ');
  p.$('erreur').textContent = 'ancienne erreur';
  p.$('erreur').hidden = false;
  p.$('c-mdp').dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await p.horloge.avancer(0);

  const connexion = p.api().find((a) => a.chemin === '/api/v1/connexion');
  assert.deepEqual([connexion.methode, connexion.corps], ['POST', { courriel: 'admin@orvel.test', mot_de_passe: ' admin-orvel-2024 ' }]);
  assert.equal(connexion.session, null);
  assert.equal(p.eval('etat').session.jeton, 'jeton-secret');
  const ecrit = JSON.parse(p.sessionsEcrites().at(-1));
  assert.deepEqual([ecrit.jeton, ecrit.compte], ['jeton-secret', ADMIN]);
  assert.deepEqual(p.stockageWeb(), []);
  assert.equal(p.$('c-mdp').value, '');
  assert.equal(p.erreur(), null);
  assert.deepEqual(p.visibles(), ['carte-creer', 'carte-mes', 'carte-enreg', 'carte-compte', 'carte-comptes']);
  p.fermer();
});

test('a refused sign-in or installation explains why and keeps what was typed', async (t) => {
  const cas = [
    { bouton: 'se-connecter', champs: { 'c-courriel': 'admin@orvel.test', 'c-mdp': 'mauvais' },
      refus: 'courriel ou mot de passe incorrect (401 Unauthorized)',
      texte: 'Connexion impossible : Courriel ou mot de passe incorrect.' },
    { bouton: 'se-connecter', champs: { 'c-courriel': 'admin@orvel.test', 'c-mdp': 'admin-orvel-2024' },
      refus: "connexion non chiffrée refusée : les identifiants ne partent qu'en https (ou vers cette machine)",
      texte: "Connexion impossible : connexion non chiffrée refusée : les identifiants ne partent qu'en https (ou vers cette machine)" },
    { bouton: 'installer', champs: { 'i-code': 'faux', 'i-nom': 'Alex', 'i-courriel': 'a@b.c', 'i-mdp': 'assez-long-1' },
      refus: "code d'installation incorrect (403 Forbidden)",
      texte: "Installation impossible : Code d'installation incorrect." },
  ];
  for (const c of cas) {
    await t.test(c.texte, async () => {
      const p = await ouvrir({
        serveur: (a) => {
          if (a.methode === 'POST') throw c.refus;
          return { installe: false };
        },
      });
      for (const [id, v] of Object.entries(c.champs)) p.taper(id, v);
      p.$(c.bouton).click();
      await p.horloge.avancer(0);
      assert.equal(p.erreur(), c.texte);
      for (const [id, v] of Object.entries(c.champs)) assert.equal(p.$(id).value, v, id);
      assert.equal(p.eval('etat').session, null);
      assert.deepEqual(p.sessionsEcrites(), []);
      p.fermer();
    });
  }
});

test('the first installation signs the new administrator in and hides its card', async () => {
  const p = await ouvrir({
    serveur: (a) => {
      if (a.methode === 'POST') return { jeton: 'J', compte: ADMIN };
      return { installe: false };
    },
  });
  assert.deepEqual(p.visibles(), ['carte-connexion', 'carte-installation', 'ligne-nom']);
  for (const [id, v] of [['i-code', ' installation-demo '], ['i-nom', ' Alex Martin '], ['i-courriel', ' admin@orvel.test '], ['i-mdp', ' dix-caracteres ']]) {
    p.taper(id, v);
  }
  p.$('installer').click();
  await p.horloge.avancer(0);
  const envoi = p.api().find((a) => a.methode === 'POST');
  assert.equal(envoi.chemin, '/api/v1/installation');
  assert.deepEqual(envoi.corps, {
    code_installation: 'installation-demo', nom: 'Alex Martin', courriel: 'admin@orvel.test', mot_de_passe: ' dix-caracteres ',
  });
  assert.equal(JSON.parse(p.sessionsEcrites().at(-1)).jeton, 'J');
  assert.deepEqual(p.visibles(), ['carte-creer', 'carte-mes', 'carte-enreg', 'carte-compte', 'carte-comptes']);
  p.fermer();
});

test('signing out while the server cannot be reached still signs out here and shows the Réunions view', async () => {
  const p = await ouvrir({
    serveur: (a) => {
      if (a.chemin === '/api/v1/deconnexion') throw 'serveur Orvel Soriel injoignable : Connection refused';
      return { installe: true };
    },
  });
  p.window.ouvrirSession({ jeton: 'T', compte: CAMILLE });
  p.window.montrerVue('reglages');
  p.$('se-deconnecter').click();
  await p.horloge.avancer(0);

  const deconnexion = p.api().find((a) => a.chemin === '/api/v1/deconnexion');
  assert.deepEqual([deconnexion.methode, deconnexion.session], ['POST', 'T'], 'the server is told with the session it ends');
  assert.equal(p.eval('etat').session, null);
  assert.deepEqual(p.sessionsEcrites().slice(-2).map((t) => t !== null), [true, false], 'the record is removed after it was written');
  assert.equal(p.$('vue-reunions').hidden, false);
  assert.deepEqual(p.visibles(), ['carte-connexion', 'ligne-nom']);
  assert.equal(p.$('avatar').title, 'Invité');
  p.fermer();
});
