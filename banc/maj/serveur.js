'use strict';
// Stand-in update server: static files over https on loopback, with a certificate authority made
// for the run (the program reads updates with the machine's certificate store, so a test puts
// this authority in a private copy of that store, see racinesAvec).
//
//   const tls = fabriquerCertificats(dossier);            // openssl: ca.pem, serveur.pem, serveur.key
//   const s = await demarrerServeurMaj({ dossier: www, tls });
//   s.url;            // https://127.0.0.1:<port>
//   s.requetes;       // the paths asked so far
//   await s.arreter();
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

function fabriquerCertificats(dossier) {
  fs.mkdirSync(dossier, { recursive: true });
  const f = (nom) => path.join(dossier, nom);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-subj', '/CN=Banc Orvel Soriel AC', '-keyout', f('ca.key'), '-out', f('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign');
  openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=127.0.0.1',
    '-keyout', f('serveur.key'), '-out', f('serveur.csr'));
  fs.writeFileSync(f('ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', f('serveur.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', f('ext.cnf'), '-out', f('serveur.pem'));
  return { ca: f('ca.pem'), certificat: f('serveur.pem'), cle: f('serveur.key') };
}

// The machine's store with the run's authority added, written to `fichier`.
function racinesAvec(ca, fichier, systeme = '/etc/ssl/certs/ca-certificates.crt') {
  fs.writeFileSync(fichier, fs.readFileSync(systeme, 'utf8') + '\n' + fs.readFileSync(ca, 'utf8'));
  return fichier;
}

async function demarrerServeurMaj({ dossier, tls, port = 0 }) {
  const requetes = [];
  const serveur = https.createServer(
    { cert: fs.readFileSync(tls.certificat), key: fs.readFileSync(tls.cle) },
    (req, res) => {
      const chemin = decodeURIComponent(new URL(req.url, 'https://x').pathname);
      requetes.push(chemin);
      const fichier = path.join(dossier, path.normalize(chemin));
      if (req.method !== 'GET' || !fichier.startsWith(dossier + path.sep) || !fs.existsSync(fichier) ||
          !fs.statSync(fichier).isFile()) {
        res.writeHead(404, { 'content-type': 'application/json' });
        return res.end('{"erreur":"introuvable"}');
      }
      const type = chemin.endsWith('.json') ? 'application/json' : 'application/octet-stream';
      res.writeHead(200, { 'content-type': type, 'content-length': fs.statSync(fichier).size });
      fs.createReadStream(fichier).pipe(res);
    },
  );
  await new Promise((resolve) => serveur.listen(port, '127.0.0.1', resolve));
  return {
    url: `https://127.0.0.1:${serveur.address().port}`,
    requetes,
    arreter: () => new Promise((resolve) => serveur.close(() => resolve())).finally(() => serveur.closeAllConnections()),
  };
}

module.exports = { fabriquerCertificats, racinesAvec, demarrerServeurMaj };
