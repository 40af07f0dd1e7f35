'use strict';
// Joins a call through the page's bridge (`rejoindre`) as the call screen does, with a frame
// channel that counts each source's packets (and their last size) and, when asked, notes each
// packet's arrival and size, or draws it into a canvas per source. The page keeps what it saw
// in window.__jonction, across joins (a rejoin makes a new channel; events are listened to once).
//
//   const r = await rejoindre(p, ticket, { code, nom, camera: true, evenements: ['niveau'] });
//   (await paquets(p))[identite]?.nombre

const { attendre } = require('./programme');

const SCRIPT = `
  const [code, nom, ticket, options] = arguments;
  const pont = window.__ORVEL__;
  const j = (window.__jonction ??= { paquets: {}, arrivees: {}, evenements: [], ecoutes: new Set(), toiles: new Map() });
  for (const e of options.evenements) {
    if (j.ecoutes.has(e)) continue;
    j.ecoutes.add(e);
    await pont.event.listen(e, (x) => j.evenements.push([e, x.payload]));
  }
  let zone = null;
  const dessiner = (source, message, debut, largeur, hauteur) => {
    if (!zone) {
      zone = document.createElement('div');
      zone.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;display:flex;flex-wrap:wrap;pointer-events:none';
      document.body.appendChild(zone);
    }
    let toile = j.toiles.get(source);
    if (!toile) {
      const element = document.createElement('canvas');
      zone.appendChild(element);
      toile = { element, contexte: element.getContext('2d') };
      j.toiles.set(source, toile);
    }
    if (toile.element.width !== largeur || toile.element.height !== hauteur) {
      toile.element.width = largeur;
      toile.element.height = hauteur;
    }
    const pixels = new Uint8ClampedArray(message, debut, largeur * hauteur * 4);
    toile.contexte.putImageData(new ImageData(pixels, largeur, hauteur), 0, 0);
  };
  const canal = new pont.core.Channel();
  canal.onmessage = (message) => {
    const vue = new DataView(message);
    if (vue.getUint8(0) !== 1) return;
    const n = vue.getUint8(1);
    const source = new TextDecoder().decode(new Uint8Array(message, 2, n));
    const largeur = vue.getUint16(2 + n, true);
    const hauteur = vue.getUint16(4 + n, true);
    const taille = largeur + 'x' + hauteur;
    const compte = (j.paquets[source] ??= { nombre: 0, taille: '' });
    compte.nombre++;
    compte.taille = taille;
    if (options.arrivees) (j.arrivees[source] ??= []).push([performance.now(), taille]);
    if (options.dessiner) dessiner(source, message, 6 + n, largeur, hauteur);
  };
  // Awaited from outside: on a loaded machine a join can outlast the driver's script limit.
  j.reponse = null;
  pont.core.invoke('rejoindre', { code, nom, livekit: ticket, camera: null, micro: null, hautParleur: null,
    cameraActive: options.camera, qualite: null, images: canal })
    .then((v) => (j.reponse = { v }), (erreur) => (j.reponse = { erreur: String(erreur) }));`;

// The command's answer; a refusal throws its text.
//   camera     cameraActive (default false)
//   evenements names of the events to keep, in order of arrival (see `evenements`)
//   arrivees   notes [performance.now(), "LxH"] of every packet (see `arrivees`)
//   dessiner   draws every packet into its source's canvas
//   delai      bound of the answer, ms (default 60000)
async function rejoindre(programme, ticket,
  { code, nom, camera = false, evenements = [], arrivees = false, dessiner = false, delai = 60000 }) {
  await programme.executer(SCRIPT, code, nom, ticket, { camera, evenements, arrivees, dessiner });
  const r = await attendre(() => programme.executer('return window.__jonction.reponse;'),
    { delai, pas: 100, message: `réponse de rejoindre pour ${nom}` });
  if (!('v' in r)) throw Object.assign(new Error(`rejoindre : ${r.erreur}`), { texte: r.erreur });
  return r.v;
}

// Per source: { nombre, taille } of the packets received since the first join.
const paquets = (programme) => programme.executer('return window.__jonction?.paquets ?? {};');
// The packets of one source, as [arrival ms, "LxH"].
const arrivees = (programme, source) => programme.executer('return window.__jonction?.arrivees[arguments[0]] ?? [];', source);
// The events kept, as [name, payload].
const evenements = (programme) => programme.executer('return window.__jonction?.evenements ?? [];');

module.exports = { rejoindre, paquets, arrivees, evenements };
