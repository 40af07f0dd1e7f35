'use strict';
// The LiveKit side of conferences: media tickets (an access token with the grants a room
// participant needs and its "role" attribute) and the server calls that change a room.
const { refus } = require('./erreurs');

const PAR_DEFAUT = {
  url: 'ws://127.0.0.1:7880',
  cle: 'devkey',
  secret: 'secret-de-banc-orvel-soriel-0123456789abcdef',
};

function reglagesLivekit(options = {}, env = process.env) {
  return {
    url: options.url || env.BANC_LIVEKIT_URL || PAR_DEFAUT.url,
    cle: options.cle || env.BANC_LIVEKIT_CLE || PAR_DEFAUT.cle,
    secret: options.secret || env.BANC_LIVEKIT_SECRET || PAR_DEFAUT.secret,
  };
}

// → ReponseJeton {jeton, url_livekit, identite, salle}
async function ticket(reglages, { identite, nom, salle, role }) {
  // Loaded at the first ticket: the SDK takes most of the start-up time otherwise.
  const { AccessToken } = require('livekit-server-sdk');
  const at = new AccessToken(reglages.cle, reglages.secret, {
    identity: identite,
    name: nom,
    ttl: '6h',
    attributes: { role },
  });
  at.addGrant({
    roomJoin: true,
    room: salle,
    canPublish: true,
    canSubscribe: true,
    canPublishData: true,
    canUpdateOwnMetadata: true,
  });
  return { jeton: await at.toJwt(), url_livekit: reglages.url, identite, salle };
}

// The media server's HTTP side (its room service and, for the stand-in, its control hooks) is the
// signalling address with http in place of ws.
const adresseHttp = (reglages) => reglages.url.replace(/^ws(s?):/, 'http$1:').replace(/\/$/, '');

function serviceSalles(reglages) {
  const { RoomServiceClient } = require('livekit-server-sdk');
  return new RoomServiceClient(adresseHttp(reglages), reglages.cle, reglages.secret);
}

// A call to the media server: null when it does not know the room or the participant (nobody
// joined yet, or they left); unreachable or refusing → 502.
async function surLeServeurMedia(appel) {
  try {
    return await appel();
  } catch (e) {
    if (e && (e.status === 404 || e.code === 'not_found')) return null;
    throw refus(502, 'serveur média injoignable');
  }
}

// The room metadata is one JSON object that several areas write keys of (recording, transcription):
// the conference keeps the whole object and the media server gets it whole at each change.
async function majMetadonneesSalle(reglages, reunion, changements) {
  const metadonnees = JSON.stringify({ ...reunion.metadonnees, ...changements });
  const rs = serviceSalles(reglages);
  const fait = await surLeServeurMedia(() => rs.updateRoomMetadata(reunion.salle, metadonnees));
  // Nobody has joined: the room is made with it, and joiners read it from their join.
  if (!fait) await surLeServeurMedia(() => rs.createRoom({ name: reunion.salle, metadata: metadonnees }));
  reunion.metadonnees = JSON.parse(metadonnees);
}

// A control hook of the stand-in (the media server's bench side) on one room: a POST of `corps`,
// or without it a GET of the room. A refusal carries its status, so that 404 reads as unknown.
async function controleSalle(reglages, salle, action, corps) {
  const adresse = `${adresseHttp(reglages)}/banc/salles/${encodeURIComponent(salle)}${action ? `/${action}` : ''}`;
  const r = await fetch(
    adresse,
    corps === undefined ? {} : { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(corps) },
  );
  if (!r.ok) throw Object.assign(new Error(`${action || 'salle'} : ${r.status} ${await r.text()}`), { status: r.status });
  return r.json();
}

// The room's recording indicator. A real server sets it while a recorder (egress) runs; the
// stand-in has no recorder, so its control hook sets it.
async function indicateurEnregistrement(reglages, salle, actif) {
  await surLeServeurMedia(() => controleSalle(reglages, salle, 'enregistrement', { actif }));
}

module.exports = { reglagesLivekit, ticket, serviceSalles, surLeServeurMedia, majMetadonneesSalle, indicateurEnregistrement, controleSalle, PAR_DEFAUT };
