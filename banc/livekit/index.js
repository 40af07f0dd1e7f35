'use strict';
// Stand-in LiveKit server for the bench: demarrer({ port, cle, secret }) → { url, port, arreter() }.
// delaiDepart: ms a participant whose signalling dropped is kept for a resume (15 s).

const { ServeurBanc } = require('./src/serveur');

const CLE_PAR_DEFAUT = 'devkey';
const SECRET_PAR_DEFAUT = 'secret-de-banc-orvel-soriel-0123456789abcdef';

async function demarrer({ port = 0, cle, secret, journal, delaiDepart } = {}) {
  const serveur = new ServeurBanc({
    delaiDepart,
    cle: cle ?? process.env.BANC_LIVEKIT_CLE ?? CLE_PAR_DEFAUT,
    secret: secret ?? process.env.BANC_LIVEKIT_SECRET ?? SECRET_PAR_DEFAUT,
    journal: journal ?? (process.env.BANC_LIVEKIT_JOURNAL ? (m) => console.error(`livekit-banc ${m}`) : () => {}),
  });
  const portReel = await serveur.ecouter(port);
  return {
    url: `ws://127.0.0.1:${portReel}`,
    port: portReel,
    serveur,
    arreter: () => serveur.arreter(),
  };
}

module.exports = { demarrer, CLE_PAR_DEFAUT, SECRET_PAR_DEFAUT };
