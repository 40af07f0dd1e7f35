'use strict';
// Rooms and participants of the stand-in: the state a LiveKit server keeps, the
// protocol messages it derives from it, and the two peer connections per participant.

const crypto = require('node:crypto');
const lk = require('@livekit/protocol');
const { creerConnexion, estAdresseLocale, Relais, codecsVideo } = require('./media');
const { lireSections, envoie, pourLeClient } = require('./sdp');

const {
  SignalResponse, JoinResponse, Room, ParticipantInfo, ParticipantInfo_State, ParticipantInfo_Kind,
  ParticipantPermission, TrackInfo, TrackType, TrackSource, ServerInfo, ServerInfo_Edition, ClientConfiguration,
  Codec, SessionDescription, TrickleRequest, SignalTarget, TrackPublishedResponse, TrackUnpublishedResponse,
  ParticipantUpdate, LeaveRequest, LeaveRequest_Action, DisconnectReason, Pong, RoomUpdate, SpeakersChanged,
  SpeakerInfo, RequestResponse, RequestResponse_Reason, MuteTrackRequest, DataPacket, DataPacket_Kind,
  ReconnectResponse, VideoLayer,
} = lk;

const VERSION_SERVEUR = '1.9.0';
const VERSION_PROTOCOLE = 15;
const INTERVALLE_PING = 5; // s
const DELAI_PING = 15; // s
const DELAI_DEPART = 15000; // ms without signalling before a participant is dropped

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
function nouvelId(prefixe) {
  const octets = crypto.randomBytes(12);
  let s = prefixe;
  for (const o of octets) s += ALPHABET[o % ALPHABET.length];
  return s;
}

function maintenantS() {
  return BigInt(Math.floor(Date.now() / 1000));
}

class Participant {
  constructor(salle, acces, journal) {
    this.salle = salle;
    this.sid = nouvelId('PA_');
    this.identite = acces.identite;
    this.nom = acces.nom;
    this.metadonnees = acces.metadonnees;
    this.attributs = acces.attributs;
    this.sorte = acces.sorte;
    this.droits = acces.droits;
    this.rejointMs = Date.now();
    this.version = 1;
    this.etat = ParticipantInfo_State.JOINED;
    this.raisonDepart = DisconnectReason.UNKNOWN_REASON;
    this.journal = (m) => journal(`[${this.identite}] ${m}`);
    this.ws = null;
    this.pistes = new Map(); // track sid -> { info, relais, mid }
    this.enAttente = new Map(); // cid -> TrackInfo announced but not yet negotiated
    this.abonnements = new Map(); // track sid -> { transceiver, relais, offert, relie }
    this.sansConnexion = acces.sansConnexion === true; // agent driven by the control hooks
    this.sequenceDonnees = 0; // for packets sent in its name by the control hooks
    this.derniereSequence = 0; // last reliable packet relayed from it
    this.niveau = { somme: 0, n: 0 };
    this.dernierParleur = { actif: false, niveau: 0 };
    this.sansReponse = false; // control hook: attribute updates and track announcements dropped unanswered
    this.refuserReprise = false; // control hook: the next resume gets a leave asking for a new join
    this.coupureApresOffre = null; // control hook: 'offre' or 'reponse', which leg of the next subscriber offer that brings a track is lost with the link
    this.offresRetenues = false; // control hook: subscriber offers wait until released
    this.parti = false;
    this.minuterieDepart = null;
    if (!this.sansConnexion) this.preparerConnexions();
  }

  // --- protocol views -----------------------------------------------------

  info() {
    return new ParticipantInfo({
      sid: this.sid,
      identity: this.identite,
      name: this.nom,
      state: this.etat,
      tracks: [...this.pistes.values()].map((p) => p.info),
      metadata: this.metadonnees,
      joinedAt: BigInt(Math.floor(this.rejointMs / 1000)),
      joinedAtMs: BigInt(this.rejointMs),
      version: this.version,
      permission: new ParticipantPermission({
        canSubscribe: this.droits.souscrire,
        canPublish: this.droits.publier,
        canPublishData: this.droits.publierDonnees,
        canUpdateMetadata: this.droits.majMetadonnees,
        hidden: this.droits.cache,
        canPublishSources: this.droits.sources,
        agent: this.sorte === ParticipantInfo_Kind.AGENT,
      }),
      isPublisher: this.pistes.size > 0,
      kind: this.sorte,
      attributes: { ...this.attributs },
      disconnectReason: this.raisonDepart,
    });
  }

  toucher() {
    this.version++;
  }

  // --- signalling ---------------------------------------------------------

  envoyer(cas, valeur) {
    if (!this.ws || this.ws.readyState !== 1) return false;
    this.ws.send(new SignalResponse({ message: { case: cas, value: valeur } }).toBinary());
    return true;
  }

  attacher(ws) {
    if (this.minuterieDepart) clearTimeout(this.minuterieDepart);
    this.minuterieDepart = null;
    this.ws = ws;
  }

  // Called when the WebSocket closes without a leave: the client may resume.
  signalisationPerdue(ws) {
    if (this.ws !== ws || this.parti) return;
    this.ws = null;
    this.journal('signalisation perdue');
    this.minuterieDepart = setTimeout(() => {
      this.salle.retirer(this, DisconnectReason.SIGNAL_CLOSE, { prevenir: false });
    }, this.salle.delaiDepart);
  }

  // Requests are handled one at a time, in arrival order: a description must be
  // applied before the next one (or its candidates) is looked at.
  mettreEnFile(requete) {
    this.file = (this.file ?? Promise.resolve()).then(() => this.traiter(requete)).catch((e) => {
      this.journal(`requête ${requete.message.case} en échec : ${e.message}`);
    });
  }

  async traiter(requete) {
    const { case: cas, value: v } = requete.message;
    switch (cas) {
      case 'offer': return this.offrePublication(v);
      case 'answer': return this.reponseAbonnement(v);
      case 'trickle': return this.candidat(v);
      case 'addTrack': return this.ajouterPiste(v);
      case 'mute': return this.salle.muet(this, v.sid, v.muted, { parLeClient: true });
      case 'leave':
        this.journal('départ demandé par le client');
        return this.salle.retirer(this, DisconnectReason.CLIENT_INITIATED, { prevenir: false });
      case 'ping':
        return this.envoyer('pong', BigInt(Date.now()));
      case 'pingReq':
        return this.envoyer('pongResp', new Pong({ lastPingTimestamp: v.timestamp, timestamp: BigInt(Date.now()) }));
      case 'updateMetadata': return this.majMetadonnees(v);
      case 'syncState':
        // after a resume the subscriber is renegotiated so both sides agree again
        return this.planifierOffre();
      default:
        return undefined; // subscription, track settings, layers, simulate: not needed on the bench
    }
  }

  majMetadonnees(v) {
    const refuser = (message) => this.envoyer('requestResponse', new RequestResponse({
      requestId: v.requestId, reason: RequestResponse_Reason.NOT_ALLOWED, message,
      request: { case: 'updateMetadata', value: v },
    }));
    if (this.sansReponse) return undefined;
    if (!this.droits.majMetadonnees) return refuser('does not have permission to update own metadata');
    if (v.name) this.nom = v.name;
    if (v.metadata) this.metadonnees = v.metadata;
    for (const [cle, valeur] of Object.entries(v.attributes ?? {})) {
      if (valeur === '') delete this.attributs[cle];
      else this.attributs[cle] = valeur;
    }
    this.toucher();
    this.salle.diffuserParticipant(this);
    return this.envoyer('requestResponse', new RequestResponse({
      requestId: v.requestId, reason: RequestResponse_Reason.OK, request: { case: 'updateMetadata', value: v },
    }));
  }

  // --- publication ------------------------------------------------------------

  ajouterPiste(req) {
    if (this.sansReponse) return undefined;
    if (!this.droits.publier) {
      this.journal(`publication refusée (${req.name})`);
      return this.envoyer('requestResponse', new RequestResponse({
        reason: RequestResponse_Reason.NOT_ALLOWED, message: 'does not have permission to publish',
        request: { case: 'addTrack', value: req },
      }));
    }
    const existante = this.enAttente.get(req.cid);
    const info = existante ?? new TrackInfo({
      sid: nouvelId('TR_'),
      type: req.type,
      name: req.name,
      muted: req.muted,
      width: req.width,
      height: req.height,
      simulcast: (req.layers?.length ?? 0) > 1 || (req.simulcastCodecs?.[0]?.layers?.length ?? 0) > 1,
      disableDtx: req.disableDtx,
      source: req.source,
      layers: (req.layers ?? []).map((l) => new VideoLayer({ quality: l.quality, width: l.width, height: l.height, bitrate: l.bitrate, ssrc: 0 })),
      mimeType: req.type === TrackType.AUDIO ? 'audio/opus' : '',
      stereo: req.stereo,
      disableRed: req.disableRed,
      stream: req.stream,
    });
    this.enAttente.set(req.cid, info);
    this.journal(`piste annoncée ${info.sid} (${req.name}, cid ${req.cid})`);
    return this.envoyer('trackPublished', new TrackPublishedResponse({ cid: req.cid, track: info }));
  }

  async offrePublication(desc) {
    this.journal(`offre de publication ${desc.id}`);
    const pc = this.pcPub;
    await pc.setRemoteDescription({ type: 'offer', sdp: desc.sdp });
    const reponse = await pc.createAnswer();
    // Answered before the local description is applied (candidates follow by
    // trickle): a slow answer widens a window in which the official client
    // deadlocks when it renegotiates while its offer is pending.
    this.envoyer('answer', new SessionDescription({ type: 'answer', sdp: pourLeClient(reponse.sdp), id: desc.id }));
    await pc.setLocalDescription(reponse);
    this.relierPistes(desc.sdp);
  }

  // Binds negotiated transceivers to announced tracks, and retires tracks whose
  // m-section the client stopped sending on.
  relierPistes(sdp) {
    const sections = lireSections(sdp);
    const parMid = new Map(sections.filter((s) => s.mid !== null).map((s) => [s.mid, s]));
    for (const [sid, piste] of [...this.pistes]) {
      const s = parMid.get(piste.mid);
      if (!s || !envoie(s)) this.salle.retirerPiste(this, sid);
    }
    for (const t of this.pcPub.getTransceivers()) {
      const s = parMid.get(t.mid);
      if (!s || !envoie(s) || (s.genre !== 'audio' && s.genre !== 'video')) continue;
      if ([...this.pistes.values()].some((p) => p.mid === t.mid)) continue;
      let cid = s.pisteId;
      if (!this.enAttente.has(cid)) {
        // clients whose msid is not the cid: take the only announced track of that kind
        const genre = s.genre === 'audio' ? TrackType.AUDIO : TrackType.VIDEO;
        const candidats = [...this.enAttente].filter(([, i]) => i.type === genre);
        if (candidats.length !== 1) continue;
        cid = candidats[0][0];
      }
      const info = this.enAttente.get(cid);
      this.enAttente.delete(cid);
      info.mid = t.mid;
      const codec = t.codecs[0];
      if (codec) info.mimeType = codec.mimeType;
      const relais = new Relais({
        genre: s.genre,
        journal: (m) => this.journal(`${info.sid}: ${m}`),
        surNiveauAudio: s.genre === 'audio' ? (dbov) => { this.niveau.somme += Math.pow(10, -dbov / 20); this.niveau.n++; } : null,
      });
      const brancher = (piste) => relais.ajouterCouche(piste, t.receiver, t.headerExtensions);
      for (const piste of t.receiver.tracks) brancher(piste);
      t.onTrack.subscribe((piste) => brancher(piste));
      this.pistes.set(info.sid, { info, relais, mid: t.mid });
      this.journal(`piste publiée ${info.sid} ${info.mimeType} mid ${t.mid}${s.rids.length ? ` couches ${s.rids.join(',')}` : ''}`);
      this.toucher();
      this.salle.pistePubliee(this, info.sid);
    }
  }

  // --- subscription -----------------------------------------------------------

  abonner(proprietaire, sid) {
    if (this.sansConnexion || !this.droits.souscrire || this.abonnements.has(sid)) return;
    const piste = proprietaire.pistes.get(sid);
    if (!piste) return;
    const genre = piste.info.type === TrackType.AUDIO ? 'audio' : 'video';
    const t = this.pcSub.addTransceiver(genre, { direction: 'sendonly' });
    t.sender.trackId = sid;
    t.sender.streamId = `${proprietaire.sid}|${sid}`;
    const codecs = this.pcSub.config.codecs[genre].filter((c) => c.mimeType.toLowerCase() === (piste.info.mimeType || piste.relais.mime).toLowerCase());
    if (codecs.length) t.codecs = codecs;
    // Forwarded only once the client has answered the offer that announces it, as a real server
    // does: a packet whose SSRC the client does not know yet can crash its receiver.
    this.abonnements.set(sid, { transceiver: t, relais: piste.relais, offert: false, relie: false });
    this.planifierOffre();
  }

  desabonner(sid) {
    const a = this.abonnements.get(sid);
    if (!a) return;
    this.abonnements.delete(sid);
    a.relais.desabonner(a.transceiver.sender);
    try {
      this.pcSub.removeTrack(a.transceiver.sender);
    } catch {
      // already closed
    }
    this.planifierOffre();
  }

  // Subscriber offers are serialised: one outstanding at a time, changes made
  // meanwhile are folded into the next one.
  planifierOffre() {
    if (this.sansConnexion || this.parti) return;
    if (this.offre.planifiee) return;
    this.offre.planifiee = true;
    setTimeout(() => {
      this.offre.planifiee = false;
      this.offrirAbonnement().catch((e) => this.journal(`offre abonné impossible : ${e.message}`));
    }, 30);
  }

  async offrirAbonnement() {
    if (this.parti || !this.ws || this.offresRetenues) {
      this.offre.aRefaire = true;
      return;
    }
    if (this.offre.enCours) {
      this.offre.aRefaire = true;
      return;
    }
    this.offre.enCours = true;
    this.offre.aRefaire = false;
    const offertes = [...this.abonnements.values()];
    try {
      const offre = await this.pcSub.createOffer();
      await this.pcSub.setLocalDescription(offre);
    } catch (e) {
      this.offre.enCours = false; // the next change tries again
      throw e;
    }
    const nouvelle = offertes.some((a) => !a.offert);
    for (const a of offertes) a.offert = true;
    this.offre.id++;
    this.journal(`offre abonné ${this.offre.id} (${this.abonnements.size} pistes)`);
    if (nouvelle && this.coupureApresOffre) this.offre.coupure = this.coupureApresOffre;
    if (this.offre.coupure) this.coupureApresOffre = null;
    if (this.offre.coupure === 'offre') {
      this.offre.coupure = null;
      this.journal('signalisation coupée avant l\'offre');
      this.ws.terminate();
      return;
    }
    this.envoyer('offer', new SessionDescription({ type: 'offer', sdp: pourLeClient(this.pcSub.localDescription.sdp), id: this.offre.id }));
  }

  async reponseAbonnement(desc) {
    if (!this.offre.enCours) return;
    if (this.offre.coupure === 'reponse') {
      this.offre.coupure = null;
      this.journal(`signalisation coupée avant la réponse abonné ${desc.id}`);
      this.ws?.terminate();
      return;
    }
    this.journal(`réponse abonné ${desc.id}`);
    try {
      await this.pcSub.setRemoteDescription({ type: 'answer', sdp: desc.sdp });
      for (const a of this.abonnements.values()) {
        if (!a.offert || a.relie) continue;
        a.relie = true;
        a.relais.abonner(a.transceiver.sender);
      }
    } finally {
      this.offre.enCours = false;
      if (this.offre.aRefaire) this.planifierOffre();
    }
  }

  // --- transport ------------------------------------------------------------

  preparerConnexions() {
    this.offre = { enCours: false, aRefaire: false, planifiee: false, id: 0, coupure: null };
    const coupee = () => this.salle.mediaCoupe(this.identite);
    this.pcPub = creerConnexion(coupee);
    // werift hands an m-section that appears in a re-offer the transceiver of an
    // inactive one (of any kind), losing that one's mid; nothing is ever sent on
    // the publisher connection, so none of its transceivers may be recycled.
    this.pcPub.onTransceiverAdded.subscribe((t) => { t.usedForSender = true; });
    this.pcSub = creerConnexion(coupee);
    // Nor on the subscriber connection: werift would hand a new track the section of one taken
    // down before it was ever negotiated, of any kind (an audio section turned video).
    this.pcSub.onTransceiverAdded.subscribe((t) => { t.usedForSender = true; });
    const relayerCandidats = (pc, cible) => pc.onIceCandidate.subscribe((c) => {
      if (!c || !c.candidate) return;
      this.envoyer('trickle', new TrickleRequest({
        candidateInit: JSON.stringify({ candidate: c.candidate, sdpMid: c.sdpMid ?? '0', sdpMLineIndex: c.sdpMLineIndex ?? 0 }),
        target: cible,
      }));
    });
    relayerCandidats(this.pcPub, SignalTarget.PUBLISHER);
    relayerCandidats(this.pcSub, SignalTarget.SUBSCRIBER);
    this.pcSub.connectionStateChange.subscribe((etat) => {
      this.journal(`abonné ${etat}`);
      if (etat === 'connected' && this.etat !== ParticipantInfo_State.ACTIVE) {
        this.etat = ParticipantInfo_State.ACTIVE;
        this.toucher();
        this.salle.diffuserParticipant(this);
      }
    });
    this.pcPub.connectionStateChange.subscribe((etat) => this.journal(`éditeur ${etat}`));
    this.canaux = {
      fiable: this.pcSub.createDataChannel('_reliable', { ordered: true }),
      rapide: this.pcSub.createDataChannel('_lossy', { ordered: false, maxRetransmits: 0 }),
    };
    this.attenteCanaux = { fiable: [], rapide: [] };
    for (const [nom, canal] of Object.entries(this.canaux)) {
      canal.stateChanged.subscribe((etat) => {
        if (etat !== 'open') return;
        for (const octets of this.attenteCanaux[nom].splice(0)) canal.send(octets);
      });
    }
    this.pcPub.onDataChannel.subscribe((canal) => {
      const genre = canal.label === '_lossy' ? DataPacket_Kind.LOSSY : DataPacket_Kind.RELIABLE;
      if (canal.label !== '_lossy' && canal.label !== '_reliable') return;
      canal.onMessage.subscribe((octets) => {
        if (typeof octets === 'string') return;
        let paquet;
        try {
          paquet = DataPacket.fromBinary(octets);
        } catch {
          return;
        }
        this.salle.relayerDonnees(this, paquet, genre);
      });
    });
  }

  candidat(req) {
    let init;
    try {
      init = JSON.parse(req.candidateInit);
    } catch {
      return undefined;
    }
    if (!init.candidate || !estAdresseLocale(init.candidate)) return undefined;
    const pc = req.target === SignalTarget.SUBSCRIBER ? this.pcSub : this.pcPub;
    return pc.addIceCandidate({ candidate: init.candidate, sdpMid: init.sdpMid, sdpMLineIndex: init.sdpMLineIndex }).catch(() => {});
  }

  recevoirDonnees(paquet, genre) {
    if (this.sansConnexion) return;
    const octets = Buffer.from(paquet.toBinary());
    const nom = genre === DataPacket_Kind.LOSSY ? 'rapide' : 'fiable';
    const canal = this.canaux[nom];
    if (canal.readyState === 'open') canal.send(octets);
    else if (genre !== DataPacket_Kind.LOSSY) this.attenteCanaux[nom].push(octets);
  }

  fermer() {
    this.parti = true;
    if (this.minuterieDepart) clearTimeout(this.minuterieDepart);
    for (const p of this.pistes.values()) p.relais.fermer();
    if (!this.sansConnexion) {
      this.pcPub.close().catch(() => {});
      this.pcSub.close().catch(() => {});
    }
  }
}

class Salle {
  constructor(nom, journal, { delaiDepart = DELAI_DEPART } = {}) {
    this.nom = nom;
    this.delaiDepart = delaiDepart;
    this.sid = nouvelId('RM_');
    this.creeeMs = Date.now();
    this.metadonnees = '';
    this.enregistrement = false;
    this.version = 1;
    this.participants = new Map(); // identity -> Participant
    this.journal = journal;
    this.coupuresMedia = new Map(); // identity -> end of its media cut (ms)
    this.minuterieParleurs = setInterval(() => this.mesurerParleurs(), 250);
    this.minuterieParleurs.unref();
  }

  info() {
    const visibles = [...this.participants.values()];
    return new Room({
      sid: this.sid,
      name: this.nom,
      emptyTimeout: 300,
      departureTimeout: 20,
      creationTime: BigInt(Math.floor(this.creeeMs / 1000)),
      creationTimeMs: BigInt(this.creeeMs),
      metadata: this.metadonnees,
      numParticipants: visibles.length,
      numPublishers: visibles.filter((p) => p.pistes.size > 0).length,
      activeRecording: this.enregistrement,
      enabledCodecs: [new Codec({ mime: 'video/VP8' }), new Codec({ mime: 'video/H264' }), new Codec({ mime: 'audio/opus' })],
    });
  }

  autres(p) {
    return [...this.participants.values()].filter((x) => x !== p);
  }

  // A media cut holds for the identity, so a new session of it during the cut is cut too.
  couperMedia(identite, dureeMs) {
    this.coupuresMedia.set(identite, Date.now() + dureeMs);
  }

  mediaCoupe(identite) {
    const fin = this.coupuresMedia.get(identite);
    if (fin === undefined) return false;
    if (Date.now() < fin) return true;
    this.coupuresMedia.delete(identite);
    return false;
  }

  visiblesPour(p) {
    return this.autres(p).filter((x) => !x.droits.cache);
  }

  // --- joining and leaving ------------------------------------------------------

  rejoindre(acces, ws, journal) {
    const ancien = this.participants.get(acces.identite);
    if (ancien) this.retirer(ancien, DisconnectReason.DUPLICATE_IDENTITY, { prevenir: true });
    const p = new Participant(this, acces, journal);
    this.participants.set(p.identite, p);
    if (ws) p.attacher(ws);
    p.envoyer('join', new JoinResponse({
      room: this.info(),
      participant: p.info(),
      otherParticipants: this.visiblesPour(p).map((x) => x.info()),
      serverVersion: VERSION_SERVEUR,
      iceServers: [],
      subscriberPrimary: true,
      clientConfiguration: new ClientConfiguration({}),
      pingTimeout: DELAI_PING,
      pingInterval: INTERVALLE_PING,
      serverInfo: new ServerInfo({ edition: ServerInfo_Edition.Standard, version: VERSION_SERVEUR, protocol: VERSION_PROTOCOLE, nodeId: 'banc' }),
      enabledPublishCodecs: [new Codec({ mime: 'video/VP8' }), new Codec({ mime: 'video/H264' }), new Codec({ mime: 'audio/opus' })],
      fastPublish: false,
    }));
    p.journal(`a rejoint ${this.nom} (${p.sid})`);
    if (!p.droits.cache) this.diffuser((x) => x !== p, 'update', new ParticipantUpdate({ participants: [p.info()] }));
    for (const autre of this.autres(p)) {
      for (const sid of autre.pistes.keys()) p.abonner(autre, sid);
    }
    // the first subscriber offer carries the data channels even with nothing to receive
    p.planifierOffre();
    return p;
  }

  reprendre(p, ws) {
    if (p.refuserReprise) {
      // as a server that lost the session's state: the client must join again
      p.refuserReprise = false;
      p.journal('reprise refusée');
      ws.send(new SignalResponse({ message: { case: 'leave', value: new LeaveRequest({
        canReconnect: true, reason: DisconnectReason.STATE_MISMATCH, action: LeaveRequest_Action.RECONNECT,
      }) } }).toBinary());
      setTimeout(() => ws.close(), 100);
      this.retirer(p, DisconnectReason.STATE_MISMATCH, { prevenir: false });
      return;
    }
    p.attacher(ws);
    p.journal('reprise de la signalisation');
    p.envoyer('reconnect', new ReconnectResponse({
      iceServers: [],
      clientConfiguration: new ClientConfiguration({}),
      serverInfo: new ServerInfo({ edition: ServerInfo_Edition.Standard, version: VERSION_SERVEUR, protocol: VERSION_PROTOCOLE, nodeId: 'banc' }),
      lastMessageSeq: p.derniereSequence,
    }));
    p.envoyer('update', new ParticipantUpdate({ participants: [p.info(), ...this.visiblesPour(p).map((x) => x.info())] }));
    p.envoyer('roomUpdate', new RoomUpdate({ room: this.info() }));
    // an offer sent while the socket was down may never have arrived
    p.offre.coupure = null;
    if (p.offre.enCours || p.offre.aRefaire) {
      p.offre.enCours = false;
      p.planifierOffre();
    }
  }

  ajouterAgent({ identite, nom, attributs, metadonnees }) {
    const p = new Participant(this, {
      identite, nom: nom ?? identite, metadonnees: metadonnees ?? '', attributs: { ...(attributs ?? {}) },
      sorte: ParticipantInfo_Kind.AGENT,
      droits: { publier: false, souscrire: false, publierDonnees: true, majMetadonnees: true, cache: false, sources: [] },
      sansConnexion: true,
    }, this.journal);
    const ancien = this.participants.get(identite);
    if (ancien) this.retirer(ancien, DisconnectReason.DUPLICATE_IDENTITY, { prevenir: true });
    p.etat = ParticipantInfo_State.ACTIVE;
    this.participants.set(identite, p);
    this.diffuser((x) => x !== p, 'update', new ParticipantUpdate({ participants: [p.info()] }));
    return p;
  }

  // prevenir: tell the participant with a LeaveRequest before closing its signalling.
  retirer(p, raison, { prevenir }) {
    if (p.parti) return;
    if (this.participants.get(p.identite) === p) this.participants.delete(p.identite);
    if (prevenir) {
      p.envoyer('leave', new LeaveRequest({ canReconnect: false, reason: raison, action: LeaveRequest_Action.DISCONNECT }));
    }
    const ws = p.ws;
    p.fermer();
    if (ws) setTimeout(() => ws.close(), 100);
    for (const autre of this.participants.values()) {
      for (const sid of p.pistes.keys()) autre.desabonner(sid);
    }
    p.etat = ParticipantInfo_State.DISCONNECTED;
    p.raisonDepart = raison;
    p.toucher();
    if (!p.droits.cache) this.diffuser(() => true, 'update', new ParticipantUpdate({ participants: [p.info()] }));
    p.journal(`retiré (${DisconnectReason[raison]})`);
  }

  // --- tracks ----------------------------------------------------------------

  pistePubliee(p, sid) {
    this.diffuserParticipant(p);
    for (const autre of this.autres(p)) autre.abonner(p, sid);
  }

  retirerPiste(p, sid) {
    const piste = p.pistes.get(sid);
    if (!piste) return;
    p.pistes.delete(sid);
    piste.relais.fermer();
    for (const autre of this.autres(p)) autre.desabonner(sid);
    p.toucher();
    p.envoyer('trackUnpublished', new TrackUnpublishedResponse({ trackSid: sid }));
    this.diffuserParticipant(p);
    p.journal(`piste retirée ${sid}`);
  }

  trouverPiste(p, sid) {
    if (p.pistes.has(sid)) return p.pistes.get(sid).info;
    for (const info of p.enAttente.values()) if (info.sid === sid) return info;
    return null;
  }

  // parLeClient: the owner reported it; otherwise the server asks the owner to mute.
  muet(p, sid, coupe, { parLeClient }) {
    const info = this.trouverPiste(p, sid);
    if (!info) return false;
    const change = info.muted !== coupe;
    info.muted = coupe;
    if (!parLeClient) p.envoyer('mute', new MuteTrackRequest({ sid, muted: coupe }));
    if (change && p.pistes.has(sid)) {
      p.toucher();
      this.diffuserParticipant(p);
    }
    if (!coupe && p.pistes.has(sid)) p.pistes.get(sid).relais.demanderImageCle();
    return true;
  }

  // --- data -------------------------------------------------------------------

  relayerDonnees(expediteur, paquet, genre) {
    if (expediteur && !expediteur.droits.publierDonnees) return;
    // After a resume the client re-sends reliable packets past the sequence we
    // acknowledged; anything already relayed is dropped, as a real server does.
    if (expediteur && genre === DataPacket_Kind.RELIABLE && paquet.sequence > 0) {
      if (paquet.sequence <= expediteur.derniereSequence) return;
      expediteur.derniereSequence = paquet.sequence;
    }
    // The sender's identity is the server's to state, never the packet's.
    paquet.participantIdentity = expediteur ? expediteur.identite : '';
    paquet.participantSid = expediteur ? expediteur.sid : '';
    paquet.kind = genre;
    const destinataires = new Set(paquet.destinationIdentities ?? []);
    if (paquet.value?.case === 'user') {
      const u = paquet.value.value;
      u.participantIdentity = paquet.participantIdentity;
      u.participantSid = paquet.participantSid;
      for (const d of u.destinationIdentities ?? []) destinataires.add(d);
    }
    for (const autre of this.participants.values()) {
      if (autre === expediteur) continue;
      if (destinataires.size && !destinataires.has(autre.identite)) continue;
      autre.recevoirDonnees(paquet, genre);
    }
  }

  // --- broadcasts -----------------------------------------------------------

  diffuser(filtre, cas, valeur) {
    for (const p of this.participants.values()) if (filtre(p)) p.envoyer(cas, valeur);
  }

  diffuserParticipant(p) {
    if (p.parti) return;
    const maj = new ParticipantUpdate({ participants: [p.info()] });
    this.diffuser((x) => x === p || !p.droits.cache, 'update', maj);
  }

  diffuserSalle() {
    this.version++;
    this.diffuser(() => true, 'roomUpdate', new RoomUpdate({ room: this.info() }));
  }

  // Speaker levels from the audio-level header extension, smoothed over 250 ms;
  // only changes are sent, as a real server does.
  mesurerParleurs() {
    const changes = [];
    for (const p of this.participants.values()) {
      const { somme, n } = p.niveau;
      p.niveau = { somme: 0, n: 0 };
      const niveau = n ? somme / n : 0;
      const actif = niveau > 0.01;
      const avant = p.dernierParleur;
      if (actif !== avant.actif || (actif && Math.abs(niveau - avant.niveau) > 0.05)) {
        p.dernierParleur = { actif, niveau: actif ? niveau : 0 };
        changes.push(new SpeakerInfo({ sid: p.sid, level: actif ? niveau : 0, active: actif }));
      }
    }
    if (changes.length) this.diffuser(() => true, 'speakersChanged', new SpeakersChanged({ speakers: changes }));
  }

  fermer() {
    clearInterval(this.minuterieParleurs);
    for (const p of [...this.participants.values()]) this.retirer(p, DisconnectReason.ROOM_DELETED, { prevenir: true });
  }
}

module.exports = { Salle, Participant, nouvelId, VERSION_PROTOCOLE, codecsVideo, TrackSource, TrackType };
