'use strict';
// The call screen's personal controls: the screen share and its chooser, the queue of raised
// hands, reactions, the background and its stored picture, the audio boxes, the automation.
const test = require('node:test');
const assert = require('node:assert/strict');
const { vider } = require('../page');
const { pageAppel, EPOQUE, paquet } = require('./appel-outils');

const SOURCES = [
  { id: 7, titre: 'Écran 1', fenetre: false },
  { id: 12, titre: 'Notes — Éditeur', fenetre: true },
  { id: 13, titre: 'Terminal', fenetre: true },
];

// A command whose answers the test gives: each call waits until `repondre(v)` or `echouer(e)`.
function reponseTenue() {
  const file = [];
  const f = (a) => new Promise((ok, ko) => file.push({ a, ok, ko }));
  f.repondre = async (v) => {
    file.shift().ok(v);
    await vider();
  };
  f.echouer = async (e) => {
    file.shift().ko(e);
    await vider();
  };
  return f;
}

const argsDe = (p, commande) => p.appelsDe(commande).map((a) => a.args);
const partage = (p) => [p.etat.ecran, p.$('b-ecran').title, p.$('b-ecran').classList.contains('actif'), p.$('bandeau-ecran').hidden];

test('share button: no source is a toast, one shares at once, several open the chooser; the banner stops', async () => {
  const aucun = await pageAppel({ reponses: { sources_ecran: [], partager_ecran: (a) => a.actif } });
  await aucun.clic('b-ecran');
  assert.deepEqual([aucun.toast(), argsDe(aucun, 'partager_ecran'), aucun.$('dlg-ecran').open], ['Aucun écran à partager sur ce poste.', [], false]);
  aucun.fermer();

  const un = await pageAppel({ reponses: { sources_ecran: SOURCES.slice(0, 1), partager_ecran: (a) => a.actif } });
  await un.clic('b-ecran');
  assert.deepEqual(argsDe(un, 'partager_ecran'), [{ actif: true, id: 7, fenetre: false }]);
  assert.deepEqual([partage(un), un.$('dlg-ecran').open, un.notes('ecran_partage')], [[true, 'Arrêter le partage', true, false], false, [true]]);
  // While sharing, the button stops without listing the sources again.
  await un.clic('b-ecran');
  assert.deepEqual([argsDe(un, 'partager_ecran')[1], argsDe(un, 'sources_ecran').length], [{ actif: false, id: null, fenetre: null }, 1]);
  assert.deepEqual(partage(un), [false, "Partager l'écran", false, true]);
  un.fermer();

  const trois = await pageAppel({ reponses: { sources_ecran: SOURCES, partager_ecran: (a) => a.actif } });
  await trois.clic('b-ecran');
  const boutons = [...trois.$('liste-sources').querySelectorAll('button.source')];
  assert.deepEqual([trois.$('dlg-ecran').open, boutons.map((b) => b.textContent)], [true, ['🖥 Écran 1', '🗔 Notes — Éditeur', '🗔 Terminal']]);
  await trois.clic('dlg-ecran-annuler');
  assert.deepEqual([trois.$('dlg-ecran').open, argsDe(trois, 'partager_ecran')], [false, []]);
  await trois.clic('b-ecran');
  trois.$('liste-sources').querySelectorAll('button.source')[1].click();
  await vider();
  assert.deepEqual([trois.$('dlg-ecran').open, argsDe(trois, 'partager_ecran')], [false, [{ actif: true, id: 12, fenetre: true }]]);
  assert.deepEqual(trois.$('liste-sources').children.length, 3, 'the list is filled again, not added to');
  await trois.clic('bandeau-ecran-stop');
  assert.deepEqual([argsDe(trois, 'partager_ecran')[1].actif, partage(trois)], [false, [false, "Partager l'écran", false, true]]);
  assert.deepEqual(trois.erreurs, []);
  trois.fermer();
});

test('a failed start leaves no share, no banner and shows why; a failed listing shares nothing', async () => {
  let refus = null;
  const p = await pageAppel({
    reponses: {
      sources_ecran: () => {
        if (refus) throw refus;
        return SOURCES.slice(0, 1);
      },
      partager_ecran: (a) => {
        if (a.actif && a.id === 12) throw 'fenêtre introuvable';
        return a.actif;
      },
    },
  });
  await p.clic('b-ecran');
  assert.equal(p.etat.ecran, true);
  // The native side stops the running share before it tries the new one.
  await p.eval('partagerEcran({ id: 12, titre: "Notes", fenetre: true })');
  await vider();
  assert.deepEqual(partage(p), [false, "Partager l'écran", false, true]);
  assert.deepEqual([p.toast(), p.notes('ecran_erreur')], ['fenêtre introuvable', ['fenêtre introuvable']]);
  // The next click offers a new share rather than a stop.
  await p.clic('b-ecran');
  assert.deepEqual(argsDe(p, 'partager_ecran').at(-1), { actif: true, id: 7, fenetre: false });

  await p.clic('b-ecran');
  refus = 'capture indisponible';
  const demandes = argsDe(p, 'partager_ecran').length;
  await p.clic('b-ecran');
  assert.deepEqual([p.toast(), argsDe(p, 'partager_ecran').length], ['capture indisponible', demandes]);
  p.fermer();
});

test('the end of a video removes that tile only', async () => {
  const p = await pageAppel();
  await p.participants('b');
  p.eval('tuile("b#ecran")');
  await p.emettre2('fin_video', 'b#ecran');
  assert.deepEqual(p.ids(), ['moi', 'b']);
  await p.emettre2('fin_video', 'inconnu');
  assert.deepEqual(p.ids(), ['moi', 'b']);
  p.fermer();
});

test("a share's frame arriving after its end brings no tile back; a new share shows again", async () => {
  const p = await pageAppel();
  await p.participants('b');
  p.eval('surImage')(paquet(p, 'b#ecran', 2, 2));
  await p.emettre2('fin_video', 'b#ecran');
  p.eval('surImage')(paquet(p, 'b#ecran', 2, 2));
  p.eval('surImage')(paquet(p, 'b', 2, 2));
  assert.deepEqual(p.ids(), ['moi', 'b']);
  await p.emettre2('debut_video', 'b#ecran');
  p.eval('surImage')(paquet(p, 'b#ecran', 2, 2));
  assert.deepEqual(p.ids(), ['moi', 'b', 'b#ecran']);
  // The next call starts with no ended video.
  await p.emettre2('fin_video', 'b#ecran');
  p.eval('fermerAppel(); ouvrirAppel("Suite")');
  await p.participants('b');
  p.eval('surImage')(paquet(p, 'b#ecran', 2, 2));
  assert.deepEqual(p.ids(), ['moi', 'b', 'b#ecran']);
  p.fermer();
});

// People with their hand state: [identity, name, hand up, main_depuis].
const mains = (p, ...gens) =>
  p.emettre2('participants', gens.map(([identite, nom, main, depuis]) => ({ identite, nom, role: 'invite', main, main_depuis: depuis })));
const rangees = (p) => [...p.$('liste-mains').children].map((r) => [r.querySelector('.nom-l').textContent, ...[...r.querySelectorAll('button')].map((b) => b.textContent)]);
// The queue as the page holds it, read in this realm.
const file = (p) => JSON.parse(p.eval('JSON.stringify({ ordre: Orvel.l14.ordre, maMain: Orvel.l14.maMain })'));
const rangs = (p) => Object.fromEntries(p.ids().map((id) => [id, p.tuile(id).dataset.rang ?? null]));

test('hand queue: by time, equal times by name, older programs at the time first seen, the own hand last', async () => {
  const p = await pageAppel({ reponses: { lever_main: (a) => a.levee, appel_api: null } });
  const T = EPOQUE + 1000;
  await p.horloge.avancer(5000);
  await mains(p, ['z', 'Zoé', true, T], ['a', 'Ana', true, T], ['v', 'Vieux', true, 1], ['b', 'Bob', false, 0]);
  assert.deepEqual(file(p).ordre, ['a', 'z', 'v']);
  assert.deepEqual(p.notes('main_vue'), ['Zoé', 'Ana', 'Vieux']);
  await p.horloge.avancer(1000);
  // The next announcement keeps the time first seen for the older program; a new one takes now.
  await mains(p, ['z', 'Zoé', true, T], ['a', 'Ana', true, T], ['v', 'Vieux', true, 1], ['w', 'Wes', true, 0], ['b', 'Bob', false, 0]);
  assert.deepEqual(file(p).ordre, ['a', 'z', 'v', 'w']);
  assert.deepEqual(p.notes('main_vue'), ['Zoé', 'Ana', 'Vieux', 'Wes'], 'hands already up are not announced again');
  await p.horloge.avancer(1000);
  await p.clic('b-main');
  assert.deepEqual([file(p).ordre, file(p).maMain], [['a', 'z', 'v', 'w', 'moi'], EPOQUE + 7000]);
  assert.deepEqual(rangs(p), { moi: '5', z: '2', a: '1', v: '3', b: null, w: '4' });
  assert.deepEqual(p.ids().filter((id) => p.tuile(id).classList.contains('main-levee')), ['moi', 'z', 'a', 'v', 'w']);
  assert.deepEqual([p.$('bloc-mains').hidden, p.$('bloc-mains').querySelector('h3').textContent], [false, 'Mains levées (5)']);
  assert.deepEqual(rangees(p), [['1. ✋ Ana'], ['2. ✋ Zoé'], ['3. ✋ Vieux'], ['4. ✋ Wes'], ['5. ✋ Camille Roy (vous)', 'Baisser']]);
  assert.deepEqual(p.notes('mains_ordre').at(-1), ['Ana', 'Zoé', 'Vieux', 'Wes', 'Camille Roy']);

  // An organiser lowers the others' hands through the server.
  p.eval('etat.hote = true; majPresents()');
  assert.deepEqual(rangees(p)[1], ['2. ✋ Zoé', 'Baisser']);
  p.$('liste-mains').children[1].querySelector('button').click();
  await vider();
  assert.deepEqual(argsDe(p, 'appel_api').at(-1).corps, { action: 'baisser_main', identite: 'z' });
  // The own row's button lowers the own hand.
  p.$('liste-mains').children[4].querySelector('button').click();
  await vider();
  assert.deepEqual([argsDe(p, 'lever_main').at(-1), file(p).ordre, file(p).maMain, p.tuile('moi').dataset.rang], [{ levee: false }, ['a', 'z', 'v', 'w'], 0, undefined]);
  await mains(p, ['b', 'Bob', false, 0]);
  assert.deepEqual([p.$('bloc-mains').hidden, file(p).ordre, rangs(p)], [true, [], { moi: null, b: null }]);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('own hand lowered by an organiser: one toast; lowered by oneself: none, whatever the order of the echo', async () => {
  const lever = reponseTenue();
  const p = await pageAppel({ reponses: { lever_main: lever } });
  const baissees = () => p.notes('main_baissee_par_hote').length;
  const lever2 = async (levee) => {
    p.$('b-main').click();
    await vider();
    await lever.repondre(levee);
  };

  await lever2(true);
  await p.emettre2('ma_main', true);
  await p.emettre2('ma_main', false);
  assert.deepEqual([p.etat.main, p.$('b-main').classList.contains('actif'), p.toast(), baissees()], [false, false, "L'organisateur a baissé votre main.", 1]);
  assert.deepEqual([file(p).maMain, p.tuile('moi').classList.contains('main-levee')], [0, false]);
  await p.emettre2('ma_main', false);
  assert.equal(baissees(), 1, 'a hand already down is not lowered again');

  // Raised again later: a new time, behind a hand raised meanwhile.
  await p.horloge.avancer(4000);
  await mains(p, ['b', 'Bo', true, EPOQUE + 2000]);
  await lever2(true);
  assert.deepEqual([file(p).ordre, file(p).maMain], [['b', 'moi'], EPOQUE + 4000]);
  await p.emettre2('ma_main', true);

  // Lowered by oneself, the room's echo before the answer…
  p.$('toast').hidden = true;
  p.$('b-main').click();
  await vider();
  await p.emettre2('ma_main', false);
  await lever.repondre(false);
  // …or after it.
  await p.emettre2('ma_main', false);
  // Lowered, raised again, and the old echo comes only once the new answer is in.
  await lever2(true);
  await p.emettre2('ma_main', false);
  assert.deepEqual([baissees(), p.toast(), p.etat.main], [1, null, true]);
  await p.emettre2('ma_main', true);
  await p.emettre2('ma_main', false);
  assert.deepEqual([baissees(), p.etat.main], [2, false]);

  // A failed request changes nothing and says why.
  p.$('b-main').click();
  await vider();
  await lever.echouer('pas en réunion');
  assert.deepEqual([p.etat.main, p.toast()], [false, 'pas en réunion']);
  p.fermer();
});

test('reactions: the menu sends one, a reaction shows on its tile or on the own tile, and goes after 2.6 s', async () => {
  let refus = null;
  const p = await pageAppel({
    reponses: {
      reagir: () => {
        if (refus) throw refus;
        return null;
      },
    },
  });
  await p.participants('b');
  const dans = (id) => [...p.tuile(id).querySelectorAll('.reaction')].map((r) => r.textContent);
  await p.clic('b-reaction');
  const menu = [...p.$('menu-reactions').querySelectorAll('button')];
  assert.deepEqual([p.$('menu-reactions').hidden, menu.map((b) => b.textContent)], [false, ['👍', '❤️', '😂', '👏', '🎉', '😮']]);
  menu[3].click();
  await vider();
  assert.deepEqual([p.$('menu-reactions').hidden, argsDe(p, 'reagir'), dans('moi'), p.notes('reaction_envoyee')], [true, [{ emoji: '👏' }], ['👏'], ['👏']]);

  await p.emettre2('reaction', { identite: 'b', emoji: '🎉' });
  await p.emettre2('reaction', { identite: 'parti-depuis', emoji: '😮' });
  assert.deepEqual([dans('b'), dans('moi'), p.notes('reaction_recue')], [['🎉'], ['👏', '😮'], ['🎉', '😮']]);
  const gauche = parseFloat(p.tuile('b').querySelector('.reaction').style.left);
  assert.ok(gauche >= 20 && gauche <= 80, `position ${gauche} %`);
  await p.horloge.avancer(2599);
  assert.equal(dans('moi').length, 2);
  await p.horloge.avancer(1);
  assert.deepEqual([dans('b'), dans('moi')], [[], []]);

  refus = 'pas en réunion';
  await p.eval('reagir("👍")');
  await vider();
  assert.deepEqual([p.toast(), p.notes('reaction_envoyee')], ['pas en réunion', ['👏']]);
  p.fermer();
});

test('b64 and deB64 round trip beyond 32 KiB', async () => {
  const p = await pageAppel({ ouvrir: false });
  const octets = Buffer.alloc(100_003);
  for (let i = 0; i < octets.length; i += 1) octets[i] = (i * 7 + (i >> 9)) & 0xff;
  p.window.__octets = new p.window.Uint8Array(octets);
  const texte = p.eval('b64(__octets)');
  assert.equal(texte, octets.toString('base64'));
  assert.ok(Buffer.from(p.eval(`deB64(${JSON.stringify(texte)})`)).equals(octets));
  p.fermer();
});

const PREFS = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [`orvel-soriel.${k}`, v]));
const coche = (p, nom = 'fond') => p.document.querySelector(`input[name="${nom}"]:checked`)?.value ?? null;

test('the stored background is applied when the page loads', async () => {
  const cas = [
    // stored preferences, regler_fond calls, radio ticked
    [{ fond: 'flou' }, [{ mode: 'flou', image: null }], 'flou'],
    [{ fond: 'image', 'fond-image': Buffer.from([1, 2, 250]).toString('base64') }, [{ mode: 'image', image: [1, 2, 250] }], 'image'],
    [{ fond: 'image' }, [], 'image'],
    [{ fond: 'aucun' }, [], 'aucun'],
    [{}, [], 'aucun'],
  ];
  for (const [stockage, appels, radio] of cas) {
    const p = await pageAppel({ ouvrir: false, stockage: PREFS(stockage), reponses: { regler_fond: null } });
    assert.deepEqual([argsDe(p, 'regler_fond'), coche(p), coche(p, 'r-fond')], [appels, radio, radio], JSON.stringify(stockage));
    p.fermer();
  }
});

test('background: pictures under 3,000,000 bytes are kept; a larger one or a refused write is applied unkept', async () => {
  let refus = null;
  const p = await pageAppel({
    ouvrir: false,
    stockage: PREFS({ fond: 'image', 'fond-image': 'AQID' }),
    reponses: {
      regler_fond: () => {
        if (refus) throw refus;
        return null;
      },
    },
  });
  const stocke = (cle) => p.window.localStorage.getItem(`orvel-soriel.${cle}`);
  const appliquer = async (mode, n) => {
    p.window.__n = n;
    await p.eval(`appliquerFond(${JSON.stringify(mode)}, __n === null ? null : new Uint8Array(__n).fill(9))`);
    await vider();
  };
  await appliquer('image', 2_999_999);
  assert.deepEqual([argsDe(p, 'regler_fond').at(-1).image.length, stocke('fond-image').length], [2_999_999, 4_000_000]);
  await appliquer('image', 3_000_000);
  assert.deepEqual([argsDe(p, 'regler_fond').at(-1).image.length, stocke('fond-image').length, stocke('fond')], [3_000_000, 4_000_000, 'image']);

  await appliquer('flou', null);
  assert.deepEqual([stocke('fond'), coche(p), coche(p, 'r-fond'), p.notes('fond').at(-1)], ['flou', 'flou', 'flou', 'flou']);
  // Web storage refuses the picture: it stays applied, and nothing breaks.
  const setItem = p.window.Storage.prototype.setItem;
  p.window.Storage.prototype.setItem = function (cle, valeur) {
    if (cle === 'orvel-soriel.fond-image') throw new p.window.DOMException('plein', 'QuotaExceededError');
    return setItem.call(this, cle, valeur);
  };
  await appliquer('image', 10);
  assert.deepEqual([argsDe(p, 'regler_fond').at(-1).image.length, stocke('fond'), coche(p), p.notes('fond').at(-1)], [10, 'image', 'image', 'image']);
  assert.equal(stocke('fond-image').length, 4_000_000, 'the picture kept before stays');
  p.window.Storage.prototype.setItem = setItem;

  // A refused background changes nothing and says why.
  refus = 'image manquante';
  await appliquer('aucun', null);
  assert.deepEqual([stocke('fond'), coche(p), p.toast()], ['image', 'image', 'image manquante']);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('choosing "Image…": cancelling the question keeps the stored picture, otherwise the chosen file', async () => {
  let reponse = false;
  const p = await pageAppel({
    ouvrir: false,
    stockage: PREFS({ fond: 'aucun', 'fond-image': Buffer.from([5, 6]).toString('base64') }),
    reponses: { regler_fond: null },
    confirmer: () => reponse,
  });
  let choix = 0;
  p.$('fond-fichier').click = () => {
    choix += 1;
  };
  const radio = p.document.querySelector('input[name="fond"][value="image"]');
  radio.click();
  await vider();
  assert.deepEqual([argsDe(p, 'regler_fond'), choix], [[{ mode: 'image', image: [5, 6] }], 0]);

  reponse = true;
  p.document.querySelector('input[name="fond"][value="aucun"]').click();
  await vider();
  radio.click();
  await vider();
  assert.equal(choix, 1);
  const champ = p.$('fond-fichier');
  Object.defineProperty(champ, 'files', { configurable: true, value: [{ arrayBuffer: async () => new Uint8Array([7, 8, 9]).buffer }] });
  champ.dispatchEvent(new p.window.Event('change'));
  await vider();
  assert.deepEqual(argsDe(p, 'regler_fond').at(-1), { mode: 'image', image: [7, 8, 9] });
  assert.equal(p.window.localStorage.getItem('orvel-soriel.fond-image'), Buffer.from([7, 8, 9]).toString('base64'));
  p.fermer();
});

test('audio boxes: from the preferences, stored and sent on change, sent at each entry, failures silent', async () => {
  const p = await pageAppel({
    ouvrir: false,
    stockage: PREFS({ echo: '0' }),
    reponses: {
      regler_audio: () => {
        throw 'pas en réunion';
      },
    },
  });
  assert.deepEqual(['a-debruit', 'a-echo', 'a-gain'].map((id) => p.$(id).checked), [true, false, true]);
  p.$('a-gain').click();
  await vider();
  assert.deepEqual([p.window.localStorage.getItem('orvel-soriel.gain'), argsDe(p, 'regler_audio')], ['0', [{ debruitage: true, annulationEcho: false, gainAuto: false }]]);
  assert.equal(p.toast(), null);
  p.eval('testsFondAudio()');
  await vider();
  assert.deepEqual(argsDe(p, 'regler_audio').length, 2);
  p.fermer();
});

test('automation at entry: background, share, hand, reaction and moderation steps at their times', async () => {
  const p = await pageAppel({
    reponses: { sources_ecran: SOURCES, partager_ecran: (a) => a.actif, lever_main: (a) => a.levee, reagir: null, regler_fond: null, regler_audio: null },
  });
  p.eval('tuile("b#ecran")');
  await p.participants('b', 'c');
  p.eval('etat.test = { ecran: true, main: true, reaction: "🎉", fond: "flou", moderer: "couper_micro:3, expulser ,cohote:x" }; testsSalle(); testsFondAudio()');
  const moderations = () => argsDe(p, 'appel_api').filter((a) => a.chemin.endsWith('/moderation')).map((a) => [a.corps.action, a.corps.identite]);
  const faits = () => [argsDe(p, 'regler_fond').length, argsDe(p, 'partager_ecran').length, argsDe(p, 'lever_main').length, argsDe(p, 'reagir').length];
  await p.horloge.avancer(1999);
  assert.deepEqual(faits(), [0, 0, 0, 0]);
  await p.horloge.avancer(1);
  assert.deepEqual(argsDe(p, 'regler_fond'), [{ mode: 'flou', image: null }]);
  await p.horloge.avancer(1000);
  assert.deepEqual([argsDe(p, 'partager_ecran'), p.notes('sources_ecran'), moderations()], [[{ actif: true, id: 7, fenetre: false }], [3], [['couper_micro', 'b']]]);
  await p.horloge.avancer(2000);
  assert.deepEqual([argsDe(p, 'lever_main'), faits()[3]], [[{ levee: true }], 0]);
  await p.horloge.avancer(2000);
  assert.deepEqual(argsDe(p, 'reagir'), [{ emoji: '🎉' }]);
  await p.horloge.avancer(4999);
  assert.equal(moderations().length, 1);
  await p.horloge.avancer(1);
  assert.deepEqual(moderations(), [['couper_micro', 'b'], ['expulser', 'b'], ['cohote', 'b']]);
  p.fermer();

  // Without sources or tiles: a share of the first screen is asked, the steps are only noted.
  const seul = await pageAppel({ reponses: { sources_ecran: () => { throw 'x'; }, partager_ecran: (a) => a.actif } });
  seul.eval('etat.test = { ecran: true, moderer: "couper_micro:1" }; testsSalle()');
  await seul.horloge.avancer(3000);
  assert.deepEqual([argsDe(seul, 'partager_ecran'), seul.notes('sources_ecran'), seul.notes('moderation_sans_cible')], [[{ actif: true, id: null, fenetre: false }], [0], ['couper_micro']]);
  seul.fermer();
});

test('a new conference starts with no share, no hand and no queue left from the previous one', async () => {
  const p = await pageAppel({
    ouvrir: false,
    reponses: {
      appel_api: (a) => {
        if (a.chemin.endsWith('/entrer')) return { statut: 'admis', jeton_participant: 's', identite: 'id-moi', hote: false, titre: 'Revue', livekit: {} };
        return new Promise(() => {}); // the side panel's long-polls
      },
      rejoindre: (a) => ({ identite: 'id-moi', code: a.code, mode_test: true, camera: false }),
      sources_ecran: SOURCES.slice(0, 1),
      partager_ecran: (a) => a.actif,
      lever_main: (a) => a.levee,
    },
  });
  p.$('nom').value = 'Ana';
  await p.window.rejoindre('abc-defg-hjk');
  await p.clic('b-ecran');
  await p.clic('b-main');
  await p.clic('b-reaction');
  assert.deepEqual([partage(p)[0], p.$('bloc-mains').hidden, p.$('menu-reactions').hidden], [true, false, false]);
  await p.clic('b-quitter');
  await p.window.rejoindre('bcd-efgh-jkm');
  assert.deepEqual(partage(p), [false, "Partager l'écran", false, true]);
  assert.deepEqual([p.etat.main, p.$('b-main').classList.contains('actif'), p.$('bloc-mains').hidden, p.$('menu-reactions').hidden, file(p).ordre], [false, false, true, true, []]);
  p.fermer();
});
