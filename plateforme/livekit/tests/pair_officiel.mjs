// The official LiveKit client as the other participant of the room tests. Driven by JSON lines on
// stdin, it reports what it sees as JSON lines on stdout.
//   env: URL, JETON (its token), RACINE (the repository, for banc/livekit's node_modules),
//        CODEC_VIDEO ("h264", "vp9", "av1"; empty: the client's default);
//        LARGEUR, HAUTEUR, IPS (its camera: 320 × 240 at 15 frames a second unless given);
//        ABONNER=0: subscribes to nobody (a publisher only, that spends no processor on decoding)
//        COULEUR=1: a video frame is also reported when its row's colour has moved (a picture that
//        changes, as a shared window does once it repaints)
//   in : {"cmd":"donnees","sujet":…,"texte":…} | {"cmd":"depublier","source":"camera"|"micro"} | {"cmd":"quitter"}
//   out: {"evt":"pret","connexion_ms","jonction_ms"} (connected, then camera and microphone published)
//        {"evt":"video","identite","source","largeur","hauteur","quart":[y,u,v],"rangee":[y,u,v],"bord":[y,u,v],
//         "abonnement_ms","debut_ms"} (times since the track's subscription, since the start of the connection)
//        {"evt":"audio","identite","frequence"}
//        {"evt":"donnees","sujet","texte","de"} | {"evt":"attributs","identite","attributs"}
//        {"evt":"muet","identite","source","muet"} | {"evt":"depubliee","identite","source"} (another's track)
//        {"evt":"depublie","source"} (its own, done) | {"evt":"erreur","message"}
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';

const require = createRequire(path.join(process.env.RACINE, 'banc/livekit/package.json'));
const {
  Room, RoomEvent, TrackKind, TrackSource, TrackPublishOptions, VideoSource, AudioSource, LocalVideoTrack,
  LocalAudioTrack, VideoFrame, VideoBufferType, AudioFrame, VideoStream, AudioStream, VideoCodec,
} = require('@livekit/rtc-node');

const dire = (o) => process.stdout.write(`${JSON.stringify(o)}\n`);
const LARGEUR = Number(process.env.LARGEUR || 320);
const HAUTEUR = Number(process.env.HAUTEUR || 240);
const IPS = Number(process.env.IPS || 15);
const SUIVRE_COULEUR = process.env.COULEUR === '1';
const FREQUENCE = 440;

// Frequency of a tone from its zero crossings (upward), over mono 16-bit samples.
function frequence(echantillons, taux) {
  let passages = 0;
  for (let i = 1; i < echantillons.length; i++) if (echantillons[i - 1] < 0 && echantillons[i] >= 0) passages++;
  return (passages * taux) / echantillons.length;
}

// The I420 samples at a point of a frame given in luma pixels.
function echantillon(i, x, y) {
  const { width: l, height: h, data: d } = i;
  const lc = (l + 1) >> 1, hc = (h + 1) >> 1;
  const c = (y >> 1) * lc + (x >> 1);
  return [d[y * l + x], d[l * h + c], d[l * h + lc * hc + c]];
}

// The samples a quarter of the way across and down a frame (away from a pointer drawn at the
// middle of a shared window).
const quart = (i) => echantillon(i, i.width >> 2, i.height >> 2);
// Near the left edge, half way down: where a picture narrower than the frame leaves a border.
const bord = (i) => echantillon(i, Math.floor(i.width / 20), i.height >> 1);

// Per plane, the median of five samples spread across the row a quarter of the way down: a thin
// moving bar or a pointer over one of them leaves it the picture's colour.
function rangee(i) {
  const points = [1, 3, 5, 7, 9].map((k) => echantillon(i, Math.floor((k * i.width) / 10), i.height >> 2));
  return [0, 1, 2].map((p) => points.map((e) => e[p]).sort((a, b) => a - b)[2]);
}

// Each new frame size is reported (a simulcast sender's layers reach us one after the other).
async function lireVideo(piste, identite, source) {
  const abonnement = performance.now();
  const flux = new VideoStream(piste);
  let avant = '';
  let couleur = null;
  for await (const ev of flux) {
    const taille = `${ev.frame.width}x${ev.frame.height}`;
    if (taille === avant && !SUIVRE_COULEUR) continue;
    const maintenant = performance.now();
    const i = ev.frame.type === VideoBufferType.I420 ? ev.frame : ev.frame.convert(VideoBufferType.I420);
    const r = rangee(i);
    // Beyond what the codec's noise moves.
    if (taille === avant && r.every((v, k) => Math.abs(v - couleur[k]) <= 12)) continue;
    avant = taille;
    couleur = r;
    dire({ evt: 'video', identite, source, largeur: i.width, hauteur: i.height, quart: quart(i), rangee: r, bord: bord(i),
      abonnement_ms: maintenant - abonnement, debut_ms: maintenant - debut });
  }
}

async function lireAudio(piste, identite) {
  const flux = new AudioStream(piste, 48000, 1);
  // The tone is measured where it sounds, over one second of sounding 10 ms blocks: a sender
  // starved of processor time at the start leaves silence (or the decoder's filling) first, and a
  // tone that plays only part of the time (as the test tone does) has gaps.
  const sonores = [];
  let actifs = 0;
  let ignores = 0;
  for await (const trame of flux) {
    // the first half second may still be the decoder settling
    if (ignores++ < 50) continue;
    const bloc = trame.data;
    for (const e of bloc) if (Math.abs(e) > 300) actifs++;
    if (bloc.some((e) => Math.abs(e) > 1000)) sonores.push(...bloc);
    if (sonores.length >= 48000) break;
  }
  dire({ evt: 'audio', identite, frequence: sonores.length ? frequence(sonores, 48000) : 0, actifs });
}

const NOMS_SOURCES = new Map([
  [TrackSource.SOURCE_CAMERA, 'camera'], [TrackSource.SOURCE_MICROPHONE, 'micro'], [TrackSource.SOURCE_SCREENSHARE, 'ecran'],
]);
const nomSource = (publication) => NOMS_SOURCES.get(publication.source) ?? String(publication.source);

const salle = new Room();
salle.on(RoomEvent.TrackSubscribed, (piste, publication, participant) => {
  const lecture = piste.kind === TrackKind.KIND_VIDEO
    ? lireVideo(piste, participant.identity, nomSource(publication))
    : lireAudio(piste, participant.identity);
  lecture.catch((e) => dire({ evt: 'erreur', message: String(e) }));
});
salle.on(RoomEvent.DataReceived, (charge, participant, _genre, sujet) => {
  dire({ evt: 'donnees', sujet: sujet ?? null, texte: new TextDecoder().decode(charge), de: participant?.identity ?? null });
});
salle.on(RoomEvent.ParticipantAttributesChanged, (_changes, participant) => {
  dire({ evt: 'attributs', identite: participant.identity, attributs: participant.attributes });
});

for (const [evenement, muet] of [[RoomEvent.TrackMuted, true], [RoomEvent.TrackUnmuted, false]]) {
  salle.on(evenement, (publication, participant) => {
    dire({ evt: 'muet', identite: participant.identity, source: nomSource(publication), muet });
  });
}
salle.on(RoomEvent.TrackUnpublished, (publication, participant) => {
  dire({ evt: 'depubliee', identite: participant.identity, source: nomSource(publication) });
});

const debut = performance.now();
await salle.connect(process.env.URL, process.env.JETON, { autoSubscribe: process.env.ABONNER !== '0', dynacast: false });
const connexionMs = performance.now() - debut;

const video = new VideoSource(LARGEUR, HAUTEUR);
const image = new Uint8Array(LARGEUR * HAUTEUR * 1.5);
let n = 0;
const minuterie = setInterval(() => {
  for (let y = 0; y < HAUTEUR; y++) image.fill((y + n * 3) & 0xff, y * LARGEUR, (y + 1) * LARGEUR);
  image.fill(128, LARGEUR * HAUTEUR);
  n++;
  video.captureFrame(new VideoFrame(image, LARGEUR, HAUTEUR, VideoBufferType.I420));
}, 1000 / IPS);
const optionsVideo = new TrackPublishOptions();
optionsVideo.source = TrackSource.SOURCE_CAMERA;
const CODECS = { h264: VideoCodec.H264, vp9: VideoCodec.VP9, av1: VideoCodec.AV1 };
if (process.env.CODEC_VIDEO) optionsVideo.videoCodec = CODECS[process.env.CODEC_VIDEO];
await salle.localParticipant.publishTrack(LocalVideoTrack.createVideoTrack('camera', video), optionsVideo);

// This client's build stalls for good when a second publication asks for a negotiation while the
// first one's offer still awaits its answer (its publisher takes one lock twice; fixed upstream in
// rust-sdks #1252, still seen with the release this package pins): it then answers no offer and
// publishes nothing more, which a loaded machine made likely. So the microphone waits until the
// camera's negotiation is over, that is until the camera's packets leave.
async function attendreEnvoi(delai = 60000) {
  const limite = performance.now() + delai;
  while (performance.now() < limite) {
    const { publisherStats } = await salle.getRtcStats();
    if (publisherStats.some((s) => s.stats.case === 'outboundRtp' && Number(s.stats.value.sent?.packetsSent ?? 0) > 0)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  dire({ evt: 'erreur', message: `caméra publiée mais rien n'est envoyé après ${delai} ms` });
}
await attendreEnvoi();

const audio = new AudioSource(48000, 1);
let actif = true;
(async () => {
  let t = 0;
  const debut = Date.now();
  let envoyes = 0;
  while (actif) {
    const e = new Int16Array(480);
    for (let i = 0; i < 480; i++, t++) e[i] = Math.round(8000 * Math.sin((2 * Math.PI * FREQUENCE * t) / 48000));
    await audio.captureFrame(new AudioFrame(e, 48000, 1, 480));
    envoyes++;
    const avance = debut + envoyes * 10 - Date.now();
    if (avance > 0) await new Promise((r) => setTimeout(r, avance));
  }
})();
const optionsAudio = new TrackPublishOptions();
optionsAudio.source = TrackSource.SOURCE_MICROPHONE;
await salle.localParticipant.publishTrack(LocalAudioTrack.createAudioTrack('micro', audio), optionsAudio);
dire({ evt: 'pret', identite: salle.localParticipant.identity, connexion_ms: connexionMs, jonction_ms: performance.now() - debut });

const lignes = readline.createInterface({ input: process.stdin });
lignes.on('close', () => process.exit(0));
lignes.on('line', async (ligne) => {
  try {
    const c = JSON.parse(ligne);
    if (c.cmd === 'donnees') {
      await salle.localParticipant.publishData(new TextEncoder().encode(c.texte), { reliable: true, topic: c.sujet });
    } else if (c.cmd === 'depublier') {
      const publication = [...salle.localParticipant.trackPublications.values()].find((p) => nomSource(p) === c.source);
      await salle.localParticipant.unpublishTrack(publication.sid);
      dire({ evt: 'depublie', source: c.source });
    } else if (c.cmd === 'quitter') {
      actif = false;
      clearInterval(minuterie);
      await salle.disconnect();
      process.exit(0);
    }
  } catch (e) {
    dire({ evt: 'erreur', message: String(e) });
  }
});
