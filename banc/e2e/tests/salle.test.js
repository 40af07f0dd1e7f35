'use strict';
// Two real programs in one conference of the bench, in media test mode: each joins through its
// own page's bridge with a frame channel, each state file lists the other, a 5 s cut of the
// signalling is announced as "reconnexion" then "connecte" and the media flow again, a leave
// drops the one who left, and a participant removed by the server hears it as
// "ParticipantRemoved".
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { lancerProgramme, attendre } = require('../programme');
const { demarrer } = require('../../serveur');
const { lancerLiveKit } = require('../livekit-separe');
const { rejoindre: rejoindrePage, evenements: evenementsPage } = require('../jonction');

const GRAINE = path.join(__dirname, '..', '..', 'serveur', 'tests', 'graine-essai.json');
const CODE = 'abc-defg-hjk';

describe('salle', () => {
  let lk, banc, dossier;
  const programmes = {};

  const controle = async (chemin, corps) => {
    const r = await fetch(`${banc.url}/__banc${chemin}`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(corps),
    });
    assert.ok(r.ok, `${chemin} : ${r.status}`);
    return r.json();
  };
  const controleLiveKit = async (salle, action, corps) => {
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

  // Enters the conference on the bench server, then joins its room through the page, listening to
  // the room's events as the page would.
  const rejoindre = async (nom) => {
    const entree = await controle(`/reunions/${CODE}/participants`, { nom, attente: false });
    assert.ok(entree.livekit, 'ticket');
    const p = programmes[nom].programme;
    const r = await rejoindrePage(p, entree.livekit, { code: CODE, nom, evenements: ['deconnecte', 'connexion', 'participants'] });
    assert.deepEqual(r, { identite: entree.livekit.identite, code: CODE, mode_test: true, camera: true });
    return entree.livekit;
  };
  const evenements = (nom) => evenementsPage(programmes[nom].programme);
  // Packets the stand-in received on each of a participant's tracks.
  const paquets = async (salle, identite) => {
    const r = await fetch(`${lk.url.replace('ws://', 'http://')}/banc/salles`);
    const etat = await r.json();
    const s = (Array.isArray(etat) ? etat : etat.salles ?? []).find((x) => x.nom === salle);
    const p = s?.participants.find((x) => x.identite === identite);
    return Object.fromEntries((p?.pistes ?? []).map((t) => [t.source, t.paquetsRecus]));
  };

  before(async () => {
    lk = await lancerLiveKit();
    banc = await demarrer({ port: 0, graine: GRAINE, livekit: { url: lk.url } });
    dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-salle-'));
    for (const nom of ['Alice', 'Bruno']) {
      const fichierEtat = path.join(dossier, `${nom}.json`);
      const programme = await lancerProgramme({
        env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_MEDIA_TEST: '1', ORVEL_SORIEL_ETAT: fichierEtat },
      });
      programmes[nom] = { programme, fichierEtat };
    }
  });

  after(async () => {
    for (const { programme } of Object.values(programmes)) await programme.arreter();
    if (banc) await banc.arreter();
    if (lk) await lk.arreter();
    if (dossier) fs.rmSync(dossier, { recursive: true, force: true });
  });

  test('each sees the other, a leave drops the one who left, a removal is announced', async () => {
    const alice = await rejoindre('Alice');
    const bruno = await rejoindre('Bruno');

    // Each state file lists the other participant under its identity and name.
    await attendre(() => etat('Alice')?.participants?.[bruno.identite] === 'Bruno',
      { delai: 20000, message: "Bruno dans l'état d'Alice" });
    await attendre(() => etat('Bruno')?.participants?.[alice.identite] === 'Alice',
      { delai: 20000, message: "Alice dans l'état de Bruno" });
    const a = etat('Alice');
    assert.equal(a.identite, alice.identite);
    assert.equal(a.salle, alice.salle);
    assert.equal(a.mode_test, true);

    // Alice's signalling is cut for 5 s: her page hears the reconnection, then her media reach the
    // server again.
    // A loaded machine's program may be connecting again just now (409: no signalling open): the
    // cut waits for it to be open, its events counted from the try that cuts.
    await attendre(async () => {
      await programmes.Alice.programme.executer('window.__jonction.evenements.length = 0;');
      return controleLiveKit(alice.salle, 'couper-signalisation', { identite: alice.identite, duree_ms: 5000 })
        .then(() => true, (e) => {
          if (/ : 409$/.test(e.message)) return false;
          throw e;
        });
    }, { delai: 30000, pas: 200, message: "signalisation d'Alice ouverte" });
    // Waits for the state (a reconnection, then the return), not for the first "connecte": a late
    // one from the join on a loaded machine must not end the wait early.
    const connexion = async () => (await evenements('Alice')).filter(([n]) => n === 'connexion').map(([, v]) => v);
    await attendre(async () => {
      const c = await connexion();
      return c.includes('reconnexion') && c.lastIndexOf('connecte') > c.lastIndexOf('reconnexion');
    }, { delai: 40000, message: "retour d'Alice" });
    const vues = await connexion();
    assert.deepEqual(vues.slice(vues.indexOf('reconnexion')), ['reconnexion', 'connecte']);
    // (After a new join the tracks are new and count from zero.)
    const apres = await paquets(alice.salle, alice.identite);
    await attendre(async () => {
      const p = await paquets(alice.salle, alice.identite);
      return p.CAMERA > (apres.CAMERA ?? 0) && p.MICROPHONE > (apres.MICROPHONE ?? 0);
    }, { delai: 20000, message: "médias d'Alice après le retour" });

    // Bruno leaves: Alice's list drops him.
    assert.equal(await programmes.Bruno.programme.invoke('quitter'), null);
    await attendre(() => etat('Alice') && !(bruno.identite in etat('Alice').participants),
      { delai: 20000, message: "Bruno parti de l'état d'Alice" });

    // Bruno comes back and the server removes him: his page hears why, and nothing after it.
    const retour = await rejoindre('Bruno');
    await attendre(() => etat('Alice')?.participants?.[retour.identite] === 'Bruno',
      { delai: 20000, message: 'Bruno revenu' });
    await controleLiveKit(retour.salle, 'retirer', { identite: retour.identite });
    await attendre(async () => (await evenements('Bruno')).some(([n, v]) => n === 'deconnecte' && v === 'ParticipantRemoved'),
      { delai: 20000, message: 'deconnecte chez Bruno' });
    const recus = await evenements('Bruno');
    assert.deepEqual(recus.at(-1), ['deconnecte', 'ParticipantRemoved']);
    await attendre(() => etat('Alice') && !(retour.identite in etat('Alice').participants),
      { delai: 20000, message: "Bruno retiré de l'état d'Alice" });
    // The page leaves after a removal; that leave answers as any other.
    assert.equal(await programmes.Bruno.programme.invoke('quitter'), null);
    assert.equal(await programmes.Alice.programme.invoke('quitter'), null);
    // Once left, no call's picture buffers stay mapped in either program.
    for (const nom of ['Alice', 'Bruno']) {
      await attendre(() => programmes[nom].programme.tamponsImages() === 0,
        { delai: 10000, message: `tampons d'images de ${nom} libérés` });
    }
  });
});
