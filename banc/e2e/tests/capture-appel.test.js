'use strict';
// The camera and screen sharing in a call, through the real program on a desktop of its own
// (Xvfb, openbox) given a simulated V4L2 camera by a preloaded library: the official LiveKit
// client in the same conference receives the camera's picture, then a window shared from the
// page; a window closed since it was listed is refused and leaves no share.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { lancerProgramme, attendre, RACINE } = require('../programme');
const { pairOfficiel } = require('../../pair-officiel');
const { rejoindre, paquets } = require('../jonction');
const { demarrerBureau, fenetreDeCouleur, yuv } = require('../bureau-prive');
const { lancerLiveKit } = require('../livekit-separe');
const { demarrer } = require('../../serveur');

const CAMERA = process.env.FAUSSE_CAMERA_BIBLIOTHEQUE ||
  path.join(RACINE, 'build', 'dev', 'plateforme', 'capture', 'libfausse_camera.so');
const GRAINE = path.join(RACINE, 'banc', 'serveur', 'tests', 'graine-essai.json');
const CODE = 'abc-defg-hjk';

const proche = (recu, couleur, tolerance) => recu.every((v, k) => Math.abs(v - yuv(couleur)[k]) <= tolerance);
function procheDe(recu, couleur, tolerance, quoi) {
  assert.ok(proche(recu, couleur, tolerance), `${quoi} : reçu ${recu}, attendu ${yuv(couleur)}`);
}

describe('caméra et partage dans un appel', () => {
  let bureau, lk, banc, officiel, p, dossier, jonction;
  const fenetres = {};

  const controle = async (chemin, corps) => {
    const r = await fetch(`${banc.url}/__banc${chemin}`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(corps),
    });
    assert.ok(r.ok, `${chemin} : ${r.status}`);
    return r.json();
  };
  // As text from the page itself: the driver's own transport does not keep the keys' order.
  const sources = async () =>
    JSON.parse(await p.executer("return JSON.stringify(await window.__ORVEL__.core.invoke('sources_ecran'));"));
  // A request may meet a kept-alive connection that the server is just closing: the polls below
  // take a failed one as "not yet".
  const pisteAuBanc = async (identite, source) => {
    const etat = await (await fetch(`${lk.url.replace('ws://', 'http://')}/banc/salles`)).json();
    for (const s of Array.isArray(etat) ? etat : etat.salles ?? [])
      for (const q of s.participants)
        if (q.identite === identite) return q.pistes.find((t) => t.source === source) ?? null;
    return null;
  };

  before(async () => {
    assert.ok(fs.existsSync(CAMERA), `bibliothèque de caméra simulée absente : ${CAMERA}`);
    dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-capture-'));
    bureau = await demarrerBureau();
    for (const [cle, titre, couleur] of [['tableau', 'Tableau — équipe ✓', [230, 120, 20]],
      ['fermee', 'Brouillon à fermer', [20, 200, 90]]]) {
      fenetres[cle] = await fenetreDeCouleur(bureau.environnement, titre, couleur);
    }
    // The stand-in in a process of its own: its media timers end with it.
    lk = await lancerLiveKit();
    banc = await demarrer({ port: 0, graine: GRAINE, livekit: { url: lk.url } });
    officiel = pairOfficiel((await controle(`/reunions/${CODE}/participants`, { nom: 'Officiel', attente: false })).livekit,
      { COULEUR: '1' });
    await officiel.attendre((j) => j.evt === 'pret', 'le client officiel dans la salle');
    p = await lancerProgramme({
      maison: bureau.maison,
      env: {
        ...bureau.environnement, LD_PRELOAD: CAMERA, FAUSSE_CAMERA_NOM: 'Caméra du banc', ORVEL_SORIEL_SERVEUR: banc.url,
        // No sound server: the call's microphone is the test tone, nothing starts one for us.
        PULSE_SERVER: `unix:${path.join(dossier, 'aucun-serveur-son')}`,
      },
    });
    // Joined through the page with the camera on.
    const ticket = (await controle(`/reunions/${CODE}/participants`, { nom: 'Alice', attente: false })).livekit;
    jonction = { ticket, resultat: await rejoindre(p, ticket, { code: CODE, nom: 'Alice', camera: true }) };
  });

  after(async () => {
    if (p) {
      await p.invoke('quitter').catch(() => {});
      await p.arreter();
    }
    if (officiel) await officiel.arreter();
    for (const f of Object.values(fenetres)) await f.arreter();
    if (banc) await banc.arreter();
    if (lk) await lk.arreter();
    if (bureau) await bureau.arreter();
    if (dossier) fs.rmSync(dossier, { recursive: true, force: true });
  });

  test("the official client receives the simulated camera's picture; the page gets it as moi", async () => {
    const { ticket, resultat } = jonction;
    assert.deepEqual(resultat, { identite: ticket.identite, code: CODE, mode_test: false, camera: true });
    const video = await officiel.attendre((j) => j.evt === 'video' && j.identite === ticket.identite &&
      j.source === 'camera', "la caméra d'Alice chez le client officiel");
    // The simulated camera's blue, through JPEG, I420 and the call's codec.
    procheDe(video.rangee, [40, 160, 220], 10, 'caméra');
    await attendre(async () => (await paquets(p)).moi?.nombre > 0, { message: 'paquets "moi" pendant l\'appel' });
    assert.match(p.journal(), /caméra ouverte format=MJPG 1280×720/);
  });

  test('a window listed by sources_ecran is shared; a closed one is refused and ends the share', async () => {
    const identite = jonction.ticket.identite;
    // Screens first (Xvfb's one, untitled), then the windows with their UTF-8 titles.
    const liste = await attendre(async () => {
      const l = await sources();
      return l.some((s) => s.titre === fenetres.fermee.titre) && l.some((s) => s.titre === fenetres.tableau.titre) && l;
    }, { message: 'fenêtres dans sources_ecran' });
    assert.deepEqual(Object.keys(liste[0]), ['id', 'titre', 'fenetre']);
    assert.deepEqual(liste.filter((s) => !s.fenetre).map((s) => s.titre), ['Écran 1']);
    assert.equal(liste.findIndex((s) => s.fenetre), 1);
    const tableau = liste.find((s) => s.titre === fenetres.tableau.titre);
    const fermee = liste.find((s) => s.titre === fenetres.fermee.titre);
    assert.equal(tableau.fenetre, true);
    assert.ok(Number.isSafeInteger(tableau.id) && tableau.id > 0, `id ${tableau.id}`);

    await fenetres.fermee.arreter();
    await attendre(async () => !(await sources()).some((s) => s.id === fermee.id), { message: 'fenêtre fermée retirée' });

    assert.equal(await p.invoke('partager_ecran', { actif: true, id: tableau.id, fenetre: true }), true);
    // Redirected for sharing, the window shows what covered it until its application has repainted
    // it (the server asks it to): the received picture, not its first frame.
    const recues = new Set();
    await officiel.attendre((j) => j.evt === 'video' && j.identite === identite && j.source === 'ecran' &&
      (recues.add(j), proche(j.rangee, fenetres.tableau.couleur, 8)), 'le partage chez le client officiel')
      .catch((e) => assert.fail(`${e.message} ; reçu ${JSON.stringify([...recues].map((j) => j.rangee))}, ` +
        `attendu ${yuv(fenetres.tableau.couleur)}`));
    // Listed at the server (after a rejoin of a loaded machine's room, once published anew).
    const piste = await attendre(() => pisteAuBanc(identite, 'SCREEN_SHARE').catch(() => null),
      { delai: 20000, message: 'partage au serveur' });
    assert.equal(piste.simulcast, false, JSON.stringify(piste));

    // The running share is stopped before the refused one: none is left.
    await assert.rejects(p.invoke('partager_ecran', { actif: true, id: fermee.id, fenetre: true }),
      (e) => e.texte === "cette fenêtre n'existe plus");
    await officiel.attendre((j) => j.evt === 'depubliee' && j.identite === identite && j.source === 'ecran',
      'partage retiré chez le client officiel');
    assert.equal(await p.invoke('partager_ecran', { actif: false, id: null, fenetre: null }), false);
    // The camera goes on. (A loaded machine's room may be joining again just now, its camera
    // about to be published anew: the state, not one instant.)
    await attendre(async () => (await pisteAuBanc(identite, 'CAMERA').catch(() => null)) !== null,
      { delai: 20000, message: 'caméra au serveur' });
  });
});
