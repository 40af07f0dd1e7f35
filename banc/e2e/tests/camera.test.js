'use strict';
// The camera through the real program, given a simulated V4L2 camera by a preloaded library (this
// machine has no camera and cannot load one): the device list names it, and the settings
// preview's frames reach the page as "moi" packets of its picture.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { lancerProgramme, RACINE } = require('../programme');

const CAMERA = process.env.FAUSSE_CAMERA_BIBLIOTHEQUE ||
  path.join(RACINE, 'build', 'dev', 'plateforme', 'capture', 'libfausse_camera.so');

describe('caméra simulée', () => {
  let p;

  before(async () => {
    assert.ok(fs.existsSync(CAMERA), `bibliothèque de caméra simulée absente : ${CAMERA}`);
    p = await lancerProgramme({ env: { LD_PRELOAD: CAMERA, FAUSSE_CAMERA_NOM: 'Caméra du banc' } });
  });

  after(async () => {
    if (p) await p.arreter();
  });

  test('peripheriques lists the camera by its index', async () => {
    // As text from the page itself: the driver's own transport does not keep the keys' order.
    const texte = await p.executer("return JSON.stringify(await window.__ORVEL__.core.invoke('peripheriques'));");
    const liste = JSON.parse(texte);
    assert.deepEqual(Object.keys(liste), ['cameras', 'micros', 'haut_parleurs']);
    assert.deepEqual(liste.cameras, [{ id: '0', nom: 'Caméra du banc' }]);
  });

  test("the preview's picture reaches the page as moi packets, and stops", async () => {
    // The first packet of the channel: identity, size and the colour of a pixel away from the bar.
    const paquet = await p.executer(`
      const { Channel, invoke } = window.__ORVEL__.core;
      const canal = new Channel();
      let compte = 0;
      const premier = new Promise((resolve) => {
        canal.onmessage = (m) => {
          compte += 1;
          const o = new Uint8Array(m);
          const n = o[1];
          const identite = new TextDecoder().decode(o.subarray(2, 2 + n));
          const l = o[2 + n] | (o[3 + n] << 8), h = o[4 + n] | (o[5 + n] << 8);
          const px = 6 + n + ((h - 10) * l + (l - 10)) * 4;
          resolve({ sorte: o[0], identite, l, h, taille: o.length, rgba: [...o.subarray(px, px + 4)] });
        };
      });
      await invoke('apercu_camera', { actif: true, camera: null, images: canal });
      const p = await Promise.race([premier, new Promise((_, r) => setTimeout(() => r('aucune image en 10 s'), 10000))]);
      await invoke('apercu_camera', { actif: false, camera: null, images: new Channel() });
      const arret = compte;
      await new Promise((r) => setTimeout(r, 300));
      return { ...p, apres: compte - arret };
    `);
    assert.equal(paquet.sorte, 1);
    assert.equal(paquet.identite, 'moi');
    assert.deepEqual([paquet.l, paquet.h], [640, 360]);
    assert.equal(paquet.taille, 6 + 3 + 640 * 360 * 4);
    // The simulated camera's blue (40, 160, 220), through JPEG and I420.
    const [r, g, b, a] = paquet.rgba;
    assert.ok(Math.abs(r - 40) <= 8 && Math.abs(g - 160) <= 8 && Math.abs(b - 220) <= 8, `couleur ${paquet.rgba}`);
    assert.equal(a, 255);
    assert.equal(paquet.apres, 0, 'no packet once the preview is stopped');
    assert.match(p.journal(), /caméra ouverte format=MJPG 1280×720/);
  });
});
