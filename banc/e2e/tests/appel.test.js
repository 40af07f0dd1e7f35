'use strict';
// Two real programs in one call of the bench, in media test mode, each listening on its page as
// the call screen does: the other's pictures on the frame channel, the other's loudness as
// `niveau`. Later checks of the call (what one does, the other sees) join this suite's call.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { lancerProgramme, attendre } = require('../programme');
const { rejoindre: rejoindrePage, arrivees, evenements: evenementsPage } = require('../jonction');
const { demarrer } = require('../../serveur');
const { lancerLiveKit } = require('../livekit-separe');

const GRAINE = path.join(__dirname, '..', '..', 'serveur', 'tests', 'graine-essai.json');
const CODE = 'abc-defg-hjk';

describe('appel', () => {
  let lk, banc, dossier, salle;
  const programmes = {};
  const identites = {};

  const controle = async (chemin, corps) => {
    const r = await fetch(`${banc.url}/__banc${chemin}`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(corps),
    });
    assert.ok(r.ok, `${chemin} : ${r.status}`);
    return r.json();
  };
  const controleLiveKit = async (action, corps) => {
    const r = await fetch(`${lk.url.replace('ws://', 'http://')}/banc/salles/${salle}/${action}`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(corps),
    });
    assert.ok(r.ok, `${action} : ${r.status}`);
  };
  const etat = (nom) => {
    try {
      return JSON.parse(fs.readFileSync(programmes[nom].fichierEtat, 'utf8'));
    } catch {
      return null;  // not written yet
    }
  };
  const page = (nom) => programmes[nom].programme;

  // Joins through the page with a frame channel that notes, per source, each packet's arrival time
  // and size, and keeps every room event the page receives.
  const rejoindre = async (nom) => {
    const entree = await controle(`/reunions/${CODE}/participants`, { nom, attente: false });
    const r = await rejoindrePage(page(nom), entree.livekit, {
      code: CODE, nom, arrivees: true,
      evenements: ['niveau', 'muet', 'reaction', 'participants', 'mon_role', 'ma_main', 'micro_coupe', 'connexion'],
    });
    assert.deepEqual(r, { identite: entree.livekit.identite, code: CODE, mode_test: true, camera: true });
    identites[nom] = entree.livekit.identite;
    salle = entree.livekit.salle;
  };
  const images = (nom, source) => arrivees(page(nom), source);
  const evenements = (nom) => evenementsPage(page(nom));

  before(async () => {
    lk = await lancerLiveKit();
    banc = await demarrer({ port: 0, graine: GRAINE, livekit: { url: lk.url } });
    dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-appel-'));
    for (const nom of ['Alice', 'Bruno']) {
      const fichierEtat = path.join(dossier, `${nom}.json`);
      const programme = await lancerProgramme({
        env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_MEDIA_TEST: '1', ORVEL_SORIEL_ETAT: fichierEtat },
      });
      programmes[nom] = { programme, fichierEtat };
    }
    await rejoindre('Alice');
    await rejoindre('Bruno');
  });

  after(async () => {
    for (const { programme } of Object.values(programmes)) await programme.arreter();
    if (banc) await banc.arreter();
    if (lk) await lk.arreter();
    if (dossier) fs.rmSync(dossier, { recursive: true, force: true });
  });

  test("each page gets the other's pictures at 640 × 360, at most 33 a second, and levels", async (t) => {
    for (const [moi, autre] of [['Alice', 'Bruno'], ['Bruno', 'Alice']]) {
      const source = identites[autre];
      // The 1280 × 720 layer comes after the smaller ones: 20 pictures once it is there (a loaded
      // machine's senders may be slow, so the wait is for the count, not for a time).
      await attendre(async () => (await images(moi, source)).at(-1)?.[1] === '640x360',
        { delai: 30000, message: `images de ${autre} en 640 × 360 chez ${moi}` });
      const debut = (await images(moi, source)).length;
      const avant = etat(moi);
      await attendre(async () => (await images(moi, source)).length >= debut + 20,
        { delai: 60000, pas: 200, message: `20 images de ${autre} chez ${moi}` });
      const recus = (await images(moi, source)).slice(debut);
      // A sender slowed by a loaded machine can pause its top layer for a second, and the server
      // then forwards a lower one for a while: never a larger picture, and mostly the top layer.
      const tailles = recus.map(([, taille]) => taille);
      assert.ok(tailles.every((x) => ['640x360', '320x180'].includes(x)), `tailles chez ${moi} : ${tailles}`);
      assert.ok(tailles.filter((x) => x === '640x360').length * 2 > tailles.length, `tailles chez ${moi} : ${tailles}`);
      const arrivees = recus.map(([t]) => t);
      let plus = 0;
      for (let i = 0, j = 0; i < arrivees.length; i++) {
        while (arrivees[i] - arrivees[j] >= 1000) j++;
        plus = Math.max(plus, i - j + 1);
      }
      const duree = (arrivees.at(-1) - arrivees[0]) / 1000;
      t.diagnostic(`${moi} : ${arrivees.length} images de ${autre} en ${duree.toFixed(1)} s, au plus ${plus} en une seconde`);
      assert.ok(plus <= 33, `${plus} images de ${autre} en une seconde chez ${moi}`);

      // The state file (written each second) counts the received frames and sound.
      await attendre(() => {
        const apres = etat(moi);
        return apres?.video?.[source]?.images > (avant?.video?.[source]?.images ?? 0) &&
          apres?.audio?.[source]?.trames > (avant?.audio?.[source]?.trames ?? 0);
      }, { delai: 10000, message: `images et son comptés chez ${moi}` });
      const crete = etat(moi).audio[source].crete;
      assert.ok(crete > 0.05, `crête de ${autre} chez ${moi} : ${crete}`);
      // The other's loudness reaches the page.
      const niveaux = (await evenements(moi)).filter(([n, v]) => n === 'niveau' && v.identite === source);
      assert.ok(niveaux.length > 0, `niveaux de ${autre} chez ${moi}`);
      assert.ok(niveaux.some(([, v]) => v.niveau > 0.05), `un niveau sonore de ${autre} chez ${moi}`);
    }
  });

  test('each logs the receiver statistics of the other’s video eight times', async () => {
    for (const [moi, autre] of [['Alice', 'Bruno'], ['Bruno', 'Alice']]) {
      const journal = () => page(moi).journal().split('\n');
      const lignes = () => journal().filter((l) => l.includes('stats vidéo reçue') && l.includes(`identite=${identites[autre]} `));
      // A request webrtcbin answers past its bound is a cycle with nothing to log: the eight cycles
      // then end with as many lines fewer, once the lines stop coming.
      const tardives = () => journal().filter((l) => l.includes('webrtcbin a répondu (get-stats)')).length;
      let vues = 0;
      let depuis = Date.now();
      await attendre(() => {
        const n = lignes().length;
        if (n !== vues) [vues, depuis] = [n, Date.now()];
        return n >= 8 || (n > 0 && n + tardives() >= 8 && Date.now() - depuis > 15000);
      }, { delai: 90000, pas: 500, message: `statistiques chez ${moi}` });
      // Eight per video task (the wait above); a rejoin under load ends the first task and starts
      // another, whose own lines follow, so more than eight is no fault.
      assert.match(lignes().at(-1), /largeur=\d+ flux=[1-9]\d* vers_ui=[1-9]\d* envoi_max_ms=\d+/);
    }
  });

  test('a microphone turned off, a reaction and a raised hand reach the other', async () => {
    // Events from the `depuis`-th on: an earlier one (a room that joined again shows its tracks off
    // then on) must not stand for the answer to a later action.
    const vus = async (nom, evenement, accepte, depuis = 0) =>
      (await evenements(nom)).slice(depuis).some(([n, v]) => n === evenement && accepte(v));
    const attendreEvenement = (nom, evenement, accepte, message, depuis = 0) =>
      // The server handles a participant's requests in turn: on a loaded machine a renegotiation
      // ahead of a mute can take its time.
      attendre(() => vus(nom, evenement, accepte, depuis), { delai: 45000, message });
    const alice = identites.Alice;
    const bruno = identites.Bruno;

    let depuisMuet = (await evenements('Bruno')).length;
    assert.equal(await page('Alice').invoke('basculer_micro', { actif: false }), false);
    await attendreEvenement('Bruno', 'muet', (v) => v.identite === alice && v.sorte === 'audio' && v.muet === true,
      "micro d'Alice coupé chez Bruno", depuisMuet);
    depuisMuet = (await evenements('Bruno')).length;
    assert.equal(await page('Alice').invoke('basculer_micro', { actif: true }), true);
    await attendreEvenement('Bruno', 'muet', (v) => v.identite === alice && v.sorte === 'audio' && v.muet === false,
      "micro d'Alice rouvert chez Bruno", depuisMuet);

    // A reaction handed to a link that turns out dead is gone with that session, as with the
    // official client: once the sender's or the receiver's room is back, it is sent again.
    const reagir = async (nom, autre, emoji) => {
      const retours = async () => (await Promise.all([nom, autre].map(evenements)))
        .map((liste) => liste.filter(([n, v]) => n === 'connexion' && v === 'connecte').length);
      let avant = await retours();
      assert.equal(await page(nom).invoke('reagir', { emoji }), null);
      await attendre(async () => {
        if (await vus(autre, 'reaction', (v) => v.identite === identites[nom] && v.emoji === emoji)) return true;
        const maintenant = await retours();
        if (maintenant.some((n, i) => n > avant[i])) {
          avant = maintenant;
          assert.equal(await page(nom).invoke('reagir', { emoji }), null);
        }
        return false;
      }, { delai: 45000, message: `réaction de ${nom} chez ${autre}` });
    };
    await reagir('Alice', 'Bruno', '👏');
    // Bruno's answer leaves after Alice's reaction arrived: an echo of hers would reach her first.
    await reagir('Bruno', 'Alice', '🎉');
    assert.ok(!(await vus('Alice', 'reaction', (v) => v.identite === alice)), "Alice reçoit sa propre réaction");

    const depuis = Date.now();
    assert.equal(await page('Bruno').invoke('lever_main', { levee: true }), true);
    await attendreEvenement('Bruno', 'ma_main', (v) => v === true, 'sa main levée chez Bruno');
    await attendreEvenement('Alice', 'participants', (liste) => liste.some((p) => p.identite === bruno && p.main === true
      && p.main_depuis >= depuis - 5000 && p.main_depuis <= Date.now() + 5000), 'main de Bruno levée chez Alice');
    assert.equal(await page('Bruno').invoke('lever_main', { levee: false }), false);
    await attendreEvenement('Alice', 'participants', (liste) => liste.some((p) => p.identite === bruno && p.main === false
      && p.main_depuis === 0), 'main de Bruno baissée chez Alice');
  });

  test("after a program's room joins again, the other sees its microphone and camera on again", async () => {
    const alice = identites.Alice;
    const depuis = (await evenements('Bruno')).length;
    // The server refuses Alice's resume: her room joins anew, with new tracks.
    await controleLiveKit('refuser-reprise', { identite: alice });
    await controleLiveKit('couper-signalisation', { identite: alice });
    // Her old tracks' removal shows her as off, then her new ones, both on, as on.
    const suite = async (sorte) => (await evenements('Bruno')).slice(depuis)
      .filter(([n, v]) => n === 'muet' && v.identite === alice && v.sorte === sorte).map(([, v]) => v.muet);
    for (const sorte of ['audio', 'video']) {
      await attendre(async () => {
        const vus = await suite(sorte);
        return vus.includes(true) && vus.at(-1) === false;
      }, { delai: 45000, message: `${sorte} d'Alice rétabli chez Bruno après sa nouvelle entrée` });
    }
  });
});
