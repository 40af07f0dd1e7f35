'use strict';
// HTTP front of the stand-in: the /rtc signalling WebSocket, token validation, and
// the bench's control hooks. Listens on loopback only.

const http = require('node:http');
const { WebSocketServer } = require('ws');
const lk = require('@livekit/protocol');
const { verifierJeton, ErreurJeton } = require('./jeton');
const { Salle } = require('./salle');
const { traiterTwirp } = require('./service-salles');
const { RtpHeader, RtcpSrPacket, RtcpSenderInfo } = require('werift');

const { SignalRequest, DisconnectReason, DataPacket, DataPacket_Kind, UserPacket, TrackSource, TrackType } = lk;

const SOURCES = {
  camera: TrackSource.CAMERA,
  micro: TrackSource.MICROPHONE,
  microphone: TrackSource.MICROPHONE,
  ecran: TrackSource.SCREEN_SHARE,
  screen_share: TrackSource.SCREEN_SHARE,
  ecran_audio: TrackSource.SCREEN_SHARE_AUDIO,
};

class ErreurControle extends Error {
  constructor(message, statut = 400) {
    super(message);
    this.statut = statut;
  }
}

function lireTexte(req) {
  return new Promise((resoudre, rejeter) => {
    const morceaux = [];
    let taille = 0;
    req.on('data', (m) => {
      taille += m.length;
      if (taille > 1 << 20) {
        rejeter(new ErreurControle('corps trop gros', 413));
        req.destroy();
        return;
      }
      morceaux.push(m);
    });
    req.on('end', () => resoudre(Buffer.concat(morceaux).toString('utf8')));
    req.on('error', rejeter);
  });
}

async function lireCorps(req) {
  const texte = await lireTexte(req);
  if (!texte) return {};
  try {
    return JSON.parse(texte);
  } catch {
    throw new ErreurControle('JSON invalide');
  }
}

function repondre(res, statut, corps) {
  const texte = typeof corps === 'string' ? corps : JSON.stringify(corps);
  res.writeHead(statut, { 'content-type': typeof corps === 'string' ? 'text/plain; charset=utf-8' : 'application/json' });
  res.end(texte);
}

function jetonDeRequete(url, req) {
  const jeton = url.searchParams.get('access_token');
  if (jeton) return jeton;
  const entete = req.headers.authorization ?? '';
  return entete.startsWith('Bearer ') ? entete.slice(7) : '';
}

function decrirePiste(info) {
  return {
    sid: info.sid,
    nom: info.name,
    genre: info.type === TrackType.AUDIO ? 'audio' : 'video',
    source: TrackSource[info.source],
    coupe: info.muted,
    mime: info.mimeType,
    simulcast: info.simulcast,
    largeur: info.width,
    hauteur: info.height,
    couches: info.layers.map((c) => ({ largeur: c.width, hauteur: c.height, debit: c.bitrate })),
  };
}

function decrireParticipant(p) {
  return {
    sid: p.sid,
    identite: p.identite,
    nom: p.nom,
    sorte: lk.ParticipantInfo_Kind[p.sorte],
    etat: lk.ParticipantInfo_State[p.etat],
    metadonnees: p.metadonnees,
    attributs: { ...p.attributs },
    connecte: p.sansConnexion || p.ws !== null,
    parle: p.dernierParleur.actif,
    niveau: p.dernierParleur.niveau,
    pistes: [...p.pistes.values()].map((x) => ({
      ...decrirePiste(x.info),
      paquetsRecus: x.relais.paquets,
      imagesTransmises: x.relais.images,
      demandesImageCle: x.relais.demandesImageCle,
      coucheTransmise: x.relais.courante,
    })),
  };
}

class ServeurBanc {
  constructor({ cle, secret, journal, delaiDepart }) {
    this.delaiDepart = delaiDepart;
    this.cle = cle;
    this.secret = secret;
    this.journal = journal ?? (() => {});
    this.salles = new Map();
    this.signalisationCoupee = new Map(); // "salle/identite" -> end of the cut (ms)
    this.http = http.createServer((req, res) => this.requeteHttp(req, res));
    // As the organisation's stand-in: idle connections are the client's to close, never raced.
    this.http.keepAliveTimeout = 0;
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 16 << 20 });
    this.http.on('upgrade', (req, socket, tete) => this.miseANiveau(req, socket, tete));
  }

  salle(nom, creer = true) {
    let s = this.salles.get(nom);
    if (!s && creer) {
      s = new Salle(nom, this.journal, { delaiDepart: this.delaiDepart });
      this.salles.set(nom, s);
    }
    return s;
  }

  // --- signalling -------------------------------------------------------------

  async miseANiveau(req, socket, tete) {
    const url = new URL(req.url, 'http://banc');
    const refuser = (statut, message) => {
      socket.end(`HTTP/1.1 ${statut} ${http.STATUS_CODES[statut]}\r\nContent-Type: text/plain\r\nContent-Length: ${Buffer.byteLength(message)}\r\nConnection: close\r\n\r\n${message}`);
    };
    // Only the classic two-connection path is served; clients fall back to it on 404.
    if (url.pathname !== '/rtc' && url.pathname !== '/rtc/') return refuser(404, 'not found');
    let acces;
    try {
      acces = await verifierJeton(jetonDeRequete(url, req), this.cle, this.secret);
    } catch (e) {
      return refuser(e instanceof ErreurJeton ? e.statut : 500, e.message);
    }
    const coupee = this.signalisationCoupee.get(`${acces.salle}/${acces.identite}`);
    if (coupee !== undefined) {
      if (Date.now() < coupee) return socket.destroy();
      this.signalisationCoupee.delete(`${acces.salle}/${acces.identite}`);
    }
    const protocole = Number(url.searchParams.get('protocol') ?? 0);
    const reprise = url.searchParams.get('reconnect') === '1';
    const sidReprise = url.searchParams.get('sid') ?? '';
    const salle = this.salle(acces.salle);
    let existant = null;
    if (reprise) {
      existant = [...salle.participants.values()].find((p) => p.sid === sidReprise && p.identite === acces.identite && !p.parti);
      if (!existant) return refuser(404, 'participant not found');
    }
    this.wss.handleUpgrade(req, socket, tete, (ws) => {
      let p;
      ws.on('message', (donnees, binaire) => {
        if (!binaire || !p) return;
        let requete;
        try {
          requete = SignalRequest.fromBinary(new Uint8Array(donnees));
        } catch {
          return;
        }
        p.mettreEnFile(requete);
      });
      ws.on('close', () => p?.signalisationPerdue(ws));
      ws.on('error', () => {});
      if (existant) {
        p = existant;
        salle.reprendre(p, ws);
      } else {
        p = salle.rejoindre(acces, ws, this.journal);
        p.protocole = protocole;
      }
    });
  }

  // --- HTTP -------------------------------------------------------------------

  async requeteHttp(req, res) {
    const url = new URL(req.url, 'http://banc');
    // Browsers read the validate answers from the page's origin, as a real server allows them
    // to; the control hooks stay closed to pages.
    if (!url.pathname.startsWith('/banc/')) res.setHeader('Access-Control-Allow-Origin', '*');
    try {
      // Like a server without the single-connection path: its validate route is missing too,
      // which is what tells a browser client that failed on /rtc/v1 to join on /rtc instead.
      if (url.pathname === '/rtc/validate') {
        try {
          await verifierJeton(jetonDeRequete(url, req), this.cle, this.secret);
          return repondre(res, 200, 'success');
        } catch (e) {
          return repondre(res, e.statut ?? 401, e.message);
        }
      }
      if (url.pathname === '/' && req.method === 'GET') return repondre(res, 200, 'OK');
      const twirp = /^\/twirp\/livekit\.RoomService\/(\w+)$/.exec(url.pathname);
      if (twirp && req.method === 'POST') {
        try {
          const reponse = await traiterTwirp(this, twirp[1], req.headers.authorization, await lireTexte(req));
          res.writeHead(200, { 'content-type': 'application/json' });
          return res.end(reponse);
        } catch (e) {
          return repondre(res, e.statut ?? 500, { code: e.code ?? 'internal', msg: e.message });
        }
      }
      if (url.pathname.startsWith('/banc/')) return await this.controle(req, res, url);
      return repondre(res, 404, 'not found');
    } catch (e) {
      return repondre(res, e.statut ?? 500, { erreur: e.message });
    }
  }

  participantDe(salle, identite) {
    const p = salle?.participants.get(identite);
    if (!p) throw new ErreurControle(`participant inconnu : ${identite}`, 404);
    return p;
  }

  // Control hooks: /banc/salles[/<salle>/<action>]
  async controle(req, res, url) {
    const morceaux = url.pathname.split('/').filter(Boolean).map(decodeURIComponent); // banc, salles, nom, action
    if (morceaux[1] !== 'salles') throw new ErreurControle('chemin inconnu', 404);
    if (morceaux.length === 2 && req.method === 'GET') {
      return repondre(res, 200, [...this.salles.values()].map((s) => ({
        nom: s.nom, sid: s.sid, metadonnees: s.metadonnees, enregistrement: s.enregistrement,
        participants: [...s.participants.values()].map(decrireParticipant),
      })));
    }
    const nom = morceaux[2];
    const action = morceaux[3] ?? '';
    if (req.method === 'GET') {
      const s = this.salle(nom, false);
      if (!s) throw new ErreurControle(`salle inconnue : ${nom}`, 404);
      if (action === '' || action === 'participants') {
        const liste = [...s.participants.values()].map(decrireParticipant);
        return repondre(res, 200, action === '' ? { nom: s.nom, sid: s.sid, metadonnees: s.metadonnees, enregistrement: s.enregistrement, participants: liste } : liste);
      }
      throw new ErreurControle('chemin inconnu', 404);
    }
    if (req.method !== 'POST') throw new ErreurControle('méthode non permise', 405);
    const corps = await lireCorps(req);
    const s = this.salle(nom, action === 'metadonnees' || action === 'enregistrement' || action === 'agents');
    if (!s) throw new ErreurControle(`salle inconnue : ${nom}`, 404);
    switch (action) {
      case 'metadonnees': {
        const m = corps.metadonnees;
        s.metadonnees = typeof m === 'string' ? m : JSON.stringify(m ?? {});
        if (typeof corps.enregistrement === 'boolean') s.enregistrement = corps.enregistrement;
        s.diffuserSalle();
        return repondre(res, 200, { metadonnees: s.metadonnees, enregistrement: s.enregistrement });
      }
      case 'enregistrement': {
        s.enregistrement = corps.actif === true;
        s.diffuserSalle();
        return repondre(res, 200, { enregistrement: s.enregistrement });
      }
      case 'attributs': {
        const p = this.participantDe(s, corps.identite);
        for (const [cle, valeur] of Object.entries(corps.attributs ?? {})) {
          if (valeur === '' || valeur === null) delete p.attributs[cle];
          else p.attributs[cle] = String(valeur);
        }
        if (typeof corps.metadonnees === 'string') p.metadonnees = corps.metadonnees;
        if (typeof corps.nom === 'string' && corps.nom) p.nom = corps.nom;
        p.toucher();
        s.diffuserParticipant(p);
        return repondre(res, 200, decrireParticipant(p));
      }
      case 'couper': {
        // without an identity: every participant (a "mute everyone")
        const participants = corps.identite === undefined ? [...s.participants.values()] : [this.participantDe(s, corps.identite)];
        const coupe = corps.coupe !== false;
        const cibles = participants.flatMap((p) => [...p.pistes.values()].map((x) => [p, x.info])).filter(([, info]) => {
          if (corps.piste) return info.sid === corps.piste;
          if (corps.source) return info.source === SOURCES[corps.source];
          if (corps.genre) return (info.type === TrackType.AUDIO ? 'audio' : 'video') === corps.genre;
          return info.type === TrackType.AUDIO;
        });
        if (!cibles.length && corps.identite !== undefined) throw new ErreurControle('aucune piste correspondante', 404);
        for (const [p, info] of cibles) s.muet(p, info.sid, coupe, { parLeClient: false });
        return repondre(res, 200, { pistes: cibles.map(([, i]) => i.sid), coupe });
      }
      case 'retirer': {
        const p = this.participantDe(s, corps.identite);
        const raison = DisconnectReason[corps.raison ?? 'PARTICIPANT_REMOVED'];
        if (raison === undefined) throw new ErreurControle(`raison inconnue : ${corps.raison}`);
        s.retirer(p, raison, { prevenir: true });
        return repondre(res, 200, { retire: p.identite });
      }
      case 'depublier': {
        // the server takes a track down (as when the right to publish is withdrawn)
        const p = this.participantDe(s, corps.identite);
        const pistes = [...p.pistes.values()].map((x) => x.info).filter((info) => {
          if (corps.piste) return info.sid === corps.piste;
          return info.source === SOURCES[corps.source];
        });
        if (!pistes.length) throw new ErreurControle('aucune piste correspondante', 404);
        for (const info of pistes) s.retirerPiste(p, info.sid);
        return repondre(res, 200, { pistes: pistes.map((i) => i.sid) });
      }
      case 'sans-reponse': {
        // its attribute updates are dropped unanswered while on (a server that does not answer)
        const p = this.participantDe(s, corps.identite);
        p.sansReponse = corps.actif !== false;
        return repondre(res, 200, { sansReponse: p.sansReponse });
      }
      case 'couper-signalisation': {
        // the link drops without a leave; for duree_ms its upgrades fail as if the server were unreachable
        const p = this.participantDe(s, corps.identite);
        if (!p.ws) throw new ErreurControle('pas de signalisation ouverte', 409);
        const duree = Number(corps.duree_ms ?? 0);
        if (!Number.isFinite(duree) || duree < 0) throw new ErreurControle('duree_ms invalide');
        if (duree > 0) this.signalisationCoupee.set(`${s.nom}/${p.identite}`, Date.now() + duree);
        p.ws.terminate();
        return repondre(res, 200, { coupe: p.identite, duree_ms: duree });
      }
      case 'couper-media': {
        // its UDP is dropped both ways for duree_ms; signalling stays up
        const p = this.participantDe(s, corps.identite);
        const duree = Number(corps.duree_ms);
        if (!Number.isFinite(duree) || duree <= 0) throw new ErreurControle('duree_ms attendu (ms, > 0)');
        s.couperMedia(p.identite, duree);
        return repondre(res, 200, { coupe: p.identite, duree_ms: duree });
      }
      case 'retenir-offres': {
        // its subscriber offers wait while on; released, the changes go in one offer
        const p = this.participantDe(s, corps.identite);
        p.offresRetenues = corps.actif !== false;
        if (!p.offresRetenues) p.planifierOffre();
        return repondre(res, 200, { offresRetenues: p.offresRetenues });
      }
      case 'source-inconnue': {
        // packets of a source no offer it answered announced, on its subscriber transport: RTP, or a
        // sender report (`rapport`); the source is its newest subscription not offered yet, if any
        const p = this.participantDe(s, corps.identite);
        const voie = p.pcSub?.getTransceivers().find((t) => t.kind === 'video' && t.sender.codec && t.sender.dtlsTransport);
        if (!voie) throw new ErreurControle('pas de transport d\'abonnement vidéo', 409);
        const nouvelle = [...p.abonnements.values()].reverse().find((a) => !a.offert);
        const ssrc = nouvelle ? nouvelle.transceiver.sender.ssrc : 0x5eedf00d;
        if (corps.rapport) {
          await voie.sender.dtlsTransport.sendRtcp([new RtcpSrPacket({
            ssrc,
            senderInfo: new RtcpSenderInfo({ ntpTimestamp: 0n, rtpTimestamp: 0, packetCount: 1, octetCount: 1 }),
          })]);
        } else {
          for (let n = 1; n <= 5; n++) {
            const entete = new RtpHeader({ payloadType: voie.sender.codec.payloadType, sequenceNumber: n, timestamp: n * 3000, ssrc, marker: true });
            await voie.sender.dtlsTransport.sendRtp(Buffer.from([0x10, 0, 0x9d, 0x01, 0x2a]), entete);
          }
        }
        return repondre(res, 200, { ssrc, abonnement: !!nouvelle });
      }
      case 'couper-apres-offre': {
        // the link drops with its next subscriber offer that brings a track: before the offer
        // reaches the client ('offre'), or once the client answered, the answer lost ('reponse')
        const p = this.participantDe(s, corps.identite);
        const perdue = corps.perdue ?? 'reponse';
        if (perdue !== 'offre' && perdue !== 'reponse') throw new ErreurControle('perdue : offre ou reponse attendu');
        p.coupureApresOffre = perdue;
        return repondre(res, 200, { identite: p.identite, perdue });
      }
      case 'abandonner-abonnement': {
        // the server gives up on its subscriber connection for good (as after its consent expiry)
        const p = this.participantDe(s, corps.identite);
        if (!p.pcSub) throw new ErreurControle('pas de connexion d\'abonnement', 409);
        p.pcSub.abandonner();
        p.journal('abonné abandonné');
        return repondre(res, 200, { abandonne: p.identite });
      }
      case 'refuser-reprise': {
        // its next resume is answered with a leave that asks for a new join
        const p = this.participantDe(s, corps.identite);
        p.refuserReprise = true;
        return repondre(res, 200, { refuse: p.identite });
      }
      case 'agents': {
        if (!corps.identite) throw new ErreurControle('identite manquante');
        const p = s.ajouterAgent(corps);
        return repondre(res, 200, decrireParticipant(p));
      }
      case 'donnees': {
        let expediteur = null;
        if (corps.de) expediteur = this.participantDe(s, corps.de);
        let charge;
        if (typeof corps.base64 === 'string') charge = Buffer.from(corps.base64, 'base64');
        else if (typeof corps.texte === 'string') charge = Buffer.from(corps.texte, 'utf8');
        else if (corps.json !== undefined) charge = Buffer.from(JSON.stringify(corps.json), 'utf8');
        else throw new ErreurControle('texte, json ou base64 attendu');
        const genre = corps.fiable === false ? DataPacket_Kind.LOSSY : DataPacket_Kind.RELIABLE;
        const paquet = new DataPacket({
          kind: genre,
          destinationIdentities: corps.destinataires ?? [],
          sequence: expediteur ? ++expediteur.sequenceDonnees : 0,
          value: { case: 'user', value: new UserPacket({ payload: charge, topic: corps.sujet, destinationIdentities: corps.destinataires ?? [] }) },
        });
        s.relayerDonnees(expediteur, paquet, genre);
        return repondre(res, 200, { envoye: charge.length });
      }
      default:
        throw new ErreurControle(`action inconnue : ${action}`, 404);
    }
  }

  ecouter(port, hote = '127.0.0.1') {
    return new Promise((resoudre, rejeter) => {
      this.http.once('error', rejeter);
      this.http.listen(port, hote, () => {
        this.http.off('error', rejeter);
        resoudre(this.http.address().port);
      });
    });
  }

  async arreter() {
    for (const s of this.salles.values()) s.fermer();
    this.salles.clear();
    for (const ws of this.wss.clients) ws.terminate();
    // Connections still open (a control request in flight, a keep-alive) are cut here: the close
    // below waits for every one of them.
    const ferme = new Promise((r) => this.http.close(() => r()));
    this.http.closeAllConnections();
    await ferme;
  }
}

module.exports = { ServeurBanc };
