'use strict';
// Access-token check: the organisation server signs LiveKit access tokens with the
// shared key and secret; we read back the grants the room needs.

const { ParticipantInfo_Kind } = require('@livekit/protocol');

let verificateurModule;
async function chargerVerificateur() {
  // livekit-server-sdk is published as ESM first; the dynamic import works from CommonJS.
  verificateurModule ??= await import('livekit-server-sdk');
  return verificateurModule.TokenVerifier;
}

class ErreurJeton extends Error {
  constructor(message, statut = 401) {
    super(message);
    this.statut = statut;
  }
}

const SORTES = {
  standard: ParticipantInfo_Kind.STANDARD,
  ingress: ParticipantInfo_Kind.INGRESS,
  egress: ParticipantInfo_Kind.EGRESS,
  sip: ParticipantInfo_Kind.SIP,
  agent: ParticipantInfo_Kind.AGENT,
};

// Unset publish/subscribe rights default to allowed, as on a real server;
// updating one's own metadata must be granted explicitly.
function droit(valeur, parDefaut) {
  return typeof valeur === 'boolean' ? valeur : parDefaut;
}

async function verifierJeton(jeton, cle, secret) {
  if (!jeton) throw new ErreurJeton('no access token');
  const TokenVerifier = await chargerVerificateur();
  let revendications;
  try {
    revendications = await new TokenVerifier(cle, secret).verify(jeton);
  } catch (e) {
    throw new ErreurJeton(`invalid token: ${e.message}`);
  }
  const video = revendications.video ?? {};
  const identite = revendications.sub ?? '';
  if (!video.roomJoin) throw new ErreurJeton('permissions denied: no roomJoin grant');
  if (!video.room) throw new ErreurJeton('permissions denied: no room in grant');
  if (!identite) throw new ErreurJeton('identity cannot be empty');
  let sorte = SORTES[String(revendications.kind ?? '').toLowerCase()] ?? ParticipantInfo_Kind.STANDARD;
  if (video.agent) sorte = ParticipantInfo_Kind.AGENT;
  return {
    identite,
    nom: revendications.name ?? '',
    metadonnees: revendications.metadata ?? '',
    attributs: { ...(revendications.attributes ?? {}) },
    salle: video.room,
    sorte,
    droits: {
      publier: droit(video.canPublish, true),
      souscrire: droit(video.canSubscribe, true),
      publierDonnees: droit(video.canPublishData, true),
      majMetadonnees: droit(video.canUpdateOwnMetadata, false),
      cache: droit(video.hidden, false),
      sources: Array.isArray(video.canPublishSources) ? video.canPublishSources : [],
    },
  };
}

// Server API calls carry "Authorization: Bearer <token>" with admin grants.
async function verifierAdmin(entete, cle, secret) {
  const jeton = String(entete ?? '').startsWith('Bearer ') ? entete.slice(7) : '';
  if (!jeton) throw new ErreurJeton('no authorization header');
  const TokenVerifier = await chargerVerificateur();
  try {
    const revendications = await new TokenVerifier(cle, secret).verify(jeton);
    return revendications.video ?? {};
  } catch (e) {
    throw new ErreurJeton(`invalid token: ${e.message}`);
  }
}

module.exports = { verifierJeton, verifierAdmin, ErreurJeton };
