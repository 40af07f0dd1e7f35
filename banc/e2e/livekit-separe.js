'use strict';
// The LiveKit stand-in in a process and session of its own (see banc/livekit/separe.js).
//
//   const lk = await lancerLiveKit();   // lk.url: ws://127.0.0.1:N
//   await lk.arreter();
const { lancerSepare } = require('../livekit/separe');

// Under the flake check (ORVEL_E2E_JOURNAUX) its room events go to the suite's output, beside the
// programs' logs, to read what a failed call went through.
const lancerLiveKit = (env = process.env) => lancerSepare({ env, delai: 60000 });

module.exports = { lancerLiveKit };
