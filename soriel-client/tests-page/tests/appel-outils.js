'use strict';
// A page with the call screen open, on the manual clock, for the call screen's test files.
const { ouvrirPage, vider } = require('../page');

const EPOQUE = 1_700_000_000_000;

// A drawing surface that records what is put into it (jsdom draws nothing).
function surfaces(w) {
  w.TextDecoder = TextDecoder;
  w.ImageData = class {
    constructor(data, largeur, hauteur) {
      if (data.length !== 4 * largeur * hauteur) throw new RangeError('taille');
      Object.assign(this, { data, width: largeur, height: hauteur });
    }
  };
  w.HTMLCanvasElement.prototype.getContext = function () {
    if (!this.dessins) this.dessins = [];
    const dessins = this.dessins;
    return {
      putImageData(image, x, y) {
        dessins.push({ l: image.width, h: image.height, pixel: [...image.data.slice(0, 4)], x, y });
      },
    };
  };
}

async function pageAppel({ reponses = {}, stockage = {}, confirmer = () => true, ouvrir = true } = {}) {
  const p = await ouvrirPage({
    reponses: {
      appel_api: null,
      quitter: null,
      basculer_micro: (a) => a.actif,
      basculer_camera: (a) => a.actif,
      peripheriques: { cameras: [], micros: [], haut_parleurs: [] },
      ...reponses,
    },
    stockage,
    avant: (w) => {
      surfaces(w);
      w.confirm = confirmer;
    },
  });
  // The page's clocks follow the manual one.
  p.window.performance.now = () => p.horloge.maintenant;
  p.window.Date.now = () => EPOQUE + p.horloge.maintenant;
  p.$ = (id) => p.document.getElementById(id);
  p.etat = p.eval('etat');
  p.l14 = () => p.eval('Orvel.l14');
  const taille = { l: 1000, h: 600 };
  for (const [cote, cle] of [['clientWidth', 'l'], ['clientHeight', 'h']]) {
    Object.defineProperty(p.$('grille'), cote, { configurable: true, get: () => taille[cle] });
  }
  p.taille = (l, h) => {
    Object.assign(taille, { l, h });
    p.eval('disposer()');
  };
  p.toast = () => (p.$('toast').hidden ? null : p.$('toast').textContent);
  p.notes = (cle) => p.appelsDe('noter_test').filter((a) => a.args.cle === cle).map((a) => a.args.valeur);
  p.tuile = (id) => p.document.querySelector(`.tuile[data-identite="${id}"]`);
  p.ids = () => [...p.document.querySelectorAll('#grille .tuile')].map((t) => t.dataset.identite);
  p.classes = (id) => [...p.tuile(id).classList].filter((c) => c !== 'tuile');
  p.emettre2 = async (evenement, payload) => {
    p.emettre(evenement, payload);
    await vider();
  };
  p.participants = (...noms) => p.emettre2('participants', noms.map((n) => ({ identite: n, nom: n.toUpperCase(), role: 'invite', main: false, main_depuis: 0 })));
  p.clic = async (id) => {
    p.$(id).click();
    await vider();
  };
  if (!ouvrir) return p;
  p.eval('etat.camera = true; etat.micro = true; etat.noms.set("moi", "Camille Roy (vous)")');
  p.eval('ouvrirAppel("Point hebdo")');
  await vider();
  return p;
}

// A frame packet of a uniform colour, in the page's own realm (as the bridge delivers it).
function paquet(p, identite, largeur, hauteur, { ecart = 0, octet0 = 1 } = {}) {
  const id = Buffer.from(identite, 'utf8');
  const longueur = 6 + id.length + 4 * largeur * hauteur + ecart;
  const o = new p.window.Uint8Array(Math.max(0, longueur));
  o[0] = octet0;
  o[1] = id.length;
  o.set(id, 2);
  o[2 + id.length] = largeur & 0xff;
  o[3 + id.length] = largeur >> 8;
  o[4 + id.length] = hauteur & 0xff;
  o[5 + id.length] = hauteur >> 8;
  for (let i = 6 + id.length; i + 3 < o.length; i += 4) o.set([200, 100, 50, 255], i);
  return o.buffer;
}

module.exports = { pageAppel, surfaces, EPOQUE, paquet };
