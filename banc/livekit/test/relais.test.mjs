// Simulcast forwarding without a network: one layer at a time, switches on keyframes,
// and one continuous sequence/timestamp space for subscribers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { RtpPacket, RtpHeader } = require('werift');
const { Relais, debutImageCle } = require('../src/media.js');

class FauxEvenement {
  constructor() { this.abonnes = []; }
  subscribe(f) { this.abonnes.push(f); }
  emettre(...a) { for (const f of this.abonnes) f(...a); }
}

function couche(rid, ssrc) {
  return { rid, ssrc, codec: { mimeType: 'video/VP8' }, onReceiveRtp: new FauxEvenement() };
}

// VP8 payload descriptor with S=1, PID=0; the payload header's P bit (0 = key).
const vp8 = (cle) => Buffer.from([0x10, cle ? 0x00 : 0x01, 0, 0]);

function paquet(ssrc, seq, ts, cle, marqueur = true) {
  return new RtpPacket(new RtpHeader({ payloadType: 96, ssrc, sequenceNumber: seq, timestamp: ts, marker: marqueur }), vp8(cle));
}

function monter() {
  const plis = [];
  const recepteur = { sendRtcpPLI: async (ssrc) => { plis.push(ssrc); } };
  const relais = new Relais({ genre: 'video' });
  const envoyes = [];
  relais.abonner({
    sendRtp: async (b) => { envoyes.push(RtpPacket.deSerialize(b).header); },
    onPictureLossIndication: new FauxEvenement(),
    onRtcp: new FauxEvenement(),
  });
  const q = couche('q', 111), f = couche('f', 333);
  relais.ajouterCouche(q, recepteur, []);
  relais.ajouterCouche(f, recepteur, []);
  return { relais, envoyes, plis, q, f };
}

test('the best live layer is forwarded from its keyframe on, with continuous numbering', () => {
  const { relais, envoyes, plis, q, f } = monter();
  q.onReceiveRtp.emettre(paquet(111, 1000, 90000, true));
  q.onReceiveRtp.emettre(paquet(111, 1001, 93000, false));
  assert.equal(relais.courante, 'q');
  // the better layer appears: kept off until its keyframe, a PLI asks for one
  f.onReceiveRtp.emettre(paquet(333, 5000, 700000, false));
  q.onReceiveRtp.emettre(paquet(111, 1002, 96000, false));
  assert.equal(relais.courante, 'q');
  assert.deepEqual(plis, [333]);
  f.onReceiveRtp.emettre(paquet(333, 5001, 703000, true));
  q.onReceiveRtp.emettre(paquet(111, 1003, 99000, false));
  f.onReceiveRtp.emettre(paquet(333, 5002, 706000, false));
  assert.equal(relais.courante, 'f');
  assert.deepEqual(envoyes.map((h) => h.sequenceNumber), [1000, 1001, 1002, 1003, 1004]);
  assert.deepEqual(envoyes.map((h) => h.timestamp), [90000, 93000, 96000, 99000, 102000]);
  assert.equal(envoyes.every((h) => h.extensions.length === 0), true);
});

test('a layer that stops is replaced by the next one at its keyframe', () => {
  const { relais, envoyes, q, f } = monter();
  f.onReceiveRtp.emettre(paquet(333, 10, 1000, true));
  q.onReceiveRtp.emettre(paquet(111, 20, 5000, true));
  assert.equal(relais.courante, 'f');
  relais.couches.get('f').vuA -= 2000; // silent for two seconds
  q.onReceiveRtp.emettre(paquet(111, 21, 8000, false));
  assert.equal(relais.courante, 'f', 'waits for a keyframe');
  q.onReceiveRtp.emettre(paquet(111, 22, 11000, true));
  assert.equal(relais.courante, 'q');
  assert.deepEqual(envoyes.map((h) => h.sequenceNumber), [10, 11]);
});

test('while a stopped layer is replaced, key frames are asked of the replacement only, each layer at its own pace', () => {
  const plis = [];
  const recepteur = { sendRtcpPLI: async (ssrc) => { plis.push(ssrc); } };
  const relais = new Relais({ genre: 'video' });
  const pertes = new FauxEvenement();
  relais.abonner({ sendRtp: async () => {}, onPictureLossIndication: pertes, onRtcp: new FauxEvenement() });
  const q = couche('q', 111), h = couche('h', 222), f = couche('f', 333);
  for (const c of [q, h, f]) relais.ajouterCouche(c, recepteur, []);
  f.onReceiveRtp.emettre(paquet(333, 10, 1000, true));
  q.onReceiveRtp.emettre(paquet(111, 20, 5000, false));
  h.onReceiveRtp.emettre(paquet(222, 30, 5000, false));
  assert.equal(relais.courante, 'f');
  assert.deepEqual(plis, []);
  relais.couches.get('f').vuA -= 2000;
  q.onReceiveRtp.emettre(paquet(111, 21, 8000, false));
  h.onReceiveRtp.emettre(paquet(222, 31, 8000, false));
  assert.deepEqual(plis, [222]);
  // A subscriber's own request, just after, still reaches the forwarded layer.
  pertes.emettre();
  assert.deepEqual(plis, [222, 333]);
});

test('keyframe starts are recognised in VP8 and H.264 payloads', () => {
  const cas = [
    ['video/VP8', [0x10, 0x00], true],
    ['video/VP8', [0x10, 0x01], false],
    ['video/VP8', [0x00, 0x00], false], // not the start of a partition
    ['video/VP8', [0x90, 0x80, 0x81, 0x23, 0x00], true], // extended descriptor, 15-bit picture id
    ['video/H264', [0x65], true], // IDR slice
    ['video/H264', [0x41], false],
    ['video/H264', [0x78, 0x00, 0x02, 0x67, 0x42], true], // STAP-A holding an SPS
    ['video/H264', [0x7c, 0x85], true], // FU-A start of an IDR
    ['video/H264', [0x7c, 0x05], false], // FU-A continuation
  ];
  for (const [mime, octets, attendu] of cas) assert.equal(debutImageCle(mime, Buffer.from(octets)), attendu, `${mime} ${octets}`);
});
