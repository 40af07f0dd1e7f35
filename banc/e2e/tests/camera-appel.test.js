'use strict';
// The camera turned off and on in a call, through the real program outside media test mode, with
// a simulated V4L2 camera (a preloaded library): turning it on starts one capture whose picture
// reaches the page as "moi" and the room as an unmuted camera; turning it off stops the capture
// before answering and mutes the track; turning it on again opens the camera anew.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { lancerProgramme, attendre, RACINE } = require('../programme');
const { rejoindre, paquets } = require('../jonction');
const { lancerLiveKit } = require('../livekit-separe');
const { demarrer } = require('../../serveur');

const CAMERA = process.env.FAUSSE_CAMERA_BIBLIOTHEQUE ||
  path.join(RACINE, 'build', 'dev', 'plateforme', 'capture', 'libfausse_camera.so');
const GRAINE = path.join(__dirname, '..', '..', 'serveur', 'tests', 'graine-essai.json');
const CODE = 'abc-defg-hjk';

describe('caméra en appel', () => {
  let lk, banc, p;

  before(async () => {
    assert.ok(fs.existsSync(CAMERA), `bibliothèque de caméra simulée absente : ${CAMERA}`);
    lk = await lancerLiveKit();
    banc = await demarrer({ port: 0, graine: GRAINE, livekit: { url: lk.url } });
    p = await lancerProgramme({ env: { LD_PRELOAD: CAMERA, ORVEL_SORIEL_SERVEUR: banc.url } });
  });

  after(async () => {
    if (p) await p.arreter();
    if (banc) await banc.arreter();
    if (lk) await lk.arreter();
  });

  test('basculer_camera starts one capture, stops it before answering, and opens the camera again', async () => {
    const r = await fetch(`${banc.url}/__banc/reunions/${CODE}/participants`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ nom: 'Alice', attente: false }),
    });
    assert.ok(r.ok);
    const ticket = (await r.json()).livekit;
    const rejoint = await rejoindre(p, ticket, { code: CODE, nom: 'Alice' });
    assert.equal(rejoint.camera, false);
    assert.equal(rejoint.mode_test, false);

    const camera = async () => {
      const etat = await (await fetch(`${lk.url.replace('ws://', 'http://')}/banc/salles`)).json();
      const salle = (Array.isArray(etat) ? etat : etat.salles ?? []).find((s) => s.nom === ticket.salle);
      const moi = salle?.participants.find((x) => x.identite === ticket.identite);
      return moi?.pistes.find((t) => t.source === 'CAMERA');
    };
    const ouvertures = () => (p.journal().match(/caméra ouverte/g) ?? []).length;
    const paquetsMoi = async () => (await paquets(p)).moi?.nombre ?? 0;
    // Packets that reach the page in 300 ms, once those already on their way when the command
    // answered have had 200 ms to arrive: none once the camera is off.
    const paquetsApres = async () => {
      await new Promise((r) => setTimeout(r, 200));
      const avant = await paquetsMoi();
      await new Promise((r) => setTimeout(r, 300));
      return (await paquetsMoi()) - avant;
    };

    assert.equal((await camera())?.coupe, true, 'published muted');
    assert.equal(ouvertures(), 0);

    for (const tour of [1, 2]) {
      const eteinte = await paquetsMoi();
      assert.equal(await p.invoke('basculer_camera', { actif: true }), true);
      assert.equal(await p.invoke('basculer_camera', { actif: true }), true);
      await attendre(async () => (await paquetsMoi()) > eteinte && (await camera())?.coupe === false,
        { delai: 15000, message: `picture and unmuted track, round ${tour}` });
      const envoyes = (await camera()).paquetsRecus;
      await attendre(async () => (await camera()).paquetsRecus > envoyes, { delai: 10000, message: 'camera media at the server' });
      assert.equal(ouvertures(), tour, 'one capture per start');

      assert.equal(await p.invoke('basculer_camera', { actif: false }), false);
      assert.equal(await paquetsApres(), 0, `no picture once off, round ${tour}`);
      await attendre(async () => (await camera())?.coupe === true, { delai: 10000, message: 'muted track' });
    }
    assert.equal(await p.invoke('quitter', {}), null);
  });
});
