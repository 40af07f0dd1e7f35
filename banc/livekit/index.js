'use strict';
// Stand-in LiveKit server for the bench: demarrer({ port, cle, secret }) → { url, port, arreter() }.
// delaiDepart: ms a participant whose signalling dropped is kept for a resume (15 s).

const { monitorEventLoopDelay } = require('node:perf_hooks');
const { ServeurBanc } = require('./src/serveur');

const CLE_PAR_DEFAUT = 'devkey';
const SECRET_PAR_DEFAUT = 'secret-de-banc-orvel-soriel-0123456789abcdef';

// Times to the millisecond, so that the journal lines up with the clients' own logs.
function journalHorodate(m) {
  console.error(`${new Date().toISOString().slice(11, 23)} livekit-banc ${m}`);
}

// A stalled event loop holds every participant's media and signalling at once: each second in
// which it was held up for more than 300 ms is logged with its longest delay.
function surveillerBoucle(ecrire) {
  const h = monitorEventLoopDelay({ resolution: 20 });
  h.enable();
  const minuterie = setInterval(() => {
    const max = h.max / 1e6;
    if (max > 300) ecrire(`boucle d'événements retenue ${Math.round(max)} ms`);
    h.reset();
  }, 1000);
  minuterie.unref();
  return () => {
    clearInterval(minuterie);
    h.disable();
  };
}

async function demarrer({ port = 0, cle, secret, journal, delaiDepart } = {}) {
  const serveur = new ServeurBanc({
    delaiDepart,
    cle: cle ?? process.env.BANC_LIVEKIT_CLE ?? CLE_PAR_DEFAUT,
    secret: secret ?? process.env.BANC_LIVEKIT_SECRET ?? SECRET_PAR_DEFAUT,
    journal: journal ?? (process.env.BANC_LIVEKIT_JOURNAL ? journalHorodate : () => {}),
  });
  const portReel = await serveur.ecouter(port);
  const veille = process.env.BANC_LIVEKIT_JOURNAL && !journal ? surveillerBoucle(journalHorodate) : null;
  return {
    url: `ws://127.0.0.1:${portReel}`,
    port: portReel,
    serveur,
    arreter: () => {
      veille?.();
      return serveur.arreter();
    },
  };
}

module.exports = { demarrer, CLE_PAR_DEFAUT, SECRET_PAR_DEFAUT };
