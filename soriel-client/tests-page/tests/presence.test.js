'use strict';
// Presence, desktop notifications, sounds and the unread badge: the page's logic with a fake
// server, a recording audio context, a recording canvas, a logo that loads when the test says so
// and a wall clock the test sets.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, vider } = require('../page');

const prefs = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [`orvel-soriel.${k}`, v]));
const CAMILLE = { id: 2, nom: 'Camille Roy', courriel: 'camille@orvel.test', admin: false };

// Browser services the page uses here, standing in with a record of what the page does with them.
// `window.__ordre` lists bridge calls and sounds in the order they happen.
function servicesEnregistres(window) {
  window.__ordre = [];
  const pont = window.__ORVEL__;
  const invoke = pont.core.invoke;
  pont.core.invoke = (commande, ...reste) => {
    window.__ordre.push(commande);
    return invoke(commande, ...reste);
  };

  window.__notes = [];
  window.__contextes = 0;
  window.AudioContext = class {
    constructor() {
      if (window.__sansAudio) throw new Error('pas de sortie audio');
      window.__contextes += 1;
      this.currentTime = 10;
      this.destination = {};
    }
    createGain() {
      const rampes = [];
      return {
        rampes,
        gain: {
          setValueAtTime: (v, t) => rampes.push(['=', v, t]),
          exponentialRampToValueAtTime: (v, t) => rampes.push(['exp', v, t]),
        },
        connect() {},
      };
    }
    createOscillator() {
      const note = { type: '', frequence: 0 };
      const o = {
        frequency: {
          set value(f) {
            note.frequence = f;
          },
        },
        connect: (gain) => {
          note.rampes = gain.rampes;
        },
        start: (t) => {
          note.debut = t;
          window.__notes.push(note);
          window.__ordre.push('son');
        },
        stop: (t) => {
          note.fin = t;
        },
      };
      Object.defineProperty(o, 'type', { set: (t) => (note.type = t) });
      return o;
    }
  };

  window.__dessins = [];
  window.HTMLCanvasElement.prototype.getContext = function () {
    const toile = this;
    const d = { taille: toile.width, textes: [], images: [] };
    window.__dessins.push(d);
    return {
      beginPath() {},
      arc: (x, y, r) => (d.disque = [x, y, r]),
      fill() {},
      fillText: (t, x, y) => d.textes.push({ t, x, y, font: d.font }),
      drawImage: (img, ...pos) => d.images.push({ img, pos }),
      set font(f) {
        d.font = f;
      },
      set fillStyle(_) {},
      set textAlign(_) {},
      set textBaseline(_) {},
      getImageData: (x, y, l, h) => ({ data: new Uint8ClampedArray(l * h * 4).fill(9) }),
    };
  };

  window.__images = [];
  window.Image = class {
    set src(s) {
      this.adresse = s;
      window.__images.push(this);
    }
  };

  // Wall clock: the real one until the test sets `Date.__t` (milliseconds).
  const Vraie = window.Date;
  window.Date = class extends Vraie {
    constructor(...a) {
      if (a.length === 0 && window.Date.__t !== undefined) super(window.Date.__t);
      else super(...a);
    }
    static now() {
      return window.Date.__t !== undefined ? window.Date.__t : Vraie.now();
    }
  };
}

// A server whose answers the test writes: `routes["POST /api/v1/moi/presence"] = (corps) => …`;
// every call is kept in `requetes`.
function fauxServeur() {
  const s = { requetes: [], routes: {} };
  s.repondre = (args) => {
    const cle = `${args.methode} ${args.chemin}`;
    s.requetes.push({ cle, corps: JSON.parse(JSON.stringify(args.corps)), session: args.session });
    const r = s.routes[cle];
    if (r === undefined) throw `introuvable (404 Not Found)`;
    return typeof r === 'function' ? r(args.corps) : r;
  };
  s.de = (cle) => s.requetes.filter((r) => r.cle === cle);
  return s;
}

async function ouvrir({ stockage = {}, reponses = {}, apres = '', elements = '' } = {}) {
  const serveur = fauxServeur();
  const p = await ouvrirPage({
    reponses: {
      appel_api: (args) => serveur.repondre(args),
      fenetre_active: false,
      inactivite_s: 0,
      notifier: null,
      regler_badge: null,
      ...reponses,
    },
    stockage: prefs(stockage),
    avant: servicesEnregistres,
    elements,
    apres,
  });
  await p.horloge.avancer(0);
  p.serveur = serveur;
  p.$ = (id) => p.document.getElementById(id);
  p.stocke = (cle) => p.window.localStorage.getItem('orvel-soriel.' + cle);
  p.pref = (cle, v) => p.window.localStorage.setItem('orvel-soriel.' + cle, v);
  p.heure = (h, m) => {
    p.window.Date.__t = new Date(2026, 0, 15, h, m).getTime();
  };
  // A value of the page's realm, as plain data of this one.
  p.json = (expression) => JSON.parse(p.eval(`JSON.stringify(${expression})`));
  p.corpsSignes = () => serveur.de('POST /api/v1/moi/presence').map((r) => r.corps);
  p.badges = () => p.appelsDe('regler_badge').map((a) => a.args);
  // Signs in without the frame's redraw: the session hook is the test's to call.
  p.connecter = async (compte = CAMILLE, jeton = 'jeton-1') => {
    p.window.__session = { jeton, compte };
    p.eval('etat.session = window.__session');
    await p.eval('Orvel.surSession()');
    await vider();
  };
  return p;
}

const PROFIL = { id: 2, nom: 'Camille Roy', presence: 'disponible', presence_message: '', presence_jusqua: null,
  presence_expiree: false, photo_version: 0 };

// The server keeps the chosen status (from the profile at first) and answers it back.
function serveurPresence(p, { profil = PROFIL, presences = [] } = {}) {
  p.serveur.routes['GET /api/v1/moi/profil'] = profil;
  p.serveur.routes['GET /api/v1/presences'] = presences;
  let choisie = null;
  p.serveur.routes['POST /api/v1/moi/presence'] = (c) => {
    const profilServi = p.serveur.routes['GET /api/v1/moi/profil'];
    if (choisie === null) choisie = (profilServi && profilServi.presence) || 'disponible';
    if (c.presence) choisie = c.presence;
    return { presence: c.auto === 'en_reunion' ? 'en_reunion' : choisie, choisie,
      jusqua: (!c.presence && profilServi && profilServi.presence_jusqua) || null };
  };
}

test('quiet hours, do not disturb and equal bounds', async () => {
  const p = await ouvrir();
  const cas = [
    ['18:00', '08:00', [18, 0], true], ['18:00', '08:00', [7, 59], true], ['18:00', '08:00', [0, 30], true],
    ['18:00', '08:00', [8, 0], false], ['18:00', '08:00', [17, 59], false],
    ['12:00', '14:00', [12, 0], true], ['12:00', '14:00', [13, 59], true],
    ['12:00', '14:00', [14, 0], false], ['12:00', '14:00', [11, 59], false],
    ['09:00', '09:00', [9, 0], false], ['09:00', '09:00', [3, 0], false],
    ['', '08:00', [3, 0], false],
  ];
  p.pref('n-silence', '1');
  for (const [de, a, [h, m], attendu] of cas) {
    p.pref('n-silence-de', de);
    p.pref('n-silence-a', a);
    p.heure(h, m);
    assert.equal(p.eval('enSilence()'), attendu, `${de}–${a} at ${h}:${m}`);
  }
  // Quiet hours off: never silent by the clock; do not disturb always is.
  p.pref('n-silence', '0');
  p.pref('n-silence-de', '18:00');
  p.heure(19, 0);
  assert.equal(p.eval('enSilence()'), false);
  p.pref('n-ndd', '1');
  assert.equal(p.eval('enSilence()'), true);
  p.pref('n-ndd', '0');
  p.eval('Orvel.presence.choisie = "ne_pas_deranger"');
  assert.equal(p.eval('enSilence()'), true);
  p.fermer();
});

test('a notification is raised only for a kind that is on, outside do not disturb, when the window is not active', async (t) => {
  const cas = [
    { nom: 'kind off', stockage: { 'n-messages': '0' }, leve: false, demandeFenetre: false },
    { nom: 'kind never set counts as on', leve: true },
    { nom: 'do not disturb', stockage: { 'n-ndd': '1' }, leve: false, demandeFenetre: false },
    { nom: 'window active', active: true, leve: false },
    { nom: 'window active, memeSiActive', active: true, options: { memeSiActive: true }, leve: true },
    { nom: 'window active, memeSiActive not true', active: true, options: { memeSiActive: 1 }, leve: false },
    { nom: 'window state unknown', active: () => { throw 'fenêtre absente'; }, leve: true },
  ];
  for (const c of cas) {
    await t.test(c.nom, async () => {
      const p = await ouvrir({ stockage: c.stockage, reponses: { fenetre_active: c.active ?? false } });
      const leve = await p.eval(`Orvel.notifier("messages", "Ana", undefined, ${JSON.stringify(c.options)})`);
      assert.equal(leve, c.leve);
      assert.equal(p.appelsDe('fenetre_active').length, c.demandeFenetre === false ? 0 : 1);
      assert.equal(p.appelsDe('notifier').length, c.leve ? 1 : 0);
      assert.equal(p.window.__notes.length, c.leve ? 2 : 0);
      p.fermer();
    });
  }
});

test('a raised notification notes its kind, then sounds, then reaches the desktop; a failed call still answers true', async () => {
  const p = await ouvrir({ reponses: { notifier: () => { throw 'service absent'; } } });
  const avertissements = [];
  p.window.console.warn = (...a) => avertissements.push(a);
  assert.equal(await p.eval('Orvel.notifier("mentions", "Ana vous mentionne", "<b>Bonjour</b>")'), true);
  await vider();
  const ordre = p.window.__ordre;
  const i = (c) => ordre.lastIndexOf(c);
  assert.ok(i('fenetre_active') < i('noter_test') && i('noter_test') < i('son') && i('son') < i('notifier'), ordre.join(' '));
  assert.deepEqual(p.appelsDe('noter_test').map((a) => a.args).at(-1), { cle: 'notification_mentions', valeur: 'Ana vous mentionne' });
  assert.deepEqual(p.appelsDe('notifier')[0].args, { titre: 'Ana vous mentionne', corps: '<b>Bonjour</b>', attention: true });
  assert.deepEqual(avertissements.map((a) => a[0]), ['notification']);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('sounds: the notes of each kind and their timing, one audio context, the sound preferences', async () => {
  const p = await ouvrir();
  const jouer = (genre) => {
    p.window.__notes.length = 0;
    p.eval(`Orvel.son(${JSON.stringify(genre)})`);
    return p.window.__notes;
  };
  for (const [genre, frequences] of [['appel', [660, 880, 660, 880]], ['reunion', [523, 659, 784]], ['message', [880, 1175]],
    ['toString', [880, 1175]]]) {
    const notes = jouer(genre);
    assert.deepEqual(notes.map((n) => n.frequence), frequences, genre);
    notes.forEach((n, k) => {
      const t = 10 + 0.2 * k;
      assert.equal(n.type, 'sine');
      assert.ok(Math.abs(n.debut - t) < 1e-9 && Math.abs(n.fin - (t + 0.2)) < 1e-9);
      assert.deepEqual(n.rampes.map(([f, v, u]) => [f, v, Math.round((u - t) * 1000) + 0]),
        [['=', 0.0001, 0], ['exp', 0.25, 20], ['exp', 0.0001, 180]]);
    });
  }
  assert.equal(p.window.__contextes, 1);

  p.pref('sonnerie', 'aucune');
  assert.equal(jouer('appel').length, 0);
  assert.equal(jouer('reunion').length, 3);
  p.pref('sonnerie', 'meme');
  p.pref('n-sons', '0');
  assert.equal(jouer('message').length, 0);
  // Sounds off: the notification still goes out.
  assert.equal(await p.eval('Orvel.notifier("reunions", "Point hebdo")'), true);
  assert.equal(p.appelsDe('notifier').length, 1);
  p.fermer();

  // Each kind's sound through a notification, and no audio output at all.
  const q = await ouvrir();
  for (const [genre, n] of [['appels', 4], ['reunions', 3], ['messages', 2], ['attente', 2]]) {
    q.window.__notes.length = 0;
    await q.eval(`Orvel.notifier("${genre}", "t")`);
    assert.equal(q.window.__notes.length, n, genre);
  }
  q.window.__sansAudio = true;
  q.eval('contexteAudio = null');
  assert.equal(await q.eval('Orvel.notifier("messages", "t")'), true);
  assert.deepEqual(q.erreurs, []);
  q.fermer();
});

test('badge: arguments, title, one call per count, forced redraws, the logo', async () => {
  const p = await ouvrir();
  // The logo starts loading with the page; the only count sent is the chat list's, signed out.
  assert.deepEqual(p.window.__images.map((i) => i.adresse), ['logo.png']);
  assert.deepEqual(p.badges().map((b) => b.nombre), [0]);
  const poser = (n, forcer) => p.eval(`Orvel.nonLus = ${n}; Orvel.majBadge(${forcer ? 'true' : ''})`);

  poser(0);
  assert.deepEqual(p.badges().at(-1), { nombre: 0, pastille: null, taillePastille: null, icone: null, tailleIcone: null });
  assert.equal(p.document.title, 'Orvel Soriel');

  poser(3);
  let b = p.badges().at(-1);
  assert.deepEqual([b.nombre, b.pastille.length, b.taillePastille, b.icone, b.tailleIcone], [3, 4096, 32, null, null]);
  assert.ok(b.pastille.every((v) => v === 9));
  let d = p.window.__dessins.at(-1);
  assert.deepEqual([d.taille, d.disque, d.textes], [32, [16, 16, 15], [{ t: '3', x: 16, y: 17, font: 'bold 20px Segoe UI, sans-serif' }]]);
  assert.equal(p.document.title, '(3) Orvel Soriel');

  poser(3);
  assert.equal(p.badges().length, 2, 'same count: nothing sent');
  poser(3, true);
  assert.equal(p.badges().length, 3, 'forced');

  poser(12);
  d = p.window.__dessins.at(-1);
  assert.deepEqual(d.textes.map((x) => [x.t, x.font]), [['9+', 'bold 16px Segoe UI, sans-serif']]);
  assert.equal(p.document.title, '(12) Orvel Soriel');

  // The logo arrives: the badge goes out again at once with the tray image.
  const logo = p.window.__images[0];
  logo.onload();
  b = p.badges().at(-1);
  assert.equal(p.badges().length, 5);
  assert.deepEqual([b.nombre, b.pastille.length, b.icone.length, b.tailleIcone], [12, 4096, 16384, 64]);
  d = p.window.__dessins.at(-1);
  assert.equal(d.taille, 64);
  assert.deepEqual(d.images, [{ img: logo, pos: [0, 0, 64, 64] }]);
  assert.deepEqual([d.disque, d.textes[0].font], [[44, 20, 19], 'bold 20px Segoe UI, sans-serif']);
  p.fermer();

  // The chat list's start-up count and the logo's forced redraw send 0 once each; a failing
  // badge call is silent.
  const q = await ouvrir({ reponses: { regler_badge: () => { throw 'barre absente'; } } });
  q.window.__images[0].onload();
  await vider();
  q.eval('Orvel.majBadge()');
  const zero = { nombre: 0, pastille: null, taillePastille: null, icone: null, tailleIcone: null };
  assert.deepEqual(q.badges(), [zero, zero]);
  assert.deepEqual(q.erreurs, []);
  q.fermer();
});

test('automatic state: the idle threshold, the call, and idleness the page measures itself', async () => {
  const p = await ouvrir({ reponses: { inactivite_s: () => p.window.__inactif } });
  const auto = async (inactif) => {
    p.window.__inactif = inactif;
    return p.eval('etatAuto()');
  };
  assert.equal(await auto(299), '');
  assert.equal(await auto(300), 'absent');
  p.pref('absent-min', '2');
  assert.equal(await auto(120), 'absent');
  assert.equal(await auto(119), '');
  p.pref('absent-min', '5');

  // Unknown idle time: 0 while the document has the focus, else the time since the last input.
  const debut = p.eval('derniereActivite');
  p.window.Date.__t = debut + 400000;
  p.document.hasFocus = () => true;
  assert.equal(await auto(null), '');
  p.document.hasFocus = () => false;
  assert.equal(await auto(null), 'absent');
  p.window.dispatchEvent(new p.window.Event('mousemove'));
  assert.equal(await auto(null), '');

  p.eval('Orvel.surAppel(true)');
  assert.equal(await auto(10000), 'en_reunion');
  p.eval('Orvel.surAppel(false)');
  assert.equal(await auto(10000), 'absent');
  p.fermer();
});

test('heartbeat: signed out sends nothing; answers set the presence; a failure changes nothing', async () => {
  const p = await ouvrir();
  p.eval('Orvel.presence.effective = "disponible"');
  await p.eval('Orvel.signeDeVie()');
  assert.equal(p.serveur.de('POST /api/v1/moi/presence').length, 0);
  assert.equal(p.$('pastille-moi').className, 'pastille-presence hors_ligne');
  await p.horloge.avancer(60000);
  assert.equal(p.serveur.de('POST /api/v1/moi/presence').length, 0);

  serveurPresence(p);
  await p.connecter();
  assert.deepEqual(p.corpsSignes(), [{ auto: '', presence: 'disponible' }]);

  // A chosen status reaches the server with `auto`, and shows once it answers.
  p.serveur.routes['POST /api/v1/moi/presence'] = (c) => ({ presence: 'occupe', choisie: c.presence, jusqua: '2026-01-15T17:00:00Z' });
  await p.eval('Orvel.choisirPresence("occupe")');
  // No duration chosen: an empty end.
  assert.deepEqual(p.corpsSignes().at(-1), { auto: '', presence: 'occupe', jusqua: '' });
  assert.deepEqual(p.json('Orvel.presence'), { choisie: 'occupe', message: '', effective: 'occupe', jusqua: '2026-01-15T17:00:00Z' });
  assert.equal(p.$('pastille-moi').className, 'pastille-presence occupe');
  // The status's end (another day than today) follows the label.
  const fin = new Date('2026-01-15T17:00:00Z');
  const finLisible = `${fin.toLocaleDateString('fr-CA', { weekday: 'short', day: 'numeric', month: 'short' })} ${fin.toLocaleTimeString('fr-CA', { hour: '2-digit', minute: '2-digit' })}`;
  assert.equal(p.$('avatar-bouton').title, `Occupé → ${finLisible}`);
  const actifs = () => [...p.document.querySelectorAll('#menu-statut [data-presence].actif')].map((b) => b.dataset.presence);
  assert.deepEqual(actifs(), ['occupe']);

  // The message: sent trimmed, shown after the label.
  p.serveur.routes['POST /api/v1/moi/presence'] = () => ({ presence: 'occupe', choisie: 'occupe', jusqua: null });
  p.$('ms-message').value = '  En déplacement ';
  p.$('ms-message').dispatchEvent(new p.window.Event('change'));
  await vider();
  assert.deepEqual(p.corpsSignes().at(-1), { auto: '', message: 'En déplacement' });
  assert.equal(p.$('avatar-bouton').title, 'Occupé · En déplacement');

  // Chosen while the server cannot be reached: do not disturb silences at once, the status waits.
  p.serveur.routes['POST /api/v1/moi/presence'] = () => {
    throw 'serveur Orvel Soriel injoignable';
  };
  await p.eval('Orvel.choisirPresence("ne_pas_deranger")');
  assert.equal(p.stocke('n-ndd'), '1');
  assert.equal(p.eval('enSilence()'), true);
  assert.equal(p.eval('Orvel.presence.choisie'), 'occupe');
  assert.deepEqual(actifs(), ['occupe']);

  // The server's own choice wins when the status's time ran out, and ends do not disturb.
  p.$('n-ndd').checked = true;
  p.eval('Orvel.presence.choisie = "ne_pas_deranger"');
  p.serveur.routes['POST /api/v1/moi/presence'] = () => ({ presence: 'disponible', choisie: 'disponible' });
  await p.horloge.avancer(60000);
  assert.deepEqual(p.corpsSignes().at(-1), { auto: '' });
  assert.equal(p.eval('Orvel.presence.choisie'), 'disponible');
  assert.equal(p.eval('Orvel.presence.jusqua'), null);
  assert.equal(p.stocke('n-ndd'), '0');
  assert.equal(p.$('n-ndd').checked, false);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('a periodic heartbeat answering after a fresh choice does not undo it', async () => {
  const p = await ouvrir();
  serveurPresence(p);
  await p.connecter();
  // The periodic beat leaves first and its answer is held; the choice answers first.
  let lacher;
  p.serveur.routes['POST /api/v1/moi/presence'] = () => new Promise((r) => {
    lacher = () => r({ presence: 'disponible', choisie: 'disponible', jusqua: null });
  });
  await p.horloge.avancer(60000);
  assert.equal(typeof lacher, 'function');
  const periodique = lacher;
  p.serveur.routes['POST /api/v1/moi/presence'] = () => ({ presence: 'ne_pas_deranger', choisie: 'ne_pas_deranger', jusqua: null });
  await p.eval('Orvel.choisirPresence("ne_pas_deranger")');
  assert.equal(p.eval('Orvel.presence.choisie'), 'ne_pas_deranger');
  periodique();
  await vider();
  assert.deepEqual([p.eval('Orvel.presence.choisie'), p.eval('Orvel.presence.effective'), p.stocke('n-ndd')],
    ['ne_pas_deranger', 'ne_pas_deranger', '1']);
  assert.equal(p.$('pastille-moi').className, 'pastille-presence ne_pas_deranger');
  // A later beat is adopted again.
  p.serveur.routes['POST /api/v1/moi/presence'] = () => ({ presence: 'en_reunion', choisie: 'ne_pas_deranger', jusqua: null });
  await p.horloge.avancer(60000);
  assert.equal(p.eval('Orvel.presence.effective'), 'en_reunion');
  p.fermer();
});

test('session hook: where the chosen status comes from, the first heartbeat, colleagues, the photo, sign-out', async (t) => {
  const cas = [
    { nom: 'do not disturb kept across sessions', ndd: '1', profil: { presence: 'occupe' },
      choisie: 'ne_pas_deranger', premier: { auto: '', presence: 'ne_pas_deranger' } },
    { nom: "the server's do not disturb alone is not kept", ndd: '0', profil: { presence: 'ne_pas_deranger' },
      choisie: 'disponible', premier: { auto: '', presence: 'disponible' } },
    { nom: 'an expired status ends do not disturb', ndd: '1', profil: { presence: 'disponible', presence_expiree: true },
      choisie: 'disponible', ndd_apres: '0', premier: { auto: '', presence: 'disponible' } },
    { nom: 'a timed status is left to the server', ndd: '0',
      profil: { presence: 'occupe', presence_jusqua: '2026-01-15T18:00:00Z', presence_message: 'Formation' },
      choisie: 'occupe', premier: { auto: '' }, jusqua: '2026-01-15T18:00:00Z', message: 'Formation' },
    { nom: 'an unreadable profile still sends the heartbeat', ndd: '0', profil: null,
      choisie: 'disponible', premier: { auto: '', presence: 'disponible' } },
  ];
  for (const c of cas) {
    await t.test(c.nom, async () => {
      const p = await ouvrir({ stockage: { 'n-ndd': c.ndd } });
      serveurPresence(p);
      if (c.profil) p.serveur.routes['GET /api/v1/moi/profil'] = { ...PROFIL, ...c.profil };
      else delete p.serveur.routes['GET /api/v1/moi/profil'];
      await p.connecter();
      assert.equal(p.eval('Orvel.presence.choisie'), c.choisie);
      assert.deepEqual(p.corpsSignes(), [c.premier]);
      assert.equal(p.stocke('n-ndd'), c.ndd_apres ?? c.ndd);
      assert.equal(p.eval('Orvel.presence.jusqua'), c.jusqua ?? null);
      assert.equal(p.eval('Orvel.presence.message'), c.message ?? '');
      p.fermer();
    });
  }

  await t.test('colleagues at once, hooks, the same session twice, a new token, sign-out', async () => {
    const p = await ouvrir({
      apres: `vusParFil = new Map([[1, 2]]);
        window.__crochets = [];
        Orvel.decorer = () => __crochets.push('decorer');
        Orvel.demarrerRappels = () => __crochets.push('rappels');`,
    });
    serveurPresence(p, {
      profil: { ...PROFIL, photo_version: 7 },
      presences: [{ id: 1, presence: 'occupe', message: 'Réunion' }, { id: 3, presence: 'masquee' }],
    });
    p.serveur.routes['GET /api/v1/comptes/2/photo'] = { version: 7, data: 'data:image/jpeg;base64,AAAA' };
    // The chat list drawn signed out at start-up decorated it once already.
    p.eval('__crochets.length = 0');
    await p.connecter();
    assert.equal(p.eval('vusParFil'), null);
    assert.deepEqual(p.json('[...Orvel.presences.keys()]'), [1, 3]);
    assert.equal(p.eval('Orvel.presences.get(1).message'), 'Réunion');
    assert.deepEqual(p.json('__crochets'), ['decorer', 'rappels']);
    assert.equal(p.eval('Orvel.profil.photo_version'), 7);
    assert.ok(p.$('avatar').classList.contains('photo'));
    assert.match(p.$('avatar').style.backgroundImage, /data:image\/jpeg;base64,AAAA/);

    const nbProfils = () => p.serveur.de('GET /api/v1/moi/profil').length;
    await p.eval('Orvel.surSession()');
    assert.equal(nbProfils(), 1, 'same account and token: nothing again');
    await p.connecter(CAMILLE, 'jeton-2');
    assert.equal(nbProfils(), 2, 'a new token runs the whole hook');
    assert.equal(p.serveur.de('GET /api/v1/comptes/2/photo').length, 1, 'the photo comes from the cache');
    assert.deepEqual(p.serveur.de('GET /api/v1/moi/profil').map((r) => r.session), ['jeton-1', 'jeton-2']);

    // The colleagues' refresh: every 30 s, keeping the last list when it fails.
    p.serveur.routes['GET /api/v1/presences'] = () => {
      throw 'erreur (500 Internal Server Error)';
    };
    await p.horloge.avancer(30000);
    assert.deepEqual(p.json('[...Orvel.presences.keys()]'), [1, 3]);

    p.eval('Orvel.nonLus = 4; Orvel.majBadge()');
    p.eval('etat.session = null');
    await p.eval('Orvel.surSession()');
    assert.equal(p.$('pastille-moi').className, 'pastille-presence hors_ligne');
    assert.equal(p.$('avatar').classList.contains('photo'), false);
    assert.equal(p.$('avatar').style.backgroundImage, '');
    assert.deepEqual(p.badges().at(-1), { nombre: 0, pastille: null, taillePastille: null, icone: null, tailleIcone: null });
    assert.equal(p.document.title, 'Orvel Soriel');
    const avant = p.serveur.requetes.length;
    await p.horloge.avancer(60000);
    assert.equal(p.serveur.requetes.length, avant, 'signed out: neither heartbeat nor refresh');
    assert.deepEqual(p.erreurs, []);
    p.fermer();
  });
});

test('photos: no version asks nothing, one request per version, a failure is not cached', async () => {
  const p = await ouvrir();
  let version = 4;
  p.serveur.routes['GET /api/v1/comptes/5/photo'] = () => ({ version, data: `data:image/jpeg;base64,V${version}` });
  const demandes = () => p.serveur.requetes.filter((r) => /photo$/.test(r.cle)).length;
  for (const v of ['0', 'null', 'undefined', '""']) assert.equal(await p.eval(`Orvel.photo(5, ${v})`), null);
  assert.equal(demandes(), 0);
  assert.equal(await p.eval('Orvel.photo(5, 4)'), 'data:image/jpeg;base64,V4');
  assert.equal(await p.eval('Orvel.photo(5, 4)'), 'data:image/jpeg;base64,V4');
  assert.equal(demandes(), 1);
  version = 5;
  assert.equal(await p.eval('Orvel.photo(5, 5)'), 'data:image/jpeg;base64,V5');
  assert.equal(demandes(), 2);
  assert.equal(await p.eval('Orvel.photo(6, 1)'), null);
  assert.equal(await p.eval('Orvel.photo(6, 1)'), null);
  assert.equal(p.serveur.de('GET /api/v1/comptes/6/photo').length, 2);
  p.fermer();
});

test('status menu, tray entries and the call screen', async () => {
  const p = await ouvrir();
  const menu = p.$('menu-statut');
  // Signed out, the avatar leads to the sign-in card.
  p.eval('montrerVue("reglages")');
  p.$('avatar-bouton').click();
  assert.equal(menu.hidden, true);
  assert.equal(p.$('vue-reunions').hidden, false);

  serveurPresence(p);
  await p.connecter();
  p.eval('Orvel.presence.message = "Télétravail"');
  p.$('avatar-bouton').click();
  assert.equal(menu.hidden, false);
  assert.deepEqual([p.$('ms-nom').textContent, p.$('ms-courriel').textContent, p.$('ms-message').value],
    ['Camille Roy', 'camille@orvel.test', 'Télétravail']);
  p.document.body.click();
  assert.equal(menu.hidden, true, 'a click elsewhere closes it');

  p.$('avatar-bouton').click();
  menu.querySelector('[data-presence="absent"]').click();
  await vider();
  assert.equal(menu.hidden, true);
  assert.deepEqual(p.corpsSignes().at(-1), { auto: '', presence: 'absent', jusqua: '' });
  assert.equal(p.eval('Orvel.presence.choisie'), 'absent');

  p.$('avatar-bouton').click();
  p.$('ms-message').dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(menu.hidden, true, 'Enter in the message closes the menu');

  p.$('avatar-bouton').click();
  p.$('ms-reglages').click();
  assert.equal(menu.hidden, true);
  assert.equal(p.$('vue-reglages').hidden, false);
  assert.equal(p.document.querySelector('#reg-contenu [data-section="compte"]').hidden, false);

  // The tray's entries and the menu go through the replaceable service.
  p.emettre('presence_barre', 'ne_pas_deranger');
  await vider();
  assert.deepEqual(p.corpsSignes().at(-1), { auto: '', presence: 'ne_pas_deranger', jusqua: '' });
  assert.equal(p.stocke('n-ndd'), '1');
  p.eval('window.__choix = []; Orvel.choisirPresence = (v) => __choix.push(v)');
  p.emettre('presence_barre', 'occupe');
  p.$('avatar-bouton').click();
  menu.querySelector('[data-presence="disponible"]').click();
  assert.deepEqual(p.json('__choix'), ['occupe', 'disponible']);

  // The call screen: `auto` turns "en_reunion" at once and the conference title is kept.
  p.eval('Orvel.surAppel(true, "Point hebdo")');
  await vider();
  assert.deepEqual(p.corpsSignes().at(-1), { auto: 'en_reunion' });
  assert.equal(p.eval('etat.titre'), 'Point hebdo');
  p.eval('Orvel.surAppel(true)');
  assert.equal(p.eval('etat.titre'), 'Point hebdo');
  p.eval('Orvel.surAppel(false)');
  await vider();
  assert.deepEqual(p.corpsSignes().at(-1), { auto: '' });
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});
