#!/usr/bin/env node
'use strict';
// node banc/serveur/principal.js [--port N] [--hote H] [--graine fichier.json]
//                                [--livekit-url ws://...] [--attente-max S]
// Prints the server's address on one line once it listens; stops on SIGINT/SIGTERM.
const { demarrer } = require('./index');

function lireArguments(argv) {
  const options = { livekit: {} };
  for (let i = 0; i < argv.length; i += 1) {
    const valeur = () => {
      if (i + 1 >= argv.length) throw new Error(`${argv[i]} : valeur manquante`);
      i += 1;
      return argv[i];
    };
    switch (argv[i]) {
      case '--port':
        options.port = Number(valeur());
        if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) throw new Error('--port : nombre de 0 à 65535');
        break;
      case '--hote':
        options.hote = valeur();
        break;
      case '--graine':
        options.graine = valeur();
        break;
      case '--livekit-url':
        options.livekit.url = valeur();
        break;
      case '--attente-max':
        options.attente_max_s = Number(valeur());
        break;
      default:
        throw new Error(`argument inconnu : ${argv[i]}`);
    }
  }
  return options;
}

async function principal() {
  let options;
  try {
    options = lireArguments(process.argv.slice(2));
  } catch (e) {
    console.error(`banc-serveur : ${e.message}`);
    process.exit(2);
  }
  const banc = await demarrer(options);
  process.stdout.write(`${banc.url}\n`);
  const arret = () => banc.arreter().then(() => process.exit(0));
  process.on('SIGINT', arret);
  process.on('SIGTERM', arret);
}

principal().catch((e) => {
  console.error(`banc-serveur : ${e.message}`);
  process.exit(1);
});
