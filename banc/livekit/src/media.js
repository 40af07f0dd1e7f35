'use strict';
// WebRTC side of the stand-in: peer connections on loopback, and the forwarding of
// one published track's RTP to every subscriber. Media is never decoded; only the
// first bytes of a video payload are read to find keyframes for layer switches.

const {
  RTCDtlsTransport,
  RTCPeerConnection,
  RTCRtpCodecParameters,
  RtpPacket,
  useSdesMid,
  useSdesRTPStreamId,
  useRepairedRtpStreamId,
  useAudioLevelIndication,
  useAbsSendTime,
} = require('werift');
const { Connection: ConnexionIce, StunProtocol } = require('werift');

const URI_NIVEAU_AUDIO = 'urn:ietf:params:rtp-hdrext:ssrc-audio-level';

// werift drops DTLS records that arrive before its DTLS transport starts, such as a
// client's first ClientHello sent the moment ICE connects; that client then waits a
// whole second before sending it again. A real server keeps them, and so does this one.
const estDtls = (octets) => octets[0] > 19 && octets[0] < 64;
const definirParametresDtls = RTCDtlsTransport.prototype.setRemoteParams;
RTCDtlsTransport.prototype.setRemoteParams = function (parametres) {
  if (!this.dtlsEnAttente && this.state === 'new' && this.iceTransport?.connection) {
    const enAttente = [];
    this.dtlsEnAttente = enAttente;
    const { unSubscribe } = this.iceTransport.connection.onData.subscribe((octets) => {
      if (this.dtls) unSubscribe();
      else if (estDtls(octets) && enAttente.length < 16) enAttente.push(octets);
    });
  }
  return definirParametresDtls.call(this, parametres);
};
const demarrerDtls = RTCDtlsTransport.prototype.start;
RTCDtlsTransport.prototype.start = function (...args) {
  const fin = demarrerDtls.apply(this, args);
  // start() makes its DTLS socket before its first pause: hand it what came early.
  const socket = this.dtls?.transport?.socket;
  for (const octets of this.dtlsEnAttente?.splice(0) ?? []) socket?.onData?.(octets);
  return fin;
};

// A network cut for tests: while a connection's `coupee()` says so, its UDP datagrams (STUN,
// DTLS, RTP, SCTP) are dropped both ways, as when a client's network goes away.
const assurerProtocole = ConnexionIce.prototype.ensureProtocol;
ConnexionIce.prototype.ensureProtocol = function (protocole) {
  protocole.coupe = () => this.coupee?.() === true;
  return assurerProtocole.call(this, protocole);
};
for (const methode of ['datagramReceived', 'sendStun', 'sendData']) {
  const origine = StunProtocol.prototype[methode];
  StunProtocol.prototype[methode] = function (...args) {
    if (this.coupe?.()) return methode === 'datagramReceived' ? undefined : Promise.resolve();
    return origine.apply(this, args);
  };
}

const retourVideo = [{ type: 'nack' }, { type: 'nack', parameter: 'pli' }, { type: 'ccm', parameter: 'fir' }];

// One codec object per configuration: werift keeps payload types on them.
function codecsAudio() {
  return [new RTCRtpCodecParameters({ mimeType: 'audio/opus', clockRate: 48000, channels: 2, parameters: 'minptime=10;useinbandfec=1' })];
}
function codecsVideo() {
  return [
    new RTCRtpCodecParameters({ mimeType: 'video/VP8', clockRate: 90000, rtcpFeedback: retourVideo }),
    new RTCRtpCodecParameters({
      mimeType: 'video/H264',
      clockRate: 90000,
      rtcpFeedback: retourVideo,
      parameters: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f',
    }),
  ];
}

// Candidates only on 127.0.0.1: the bench never sends media to another address.
// `coupee`: whether its network is cut at this moment (tests).
// Once its ICE has failed (werift's consent expiry) a connection stays silent: werift would go on
// answering the client's binding requests, while a real server's ICE agent releases its
// candidates, so that the client's own checks fail too. `abandonner()` does so at once (tests).
function creerConnexion(coupee = () => false) {
  const pc = new RTCPeerConnection({
    codecs: { audio: codecsAudio(), video: codecsVideo() },
    headerExtensions: {
      audio: [useSdesMid(), useAudioLevelIndication()],
      video: [useSdesMid(), useSdesRTPStreamId(), useRepairedRtpStreamId(), useAbsSendTime()],
    },
    iceUseIpv4: false,
    iceUseIpv6: false,
    iceAdditionalHostAddresses: ['127.0.0.1'],
    bundlePolicy: 'max-bundle',
  });
  // werift routes a FIR by the header's media SSRC, which RFC 5104 leaves at 0
  // (GStreamer does): hand it to the senders its entries name, as a real server does.
  const router = pc.router;
  const routerRtcp = router.routeRtcp;
  router.routeRtcp = (paquet) => {
    const fir = paquet.type === 206 && paquet.feedback?.count === 4 ? paquet.feedback.fir : null;
    if (!fir?.length || router.ssrcTable[paquet.feedback.senderSsrc] || router.ssrcTable[paquet.feedback.mediaSsrc]) {
      routerRtcp(paquet);
      return;
    }
    for (const { ssrc } of fir) router.ssrcTable[ssrc]?.handleRtcpPacket(paquet);
  };
  let abandonnee = false;
  pc.abandonner = () => { abandonnee = true; };
  pc.iceConnectionStateChange.subscribe((etat) => { if (etat === 'failed') pc.abandonner(); });
  const creerTransport = pc.secureManager.createTransport.bind(pc.secureManager);
  pc.secureManager.createTransport = (...args) => {
    const dtls = creerTransport(...args);
    dtls.iceTransport.connection.coupee = () => abandonnee || coupee();
    return dtls;
  };
  return pc;
}

function estAdresseLocale(candidat) {
  // "candidate:<foundation> <component> <proto> <priority> <address> <port> typ ..."
  const morceaux = String(candidat).replace(/^a=/, '').split(/\s+/);
  const adresse = morceaux[4] ?? '';
  return adresse === '127.0.0.1' || adresse === '::1' || adresse === 'localhost';
}

// Start of a keyframe in a VP8 or H.264 RTP payload (RFC 7741, RFC 6184).
function debutImageCle(mime, charge) {
  if (!charge || charge.length < 1) return false;
  if (/vp8/i.test(mime)) {
    const x = charge[0] & 0x80, s = charge[0] & 0x10, pid = charge[0] & 0x07;
    if (!s || pid !== 0) return false;
    let i = 1;
    if (x) {
      if (charge.length < 2) return false;
      const ext = charge[1];
      i = 2;
      if (ext & 0x80) i += (charge[i] & 0x80) ? 2 : 1; // picture id
      if (ext & 0x40) i += 1; // tl0picidx
      if (ext & 0x30) i += 1; // tid / keyidx
    }
    return i < charge.length && (charge[i] & 0x01) === 0;
  }
  if (/h264/i.test(mime)) {
    const type = charge[0] & 0x1f;
    if (type === 5 || type === 7) return true;
    if (type === 24) { // STAP-A
      let i = 1;
      while (i + 2 < charge.length) {
        const taille = charge.readUInt16BE(i);
        const t = charge[i + 2] & 0x1f;
        if (t === 5 || t === 7) return true;
        i += 2 + taille;
      }
      return false;
    }
    if (type === 28 && charge.length > 1) { // FU-A start
      return (charge[1] & 0x80) !== 0 && ((charge[1] & 0x1f) === 5 || (charge[1] & 0x1f) === 7);
    }
    return false;
  }
  return true;
}

const RANG_COUCHE = { q: 0, h: 1, f: 2 };
const rangCouche = (rid) => (rid in RANG_COUCHE ? RANG_COUCHE[rid] : 0);

// One published track: its incoming layers (one per RID for simulcast, else one)
// and the senders towards subscribers. A single layer is forwarded at a time; the
// switch to a better (or the only remaining) layer happens on that layer's keyframe,
// with sequence numbers and timestamps rewritten so subscribers see one stream.
class Relais {
  constructor({ genre, surNiveauAudio, journal }) {
    this.genre = genre; // 'audio' | 'video'
    this.mime = genre === 'audio' ? 'audio/opus' : 'video/VP8';
    this.couches = new Map(); // rid ('' without simulcast) -> { piste, recepteur, ssrc, vuA }
    this.courante = null;
    this.abonnes = new Set(); // RTCRtpSender
    this.surNiveauAudio = surNiveauAudio;
    this.journal = journal;
    this.idNiveau = null;
    this.decalageSeq = 0;
    this.decalageTs = 0;
    this.dernierSeq = null;
    this.dernierTs = null;
    this.images = 0;
    this.paquets = 0;
    this.demandesImageCle = 0; // PLI and FIR from subscribers
    this.ferme = false;
  }

  ajouterCouche(piste, recepteur, extensions) {
    const rid = piste.rid ?? '';
    if (this.couches.has(rid)) return;
    const couche = { piste, recepteur, ssrc: piste.ssrc, vuA: 0, dernierePli: 0 };
    this.couches.set(rid, couche);
    if (piste.codec?.mimeType) this.mime = piste.codec.mimeType;
    const ext = (extensions ?? []).find((e) => e.uri === URI_NIVEAU_AUDIO);
    if (ext) this.idNiveau = ext.id;
    piste.onReceiveRtp.subscribe((rtp) => this.recevoir(rid, couche, rtp));
  }

  coucheCible(maintenant) {
    let meilleure = null;
    for (const [rid, c] of this.couches) {
      if (maintenant - c.vuA > 1000) continue;
      if (meilleure === null || rangCouche(rid) > rangCouche(meilleure)) meilleure = rid;
    }
    return meilleure;
  }

  recevoir(rid, couche, rtp) {
    if (this.ferme) return;
    const maintenant = Date.now();
    couche.vuA = maintenant;
    couche.ssrc = rtp.header.ssrc;
    this.paquets++;
    if (this.genre === 'audio') {
      this.lireNiveau(rtp);
      this.transmettre(rtp);
      return;
    }
    if (rid !== this.courante) {
      const cible = this.coucheCible(maintenant);
      const courantePerdue = this.courante === null || !this.couches.has(this.courante)
        || maintenant - this.couches.get(this.courante).vuA > 1000;
      if (rid !== cible && !courantePerdue) return;
      if (!debutImageCle(this.mime, rtp.payload)) {
        // Only the layer meant to be forwarded is asked for one: requests for the others would
        // spend the wait (and the publisher's encoder) on layers no subscriber is to get.
        if (rid === cible) this.demanderImageCle(couche);
        return;
      }
      this.basculer(rid, rtp);
    }
    if (rtp.header.marker) this.images++;
    this.transmettre(rtp);
  }

  basculer(rid, rtp) {
    if (this.dernierSeq !== null) {
      this.decalageSeq = (this.dernierSeq + 1 - rtp.header.sequenceNumber) & 0xffff;
      // about one frame later than the last forwarded one
      this.decalageTs = (this.dernierTs + 3000 - rtp.header.timestamp) >>> 0;
    }
    this.journal?.(`couche ${rid || '(unique)'} transmise`);
    this.courante = rid;
  }

  transmettre(rtp) {
    const h = rtp.header;
    let seq = h.sequenceNumber, ts = h.timestamp;
    if (this.genre === 'video') {
      seq = (seq + this.decalageSeq) & 0xffff;
      ts = (ts + this.decalageTs) >>> 0;
      this.dernierSeq = seq;
      this.dernierTs = ts;
    }
    if (this.abonnes.size === 0) return;
    // Extension ids belong to the publisher's negotiation: each sender writes its own.
    const copie = new RtpPacket(
      Object.assign(Object.create(Object.getPrototypeOf(h)), h, {
        sequenceNumber: seq, timestamp: ts, extensions: [], extension: false, padding: false, paddingSize: 0,
      }),
      rtp.payload,
    ).serialize();
    for (const emetteur of this.abonnes) {
      emetteur.sendRtp(copie).catch(() => {});
    }
  }

  lireNiveau(rtp) {
    if (this.idNiveau === null || !this.surNiveauAudio) return;
    const ext = rtp.header.extensions.find((e) => e.id === this.idNiveau);
    if (!ext || ext.payload.length < 1) return;
    this.surNiveauAudio(ext.payload[0] & 0x7f);
  }

  // At most one request every 300 ms for each layer: one layer's requests never hold back another's.
  demanderImageCle(couche) {
    const maintenant = Date.now();
    const c = couche ?? this.couches.get(this.courante) ?? [...this.couches.values()][0];
    if (!c || !c.ssrc || maintenant - c.dernierePli < 300) return;
    c.dernierePli = maintenant;
    c.recepteur.sendRtcpPLI(c.ssrc).catch(() => {});
  }

  abonner(emetteur) {
    this.abonnes.add(emetteur);
    if (this.genre === 'video') {
      const demander = () => this.demanderImageCle();
      const demandeAbonne = () => {
        this.demandesImageCle++;
        demander();
      };
      emetteur.onPictureLossIndication.subscribe(demandeAbonne);
      emetteur.onRtcp.subscribe((paquet) => {
        // FIR (payload-specific feedback, format 4) asks for the same as a PLI.
        if (paquet.type === 206 && paquet.feedback?.count === 4) demandeAbonne();
      });
      emetteur.onReady?.subscribe?.(demander);
      setTimeout(demander, 200);
      setTimeout(demander, 1000);
    }
  }

  desabonner(emetteur) {
    this.abonnes.delete(emetteur);
  }

  fermer() {
    this.ferme = true;
    this.abonnes.clear();
  }
}

module.exports = { creerConnexion, estAdresseLocale, Relais, debutImageCle, codecsVideo, codecsAudio };
