'use strict';
// The server API a LiveKit server offers to its organisation's back end
// (livekit.RoomService over Twirp, JSON bodies), so the stand-in organisation server
// can moderate with livekit-server-sdk's RoomServiceClient as against a real server.

const lk = require('@livekit/protocol');
const { verifierAdmin } = require('./jeton');

const { DisconnectReason, DataPacket, DataPacket_Kind, UserPacket, ParticipantInfo_State } = lk;

class ErreurTwirp extends Error {
  constructor(code, message, statut) {
    super(message);
    this.code = code;
    this.statut = statut;
  }
}
const introuvable = (m) => new ErreurTwirp('not_found', m, 404);

// method -> [request type, grant needed, handler(serveur, request) -> response message]
const METHODES = {
  CreateRoom: [lk.CreateRoomRequest, 'roomCreate', (srv, r) => {
    const s = srv.salle(r.name);
    if (r.metadata) s.metadonnees = r.metadata;
    return s.info();
  }],
  ListRooms: [lk.ListRoomsRequest, 'roomList', (srv, r) => new lk.ListRoomsResponse({
    rooms: [...srv.salles.values()].filter((s) => !r.names.length || r.names.includes(s.nom)).map((s) => s.info()),
  })],
  DeleteRoom: [lk.DeleteRoomRequest, 'roomCreate', (srv, r) => {
    const s = srv.salles.get(r.room);
    if (!s) throw introuvable('room not found');
    s.fermer();
    srv.salles.delete(r.room);
    return new lk.DeleteRoomResponse();
  }],
  UpdateRoomMetadata: [lk.UpdateRoomMetadataRequest, 'roomAdmin', (srv, r) => {
    const s = salleDe(srv, r.room);
    s.metadonnees = r.metadata;
    s.diffuserSalle();
    return s.info();
  }],
  ListParticipants: [lk.ListParticipantsRequest, 'roomAdmin', (srv, r) => new lk.ListParticipantsResponse({
    participants: [...salleDe(srv, r.room).participants.values()].map((p) => p.info()),
  })],
  GetParticipant: [lk.RoomParticipantIdentity, 'roomAdmin', (srv, r) => participantDe(srv, r).info()],
  RemoveParticipant: [lk.RoomParticipantIdentity, 'roomAdmin', (srv, r) => {
    const p = participantDe(srv, r);
    p.salle.retirer(p, DisconnectReason.PARTICIPANT_REMOVED, { prevenir: true });
    return new lk.RemoveParticipantResponse();
  }],
  MutePublishedTrack: [lk.MuteRoomTrackRequest, 'roomAdmin', (srv, r) => {
    const p = participantDe(srv, r);
    if (!p.salle.muet(p, r.trackSid, r.muted, { parLeClient: false })) throw introuvable('track not found');
    return new lk.MuteRoomTrackResponse({ track: p.salle.trouverPiste(p, r.trackSid) });
  }],
  UpdateParticipant: [lk.UpdateParticipantRequest, 'roomAdmin', (srv, r) => {
    const p = participantDe(srv, r);
    if (r.metadata) p.metadonnees = r.metadata;
    if (r.name) p.nom = r.name;
    for (const [cle, valeur] of Object.entries(r.attributes ?? {})) {
      if (valeur === '') delete p.attributs[cle];
      else p.attributs[cle] = valeur;
    }
    if (r.permission) {
      const d = r.permission;
      Object.assign(p.droits, {
        publier: d.canPublish, souscrire: d.canSubscribe, publierDonnees: d.canPublishData,
        majMetadonnees: d.canUpdateMetadata, cache: d.hidden, sources: d.canPublishSources,
      });
    }
    p.toucher();
    p.salle.diffuserParticipant(p);
    return p.info();
  }],
  SendData: [lk.SendDataRequest, 'roomAdmin', (srv, r) => {
    const s = salleDe(srv, r.room);
    const genre = r.kind === DataPacket_Kind.LOSSY ? DataPacket_Kind.LOSSY : DataPacket_Kind.RELIABLE;
    const destinataires = [...r.destinationIdentities];
    for (const sid of r.destinationSids) {
      const p = [...s.participants.values()].find((x) => x.sid === sid);
      if (p) destinataires.push(p.identite);
    }
    s.relayerDonnees(null, new DataPacket({
      kind: genre,
      destinationIdentities: destinataires,
      value: { case: 'user', value: new UserPacket({ payload: r.data, topic: r.topic, destinationIdentities: destinataires }) },
    }), genre);
    return new lk.SendDataResponse();
  }],
};

function salleDe(srv, nom) {
  const s = srv.salles.get(nom);
  if (!s) throw introuvable('room not found');
  return s;
}

function participantDe(srv, r) {
  const p = salleDe(srv, r.room).participants.get(r.identity);
  if (!p || p.etat === ParticipantInfo_State.DISCONNECTED) throw introuvable('participant not found');
  return p;
}

async function traiterTwirp(srv, methode, entete, corps) {
  const def = METHODES[methode];
  if (!def) throw new ErreurTwirp('bad_route', `unknown method ${methode}`, 404);
  const [Type, droit, traiter] = def;
  let requete;
  try {
    requete = Type.fromJsonString(corps || '{}', { ignoreUnknownFields: true });
  } catch (e) {
    throw new ErreurTwirp('malformed', e.message, 400);
  }
  const video = await verifierAdmin(entete, srv.cle, srv.secret).catch((e) => {
    throw new ErreurTwirp('unauthenticated', e.message, 401);
  });
  const salleVisee = requete.room ?? requete.name;
  if (!video[droit] || (droit === 'roomAdmin' && video.room && salleVisee && video.room !== salleVisee)) {
    throw new ErreurTwirp('permission_denied', 'permissions denied', 403);
  }
  return traiter(srv, requete).toJsonString({ emitDefaultValues: false });
}

module.exports = { traiterTwirp, ErreurTwirp };
