'use strict';
// The settings view: sections, preference bindings, device lists, the mirrors with the call panel,
// the level meter, updates, the preview, the speaker test, the test call and the test notification.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, vider } = require('../page');

const prefs = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [`orvel-soriel.${k}`, v]));

// The call panel's controls, and a handler standing for the call screen's: it stores what it is
// given and counts the events it receives.
const PANNEAU = `<div id="panneau-essai">
  <select id="p-camera"></select><select id="p-micro"></select><select id="p-hp"></select>
  <input type="checkbox" id="a-debruit"><input type="checkbox" id="a-echo"><input type="checkbox" id="a-gain">
  <input type="radio" name="fond" value="aucun"><input type="radio" name="fond" value="flou"><input type="radio" name="fond" value="image">
</div>`;
const GESTION_PANNEAU = `
  window.__panneau = [];
  for (const id of ['a-debruit', 'a-echo', 'a-gain']) {
    document.getElementById(id).addEventListener('change', (e) => {
      window.__panneau.push(id);
      pref.ecrire(id.slice(2), e.target.checked ? '1' : '0');
    });
  }
  for (const r of document.querySelectorAll('input[name="fond"]')) {
    r.addEventListener('change', () => { window.__panneau.push('fond:' + r.value); pref.ecrire('fond', r.value); });
  }`;

// Canvas and ImageData as the web view has them, recording what is drawn.
function toileEnregistree(window) {
  window.__dessins = [];
  window.ImageData = class {
    constructor(data, largeur, hauteur) {
      if (data.length !== largeur * hauteur * 4) throw new window.DOMException('taille', 'IndexSizeError');
      Object.assign(this, { data, width: largeur, height: hauteur });
    }
  };
  window.HTMLCanvasElement.prototype.getContext = function () {
    return { putImageData: (image, x, y) => window.__dessins.push({ image, x, y }) };
  };
}

async function ouvrir({ stockage = {}, reponses = {}, panneau = false, apres = '', avant } = {}) {
  const p = await ouvrirPage({
    stockage: prefs(stockage),
    reponses: { peripheriques: { cameras: [], micros: [], haut_parleurs: [] }, ...reponses },
    elements: panneau ? PANNEAU : '',
    apres: (panneau ? GESTION_PANNEAU : '') + apres,
    avant: (w) => {
      toileEnregistree(w);
      if (avant) avant(w);
    },
  });
  p.$ = (id) => p.document.getElementById(id);
  p.changer = async (id, valeur) => {
    const c = p.$(id);
    if (c.type === 'checkbox') c.checked = valeur;
    else c.value = valeur;
    c.dispatchEvent(new p.window.Event('change', { bubbles: true }));
    await vider();
  };
  p.cliquer = async (id) => {
    p.$(id).click();
    await vider();
  };
  p.enAppel = (oui = true) => {
    p.$('appel').hidden = !oui;
  };
  p.stocke = (cle) => p.window.localStorage.getItem(`orvel-soriel.${cle}`);
  p.ligne = () => {
    const l = p.$('erreur-reglages');
    return l.hidden ? null : l.textContent;
  };
  p.sections = () => [...p.document.querySelectorAll('#reg-contenu .reg-section')].filter((s) => !s.hidden).map((s) => s.dataset.section);
  p.connecter = (compte) => {
    p.eval('etat').session = { jeton: 'T', compte };
  };
  return p;
}

test('the view opens on the last section; "admin" without an administrator opens "general"', async () => {
  const cas = [
    // stored section, account, section shown, administration button shown
    [undefined, null, 'general', false],
    ['audio', null, 'audio', false],
    ['admin', null, 'general', false],
    ['admin', { id: 1, admin: false }, 'general', false],
    ['admin', { id: 1, admin: true }, 'admin', true],
    ['disparue', { id: 1, admin: true }, 'general', true],
  ];
  for (const [stockee, compte, attendue, bouton] of cas) {
    const p = await ouvrir({ stockage: stockee ? { 'reg-section': stockee } : {} });
    if (compte) p.connecter(compte);
    p.window.montrerVue('reglages');
    await vider();
    const etiquette = `${stockee} / ${JSON.stringify(compte)}`;
    assert.equal(p.$('vue-reglages').hidden, false, etiquette);
    assert.deepEqual(p.sections(), [attendue], etiquette);
    assert.deepEqual([...p.document.querySelectorAll('#reg-nav .actif')].map((b) => b.dataset.section), [attendue], etiquette);
    assert.equal(p.$('reg-nav-admin').hidden, !bouton, etiquette);
    assert.equal(p.stocke('reg-section'), attendue, etiquette);
    assert.equal(p.appelsDe('peripheriques').length, 1, 'showing the view refreshes the device lists');
    assert.deepEqual(p.erreurs, [], etiquette);
    p.fermer();
  }
});

test('a section button shows its section and runs the account loaders that exist', async () => {
  const p = await ouvrir({
    apres: `window.__charges = [];
      function chargerCompte() { __charges.push('compte'); }
      function chargerConfidentialite() { __charges.push('confidentialite'); }`,
  });
  p.window.montrerVue('reglages');
  for (const nom of ['compte', 'appareils', 'confidentialite', 'admin', 'maj']) {
    p.document.querySelector(`#reg-nav [data-section="${nom}"]`).click();
    await vider();
    assert.deepEqual(p.sections(), [nom]);
    assert.equal(p.stocke('reg-section'), nom);
  }
  // chargerAdmin is not loaded: the section still opens.
  assert.deepEqual([...p.window.__charges], ['compte', 'confidentialite']);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('lier reads each preference once at load and writes "1"/"0" for boxes and values for lists', async () => {
  const p = await ouvrir({ stockage: { 'n-sons': '0', rappel: '15', 'n-silence-de': '21:30', contraste: '1', theme: 'bizarre' } });
  // Defaults and stored values.
  assert.equal(p.$('n-sons').checked, false);
  assert.equal(p.$('n-messages').checked, true);
  assert.equal(p.$('n-silence').checked, false);
  assert.equal(p.$('r-rappel').value, '15');
  assert.equal(p.$('n-silence-de').value, '21:30');
  assert.equal(p.$('n-silence-a').value, '08:00');
  assert.equal(p.$('r-contraste').checked, true);
  assert.equal(p.$('r-fermer-barre').checked, true);
  assert.equal(p.$('r-raccourcis').checked, true);
  assert.equal(p.$('r-sonnerie').value, 'meme');
  assert.equal(p.$('r-theme').value, '', 'a value the list does not offer selects nothing');
  // Read once: a later write elsewhere does not move the control.
  p.window.localStorage.setItem('orvel-soriel.n-sons', '1');
  await vider();
  assert.equal(p.$('n-sons').checked, false);

  await p.changer('n-mentions', false);
  assert.equal(p.stocke('n-mentions'), '0');
  await p.changer('n-silence', true);
  assert.equal(p.stocke('n-silence'), '1');
  await p.changer('r-rappel', '0');
  assert.equal(p.stocke('rappel'), '0');
  await p.changer('r-sonnerie', 'aucune');
  assert.equal(p.stocke('sonnerie'), 'aucune');
  await p.changer('r-raccourcis', false);
  assert.equal(p.stocke('raccourcis'), '0');
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('what follows a change: appearance, close to tray, quality toast only in a call, do not disturb, language', async () => {
  const p = await ouvrir({ apres: `window.__presences = []; Orvel.choisirPresence = (v) => __presences.push(v);` });
  const racine = p.document.documentElement;
  await p.changer('r-theme', 'sombre');
  assert.equal(racine.dataset.theme, 'sombre');
  await p.changer('r-taille', '130');
  assert.equal(racine.style.fontSize, '18.2px');
  await p.changer('r-contraste', true);
  assert.equal(racine.classList.contains('contraste'), true);
  await p.changer('r-animations', true);
  assert.equal(racine.classList.contains('sans-animation'), true);
  await p.changer('r-miroir', false);
  assert.equal(racine.classList.contains('sans-miroir'), true);
  assert.equal(p.stocke('miroir'), '0');

  await p.changer('r-fermer-barre', false);
  assert.deepEqual(p.appelsDe('regler_fermeture').at(-1).args, { reduire: false });

  await p.changer('r-qualite', '360p');
  assert.equal(p.stocke('qualite'), '360p');
  assert.equal(p.$('toast').hidden, true, 'outside a call the choice is only stored');
  p.enAppel();
  await p.changer('r-qualite', '720p');
  assert.equal(p.$('toast').textContent, "La nouvelle qualité s'appliquera à la prochaine réunion.");

  await p.changer('n-ndd', true);
  await p.changer('n-ndd', false);
  assert.deepEqual([...p.window.__presences], ['ne_pas_deranger', 'disponible']);
  assert.equal(p.stocke('n-ndd'), '0');

  assert.deepEqual(p.erreurs, []);
  await p.changer('r-langue', 'en');
  assert.equal(p.stocke('langue'), 'en');
  // jsdom cannot navigate: the reload the page asked for is reported instead.
  assert.equal(p.erreurs.length, 1);
  assert.match(p.erreurs[0], /navigation/);
  p.fermer();
});

test('start with the session: the answer becomes the box, a failure sets it back silently', async () => {
  let reponse = true;
  const p = await ouvrir({
    reponses: {
      demarrage_auto: false,
      regler_demarrage_auto: () => {
        if (reponse instanceof Error) throw reponse.message;
        return reponse;
      },
    },
  });
  await p.changer('auto', true);
  assert.deepEqual(p.appelsDe('regler_demarrage_auto').at(-1).args, { actif: true });
  assert.equal(p.$('auto').checked, true);
  reponse = false; // the system refused quietly
  await p.changer('auto', true);
  assert.equal(p.$('auto').checked, false);
  p.$('auto').checked = true;
  reponse = new Error("écriture de l'entrée de démarrage impossible");
  await p.changer('auto', false);
  assert.equal(p.$('auto').checked, true, 'back to its state before the click');
  assert.equal(p.ligne(), null, 'no message');
  assert.equal(p.$('toast').hidden, true);
  p.fermer();
});

test('the server field: trimmed, stored, the session of the old server closed, the cards redrawn', async () => {
  const p = await ouvrir({ apres: 'window.__redessins = 0; function majCompte() { __redessins += 1; }', reponses: { appel_api: null } });
  p.connecter({ id: 1, admin: false });
  const avant = p.window.__redessins;
  await p.changer('serveur', '  https://autre.exemple.org  ');
  const etat = p.eval('etat');
  assert.equal(etat.serveur, 'https://autre.exemple.org');
  assert.equal(p.stocke('serveur'), 'https://autre.exemple.org');
  assert.equal(etat.session, null);
  assert.equal(p.window.__redessins, avant + 1);
  const sortie = p.appelsDe('appel_api').at(-1).args;
  assert.equal(sortie.serveur, 'http://127.0.0.1:8080', 'the token goes only to its own server');
  assert.equal(sortie.chemin, '/api/v1/deconnexion');
  p.fermer();
});

test('device lists: first entry, names, the stored device, both lists of a pair from one answer', async () => {
  let liste = {
    cameras: [{ id: 'v4l:0', nom: 'Webcam' }, { id: 'v4l:1', nom: '' }],
    micros: [{ id: 'm1', nom: 'Micro USB' }],
    haut_parleurs: [],
  };
  const p = await ouvrir({
    panneau: true,
    stockage: { camera: 'v4l:1', micro: 'parti' },
    reponses: {
      peripheriques: () => {
        if (!liste) throw 'plus de pilote';
        return liste;
      },
    },
  });
  await p.window.chargerPeripheriques();
  const contenu = (id) => [...p.$(id).options].map((o) => [o.value, o.textContent, o.selected]);
  for (const cote of ['sel', 'p']) {
    assert.deepEqual(contenu(`${cote}-camera`), [['', 'Par défaut', false], ['v4l:0', 'Webcam', false], ['v4l:1', 'v4l:1', true]]);
    assert.deepEqual(contenu(`${cote}-micro`), [['', 'Par défaut', true], ['m1', 'Micro USB', false]]);
    assert.deepEqual(contenu(`${cote}-hp`), [['', 'Aucun détecté', true]]);
  }
  assert.equal(p.stocke('micro'), 'parti', 'a device no longer listed stays stored for the next join');

  // A failed listing leaves the lists as they were, with a console warning only.
  const avertissements = [];
  p.window.console.warn = (...a) => avertissements.push(a.join(' '));
  liste = null;
  await p.cliquer('actualiser');
  assert.equal(p.appelsDe('peripheriques').length, 2, 'the refresh button lists again');
  assert.deepEqual(contenu('sel-camera'), [['', 'Par défaut', false], ['v4l:0', 'Webcam', false], ['v4l:1', 'v4l:1', true]]);
  assert.equal(avertissements.length, 1);
  assert.match(avertissements[0], /plus de pilote/);
  assert.deepEqual(p.erreurs, []);
  assert.equal(p.ligne(), null);
  p.fermer();
});

test('a device change is stored and mirrored; during a call exactly one device is sent', async () => {
  const liste = { cameras: [{ id: 'c1', nom: 'A' }, { id: 'c2', nom: 'B' }], micros: [{ id: 'm1', nom: 'M' }], haut_parleurs: [{ id: 'h1', nom: 'H' }] };
  let refus = null;
  const p = await ouvrir({
    panneau: true,
    reponses: {
      peripheriques: liste,
      changer_peripheriques: () => {
        if (refus) throw refus;
        return null;
      },
    },
  });
  await p.window.chargerPeripheriques();
  await p.changer('sel-camera', 'c2');
  assert.equal(p.stocke('camera'), 'c2');
  assert.equal(p.$('p-camera').value, 'c2');
  assert.equal(p.appelsDe('changer_peripheriques').length, 0, 'outside a call nothing is sent');

  p.enAppel();
  const cas = [
    ['p-micro', 'm1', { camera: null, micro: 'm1', hautParleur: null }, 'sel-micro', 'micro'],
    ['sel-hp', 'h1', { camera: null, micro: null, hautParleur: 'h1' }, 'p-hp', 'hp'],
    ['p-camera', '', { camera: '', micro: null, hautParleur: null }, 'sel-camera', 'camera'],
  ];
  for (const [id, valeur, envoye, autre, cle] of cas) {
    await p.changer(id, valeur);
    assert.deepEqual(p.appelsDe('changer_peripheriques').at(-1).args, envoye, id);
    assert.equal(p.$(autre).value, valeur, id);
    assert.equal(p.stocke(cle), valeur, id);
  }
  assert.equal(p.appelsDe('changer_peripheriques').length, 3);
  refus = 'Device not found';
  await p.changer('sel-camera', 'c1');
  assert.equal(p.$('toast').textContent, 'Device not found');
  assert.equal(p.stocke('camera'), 'c1', 'the preference keeps the new choice for the next join');
  assert.deepEqual([p.$('sel-camera').value, p.$('p-camera').value], ['', ''], 'the lists show the device the call kept');
  p.fermer();
});

test('the level meter follows the local level only', async () => {
  const p = await ouvrir();
  const barre = () => p.$('r-vumetre').style.width;
  const cas = [
    ['moi', 0.25, '70%'],
    ['moi', 0.5052, '100%'],
    ['moi', 3, '100%'],
    ['moi', 0.01, '14%'],
    ['moi', null, '0%'],
    ['alice', 0.25, '0%'],
    ['moi', 0.0001, '1%'],
    ['alice', 1, '1%'],
  ];
  for (const [identite, niveau, largeur] of cas) {
    p.emettre('niveau', { identite, niveau });
    assert.equal(barre(), largeur, `${identite} ${niveau}`);
  }
  p.fermer();
});

test('montrerMaj: version, state text, notes; the banner only for a ready version', async () => {
  const p = await ouvrir();
  const cas = [
    ['recherche', 'recherche…'],
    ['a-jour', 'à jour'],
    ['telechargement', 'téléchargement de la mise à jour…'],
    ['prete', 'mise à jour prête'],
    ['erreur', 'vérification impossible'],
    ['', '—'],
    ['inconnu', '—'],
    [undefined, '—'],
    ['toString', '—'],
  ];
  for (const [etat, texte] of cas) {
    p.window.montrerMaj({ version_actuelle: '1.5.0', etat, version_prete: null });
    assert.equal(p.$('etat-maj').textContent, texte, String(etat));
    assert.equal(p.$('version').textContent, '1.5.0');
  }
  await vider();
  assert.deepEqual(p.appelsDe('noter_test').filter((a) => a.args.cle === 'maj_etat').map((a) => a.args.valeur).slice(-9),
    ['recherche', 'a-jour', 'telechargement', 'prete', 'erreur', '', 'inconnu', '', 'toString']);
  assert.equal(p.$('bandeau-maj').hidden, true);
  p.window.montrerMaj({ version_actuelle: '1.5.0', etat: 'prete', version_prete: '' });
  assert.equal(p.$('bandeau-maj').hidden, true, 'an empty version is no update');

  // Through the event, as the update task sends it.
  p.emettre('maj', { version_actuelle: '1.5.0', etat: 'prete', version_prete: '1.6.0' });
  await vider();
  assert.equal(p.$('bandeau-maj').hidden, false);
  assert.equal(p.$('texte-maj').textContent, 'Version 1.6.0 prête');
  assert.deepEqual(p.appelsDe('noter_test').at(-1).args, { cle: 'maj_bandeau', valeur: '1.6.0' });
  p.window.montrerMaj({ version_actuelle: '1.5.0', etat: 'a-jour', version_prete: null });
  assert.equal(p.$('bandeau-maj').hidden, false, 'nothing hides the banner again');
  assert.equal(p.$('etat-maj').textContent, 'à jour');
  assert.equal(p.appelsDe('installer_maj').length, 0, 'no automatic click without the switch');
  await p.horloge.avancer(5000);
  assert.equal(p.appelsDe('installer_maj').length, 0);
  p.fermer();
});

test('the automation switch clicks the banner 2 s later outside a call; restart asks first in a call', async () => {
  let refus = 'aucune mise à jour prête';
  const config = { serveur: 'http://127.0.0.1:8080', code: '', nom: '', rejoindre_auto: false, version: '1.5.0', test: { clic_maj: true } };
  const p = await ouvrir({
    reponses: {
      config_initiale: config,
      installer_maj: () => {
        if (refus) throw refus;
        return null;
      },
    },
    avant: (w) => {
      w.__questions = [];
      w.__alertes = [];
      w.confirm = (t) => {
        w.__questions.push(t);
        return w.__reponse;
      };
      w.alert = (t) => w.__alertes.push(t);
    },
  });
  const pret = { version_actuelle: '1.5.0', etat: 'prete', version_prete: '1.6.0' };
  p.window.montrerMaj(pret);
  await p.horloge.avancer(1999);
  assert.equal(p.appelsDe('installer_maj').length, 0);
  await p.horloge.avancer(1);
  assert.equal(p.appelsDe('installer_maj').length, 1);
  assert.deepEqual([...p.window.__alertes], ['Mise à jour impossible : aucune mise à jour prête']);
  assert.ok(p.appelsDe('noter_test').some((a) => a.args.cle === 'maj_clic' && a.args.valeur === true));
  assert.equal(p.$('bandeau-maj').hidden, false, 'the banner stays after a failure');

  // In a call: no automatic click, and the button asks before leaving the conference.
  p.enAppel();
  p.window.montrerMaj(pret);
  await p.horloge.avancer(5000);
  assert.equal(p.appelsDe('installer_maj').length, 1);
  p.window.__reponse = false;
  await p.cliquer('redemarrer');
  assert.deepEqual([...p.window.__questions], ['Redémarrer quittera la réunion. Continuer ?']);
  assert.equal(p.appelsDe('installer_maj').length, 1, 'a refusal ends there');
  p.window.__reponse = true;
  refus = null;
  await p.cliquer('redemarrer');
  assert.equal(p.appelsDe('installer_maj').length, 2);
  assert.equal(p.window.__alertes.length, 1);
  p.fermer();
});

test('the update check shows its answer, or its error text as it came; release notes open in the browser', async () => {
  let reponse = { version_actuelle: '1.5.0', etat: 'a-jour', version_prete: null };
  const p = await ouvrir({
    reponses: {
      verifier_maj: () => {
        if (typeof reponse === 'string') throw reponse;
        return reponse;
      },
    },
  });
  await p.cliquer('verifier');
  assert.equal(p.$('etat-maj').textContent, 'à jour');
  reponse = 'serveur de mises à jour injoignable : Could not resolve host';
  await p.cliquer('verifier');
  assert.equal(p.$('etat-maj').textContent, 'serveur de mises à jour injoignable : Could not resolve host');

  // Release notes: the site's download page, in the system browser.
  await p.cliquer('r-notes');
  assert.deepEqual(p.appelsDe('ouvrir_lien').map((a) => a.args), [{ url: 'https://soriel.example.org/telecharger' }]);
  p.fermer();
});

test('audio boxes and background radios mirror the call panel without loops; the settings never store them', async () => {
  const p = await ouvrir({ panneau: true, stockage: { echo: '0', fond: 'flou' } });
  assert.deepEqual(['r-debruit', 'r-echo', 'r-gain'].map((id) => p.$(id).checked), [true, false, true]);
  const radio = (nom, valeur) => p.document.querySelector(`input[name="${nom}"][value="${valeur}"]`);
  assert.equal(radio('r-fond', 'flou').checked, true);

  await p.changer('r-echo', true);
  assert.equal(p.$('a-echo').checked, true);
  assert.deepEqual([...p.window.__panneau], ['a-echo'], 'the panel handled one change');
  assert.equal(p.stocke('echo'), '1', 'stored by the panel handler');

  // The panel's own change: the settings box follows, the panel is not told again.
  p.$('a-gain').checked = true;
  p.$('a-gain').click();
  await vider();
  assert.equal(p.$('r-gain').checked, false);
  assert.deepEqual([...p.window.__panneau], ['a-echo', 'a-gain']);

  radio('r-fond', 'image').click();
  await vider();
  assert.equal(radio('fond', 'image').checked, true);
  assert.equal(p.stocke('fond'), 'image');
  radio('fond', 'aucun').click();
  await vider();
  assert.equal(radio('r-fond', 'aucun').checked, true);
  assert.deepEqual([...p.window.__panneau], ['a-echo', 'a-gain', 'fond:image', 'fond:aucun']);
  assert.deepEqual(p.erreurs, []);
  p.fermer();

  // With the page's own call panel, a settings change is stored and applied by the panel.
  const seule = await ouvrir({ reponses: { regler_audio: null, regler_fond: null } });
  await seule.changer('r-debruit', false);
  seule.document.querySelector('input[name="r-fond"][value="flou"]').click();
  await vider();
  assert.deepEqual([seule.stocke('debruit'), seule.stocke('fond')], ['0', 'flou']);
  assert.deepEqual(seule.appelsDe('regler_audio').map((a) => a.args), [{ debruitage: false, annulationEcho: true, gainAuto: true }]);
  assert.deepEqual(seule.appelsDe('regler_fond').map((a) => a.args), [{ mode: 'flou', image: null }]);
  assert.deepEqual(seule.erreurs, []);
  seule.fermer();
});

// A web audio context that records what the test plays.
function audioEnregistre(w, { echoue } = {}) {
  w.__contextes = [];
  w.AudioContext = class {
    constructor() {
      if (echoue) throw new w.Error('aucune sortie audio');
      this.currentTime = 3;
      this.destination = { nom: 'sortie' };
      this.ferme = false;
      this.liens = [];
      w.__contextes.push(this);
    }
    createOscillator() {
      const c = this;
      this.oscillateur = {
        frequency: { value: 0 },
        connect: (n) => c.liens.push(['oscillateur', n]),
        start: (...t) => (c.oscillateur.debut = t),
        stop: (t) => (c.oscillateur.fin = t),
        onended: null,
      };
      return this.oscillateur;
    }
    createGain() {
      const c = this;
      this.gain = { gain: { value: 1 }, connect: (n) => c.liens.push(['gain', n]) };
      return this.gain;
    }
    close() {
      this.ferme = true;
      return Promise.resolve();
    }
  };
}

test('the speaker test plays 440 Hz at 0.2 for 1.2 s and closes its context after the tone', async () => {
  const p = await ouvrir({ avant: (w) => audioEnregistre(w) });
  await p.cliquer('r-test-hp');
  const [c] = p.window.__contextes;
  assert.equal(c.oscillateur.frequency.value, 440);
  assert.equal(c.gain.gain.value, 0.2);
  assert.deepEqual(c.oscillateur.debut, [], 'started at once');
  assert.ok(Math.abs(c.oscillateur.fin - 4.2) < 1e-9, `stopped 1.2 s later (${c.oscillateur.fin})`);
  assert.deepEqual(c.liens, [['oscillateur', c.gain], ['gain', c.destination]]);
  assert.equal(p.ligne(), "Vous devriez entendre un son d'une seconde.");
  assert.equal(p.$('erreur-reglages').classList.contains('ok'), true);
  assert.equal(c.ferme, false, 'open while the tone plays');
  c.oscillateur.onended();
  await vider();
  assert.equal(c.ferme, true);

  // A context that never plays is closed anyway.
  await p.cliquer('r-test-hp');
  await p.horloge.avancer(3000);
  assert.equal(p.window.__contextes[1].ferme, true);
  await p.horloge.avancer(4000);
  assert.equal(p.$('erreur-reglages').classList.contains('ok'), false, 'the success colour lasts 4 s');
  p.fermer();

  const sansSortie = await ouvrir({ avant: (w) => audioEnregistre(w, { echoue: true }) });
  await sansSortie.cliquer('r-test-hp');
  assert.equal(sansSortie.ligne(), 'aucune sortie audio');
  assert.equal(sansSortie.$('erreur-reglages').classList.contains('ok'), false);
  sansSortie.fermer();
});

// A frame packet: kind, identity, little-endian width and height, RGBA.
function paquet(largeur, hauteur, { sorte = 1, identite = 'moi', manque = 0 } = {}) {
  const id = Buffer.from(identite);
  const b = new Uint8Array(6 + id.length + largeur * hauteur * 4 - manque);
  b[0] = sorte;
  b[1] = id.length;
  b.set(id, 2);
  const v = new DataView(b.buffer);
  v.setUint16(2 + id.length, largeur, true);
  v.setUint16(4 + id.length, hauteur, true);
  for (let i = 6 + id.length; i < b.length; i += 1) b[i] = i & 0xff;
  return b.buffer;
}

test('preview frames: drawn at their size; wrong kind, short or empty packets are ignored', async () => {
  const p = await ouvrir();
  const toile = p.$('r-apercu');
  const ignores = [
    ['kind 2', paquet(4, 2, { sorte: 2 })],
    ['one byte short', paquet(4, 2, { manque: 1 })],
    ['header cut in the sizes', paquet(4, 2).slice(0, 7)],
    ['identity longer than the packet', new Uint8Array([1, 200, 65, 66]).buffer],
    ['empty', new ArrayBuffer(0)],
    ['zero width', paquet(0, 2)],
    ['not bytes', 'texte'],
    ['nothing', undefined],
  ];
  for (const [nom, donnees] of ignores) {
    assert.doesNotThrow(() => p.window.dessinerApercu(donnees), nom);
  }
  assert.equal(p.window.__dessins.length, 0);
  assert.equal(p.$('r-apercu-vide').hidden, false);
  assert.deepEqual([toile.width, toile.height], [320, 180]);

  p.window.dessinerApercu(paquet(4, 2, { identite: 'quelqu’un' }));
  const [dessin] = p.window.__dessins;
  assert.deepEqual([toile.width, toile.height], [4, 2]);
  assert.deepEqual([dessin.image.width, dessin.image.height, dessin.x, dessin.y], [4, 2, 0, 0]);
  const attendu = new Uint8Array(paquet(4, 2, { identite: 'quelqu’un' })).slice(6 + Buffer.byteLength('quelqu’un'));
  assert.deepEqual([...dessin.image.data], [...attendu]);
  assert.equal(p.$('r-apercu-vide').hidden, true);
  // A typed view on a larger buffer reads from its own offset.
  const grand = new Uint8Array(100 + 6 + 3 + 16);
  grand.set(new Uint8Array(paquet(2, 2)), 100);
  p.window.dessinerApercu(grand.subarray(100));
  assert.deepEqual([toile.width, toile.height, p.window.__dessins.length], [2, 2, 2]);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('the preview button: starts with the stored camera, stops on a second click or another section, never in a call', async () => {
  let refus = null;
  const canaux = [];
  const p = await ouvrir({
    stockage: { camera: 'v4l:2' },
    reponses: {
      apercu_camera: (args) => {
        canaux.push(args.images);
        if (refus) throw refus;
        return null;
      },
    },
  });
  p.window.montrerVue('reglages');
  p.document.querySelector('#reg-nav [data-section="appareils"]').click();
  const bouton = p.$('r-apercu-btn');
  await p.cliquer('r-apercu-btn');
  const [depart] = p.appelsDe('apercu_camera');
  assert.equal(depart.args.actif, true);
  assert.equal(depart.args.camera, 'v4l:2');
  assert.ok(depart.args.images, 'a frame channel');
  assert.equal(bouton.textContent, "Arrêter l'aperçu");
  assert.ok(p.appelsDe('noter_test').some((a) => a.args.cle === 'apercu_camera' && a.args.valeur === 1));

  canaux[0].onmessage(paquet(2, 2));
  assert.equal(p.$('r-apercu-vide').hidden, true, 'the channel draws what it receives');

  // Leaving the view does not stop it; another section does.
  p.window.montrerVue('reunions');
  p.window.montrerVue('reglages');
  await vider();
  assert.equal(p.appelsDe('apercu_camera').length, 1);
  p.document.querySelector('#reg-nav [data-section="audio"]').click();
  await vider();
  assert.deepEqual(p.appelsDe('apercu_camera')[1].args.actif, false);
  assert.equal(p.appelsDe('apercu_camera')[1].args.camera, null);
  assert.equal(bouton.textContent, 'Aperçu de la caméra');
  assert.equal(p.$('r-apercu-vide').hidden, false);
  // A frame that was on its way when the preview stopped is not drawn.
  canaux[0].onmessage(paquet(2, 2));
  assert.equal(p.$('r-apercu-vide').hidden, false);
  assert.equal(p.window.__dessins.length, 1);
  p.document.querySelector('#reg-nav [data-section="video"]').click();
  await vider();
  assert.equal(p.appelsDe('apercu_camera').length, 2, 'a stopped preview is not stopped again');

  // Second click stops; the empty stored camera is sent as null.
  p.window.localStorage.setItem('orvel-soriel.camera', '');
  await p.cliquer('r-apercu-btn');
  assert.equal(p.appelsDe('apercu_camera')[2].args.camera, null);
  await p.cliquer('r-apercu-btn');
  assert.equal(p.appelsDe('apercu_camera')[3].args.actif, false);

  p.enAppel();
  await p.cliquer('r-apercu-btn');
  assert.equal(p.appelsDe('apercu_camera').length, 4);
  assert.equal(p.$('toast').textContent, 'La caméra est déjà utilisée par la réunion.');
  p.enAppel(false);

  refus = 'caméra occupée';
  await p.cliquer('r-apercu-btn');
  assert.equal(p.ligne(), 'caméra occupée', 'a native text without a status is shown as it comes');
  assert.equal(bouton.textContent, 'Aperçu de la caméra');
  p.fermer();
});

test('the test call: signed in only; creates the conference, joins it, then explains', async () => {
  let creation = { code: 'abc-defg-hjk', lien: 'http://127.0.0.1:8080/r/abc-defg-hjk' };
  const p = await ouvrir({
    apres: 'window.__rejoints = []; function rejoindre(code) { __rejoints.push(code); return Promise.resolve(); }',
    reponses: {
      appel_api: () => {
        if (typeof creation === 'string') throw creation;
        return creation;
      },
    },
  });
  const auDemarrage = p.appelsDe('appel_api').length;
  await p.cliquer('r-essai');
  assert.equal(p.ligne(), "Connectez-vous pour lancer un appel d'essai.");
  assert.equal(p.appelsDe('appel_api').length, auDemarrage);

  p.connecter({ id: 1, nom: 'Alex', admin: false });
  await p.cliquer('r-essai');
  const appel = p.appelsDe('appel_api').at(-1).args;
  assert.deepEqual([appel.methode, appel.chemin, appel.corps], ['POST', '/api/v1/reunions', { titre: "Appel d'essai" }]);
  assert.deepEqual([...p.window.__rejoints], ['abc-defg-hjk']);
  await p.horloge.avancer(1499);
  assert.equal(p.$('toast').hidden, true);
  await p.horloge.avancer(1);
  assert.equal(p.$('toast').textContent, "Appel d'essai : parlez, le contour de votre image s'allume quand le serveur vous entend.");

  creation = 'quota de réunions atteint (403 Forbidden)';
  await p.cliquer('r-essai');
  assert.equal(p.ligne(), 'Quota de réunions atteint.');
  assert.equal(p.window.__rejoints.length, 1);
  p.fermer();
});

test('the test notification ignores quiet hours and do not disturb; its failure is explained', async () => {
  let refus = null;
  const p = await ouvrir({
    stockage: { 'n-ndd': '1', 'n-silence': '1', 'n-silence-de': '00:00', 'n-silence-a': '23:59', 'n-messages': '0' },
    apres: 'window.__sons = []; Orvel.son = (s) => __sons.push(s);',
    reponses: {
      notifier: () => {
        if (refus) throw refus;
        return null;
      },
    },
  });
  await p.cliquer('n-essai');
  assert.deepEqual(p.appelsDe('notifier').at(-1).args, { titre: 'Orvel Soriel', corps: 'Les notifications fonctionnent.', attention: false });
  assert.deepEqual([...p.window.__sons], ['message']);
  assert.equal(p.ligne(), 'Notification envoyée.');
  refus = "service de notification absent";
  await p.cliquer('n-essai');
  assert.equal(p.ligne(), 'Notification impossible : service de notification absent');
  p.fermer();
});
