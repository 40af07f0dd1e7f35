'use strict';
// Stand-in organisation server for the test bench and the demo.
//   const banc = await demarrer({ port: 0, graine, livekit: { url, cle, secret } });
//   ... banc.url ...; await banc.arreter();
const fs = require('node:fs');
const path = require('node:path');
const { ServeurBanc, Reponse } = require('./noyau/serveur');
const { creerEtat } = require('./noyau/etat');
const { reglagesLivekit } = require('./noyau/livekit');
const controleCommun = require('./noyau/controle');

const DOSSIER_DOMAINES = path.join(__dirname, 'domaines');

// Every file of domaines/ is one area of the API; an area that seeds from another's data
// names it in `apres`.
function chargerDomaines() {
  const domaines = fs
    .readdirSync(DOSSIER_DOMAINES)
    .filter((f) => f.endsWith('.js'))
    .sort()
    .map((f) => ({ fichier: f, ...require(path.join(DOSSIER_DOMAINES, f)) }));
  const parNom = new Map(domaines.map((d) => [d.nom, d]));
  const ordre = [];
  const vus = new Set();
  const visiter = (d, pile = []) => {
    if (vus.has(d.nom)) return;
    if (pile.includes(d.nom)) throw new Error(`domaines : cycle ${[...pile, d.nom].join(' → ')}`);
    for (const n of d.apres || []) {
      if (!parNom.has(n)) throw new Error(`domaine ${d.nom} : domaine inconnu ${n}`);
      visiter(parNom.get(n), [...pile, d.nom]);
    }
    vus.add(d.nom);
    ordre.push(d);
  };
  domaines.forEach((d) => visiter(d));
  return ordre;
}

function lireGraine(graine) {
  if (graine === undefined || graine === null) return {};
  if (typeof graine === 'string') return JSON.parse(fs.readFileSync(graine, 'utf8'));
  return graine;
}

async function demarrer({ port = 0, hote = '127.0.0.1', graine, livekit = {}, adresse_publique, attente_max_s, duree_saisie_ms, duree_sonnerie_ms, duree_compte_rendu_ms } = {}) {
  const donnees = lireGraine(graine);
  const serveur = new ServeurBanc({ hote, port });
  const domaines = chargerDomaines();

  const services = serveur.services;
  services.banc = {
    livekit: reglagesLivekit(livekit),
    attenteMax: attente_max_s ?? 60,
    // How long a typing signal lasts without a new one.
    dureeSaisie: duree_saisie_ms ?? 6000,
    // How long a direct call rings before it counts as missed.
    dureeSonnerie: duree_sonnerie_ms ?? 45000,
    // How long the minutes of a transcript take to be written.
    dureeCompteRendu: duree_compte_rendu_ms ?? 2000,
    url: null,
    signaler: () => serveur.attentes.signaler(),
    appelInterne: (appel) => serveur.appelInterne(appel),
  };

  const enregistreur = (routeur) => {
    const r = {};
    for (const m of ['GET', 'POST', 'PUT', 'PATCH', 'DELETE']) {
      r[m.toLowerCase()] = (motif, f, options) => routeur.ajouter(m, motif, f, options);
    }
    return r;
  };
  const api = enregistreur(serveur.api);
  const controle = enregistreur(serveur.controle);

  const reinitialiser = () => {
    serveur.attentes.toutLiberer();
    serveur.etat = creerEtat(donnees);
    for (const d of domaines) if (d.initialiser) d.initialiser(serveur.etat, donnees, services);
  };

  for (const d of domaines) if (d.services) d.services(services);
  controleCommun.routes(controle, serveur, reinitialiser);
  for (const d of domaines) d.routes(api, controle, services);
  reinitialiser();

  await serveur.ecouter(port);
  const url = `http://${hote.includes(':') ? `[${hote}]` : hote}:${serveur.port}`;
  services.banc.url = adresse_publique || url;

  return {
    url,
    port: serveur.port,
    arreter: () => serveur.arreter(),
    reinitialiser,
    injoignable: (mode, dureeMs) => serveur.injoignable(mode, dureeMs),
    joignable: () => serveur.joignable(),
    requetes: () => serveur.requetes,
    get etat() {
      return serveur.etat;
    },
  };
}

module.exports = { demarrer, Reponse };
