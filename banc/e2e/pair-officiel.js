'use strict';
// The official LiveKit client (plateforme/livekit/tests/pair_officiel.mjs) in a conference, from
// its ticket; `env` adds to its environment (its camera's size and rate, whether it subscribes);
// `enveloppe` is a command it runs through (taskset…). Its reports are kept until a caller takes them.
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { attendre, RACINE } = require('./programme');

function pairOfficiel(ticket, env = {}, { enveloppe = [] } = {}) {
  const commande = [...enveloppe, 'node', path.join(RACINE, 'plateforme', 'livekit', 'tests', 'pair_officiel.mjs')];
  const p = spawn(commande[0], commande.slice(1), {
    env: { ...process.env, URL: ticket.url_livekit, JETON: ticket.jeton, RACINE, ...env },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const recus = [];
  readline.createInterface({ input: p.stdout }).on('line', (l) => {
    try {
      recus.push(JSON.parse(l));
    } catch {
      // not a report
    }
  });
  const fin = new Promise((r) => p.on('exit', r));
  return {
    // The first report that `accepte`, taken out of the list.
    attendre: (accepte, message, delai = 30000) => attendre(() => {
      const i = recus.findIndex(accepte);
      return i < 0 ? null : recus.splice(i, 1)[0];
    }, { delai, message }),
    arreter: async () => {
      if (p.exitCode !== null || p.signalCode !== null) return;
      p.stdin.end(`${JSON.stringify({ cmd: 'quitter' })}\n`);
      const t = setTimeout(() => p.kill('SIGKILL'), 5000);
      await fin;
      clearTimeout(t);
    },
  };
}

module.exports = { pairOfficiel };
