'use strict';
// The call screen: tiles and frame packets, the watchdog, the duration, the gallery and speaker
// layouts with the pin and the active speaker, the bar and the room events.
const test = require('node:test');
const assert = require('node:assert/strict');
const { vider } = require('../page');

const { pageAppel, EPOQUE, paquet } = require('./appel-outils');

test('opening shows the call screen with its own tile, and closing clears it and moves the generation on', async () => {
  const p = await pageAppel();
  assert.deepEqual([p.$('appli').hidden, p.$('appel').hidden, p.$('appel-titre').textContent, p.$('minuteur').textContent], [true, false, 'Point hebdo', '00:00']);
  assert.deepEqual(p.ids(), ['moi']);
  assert.deepEqual(p.classes('moi'), ['sans-video', 'moi']);
  assert.deepEqual([p.tuile('moi').querySelector('.nom-tuile').textContent, p.tuile('moi').querySelector('.initiales').textContent], ['Camille Roy (vous)', 'CR']);
  assert.equal(p.$('b-enreg').hidden, true);

  await p.participants('bob', 'eve');
  await p.emettre2('participants', [{ identite: 'bob', nom: 'Bob Li', role: 'invite', main: false }]);
  assert.deepEqual(p.ids(), ['moi', 'bob']);
  const generation = p.etat.generation;
  p.eval('fermerAppel()');
  assert.deepEqual([p.ids(), p.etat.tuiles.size, p.etat.generation, p.$('appel').hidden, p.$('appli').hidden], [[], 0, generation + 1, true, false]);
  p.fermer();
});

test('frame packets: a good one draws from the packet, malformed ones and the own camera while off are dropped', async () => {
  const p = await pageAppel();
  const canvas = () => p.tuile('bob').querySelector('canvas');

  p.eval('surImage')(paquet(p, 'bob', 4, 2));
  assert.deepEqual(p.ids(), ['moi', 'bob']);
  assert.deepEqual([canvas().width, canvas().height, canvas().dessins], [4, 2, [{ l: 4, h: 2, pixel: [200, 100, 50, 255], x: 0, y: 0 }]]);
  assert.deepEqual([p.etat.tuiles.get('bob').video, p.classes('bob')], [true, []]);

  // Wrong length either way, a zero size, another kind, too short to hold its header.
  const mauvais = [
    paquet(p, 'eve', 4, 2, { ecart: -1 }),
    paquet(p, 'eve', 4, 2, { ecart: 4 }),
    paquet(p, 'eve', 0, 2),
    paquet(p, 'eve', 4, 0),
    paquet(p, 'eve', 1, 1, { octet0: 2 }),
    new p.window.Uint8Array([1, 3, 101]).buffer,
    null,
  ];
  for (const m of mauvais) p.eval('surImage')(m);
  assert.deepEqual(p.ids(), ['moi', 'bob']);
  assert.equal(canvas().dessins.length, 1);

  // An array of bytes is read too; a multi-byte identity is decoded.
  p.eval('surImage')([...new Uint8Array(paquet(p, 'zoé', 2, 2))]);
  assert.deepEqual(p.ids(), ['moi', 'bob', 'zoé']);

  p.eval('etat.camera = false');
  p.eval('surImage')(paquet(p, 'moi', 2, 2));
  assert.deepEqual([p.etat.tuiles.get('moi').video, p.tuile('moi').querySelector('canvas').dessins], [false, undefined]);
  p.eval('etat.camera = true');
  p.eval('surImage')(paquet(p, 'moi', 2, 2));
  assert.deepEqual([p.etat.tuiles.get('moi').video, p.classes('moi')], [true, ['moi']]);

  // Frames still arriving after the call screen closed leave nothing for the next call.
  p.eval('fermerAppel()');
  for (const id of ['moi', 'bob']) p.eval('surImage')(paquet(p, id, 2, 2));
  assert.deepEqual([p.ids(), p.etat.tuiles.size], [[], 0]);
  p.fermer();
});

test('a tile without frames for more than 1.5 s shows its initials again within 0.5 s', async () => {
  const p = await pageAppel();
  await p.horloge.avancer(250);
  p.eval('surImage')(paquet(p, 'bob', 2, 2));
  await p.horloge.avancer(1250); // t = 1500: the frame is 1250 ms old
  assert.equal(p.classes('bob').includes('sans-video'), false);
  await p.horloge.avancer(500); // t = 2000: 1750 ms old
  assert.deepEqual([p.etat.tuiles.get('bob').video, p.classes('bob')], [false, ['sans-video']]);
  p.eval('surImage')(paquet(p, 'bob', 2, 2));
  assert.equal(p.etat.tuiles.get('bob').video, true);
  p.fermer();
});

test('duration reads minutes and seconds, with hours once there is one', async () => {
  const p = await pageAppel();
  const cas = [
    [0, '00:00'],
    [59_999, '00:59'],
    [307_000, '05:07'],
    [3_599_000, '59:59'],
    [3_723_000, '1:02:03'],
    [36_000_000, '10:00:00'],
  ];
  for (const [ecoule, texte] of cas) {
    p.eval(`etat.debut = Date.now() - ${ecoule} + 1000`);
    await p.horloge.avancer(1000);
    assert.equal(p.$('minuteur').textContent, texte, `${ecoule} ms`);
  }
  p.fermer();
});

test('gallery: columns by tile count, tile width from the grid, never below 160 px', async () => {
  const p = await pageAppel();
  const colonnes = () => p.$('grille').style.gridTemplateColumns;
  const remotes = (n) => Array.from({ length: n }, (_, i) => `p${i}`);
  // [tiles, grid width, grid height, columns]
  const cas = [
    [1, 1000, 600, 'repeat(1, 984px)'],
    [2, 1000, 600, 'repeat(2, 488px)'],
    [4, 1000, 600, 'repeat(2, 488px)'],
    [4, 1000, 400, 'repeat(2, 334px)'],
    [5, 1000, 600, 'repeat(3, 322px)'],
    [9, 1000, 600, 'repeat(3, 322px)'],
    [10, 1000, 600, 'repeat(4, 240px)'],
    [10, 400, 300, 'repeat(4, 160px)'],
    [2, 200, 150, 'repeat(2, 160px)'],
  ];
  for (const [n, l, h, attendu] of cas) {
    await p.participants(...remotes(n - 1));
    p.taille(l, h);
    assert.equal(colonnes(), attendu, `${n} tiles in ${l}×${h}`);
  }
  assert.equal(p.$('grille').classList.contains('vue-orateur'), false);
  p.fermer();
});

test('speaker view: the main tile and the strip sizes; one tile alone falls back to the gallery', async () => {
  const p = await pageAppel({ stockage: { 'orvel-soriel.vue': 'orateur' } });
  const g = p.$('grille');
  assert.equal(g.classList.contains('vue-orateur'), false);
  assert.equal(g.style.gridTemplateColumns, 'repeat(1, 984px)');

  await p.participants('a', 'b', 'c');
  const place = (id) => {
    const s = p.tuile(id).style;
    return [s.gridColumn, s.gridRow, s.width, s.height];
  };
  assert.equal(g.classList.contains('vue-orateur'), true);
  assert.deepEqual([g.style.gridTemplateColumns, g.style.gridTemplateRows], ['760px 216px', 'repeat(3, 189px)']);
  assert.deepEqual(place('a'), ['1', '1 / 4', '', '']);
  assert.deepEqual([place('moi'), place('b'), place('c')], [['2', '1', '216px', '121px'], ['2', '2', '216px', '121px'], ['2', '3', '216px', '121px']]);
  assert.deepEqual(p.classes('a'), ['sans-video', 'principale']);

  // A tall narrow grid: the strip keeps its floor, the main tile its 160 px.
  p.taille(250, 900);
  assert.deepEqual([g.style.gridTemplateColumns, g.style.gridTemplateRows], ['160px 110px', 'repeat(3, 289px)']);

  // A screen share comes first, before the active speaker.
  p.taille(1000, 600);
  p.eval('tuile("b#ecran")');
  assert.equal(p.tuile('b#ecran').querySelector('.nom-tuile').textContent, 'Écran de B');
  assert.deepEqual(place('b#ecran'), ['1', '1 / 5', '', '']);
  assert.deepEqual(place('a'), ['2', '2', '216px', '121px']);

  // Back to the gallery: inline places are cleared.
  await p.clic('b-vue');
  assert.deepEqual([g.classList.contains('vue-orateur'), place('b#ecran'), p.classes('b#ecran')], [false, ['', '', '', ''], ['sans-video', 'ecran']]);
  assert.equal(g.style.gridTemplateRows, '');
  p.fermer();
});

test('view button: its text, title and stored choice', async () => {
  const p = await pageAppel();
  const b = p.$('b-vue');
  assert.deepEqual([b.textContent, b.title], ['▣ Orateur', 'Passer en vue orateur (la personne qui parle en grand)']);
  await p.clic('b-vue');
  assert.deepEqual([b.textContent, b.title, p.l14().vue], ['▦ Galerie', 'Passer en vue galerie (toutes les vidéos à la même taille)', 'orateur']);
  assert.deepEqual([p.window.localStorage.getItem('orvel-soriel.vue'), p.notes('vue')], ['orateur', ['orateur']]);
  p.fermer();
});

test('pin: button and double-click toggle it, a pin alone fills the grid, a departed pinned participant is unpinned', async () => {
  const p = await pageAppel();
  const g = p.$('grille');
  const bouton = (id) => p.tuile(id).querySelector('.b-epingle');
  assert.deepEqual([bouton('moi').textContent, bouton('moi').title, bouton('moi').getAttribute('aria-pressed')], ['📌', 'Épingler pour moi', 'false']);

  // Alone and pinned: the whole grid.
  bouton('moi').click();
  assert.deepEqual([p.l14().epingle, g.style.gridTemplateColumns, g.style.gridTemplateRows, p.tuile('moi').style.gridRow], ['moi', '984px', '584px', '1']);
  assert.deepEqual([bouton('moi').textContent, bouton('moi').title, bouton('moi').getAttribute('aria-pressed')], ['📌✕', 'Désépingler', 'true']);
  assert.equal(p.toast(), 'Vidéo épinglée pour vous : Camille Roy');
  // The button's click does not reach the tile (no double toggle).
  bouton('moi').click();
  assert.equal(p.l14().epingle, null);

  await p.participants('a', 'b');
  p.tuile('b').dispatchEvent(new p.window.MouseEvent('dblclick', { bubbles: true }));
  assert.deepEqual([p.l14().epingle, p.classes('b'), g.style.gridTemplateColumns], ['b', ['sans-video', 'principale', 'epinglee'], '760px 216px']);
  p.tuile('b').dispatchEvent(new p.window.MouseEvent('dblclick', { bubbles: true }));
  assert.deepEqual([p.l14().epingle, g.classList.contains('vue-orateur')], [null, false]);
  assert.deepEqual(p.notes('epingle'), ['Camille Roy', null, 'B', null]);

  // The pinned participant leaves; a share of a present participant keeps its pin.
  p.eval('Orvel.epingler("b")');
  await p.participants('a');
  assert.deepEqual([p.l14().epingle, p.ids()], [null, ['moi', 'a']]);
  p.eval('tuile("a#ecran"); Orvel.epingler("a#ecran")');
  await p.participants('a');
  assert.equal(p.l14().epingle, 'a#ecran');
  p.fermer();
});

test('a late frame of a departed participant makes no tile; coming back brings the tile again', async () => {
  const p = await pageAppel();
  await p.participants('a', 'b');
  await p.participants('a');
  assert.deepEqual([...p.l14().partis], ['b']);
  p.eval('surImage')(paquet(p, 'b', 2, 2));
  p.eval('surImage')(paquet(p, 'b#ecran', 2, 2));
  assert.deepEqual([p.ids(), [...p.etat.tuiles.keys()]], [['moi', 'a'], ['moi', 'a']]);
  await p.participants('a', 'b');
  assert.deepEqual([p.ids(), [...p.l14().partis]], [['moi', 'a', 'b'], []]);

  // The next conference starts with nobody departed and nothing pinned.
  await p.participants('a');
  p.eval('Orvel.epingler("moi"); fermerAppel(); ouvrirAppel("Suite")');
  assert.deepEqual([[...p.l14().partis], [...p.l14().presents], p.l14().epingle, p.l14().orateur], [[], [], null, null]);
  p.fermer();
});

test('active speaker: loud enough, with a tile, not oneself, and held for 2 s', async () => {
  const p = await pageAppel({ stockage: { 'orvel-soriel.vue': 'orateur' } });
  await p.participants('a', 'b', 'c');
  const principale = () => p.document.querySelector('.tuile.principale').dataset.identite;
  const niveau = (identite, n) => p.emettre2('niveau', { identite, niveau: n });
  assert.equal(principale(), 'a');

  await niveau('moi', 0.9);
  await niveau('c', 0.04);
  await niveau('inconnu', 0.9);
  assert.deepEqual([p.l14().orateur, principale()], [null, 'a']);
  await niveau('c', 0.3);
  assert.deepEqual([p.l14().orateur, principale()], ['c', 'c']);
  await p.horloge.avancer(1999);
  await niveau('b', 0.5);
  assert.equal(principale(), 'c');
  await p.horloge.avancer(1);
  await niveau('b', 0.5);
  assert.equal(principale(), 'b');
  // A pin holds the main tile whoever speaks.
  p.eval('Orvel.epingler("a")');
  await p.horloge.avancer(2000);
  await niveau('c', 0.5);
  assert.deepEqual([p.l14().orateur, principale()], ['c', 'a']);

  // The speaking outline follows every level above 0.02, one's own included.
  await niveau('moi', 0.03);
  await niveau('b', 0.01);
  assert.deepEqual([p.classes('moi').includes('parle'), p.classes('b').includes('parle')], [true, false]);
  p.fermer();
});

test('microphone and camera buttons follow the command answers; a failure leaves the state and shows why', async () => {
  let refus = null;
  const p = await pageAppel({
    reponses: {
      basculer_micro: (a) => {
        if (refus) throw refus;
        return a.actif;
      },
    },
  });
  const micro = p.$('b-micro');
  const icone = (b) => b.querySelector('svg').innerHTML;
  const gabarit = (id) => p.$(id).content.firstElementChild.innerHTML;
  assert.deepEqual([micro.title, icone(micro), icone(p.$('b-camera'))], ['Couper le micro', gabarit('svg-micro'), gabarit('svg-cam')]);

  micro.click();
  micro.click();
  await vider();
  assert.deepEqual(p.appelsDe('basculer_micro').map((a) => a.args), [{ actif: false }, { actif: false }]);
  assert.deepEqual([p.etat.micro, micro.classList.contains('coupe'), micro.title, icone(micro)], [false, true, 'Rétablir le micro', gabarit('svg-micoff')]);
  assert.equal(p.classes('moi').includes('micro-coupe'), true);

  refus = 'pas en réunion';
  await p.clic('b-micro');
  assert.deepEqual([p.etat.micro, p.toast()], [false, 'pas en réunion']);

  p.eval('surImage')(paquet(p, 'moi', 2, 2));
  await p.clic('b-camera');
  assert.deepEqual([p.etat.camera, p.$('b-camera').title, icone(p.$('b-camera')), p.classes('moi').includes('sans-video')], [false, 'Allumer la caméra', gabarit('svg-camoff'), true]);
  p.fermer();
});

test('recording: the badge follows the room, the button asks first and shows the outcome', async () => {
  let reponse = null;
  let confirme = true;
  const p = await pageAppel({ reponses: { appel_api: () => { if (reponse) throw reponse; return null; } }, confirmer: () => confirme });
  p.eval('etat.hote = true; etat.code = "abc-defg-hjk"; etat.participant = "secret"; fermerAppel(); ouvrirAppel("Point")');
  const b = p.$('b-enreg');
  const demandes = () => p.appelsDe('appel_api').filter((a) => a.args.chemin.endsWith('/enregistrement'));
  assert.deepEqual([b.hidden, p.$('badge-enreg').hidden, b.textContent.trim()], [false, true, 'Enregistrer']);

  confirme = false;
  await p.clic('b-enreg');
  assert.equal(demandes().length, 0);
  confirme = true;
  await p.clic('b-enreg');
  assert.deepEqual(demandes().map((a) => [a.args.chemin, a.args.corps, a.args.participant]), [['/api/v1/reunions/abc-defg-hjk/enregistrement', { action: 'demarrer' }, 'secret']]);
  assert.deepEqual([p.toast(), p.$('badge-enreg').hidden, b.disabled], ["Démarrage de l'enregistrement…", true, false]);

  await p.emettre2('enregistrement', true);
  assert.deepEqual([p.$('badge-enreg').hidden, b.classList.contains('enreg-actif'), b.textContent.trim(), p.toast()], [false, true, 'Arrêter', 'Cette réunion est enregistrée.']);
  p.$('toast').hidden = true;
  await p.emettre2('enregistrement', true);
  assert.equal(p.toast(), null);

  reponse = 'refusé (403 Forbidden)';
  await p.clic('b-enreg');
  assert.deepEqual([demandes().at(-1).args.corps, p.toast(), p.$('badge-enreg').hidden], [{ action: 'arreter' }, 'Enregistrement : refusé.', false]);
  assert.deepEqual(p.notes('enregistrement'), [true, true]);
  p.fermer();
});

test('room events: muted tracks, and a server disconnection closes the call with its message', async () => {
  const p = await pageAppel();
  await p.participants('a');
  p.eval('surImage')(paquet(p, 'a', 2, 2));
  await p.emettre2('muet', { identite: 'a', sorte: 'audio', muet: true });
  assert.deepEqual(p.classes('a'), ['micro-coupe']);
  await p.emettre2('muet', { identite: 'a', sorte: 'video', muet: true });
  await p.emettre2('muet', { identite: 'a', sorte: 'audio', muet: false });
  assert.deepEqual([p.classes('a'), p.etat.tuiles.get('a').video], [['sans-video'], false]);

  await p.emettre2('deconnecte', 'expulse');
  assert.deepEqual([p.$('appel').hidden, p.$('vue-reunions').hidden, p.$('erreur').textContent, p.etat.tuiles.size], [true, false, 'Vous avez été déconnecté de la réunion.', 0]);
  assert.deepEqual([p.notes('deconnecte'), p.appelsDe('quitter').length], [['expulse'], 1]);
  p.fermer();
});

test('bar: leaving closes even when the command fails, the link is copied, the panel opens with fresh devices', async () => {
  const p = await pageAppel({ reponses: { quitter: () => { throw 'échec'; } } });
  p.eval('etat.lien = "http://127.0.0.1:8080/r/abc-defg-hjk"');
  let copie = null;
  Object.defineProperty(p.window.navigator, 'clipboard', { configurable: true, value: { writeText: async (t) => { copie = t; } } });
  await p.clic('b-lien');
  assert.deepEqual([copie, p.toast()], ['http://127.0.0.1:8080/r/abc-defg-hjk', 'Lien copié : http://127.0.0.1:8080/r/abc-defg-hjk']);

  const listes = p.appelsDe('peripheriques').length;
  await p.clic('b-reglages');
  assert.deepEqual([p.$('panneau').hidden, p.appelsDe('peripheriques').length - listes], [false, 1]);
  await p.clic('p-fermer');
  assert.equal(p.$('panneau').hidden, true);

  await p.clic('b-quitter');
  assert.deepEqual([p.appelsDe('quitter').length, p.$('appel').hidden, p.$('appli').hidden], [1, true, false]);
  p.fermer();
});

test('what the room announced during the join is on the call screen once it opens', async () => {
  const code = 'abc-defg-hjk';
  let p = null;
  p = await pageAppel({
    ouvrir: false,
    reponses: {
      appel_api: (a) => {
        if (a.chemin === `/api/v1/reunions/${code}/entrer`) {
          return { statut: 'admis', jeton_participant: 's', identite: 'id-moi', hote: false, titre: 'Revue', livekit: {} };
        }
        return new Promise(() => {}); // the side panel's long-polls
      },
      rejoindre: (a) => {
        p.emettre('participants', [{ identite: 'b', nom: 'Bo Ek', role: 'hote', main: false, main_depuis: 0 }]);
        p.emettre('enregistrement', true);
        return { identite: 'id-moi', code: a.code, mode_test: true, camera: false };
      },
    },
  });
  p.$('nom').value = 'Ana';
  await p.window.rejoindre(code);
  assert.deepEqual([p.$('appel').hidden, p.$('appel-titre').textContent, p.ids().sort(), p.$('badge-enreg').hidden], [false, 'Revue', ['b', 'moi'], false]);
  assert.deepEqual([p.tuile('moi').querySelector('.nom-tuile').textContent, p.tuile('b').querySelector('.initiales').textContent], ['Ana (vous)', 'BE']);
  assert.deepEqual([p.etat.camera, p.$('b-camera').title], [false, 'Allumer la caméra']);
  p.fermer();
});
