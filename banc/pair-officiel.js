'use strict';
// The official LiveKit client (plateforme/livekit/tests/pair_officiel.mjs) in a conference, from
// its ticket; `env` adds to its environment (its camera's size and rate, whether it subscribes);
// `enveloppe` is a command it runs through (taskset…). Its reports are kept until a caller takes them.
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const fs = require('node:fs');

const RACINE = path.resolve(__dirname, '..');

const CAP_SETPCAP = 8n;
const CAP_SYS_NICE = 23n;

// Allowed to raise its threads to real-time priority (as root), the client makes its encoder
// threads SCHED_FIFO. At 1280 × 720 they then held the processors they ran on for the kernel's
// real-time share (95 % of each second): the client sent no packet at all, audio included, and the
// stand-in and the program beside it waited most of each second. Without that right its threads
// keep the normal scheduling, as on a user's machine.
function sansTempsReel() {
  let effectives = 0n;
  try {
    effectives = BigInt(`0x${fs.readFileSync('/proc/self/status', 'utf8').match(/^CapEff:\s*([0-9a-f]+)/m)[1]}`);
  } catch {
    return [];
  }
  const a = (cap) => ((effectives >> cap) & 1n) === 1n;
  if (!a(CAP_SYS_NICE) || !a(CAP_SETPCAP)) return [];
  return ['setpriv', '--inh-caps=-sys_nice', '--bounding-set=-sys_nice'];
}

function pairOfficiel(ticket, env = {}, { enveloppe = [] } = {}) {
  const commande = [...enveloppe, ...sansTempsReel(), 'node',
    path.join(RACINE, 'plateforme', 'livekit', 'tests', 'pair_officiel.mjs')];
  const p = spawn(commande[0], commande.slice(1), {
    env: { ...process.env, URL: ticket.url_livekit, JETON: ticket.jeton, RACINE, ...env },
    stdio: ['pipe', 'pipe', 'inherit'],
    // A session of its own: with autogroups the scheduler then weighs its encoder apart from the
    // process that started it (a test or benchmark that must keep its pace). It ends when its
    // standard input closes, with its parent.
    detached: true,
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
    // The first report that `accepte`, taken out of the list; past the bound, an error that names
    // the client's own errors.
    attendre: async (accepte, message, delai = 30000) => {
      const limite = Date.now() + delai;
      for (;;) {
        const i = recus.findIndex(accepte);
        if (i >= 0) return recus.splice(i, 1)[0];
        if (Date.now() > limite) {
          const erreurs = recus.filter((r) => r.evt === 'erreur').map((r) => r.message);
          throw new Error(`délai dépassé (${delai} ms) : ${message}${erreurs.length ? ` (client officiel : ${erreurs.join(' ; ')})` : ''}`);
        }
        await new Promise((r) => setTimeout(r, 50));
      }
    },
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
