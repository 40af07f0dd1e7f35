'use strict';
// Media tickets for the LiveKit stand-in: a LiveKit access token with the grants a room
// participant needs and its "role" attribute.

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

module.exports = { reglagesLivekit, ticket, PAR_DEFAUT };
