'use strict';
// The LiveKit stand-in in a process of its own. Its media stack can leave a timer running once its
// connections are closed (an RTCP report loop re-armed each second), which would keep a test
// process alive after its last test; a process of its own ends within a bound (SIGKILL 5 s after
// SIGTERM) whatever it leaves.
// It stands for a server on a machine of its own: a session of its own, so that the scheduler
// weighs it as a group of its own (with autogroups on, a process's priority counts only within
// its session), given precedence when the system allows it (root or CAP_SYS_NICE). Sharing the
// test runner's session on two loaded processors, its event loop was held 1 to 10 s at a time,
// and each program, hearing nothing from the server on either media connection, rightly judged
// its media lost and joined again.
//
//   const lk = await lancerLiveKit();   // lk.url: ws://127.0.0.1:N
//   await lk.arreter();
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { attendre, RACINE } = require('./programme');
const { lancer } = require('./bureau-prive');

async function lancerLiveKit(env = process.env) {
  // setsid execs in place (a child is no group leader): the pid stays the server's.
  const lk = await lancer('setsid', ['node', path.join(RACINE, 'banc', 'livekit', 'principal.js'), '--port', '0'], env);
  try {
    fs.writeFileSync(`/proc/${lk.p.pid}/autogroup`, '-10');
    os.setPriority(lk.p.pid, -10);
  } catch {
    // not allowed here: it gets an even share
  }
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
