#!/usr/bin/env node
'use strict';
// node banc/livekit/principal.js --port N : prints the ws URL once listening.

const { demarrer } = require('./index');

function lireArguments(args) {
  const options = {};
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--port') options.port = Number(args[++i]);
    else if (args[i].startsWith('--port=')) options.port = Number(args[i].slice(7));
    else if (args[i] === '--journal') options.journal = (m) => console.error(`livekit-banc ${m}`);
    else {
      console.error(`argument inconnu : ${args[i]}\nusage : principal.js [--port N] [--journal]`);
      process.exit(2);
    }
  }
  if (options.port !== undefined && !(Number.isInteger(options.port) && options.port >= 0 && options.port < 65536)) {
    console.error('port invalide');
    process.exit(2);
  }
  return options;
}

demarrer(lireArguments(process.argv.slice(2))).then((serveur) => {
  console.log(serveur.url);
  const arreter = () => serveur.arreter().finally(() => process.exit(0));
  process.on('SIGINT', arreter);
  process.on('SIGTERM', arreter);
  // Run in a session of its own, it gets no signal when the suite that started it is killed (a
  // timeout): it ends with its parent instead of holding its port and timers.
  const parent = process.ppid;
  setInterval(() => {
    if (process.ppid !== parent) arreter();
  }, 1000).unref();
}).catch((e) => {
  console.error(`démarrage impossible : ${e.message}`);
  process.exit(1);
});
