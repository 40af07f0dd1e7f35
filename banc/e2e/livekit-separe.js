'use strict';
// The LiveKit stand-in in a process of its own. Its media stack can leave a timer running once its
// connections are closed (an RTCP report loop re-armed each second), which would keep a test
// process alive after its last test; a process of its own ends within a bound (SIGKILL 5 s after
// SIGTERM) whatever it leaves.
//
//   const lk = await lancerLiveKit();   // lk.url: ws://127.0.0.1:N
//   await lk.arreter();
const path = require('node:path');
const { attendre, RACINE } = require('./programme');
const { lancer } = require('./bureau-prive');

async function lancerLiveKit(env = process.env) {
  const lk = await lancer('node', [path.join(RACINE, 'banc', 'livekit', 'principal.js'), '--port', '0'], env);
  try {
    lk.url = await attendre(() => lk.lignes.find((l) => l.startsWith('ws://')),
      { delai: 30000, message: 'serveur LiveKit de banc' });
  } catch (e) {
    await lk.arreter();
    throw e;
  }
  return lk;
}

module.exports = { lancerLiveKit };
