// Helpers for the tests: tokens, synthetic media sources and bounded waits.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import { AccessToken } from 'livekit-server-sdk';
import {
  AudioFrame, AudioSource, LocalAudioTrack, LocalVideoTrack, TrackPublishOptions, TrackSource,
  VideoBufferType, VideoFrame, VideoSource,
} from '@livekit/rtc-node';

export const CLE = 'devkey';
export const SECRET = 'secret-de-banc-orvel-soriel-0123456789abcdef';

export async function jeton({ identite, nom, salle, attributs, metadonnees, majMetadonnees = true, cle = CLE, secret = SECRET }) {
  const at = new AccessToken(cle, secret, { identity: identite, name: nom ?? identite, attributes: attributs, metadata: metadonnees, ttl: '10m' });
  at.addGrant({ roomJoin: true, room: salle, canPublish: true, canSubscribe: true, canPublishData: true, canUpdateOwnMetadata: majMetadonnees });
  return at.toJwt();
}

// Waits for the first event (or predicate) with a bound; rejects with the label on timeout.
export function attendre(emetteur, evenement, { filtre = () => true, delai = 10000, libelle = evenement } = {}) {
  return new Promise((resoudre, rejeter) => {
    const minuterie = setTimeout(() => {
      emetteur.off(evenement, ecouteur);
      rejeter(new Error(`délai dépassé : ${libelle}`));
    }, delai);
    function ecouteur(...args) {
      if (!filtre(...args)) return;
      clearTimeout(minuterie);
      emetteur.off(evenement, ecouteur);
      resoudre(args);
    }
    emetteur.on(evenement, ecouteur);
  });
}

export async function jusqua(condition, { delai = 10000, pas = 50, libelle = 'condition' } = {}) {
  const fin = Date.now() + delai;
  for (;;) {
    const v = await condition();
    if (v) return v;
    if (Date.now() > fin) throw new Error(`délai dépassé : ${typeof libelle === 'function' ? await libelle() : libelle}`);
    await new Promise((r) => setTimeout(r, pas));
  }
}

// A moving I420 pattern so that the encoder keeps producing frames.
export function sourceVideo(largeur, hauteur, ips = 15) {
  const source = new VideoSource(largeur, hauteur);
  const taille = largeur * hauteur;
  const donnees = new Uint8Array(taille * 1.5);
  let n = 0;
  const minuterie = setInterval(() => {
    for (let y = 0; y < hauteur; y++) donnees.fill((y + n * 4) & 0xff, y * largeur, (y + 1) * largeur);
    donnees.fill(128, taille);
    n++;
    source.captureFrame(new VideoFrame(donnees, largeur, hauteur, VideoBufferType.I420));
  }, 1000 / ips);
  return { source, arreter: () => clearInterval(minuterie) };
}

// A 440 Hz tone at 48 kHz mono, in 10 ms frames.
export function sourceAudio() {
  const source = new AudioSource(48000, 1);
  let t = 0;
  let actif = true;
  (async () => {
    const debut = Date.now();
    let envoyes = 0;
    while (actif) {
      const echantillons = new Int16Array(480);
      for (let i = 0; i < 480; i++, t++) echantillons[i] = Math.round(8000 * Math.sin((2 * Math.PI * 440 * t) / 48000));
      await source.captureFrame(new AudioFrame(echantillons, 48000, 1, 480));
      envoyes++;
      const avance = debut + envoyes * 10 - Date.now();
      if (avance > 0) await new Promise((r) => setTimeout(r, avance));
    }
  })();
  return { source, arreter: () => { actif = false; } };
}

export async function publierCamera(room, { largeur = 640, hauteur = 360, simulcast = false, codec } = {}) {
  const s = sourceVideo(largeur, hauteur);
  const piste = LocalVideoTrack.createVideoTrack('camera', s.source);
  const options = new TrackPublishOptions({ source: TrackSource.SOURCE_CAMERA, simulcast, ...(codec ? { videoCodec: codec } : {}) });
  const publication = await room.localParticipant.publishTrack(piste, options);
  return { ...s, piste, publication };
}

export async function publierMicro(room) {
  const s = sourceAudio();
  const piste = LocalAudioTrack.createAudioTrack('micro', s.source);
  const options = new TrackPublishOptions({ source: TrackSource.SOURCE_MICROPHONE });
  const publication = await room.localParticipant.publishTrack(piste, options);
  return { ...s, piste, publication };
}

// The server runs in its own process, as on the bench: the official client delivers
// decoded frames on the test's event loop, which must not slow the server's answers.
export async function lancerServeur() {
  const principal = fileURLToPath(new URL('../principal.js', import.meta.url));
  const enfant = spawn(process.execPath, [principal, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let minuterie;
  const [ligne] = await Promise.race([
    once(enfant.stdout, 'data'),
    once(enfant, 'exit').then(([code]) => { throw new Error(`le serveur s'est arrêté (${code})`); }),
    new Promise((_, rejeter) => { minuterie = setTimeout(() => rejeter(new Error('le serveur ne démarre pas')), 30000); }),
  ]).finally(() => clearTimeout(minuterie));
  const url = String(ligne).trim();
  return {
    url,
    port: Number(new URL(url).port),
    arreter: async () => {
      if (enfant.exitCode !== null) return;
      enfant.kill('SIGTERM');
      await once(enfant, 'exit');
    },
  };
}
