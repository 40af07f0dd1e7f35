'use strict';
// The stand-in in a process of its own, as a server on a machine of its own would be. Its media
// stack can leave a timer running once its connections are closed (an RTCP report loop re-armed
// each second), which would keep a test process alive after its last test; a process of its own
// ends within a bound (SIGKILL 5 s after SIGTERM) whatever it leaves.
// A session of its own, so that the scheduler weighs it as a group of its own (with autogroups on,
// a process's priority counts only within its session), given precedence when the system allows
// it (root or CAP_SYS_NICE). Sharing the test runner's session on two loaded processors, its event
// loop was held 1 to 10 s at a time, and each client, hearing nothing from the server on either
// media connection, rightly judged its media lost and joined again.
//
//   const lk = await lancerSepare();   // lk.url: ws://127.0.0.1:N, lk.http: http://127.0.0.1:N
//   await lk.arreter();
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { lancerProcessus } = require('../processus');

// `journal`: its room events on its standard error (the caller's); by default when the flake check
// keeps the programs' logs (ORVEL_E2E_JOURNAUX), so that a failed round shows what the server saw.
async function lancerSepare({ env = process.env, delai = 30000, journal = !!env.ORVEL_E2E_JOURNAUX } = {}) {
  // setsid execs in place (a child is no group leader): the pid stays the server's.
  const { p, lignes, arreter } = lancerProcessus('setsid',
    [process.execPath, path.join(__dirname, 'principal.js'), '--port', '0', ...(journal ? ['--journal'] : [])], env);
  try {
    fs.writeFileSync(`/proc/${p.pid}/autogroup`, '-10');
    os.setPriority(p.pid, -10);
  } catch {
    // not allowed here: it gets an even share
  }
  const limite = Date.now() + delai;
  for (;;) {
    const url = lignes.find((l) => l.startsWith('ws://'));
    if (url) return { p, lignes, url, http: url.replace('ws://', 'http://'), arreter };
    const fini = p.exitCode !== null || p.signalCode !== null;
    if (fini || Date.now() > limite) {
      await arreter();
      throw new Error(fini ? 'serveur LiveKit de banc : arrêté au démarrage' : `délai dépassé (${delai} ms) : serveur LiveKit de banc`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

module.exports = { lancerSepare };
