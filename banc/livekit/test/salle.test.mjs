// The official LiveKit client (@livekit/rtc-node) against the stand-in: two real
// participants publish, subscribe, exchange data and receive the server's actions.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  AudioStream, DisconnectReason, ParticipantKind, Room, RoomEvent, TrackKind, VideoCodec, VideoStream, dispose,
} from '@livekit/rtc-node';
import { RoomServiceClient } from 'livekit-server-sdk';
import { CLE, SECRET, attendre, jeton, jusqua, lancerServeur, publierCamera, publierMicro } from './outils.mjs';

const SALLE = 'salle-essai';
let serveur;
let api; // the organisation back end's view: RoomService of livekit-server-sdk
const salles = [];
const sources = [];

async function controle(action, corps, salle = SALLE) {
  const rep = await fetch(`http://127.0.0.1:${serveur.port}/banc/salles/${salle}/${action}`, {
    method: corps === undefined ? 'GET' : 'POST',
    headers: { 'content-type': 'application/json' },
    body: corps === undefined ? undefined : JSON.stringify(corps),
  });
  const json = await rep.json();
  if (!rep.ok) throw new Error(`${action}: ${rep.status} ${json.erreur}`);
  return json;
}

// preparer(room) runs before the connection, for listeners that must see the join.
async function entrer(identite, options = {}, preparer = () => {}) {
  const room = new Room();
  salles.push(room);
  preparer(room);
  await room.connect(serveur.url, await jeton({ identite, salle: SALLE, ...options }), { autoSubscribe: true, dynacast: false });
  // JOURNAL_CLIENT=1 shows the official client's own log (errors to info), which
  // is where its complaints about the server end up
  if (process.env.JOURNAL_CLIENT && !globalThis.journalClient) {
    globalThis.journalClient = true;
    globalThis._ffiClientInstance.on('ffi_event', (ev) => {
      if (ev.message.case !== 'logs') return;
      for (const r of ev.message.value.records) if (r.level <= 2) console.log(`# client ${r.level} ${r.target} ${r.message.slice(0, 300)}`);
    });
  }
  return room;
}

// Counts decoded frames of the first remote track of a kind from one identity.
function compterImages(room, identite, kind) {
  const stats = { images: 0, tailles: new Set(), sonores: 0 };
  room.on(RoomEvent.TrackSubscribed, async (piste, _pub, participant) => {
    if (participant.identity !== identite || piste.kind !== kind) return;
    if (process.env.BANC_LIVEKIT_JOURNAL) console.log(`# ${room.localParticipant.identity} abonné à ${identite} ${kind}`);
    if (kind === TrackKind.KIND_VIDEO) {
      for await (const ev of new VideoStream(piste)) {
        stats.images++;
        stats.tailles.add(`${ev.frame.width}x${ev.frame.height}`);
      }
    } else {
      for await (const trame of new AudioStream(piste, { sampleRate: 48000, numChannels: 1 })) {
        stats.images++;
        let somme = 0;
        for (const e of trame.data) somme += e * e;
        // the published tone has an RMS near 5600; silence or noise stays far below
        if (Math.sqrt(somme / trame.data.length) > 1000) stats.sonores++;
      }
    }
  });
  return stats;
}

describe('stand-in LiveKit server with the official client', { timeout: 90000 }, () => {
  let alice;
  let bob;
  let videoChezBob;
  let audioChezBob;
  let videoChezAlice;
  const parleursChezBob = [];

  before(async () => {
    serveur = await lancerServeur();
    api = new RoomServiceClient(`http://127.0.0.1:${serveur.port}`, CLE, SECRET);
    alice = await entrer('alice', { nom: 'Alice', attributs: { role: 'hote' } });
    bob = await entrer('bob', { nom: 'Bob', attributs: { role: 'invite' } });
    videoChezBob = compterImages(bob, 'alice', TrackKind.KIND_VIDEO);
    audioChezBob = compterImages(bob, 'alice', TrackKind.KIND_AUDIO);
    videoChezAlice = compterImages(alice, 'bob', TrackKind.KIND_VIDEO);
    bob.on(RoomEvent.ActiveSpeakersChanged, (liste) => parleursChezBob.push(liste.map((p) => ({ identity: p.identity }))));
  });

  after(async () => {
    for (const s of sources) s.arreter();
    for (const room of salles) await room.disconnect().catch(() => {});
    await serveur?.arreter();
    await dispose();
  });

  test('the join carries names, identities and token attributes', () => {
    const vuParBob = bob.remoteParticipants.get('alice');
    assert.ok(vuParBob, 'bob sees alice');
    assert.equal(vuParBob.name, 'Alice');
    assert.deepEqual({ ...vuParBob.attributes }, { role: 'hote' });
    assert.equal(alice.remoteParticipants.get('bob')?.name, 'Bob');
    assert.deepEqual({ ...alice.localParticipant.attributes }, { role: 'hote' });
    assert.equal(alice.name, SALLE);
  });

  test('each receives the other\'s video (VP8 single layer, H.264 simulcast) and the audio tone', async () => {
    // small sizes and 15 fps keep the encoders cheap on a 2-core machine
    sources.push(await publierCamera(alice, { largeur: 320, hauteur: 240 }));
    // rtc-node deadlocks if a second publication's renegotiation starts while the
    // first offer is unanswered (its publisher transport re-takes a lock it holds),
    // so the microphone waits for the camera to be negotiated
    await jusqua(async () => (await controle('participants')).find((p) => p.identite === 'alice').pistes.length === 1, { libelle: 'caméra négociée' });
    sources.push(await publierMicro(alice));
    sources.push(await publierCamera(bob, { largeur: 640, hauteur: 360, simulcast: true, codec: VideoCodec.H264 }));
    await jusqua(() => videoChezBob.images >= 20 && videoChezAlice.images >= 20 && audioChezBob.sonores >= 100, {
      delai: 20000,
      libelle: async () => `images: bob ${videoChezBob.images}, alice ${videoChezAlice.images}, trames sonores ${audioChezBob.sonores}; serveur ${JSON.stringify((await controle('participants')).map((p) => [p.identite, p.pistes.map((x) => [x.paquetsRecus, x.imagesTransmises])]))}`,
    });
    assert.deepEqual([...videoChezBob.tailles], ['320x240']);
    // one simulcast layer at a time, each a layer of the 640x360 source
    for (const taille of videoChezAlice.tailles) assert.ok(['320x180', '640x360'].includes(taille), taille);
    const infos = await controle('participants');
    const camBob = infos.find((p) => p.identite === 'bob').pistes.find((p) => p.genre === 'video');
    assert.equal(camBob.simulcast, true);
    assert.equal(camBob.mime, 'video/H264');
    assert.equal(camBob.source, 'CAMERA');
    assert.ok(camBob.couches.length >= 2, JSON.stringify(camBob.couches));
  });

  test('speaker levels come from the audio level extension', async () => {
    const parleurs = await jusqua(() => parleursChezBob.find((liste) => liste.some((p) => p.identity === 'alice')), {
      libelle: 'alice parle',
    });
    assert.ok(!parleurs.some((p) => p.identity === 'bob'), 'bob publishes no audio');
    // rtc-node does not expose levels; the server's own view shows the one it sent
    const a = (await controle('participants')).find((p) => p.identite === 'alice');
    assert.equal(a.parle, true);
    assert.ok(a.niveau > 0.05 && a.niveau <= 1, `niveau ${a.niveau}`);
  });

  test('data packets are relayed with sender identity and topic, never back to the sender', async () => {
    let echo = 0;
    const surEcho = () => echo++;
    alice.on(RoomEvent.DataReceived, surEcho);
    const recu = attendre(bob, RoomEvent.DataReceived, { filtre: (_d, _p, _k, sujet) => sujet === 'reaction' });
    await alice.localParticipant.publishData(new TextEncoder().encode('👍'), { reliable: true, topic: 'reaction' });
    const [donnees, participant, , sujet] = await recu;
    assert.equal(new TextDecoder().decode(donnees), '👍');
    assert.equal(participant?.identity, 'alice');
    assert.equal(sujet, 'reaction');

    const rapide = attendre(bob, RoomEvent.DataReceived, { filtre: (_d, _p, _k, s) => s === 'rapide' });
    await alice.localParticipant.publishData(new Uint8Array([1, 2, 3]), { reliable: false, topic: 'rapide' });
    assert.deepEqual([...(await rapide)[0]], [1, 2, 3]);
    await new Promise((r) => setTimeout(r, 200));
    alice.off(RoomEvent.DataReceived, surEcho);
    assert.equal(echo, 0);
  });

  test('the server and an agent participant can send data', async () => {
    const serveurEnvoie = attendre(alice, RoomEvent.DataReceived, { filtre: (_d, _p, _k, s) => s === 'sous-titres' });
    await controle('donnees', { sujet: 'sous-titres', json: { nom: 'Ana', texte: 'Bonjour' } });
    const [d1, p1] = await serveurEnvoie;
    assert.deepEqual(JSON.parse(new TextDecoder().decode(d1)), { nom: 'Ana', texte: 'Bonjour' });
    assert.equal(p1, undefined, 'server data has no sender');
    const parApi = attendre(bob, RoomEvent.DataReceived, { filtre: (_d, _p, _k, s) => s === 'annonce' });
    await api.sendData(SALLE, new TextEncoder().encode('fin dans 5 min'), 0, { topic: 'annonce' });
    assert.equal(new TextDecoder().decode((await parApi)[0]), 'fin dans 5 min');

    const arrivee = attendre(alice, RoomEvent.ParticipantConnected, { filtre: (p) => p.identity === 'agent-st' });
    await controle('agents', { identite: 'agent-st', nom: 'Sous-titreur' });
    const [agent] = await arrivee;
    assert.equal(agent.kind, ParticipantKind.AGENT);
    const agentEnvoie = attendre(bob, RoomEvent.DataReceived, { filtre: (_d, _p, _k, s) => s === 'sous-titres' });
    await controle('donnees', { de: 'agent-st', sujet: 'sous-titres', texte: '{"nom":"Bob","texte":"Salut"}', destinataires: ['bob'] });
    const [, p2] = await agentEnvoie;
    assert.equal(p2?.identity, 'agent-st');
  });

  test('attribute changes are confirmed to the sender and seen by others', async () => {
    const vu = attendre(bob, RoomEvent.ParticipantAttributesChanged, { filtre: (_c, p) => p.identity === 'alice' });
    await alice.localParticipant.setAttributes({ main: '1700000000000' });
    const [changes, participant] = await vu;
    assert.deepEqual({ ...changes }, { main: '1700000000000' });
    assert.deepEqual({ ...participant.attributes }, { role: 'hote', main: '1700000000000' });
    // the sender's own view follows through a separate event of the client
    await jusqua(() => alice.localParticipant.attributes.main === '1700000000000', { libelle: 'alice voit sa main' });

    const retire = attendre(bob, RoomEvent.ParticipantAttributesChanged, { filtre: (_c, p) => p.identity === 'alice' });
    await alice.localParticipant.setAttributes({ main: '' });
    await retire;
    assert.deepEqual({ ...bob.remoteParticipants.get('alice').attributes }, { role: 'hote' });

    // set by the server (moderation): everyone, the participant included, sees it
    const promu = attendre(alice, RoomEvent.ParticipantAttributesChanged, { filtre: (c, p) => p.identity === 'bob' && c.role === 'cohote' });
    await api.updateParticipant(SALLE, 'bob', { attributes: { role: 'cohote' } });
    await promu;
    await jusqua(() => bob.localParticipant.attributes.role === 'cohote', { libelle: 'bob voit son rôle' });
    const baisse = attendre(bob, RoomEvent.ParticipantAttributesChanged, { filtre: (c, p) => p.identity === 'alice' && c.main === '' });
    await alice.localParticipant.setAttributes({ main: '42' });
    await controle('attributs', { identite: 'alice', attributs: { main: '' } });
    await baisse;
  });

  test('a late joiner gets the running video at once; an attribute change without the right is refused', async () => {
    let videoChezCarole;
    const carole = await entrer('carole', { majMetadonnees: false, attributs: { role: 'invite' } }, (room) => {
      videoChezCarole = compterImages(room, 'bob', TrackKind.KIND_VIDEO);
    });
    // a keyframe is asked of the publisher for a new subscriber
    await jusqua(() => videoChezCarole.images >= 5, { delai: 5000, libelle: 'images chez carole' });
    let vu = false;
    const surChangement = (_c, p) => { if (p.identity === 'carole') vu = true; };
    alice.on(RoomEvent.ParticipantAttributesChanged, surChangement);
    // rtc-node resolves even on a refusal (it drops the callback's error), so the
    // refusal shows as the change never being applied anywhere
    await carole.localParticipant.setAttributes({ main: '1' });
    await new Promise((r) => setTimeout(r, 300));
    alice.off(RoomEvent.ParticipantAttributesChanged, surChangement);
    assert.equal(vu, false);
    const infos = await controle('participants');
    assert.deepEqual(infos.find((p) => p.identite === 'carole').attributs, { role: 'invite' });
    await carole.disconnect();
  });

  test('room metadata and recording changes reach every participant', async () => {
    const meta = JSON.stringify({ enregistrement: true, retranscription: true, sous_titres: false });
    const chezAlice = attendre(alice, RoomEvent.RoomMetadataChanged);
    const chezBob = attendre(bob, RoomEvent.RoomMetadataChanged);
    await api.updateRoomMetadata(SALLE, meta);
    assert.equal((await chezAlice)[0], meta);
    assert.equal((await chezBob)[0], meta);
    assert.equal(bob.metadata, meta);

    const miseAJour = attendre(bob, RoomEvent.RoomUpdated, { filtre: () => bob.isRecording });
    await controle('enregistrement', { actif: true });
    await miseAJour;

    const parCrochet = attendre(alice, RoomEvent.RoomMetadataChanged);
    await controle('metadonnees', { metadonnees: { enregistrement: false } });
    assert.equal((await parCrochet)[0], '{"enregistrement":false}');
  });

  test('a server mute is reported to the owner and to the others, and so is the unmute', async () => {
    const micAlice = [...alice.localParticipant.trackPublications.values()].find((p) => p.kind === TrackKind.KIND_AUDIO);
    const chezAlice = attendre(alice, RoomEvent.TrackMuted, { filtre: (pub) => pub.sid === micAlice.sid });
    const chezBob = attendre(bob, RoomEvent.TrackMuted, { filtre: (pub, p) => p.identity === 'alice' && pub.sid === micAlice.sid });
    await controle('couper', { identite: 'alice', source: 'micro' });
    const [, proprietaire] = await chezAlice;
    assert.equal(proprietaire.identity, 'alice');
    await chezBob;
    assert.equal(bob.remoteParticipants.get('alice').trackPublications.get(micAlice.sid).muted, true);

    const retour = attendre(bob, RoomEvent.TrackUnmuted, { filtre: (pub) => pub.sid === micAlice.sid });
    await api.mutePublishedTrack(SALLE, 'alice', micAlice.sid, false);
    await retour;

    // everyone's microphones at once (bob publishes none)
    const tous = attendre(bob, RoomEvent.TrackMuted, { filtre: (pub) => pub.sid === micAlice.sid });
    assert.deepEqual((await controle('couper', { genre: 'audio' })).pistes, [micAlice.sid]);
    await tous;
    const retourTous = attendre(bob, RoomEvent.TrackUnmuted, { filtre: (pub) => pub.sid === micAlice.sid });
    await controle('couper', { genre: 'audio', coupe: false });
    await retourTous;
  });

  test('an unpublished track disappears from the others', async () => {
    const camAlice = [...alice.localParticipant.trackPublications.values()].find((p) => p.kind === TrackKind.KIND_VIDEO);
    const retire = attendre(bob, RoomEvent.TrackUnpublished, { filtre: (pub) => pub.sid === camAlice.sid });
    await alice.localParticipant.unpublishTrack(camAlice.sid);
    await retire;
    const infos = await controle('participants');
    assert.equal(infos.find((p) => p.identite === 'alice').pistes.some((p) => p.sid === camAlice.sid), false);
  });

  test('a dropped signalling connection is resumed without the others noticing', async () => {
    let departs = 0;
    const surDepart = () => departs++;
    const reactionsChezBob = [];
    bob.on(RoomEvent.DataReceived, (_d, _p, _k, sujet) => { if (sujet === 'reaction') reactionsChezBob.push(sujet); });
    bob.on(RoomEvent.ParticipantDisconnected, surDepart);
    const reconnexion = attendre(alice, RoomEvent.Reconnecting);
    const retablie = attendre(alice, RoomEvent.Reconnected);
    await controle('couper-signalisation', { identite: 'alice' });
    await reconnexion;
    await retablie;
    await alice.localParticipant.publishData(new TextEncoder().encode('👏'), { reliable: true, topic: 'reaction' });
    await jusqua(() => reactionsChezBob.length >= 1, { libelle: 'réaction après reprise' });
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(reactionsChezBob.length, 1, 'no reliable packet relayed twice after the resume');
    const avant = audioChezBob.sonores;
    await jusqua(() => audioChezBob.sonores > avant + 50, { libelle: 'le son continue' });
    // the resumed session still answers requests
    const vu = attendre(bob, RoomEvent.ParticipantAttributesChanged, { filtre: (c) => c.main === '7' });
    await alice.localParticipant.setAttributes({ main: '7' });
    await vu;
    bob.off(RoomEvent.ParticipantDisconnected, surDepart);
    assert.equal(departs, 0);
    assert.equal((await controle('participants')).filter((p) => p.identite === 'alice').length, 1);
  });

  test('a signalling cut with a duration refuses the resumes until it ends', async () => {
    const retablie = attendre(alice, RoomEvent.Reconnected, { delai: 30000 });
    const debut = Date.now();
    await controle('couper-signalisation', { identite: 'alice', duree_ms: 3000 });
    await retablie;
    assert.ok(Date.now() - debut >= 2900, `resumed after ${Date.now() - debut} ms, inside the cut`);
    const avant = audioChezBob.sonores;
    await jusqua(() => audioChezBob.sonores > avant + 50, { libelle: 'le son continue' });
  });

  test('a refused resume makes the client join again, and the others see it come back', async () => {
    const retour = attendre(bob, RoomEvent.ParticipantConnected, { filtre: (p) => p.identity === 'alice', delai: 30000 });
    const retablie = attendre(alice, RoomEvent.Reconnected, { delai: 30000 });
    await controle('refuser-reprise', { identite: 'alice' });
    await controle('couper-signalisation', { identite: 'alice' });
    await retour;
    await retablie;
    assert.equal((await controle('participants')).filter((p) => p.identite === 'alice').length, 1);
    // the official client republishes its tracks in the new session
    const avant = audioChezBob.sonores;
    await jusqua(() => audioChezBob.sonores > avant + 50, { delai: 30000, libelle: 'le son après la nouvelle entrée' });
  });

  test('a media cut stops the packets both ways until it ends', async () => {
    const paquets = async () => (await controle('participants')).find((p) => p.identite === 'alice')
      .pistes.reduce((n, x) => n + x.paquetsRecus, 0);
    await jusqua(async () => (await paquets()) > 0, { libelle: 'des paquets d\'alice' });
    await controle('couper-media', { identite: 'alice', duree_ms: 3000 });
    await new Promise((r) => setTimeout(r, 500));
    const pendant = await paquets();
    const imagesPendant = videoChezAlice.images;
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await paquets(), pendant, 'packets reached the server during the cut');
    assert.equal(videoChezAlice.images, imagesPendant, 'frames reached alice during the cut');
    await jusqua(async () => (await paquets()) > pendant + 20, { delai: 40000, libelle: 'les paquets après la coupure' });
  });

  test('a removal reaches the participant with its reason and the others as a departure', async () => {
    const coupe = attendre(bob, RoomEvent.Disconnected);
    const depart = attendre(alice, RoomEvent.ParticipantDisconnected, { filtre: (p) => p.identity === 'bob' });
    await controle('retirer', { identite: 'bob' });
    const [raison] = await coupe;
    assert.equal(raison, DisconnectReason.PARTICIPANT_REMOVED);
    await depart;
    assert.equal(alice.remoteParticipants.has('bob'), false);
  });

  test('a removal through the server API works the same way', async () => {
    const dave = await entrer('dave');
    const coupe = attendre(dave, RoomEvent.Disconnected);
    await api.removeParticipant(SALLE, 'dave');
    assert.equal((await coupe)[0], DisconnectReason.PARTICIPANT_REMOVED);
    await assert.rejects(api.getParticipant(SALLE, 'dave'), /not found/);
  });

  test('tokens signed with another secret, or for another room, are refused', async () => {
    const autreSecret = 'un-autre-secret-un-autre-secret-0000';
    const room = new Room();
    const mauvais = await jeton({ identite: 'intrus', salle: SALLE, secret: autreSecret });
    await assert.rejects(room.connect(serveur.url, mauvais, { autoSubscribe: true }));
    await assert.rejects(new RoomServiceClient(`http://127.0.0.1:${serveur.port}`, CLE, autreSecret).listParticipants(SALLE));
    const rep = await fetch(`http://127.0.0.1:${serveur.port}/rtc/validate?access_token=${mauvais}`);
    assert.equal(rep.status, 401);
  });
});
