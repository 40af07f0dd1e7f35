'use strict';
// A child process of the bench whose whole output lines are kept; stopped by SIGTERM, then SIGKILL
// after 5 s. Only node's own modules: every folder of the bench can use it.
const { spawn } = require('node:child_process');

function lancerProcessus(commande, args, env = process.env) {
  const p = spawn(commande, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lignes = [];
  // Output comes in pieces that may cut a line: only whole lines are kept.
  let reste = '';
  p.stdout.on('data', (d) => {
    const morceaux = (reste + d).split('\n');
    reste = morceaux.pop();
    lignes.push(...morceaux.filter(Boolean));
  });
  const fin = new Promise((r) => p.on('exit', r));
  const arreter = async () => {
    if (p.exitCode !== null || p.signalCode !== null) return;
    p.kill('SIGTERM');
    const t = setTimeout(() => p.kill('SIGKILL'), 5000);
    await fin;
    clearTimeout(t);
  };
  return { p, lignes, arreter };
}

module.exports = { lancerProcessus };
