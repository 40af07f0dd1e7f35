'use strict';
// The account and privacy sections of the settings: profile, photo, password, other devices, and
// the two privacy boxes, against a fake server.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, routeur } = require('../page');

const CAMILLE = { id: 2, nom: 'Camille Roy', courriel: 'camille@orvel.test', admin: false };
const PROFIL = { id: 2, nom: 'Camille Roy', fonction: 'Technicienne', photo_version: 0, sessions: 1, accuses_lecture: true, presence_visible: false };

// The presence layer's photo services, recording what they are asked.
const PHOTOS = `
  window.__photos = [];
  Orvel.photo = async (id, version) => (version ? 'data:image/jpeg;base64,photo-' + id + '-' + version : null);
  Orvel.poserPhoto = (el, data) => window.__photos.push([el.id, data]);`;

// Picture decoding and a canvas as the web view has them: files named in `dimensions` decode to
// that size, any other fails; drawing and encoding are recorded.
function imagesEtToile(window, dimensions) {
  window.__dessins = [];
  window.__encodages = [];
  window.Image = class {
    set src(url) {
      const fichier = window.__blobs.get(url);
      queueMicrotask(() => {
        const taille = fichier && dimensions[fichier.name];
        if (!taille) return this.onerror && this.onerror(new window.Event('error'));
        [this.naturalWidth, this.naturalHeight] = taille;
        this.onload();
      });
    }
  };
  window.HTMLCanvasElement.prototype.getContext = function () {
    return { drawImage: (image, ...zone) => window.__dessins.push(zone) };
  };
  window.HTMLCanvasElement.prototype.toDataURL = function (type, qualite) {
    window.__encodages.push([this.width, this.height, type, qualite]);
    return 'data:image/jpeg;base64,/9j/4AAQ';
  };
}

async function ouvrir({ routes = {}, compte = CAMILLE, dimensions = {} } = {}) {
  const table = { 'GET /api/v1/installation': { installe: true }, 'GET /api/v1/moi/profil': PROFIL, ...routes };
  const p = await ouvrirPage({
    reponses: { appel_api: routeur(table) },
    apres: PHOTOS,
    avant: (w) => imagesEtToile(w, dimensions),
  });
  p.routes = table;
  p.$ = (id) => p.document.getElementById(id);
  if (compte) p.window.ouvrirSession({ jeton: 'T', compte: { ...compte } });
  await p.horloge.avancer(0);
  p.ligne = () => (p.$('erreur-reglages').hidden ? null : p.$('erreur-reglages').textContent);
  p.succes = () => p.$('erreur-reglages').classList.contains('ok');
  p.envois = () => p.appelsDe('appel_api').map((a) => a.args).filter((a) => a.methode !== 'GET');
  p.lectures = (chemin) => p.appelsDe('appel_api').filter((a) => a.args.methode === 'GET' && a.args.chemin === chemin).length;
  p.photos = () => [...p.window.__photos].map((x) => [...x]);
  p.cliquer = async (id) => {
    p.$(id).click();
    await p.horloge.avancer(0);
  };
  return p;
}

test('the account section shows the profile, its photo and how many devices are signed in', async (t) => {
  const cas = [
    { sessions: 0, photo_version: 0, texte: 'Connecté sur cet appareil seulement.', photo: null },
    { sessions: 1, photo_version: 7, texte: 'Connecté sur cet appareil seulement.', photo: 'data:image/jpeg;base64,photo-2-7' },
    { sessions: 3, photo_version: undefined, texte: 'Connecté sur 3 appareils (celui-ci compris).', photo: null },
  ];
  for (const c of cas) {
    await t.test(`${c.sessions} session(s)`, async () => {
      const profil = { ...PROFIL, fonction: undefined, sessions: c.sessions, photo_version: c.photo_version };
      const p = await ouvrir({ routes: { 'GET /api/v1/moi/profil': profil } });
      p.$('r-nom').value = 'ancien';
      p.$('r-fonction').value = 'ancienne';
      p.window.Orvel.section('compte');
      await p.horloge.avancer(0);
      assert.equal(p.$('r-sessions').textContent, c.texte);
      assert.deepEqual([p.$('r-nom').value, p.$('r-fonction').value], ['Camille Roy', '']);
      assert.equal(p.$('r-photo').textContent, 'CR');
      assert.deepEqual(p.photos(), [['r-photo', c.photo]]);
      assert.equal(p.eval('Orvel.profil').sessions, c.sessions);
      assert.equal(p.ligne(), null);
      p.fermer();
    });
  }
});

test('without an account the section asks nothing; a refused profile shows the reason', async () => {
  const p = await ouvrir({ compte: null });
  assert.equal(await p.window.chargerCompte(), null);
  assert.equal(p.lectures('/api/v1/moi/profil'), 0);
  p.window.ouvrirSession({ jeton: 'T', compte: CAMILLE });
  p.routes['GET /api/v1/moi/profil'] = () => {
    throw 'réservé au personnel (403 Forbidden)';
  };
  await p.window.chargerCompte();
  assert.equal(p.ligne(), 'Réservé au personnel.');
  p.fermer();
});

test('saving the profile renames the session everywhere and keeps the record; a refusal keeps the fields', async () => {
  let refuser = false;
  const p = await ouvrir({
    routes: {
      'PATCH /api/v1/moi/profil': (corps) => {
        if (refuser) throw 'nom invalide (400 Bad Request)';
        return { ...PROFIL, nom: corps.nom, fonction: corps.fonction };
      },
    },
  });
  p.$('r-nom').value = '  Camille Roy-Tremblay ';
  p.$('r-fonction').value = ' Cheffe technique ';
  await p.cliquer('r-profil-enregistrer');
  assert.deepEqual(p.envois().at(-1).corps, { nom: 'Camille Roy-Tremblay', fonction: 'Cheffe technique' });
  assert.equal(p.eval('etat').session.compte.nom, 'Camille Roy-Tremblay');
  const ecrit = JSON.parse(p.appelsDe('ecrire_session').at(-1).args.texte);
  assert.deepEqual([ecrit.jeton, ecrit.compte.nom], ['T', 'Camille Roy-Tremblay']);
  assert.equal(p.$('compte-info').textContent, 'Camille Roy-Tremblay · camille@orvel.test');
  assert.equal(p.$('avatar').textContent, 'CR');
  assert.deepEqual([p.ligne(), p.succes()], ['Profil enregistré.', true]);
  await p.horloge.avancer(4000);
  assert.equal(p.succes(), false, 'the success colour lasts 4 s');

  refuser = true;
  p.$('r-nom').value = '   ';
  await p.cliquer('r-profil-enregistrer');
  assert.deepEqual([p.ligne(), p.succes()], ['Nom invalide.', false]);
  assert.equal(p.$('r-nom').value, '   ');
  assert.equal(p.eval('etat').session.compte.nom, 'Camille Roy-Tremblay');
  p.fermer();
});

test('changing the password sends both fields as typed and empties them only after success', async () => {
  let reponse = () => null;
  const p = await ouvrir({ routes: { 'POST /api/v1/moi/mot-de-passe': (corps) => reponse(corps) } });
  reponse = () => {
    throw 'mot de passe actuel incorrect (403 Forbidden)';
  };
  p.$('m-ancien').value = ' faux ';
  p.$('m-nouveau').value = 'nouveau-mot-2026 ';
  await p.cliquer('changer-mdp');
  assert.deepEqual(p.envois().at(-1).corps, { ancien: ' faux ', nouveau: 'nouveau-mot-2026 ' });
  assert.equal(p.ligne(), 'Mot de passe actuel incorrect.');
  assert.deepEqual([p.$('m-ancien').value, p.$('m-nouveau').value], [' faux ', 'nouveau-mot-2026 ']);

  reponse = () => null;
  p.$('m-ancien').value = 'camille-orvel-2024';
  await p.cliquer('changer-mdp');
  assert.equal(p.ligne(), 'Mot de passe changé.');
  assert.deepEqual([p.$('m-ancien').value, p.$('m-nouveau').value], ['', '']);
  assert.equal(p.eval('etat').session.jeton, 'T', 'the session stays open');
  p.fermer();
});

test('a chosen picture is cut to its central square, scaled to 192 × 192 and sent as JPEG', async (t) => {
  const cas = [
    { fichier: 'paysage.png', taille: [4000, 3000], zone: [500, 0, 3000, 3000] },
    { fichier: 'portrait.jpg', taille: [1080, 1920], zone: [0, 420, 1080, 1080] },
  ];
  for (const c of cas) {
    await t.test(c.fichier, async () => {
      let version = 0;
      const p = await ouvrir({
        dimensions: { [c.fichier]: c.taille },
        routes: {
          'PUT /api/v1/moi/photo': () => {
            version = 9;
          },
          'GET /api/v1/moi/profil': () => ({ ...PROFIL, photo_version: version }),
        },
      });
      const choix = p.$('r-photo-fichier');
      Object.defineProperty(choix, 'files', { value: [new p.window.File(['x'], c.fichier, { type: 'image/png' })] });
      choix.dispatchEvent(new p.window.Event('change'));
      await p.horloge.avancer(0);
      assert.deepEqual([...p.window.__dessins].map((z) => [...z]), [[...c.zone, 0, 0, 192, 192]]);
      assert.deepEqual([...p.window.__encodages].map((e) => [...e]), [[192, 192, 'image/jpeg', 0.85]]);
      assert.deepEqual(p.envois().map((a) => [a.methode, a.chemin, a.corps]), [['PUT', '/api/v1/moi/photo', { data: 'data:image/jpeg;base64,/9j/4AAQ' }]]);
      assert.deepEqual(p.photos(), [['r-photo', 'data:image/jpeg;base64,photo-2-9'], ['avatar', 'data:image/jpeg;base64,photo-2-9']]);
      assert.equal(p.ligne(), 'Photo enregistrée.');
      p.fermer();
    });
  }
});

test('a file that is no picture shows why and sends nothing', async () => {
  const p = await ouvrir();
  const choix = p.$('r-photo-fichier');
  Object.defineProperty(choix, 'files', { value: [new p.window.File(['pas une image'], 'notes.txt')] });
  choix.dispatchEvent(new p.window.Event('change'));
  await p.horloge.avancer(0);
  assert.equal(p.ligne(), 'Cette image ne peut pas être lue.');
  assert.deepEqual(p.envois(), []);
  p.fermer();
});

test('removing the photo and closing the other devices refresh the section', async () => {
  const p = await ouvrir({
    routes: {
      'DELETE /api/v1/moi/photo': null,
      'POST /api/v1/moi/deconnecter-autres': { fermees: 2 },
    },
  });
  await p.cliquer('r-photo-retirer');
  assert.deepEqual(p.photos(), [['avatar', null], ['r-photo', null]]);
  assert.equal(p.ligne(), 'Photo retirée.');
  await p.cliquer('r-deco-autres');
  assert.equal(p.ligne(), '2 autre(s) session(s) fermée(s).');
  assert.equal(p.lectures('/api/v1/moi/profil'), 2);
  p.fermer();
});

test('privacy: boxes disabled for a guest, loaded from the profile, one key per change', async () => {
  let refuser = false;
  const p = await ouvrir({
    compte: null,
    routes: {
      'PATCH /api/v1/moi/profil': () => {
        if (refuser) throw 'serveur Orvel Soriel injoignable : Connection refused';
        return PROFIL;
      },
    },
  });
  const accuses = p.$('r-accuses');
  const presence = p.$('r-presence-visible');
  await p.window.chargerConfidentialite();
  assert.deepEqual([accuses.disabled, presence.disabled], [true, true]);
  assert.equal(p.lectures('/api/v1/moi/profil'), 0);

  p.window.ouvrirSession({ jeton: 'T', compte: CAMILLE });
  await p.window.chargerConfidentialite();
  assert.deepEqual([accuses.disabled, presence.disabled, accuses.checked, presence.checked], [false, false, true, false]);

  presence.click();
  await p.horloge.avancer(0);
  assert.deepEqual(p.envois().at(-1).corps, { presence_visible: true });
  assert.equal(p.ligne(), 'Enregistré.');

  refuser = true;
  accuses.click();
  await p.horloge.avancer(0);
  assert.deepEqual(p.envois().at(-1).corps, { accuses_lecture: false });
  assert.equal(p.ligne(), 'Serveur Orvel Soriel injoignable : vérifiez votre connexion Internet. Nouvel essai automatique.');
  assert.equal(accuses.checked, false, 'the box keeps the state the user gave it');
  p.fermer();
});
