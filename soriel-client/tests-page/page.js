'use strict';
// Loads the real page (index.html and its twelve scripts, in their order) into jsdom with a fake
// native bridge, a controllable clock and the few browser services jsdom lacks.
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM, VirtualConsole, ResourceLoader } = require('jsdom');

const DOSSIER_UI = path.join(__dirname, '..', 'ui');

// The document with each <script src> replaced by its file's text, so that the scripts run as
// classic scripts in order and share one global scope, as in the web view.
// `elements` (markup of later page parts) goes before the scripts, `apres` (a script standing for a
// later page part) after the last one.
function documentAvecScripts(elements = '', apres = '', externes = false) {
  let html = fs.readFileSync(path.join(DOSSIER_UI, 'index.html'), 'utf8');
  html = html.replace('<script src="i18n.js">', `${elements}\n<script src="i18n.js">`);
  html = html.replace('</body>', `${apres ? `<script>${apres}</script>` : ''}\n</body>`);
  if (externes) return html;
  return html.replace(/<script src="([^"]+)"><\/script>/g, (_, fichier) => {
    const code = fs.readFileSync(path.join(DOSSIER_UI, fichier), 'utf8');
    return `<script>${code}\n//# sourceURL=${fichier}\n</script>`;
  });
}

// Serves the page's files as the web view would fetch them: each script arrives a little later,
// so that answers of the bridge can come in between two scripts.
class ChargeurLent extends ResourceLoader {
  fetch(url) {
    const fichier = path.join(DOSSIER_UI, new URL(url).pathname);
    return new Promise((resoudre, rejeter) => {
      setTimeout(() => {
        fs.readFile(fichier, (e, octets) => (e ? rejeter(e) : resoudre(octets)));
      }, 5);
    });
  }
}

// A manual clock for the page's timers: nothing fires until the test moves time forward. With a
// starting date (`depart`, ms since the epoch), the page's `Date` reads the same clock.
class Horloge {
  constructor(depart = null) {
    this.maintenant = 0;
    this.suivant = 1;
    this.minuteries = new Map();
    this.depart = depart;
  }

  installer(window) {
    if (this.depart !== null) {
      const horloge = this;
      const DateReelle = window.Date;
      window.Date = class Date extends DateReelle {
        constructor(...a) {
          super(...(a.length ? a : [horloge.depart + horloge.maintenant]));
        }

        static now() {
          return horloge.depart + horloge.maintenant;
        }
      };
    }
    window.setTimeout = (f, ms = 0, ...args) => this.ajouter(f, ms, args, false);
    window.setInterval = (f, ms = 0, ...args) => this.ajouter(f, ms, args, true);
    window.clearTimeout = (id) => this.minuteries.delete(id);
    window.clearInterval = (id) => this.minuteries.delete(id);
  }

  ajouter(f, ms, args, repete) {
    const id = this.suivant++;
    const delai = Math.max(0, Number(ms) || 0);
    this.minuteries.set(id, { f, args, delai, echeance: this.maintenant + delai, repete });
    return id;
  }

  get enAttente() {
    return this.minuteries.size;
  }

  // Moves time forward by `ms`, firing due timers in order and letting promises settle between.
  async avancer(ms) {
    const fin = this.maintenant + ms;
    await vider();
    for (;;) {
      let prochain = null;
      for (const [id, m] of this.minuteries) {
        if (m.echeance <= fin && (prochain === null || m.echeance < prochain[1].echeance)) prochain = [id, m];
      }
      if (prochain === null) break;
      const [id, m] = prochain;
      this.maintenant = m.echeance;
      if (m.repete) m.echeance += Math.max(1, m.delai);
      else this.minuteries.delete(id);
      m.f(...m.args);
      await vider();
    }
    this.maintenant = fin;
  }
}

// jsdom's Blob has no text(): read it as the page's FileReader would.
function lireBlob(window, blob) {
  return new Promise((resoudre, rejeter) => {
    const lecteur = new window.FileReader();
    lecteur.onload = () => resoudre(lecteur.result);
    lecteur.onerror = () => rejeter(lecteur.error);
    lecteur.readAsText(blob);
  });
}

// Lets every pending promise and macrotask of the page run.
async function vider(tours = 12) {
  for (let i = 0; i < tours; i += 1) await new Promise((r) => setImmediate(r));
}

// The fake bridge: records every call; `reponses[commande]` answers it (a value, or a function of
// the arguments that returns or throws). A command without an answer rejects as an unknown one.
function creerPont(reponses, fenetre) {
  const appels = [];
  const ecouteurs = new Map();
  class Channel {
    constructor() {
      this.onmessage = null;
    }
  }
  const pont = {
    core: {
      invoke(commande, args, entetes) {
        // Arguments cross the bridge as JSON (raw bodies as they are).
        const copie = (v) => (v && v.constructor && v.constructor.name === 'Object' ? JSON.parse(JSON.stringify(v)) : v);
        appels.push(entetes === undefined ? { commande, args: copie(args) } : { commande, args: copie(args), entetes: copie(entetes) });
        if (!Object.prototype.hasOwnProperty.call(reponses, commande)) {
          return Promise.reject(`commande inconnue : ${commande}`);
        }
        const r = reponses[commande];
        try {
          return Promise.resolve(typeof r === 'function' ? r(args, entetes) : r);
        } catch (e) {
          return Promise.reject(e);
        }
      },
      Channel,
    },
    event: {
      listen(evenement, rappel) {
        if (!ecouteurs.has(evenement)) ecouteurs.set(evenement, []);
        ecouteurs.get(evenement).push(rappel);
        return Promise.resolve(() => {});
      },
    },
  };
  if (fenetre) pont.window = { getCurrentWindow: () => fenetre };
  const emettre = (evenement, payload) => (ecouteurs.get(evenement) || []).forEach((r) => r({ payload }));
  return { pont, appels, emettre };
}

// A fake window theme interface of the shell: records the setter calls, answers the query.
function creerFenetre(themeSysteme = 'light') {
  const f = {
    themeSysteme,
    demandes: [],
    rappels: [],
    setTheme(t) {
      f.demandes.push(t);
      return Promise.resolve();
    },
    theme() {
      return Promise.resolve(f.themeSysteme);
    },
    onThemeChanged(rappel) {
      f.rappels.push(rappel);
      return Promise.resolve(() => {});
    },
    signaler(t) {
      f.themeSysteme = t;
      f.rappels.forEach((r) => r({ payload: t }));
    },
  };
  return f;
}

// Configuration answered by default: a loopback server, no code, no automation.
function configParDefaut(modif = {}) {
  return {
    serveur: 'http://127.0.0.1:8080',
    code: '',
    nom: '',
    rejoindre_auto: false,
    version: '1.5.0',
    test: {},
    ...modif,
  };
}

/**
 * Opens the page. Options:
 * - reponses: answers of native commands (config_initiale, lire_session… have defaults);
 * - stockage: web-storage entries present before load (full keys);
 * - sombre: what the colour-scheme media query says;
 * - fenetre: a fake window theme interface (creerFenetre), or none;
 * - avant(window): runs before the scripts;
 * - elements: markup inserted before the scripts; apres: a script run after the twelve;
 * - scriptsExternes: the scripts are fetched one by one, as in the web view;
 * - maintenant: the page's date at load (an ISO text or ms), then moved by `horloge.avancer`.
 */
async function ouvrirPage(options = {}) {
  const reponses = {
    config_initiale: configParDefaut(),
    lire_session: null,
    ecrire_session: null,
    noter_test: null,
    demarrage_auto: false,
    etat_maj: { etat: '', version_actuelle: '1.5.0', version_prete: null },
    lien_initial: null,
    regler_fermeture: null,
    ...(options.reponses || {}),
  };
  const { pont, appels, emettre } = creerPont(reponses, options.fenetre);
  const depart = options.maintenant === undefined ? null : new Date(options.maintenant).getTime();
  const horloge = new Horloge(depart);
  const erreurs = [];
  const consoleVirtuelle = new VirtualConsole();
  consoleVirtuelle.on('jsdomError', (e) => erreurs.push(String(e && (e.stack || e.message || e))));
  consoleVirtuelle.on('error', (...a) => erreurs.push(a.map(String).join(' ')));
  const media = { matches: Boolean(options.sombre), ecouteurs: [] };

  const dom = new JSDOM(documentAvecScripts(options.elements, options.apres, options.scriptsExternes), {
    ...(options.scriptsExternes ? { resources: new ChargeurLent() } : {}),
    url: 'http://localhost/index.html',
    runScripts: 'dangerously',
    pretendToBeVisual: true,
    virtualConsole: consoleVirtuelle,
    beforeParse(window) {
      horloge.installer(window);
      window.__ORVEL__ = pont;
      for (const [cle, valeur] of Object.entries(options.stockage || {})) window.localStorage.setItem(cle, valeur);
      window.matchMedia = () => ({
        get matches() {
          return media.matches;
        },
        addEventListener: (type, f) => media.ecouteurs.push(f),
      });
      if (!window.HTMLDialogElement.prototype.showModal) {
        window.HTMLDialogElement.prototype.showModal = function () {
          this.setAttribute('open', '');
        };
        window.HTMLDialogElement.prototype.close = function () {
          this.removeAttribute('open');
        };
      }
      let n = 0;
      window.URL.createObjectURL = (blob) => {
        n += 1;
        window.__blobs = window.__blobs || new Map();
        const url = `blob:http://localhost/${n}`;
        window.__blobs.set(url, blob);
        return url;
      };
      window.URL.revokeObjectURL = (url) => {
        if (window.__blobs) window.__blobs.delete(url);
      };
      window.fetch = async (url) => {
        const blob = window.__blobs && window.__blobs.get(url);
        if (!blob) throw new TypeError('fetch refusé');
        return { text: () => lireBlob(window, blob) };
      };
      if (options.avant) options.avant(window);
    },
  });
  const { window } = dom;
  if (options.scriptsExternes) {
    await new Promise((r) => window.addEventListener('load', r, { once: true }));
  }
  await vider();
  return {
    window,
    document: window.document,
    appels,
    horloge,
    erreurs,
    emettre,
    // The colour-scheme media query changes.
    changerSysteme(sombre) {
      media.matches = sombre;
      media.ecouteurs.forEach((f) => f({ matches: sombre }));
    },
    // Evaluates an expression in the page's global scope (reaches its const and let bindings).
    eval: (code) => window.eval(code),
    appelsDe: (commande) => appels.filter((a) => a.commande === commande),
    fermer: () => window.close(),
  };
}

// Answers appel_api from a table "METHOD path" → a value, or a function of the body and the call's
// arguments (which may throw the relay's error text). The table may change during a test; a call
// outside it is refused as the server would refuse an unknown path.
function routeur(routes) {
  return (args) => {
    const cle = `${args.methode} ${args.chemin}`;
    if (!Object.prototype.hasOwnProperty.call(routes, cle)) throw `ressource introuvable (404 Not Found)`;
    const r = routes[cle];
    return typeof r === 'function' ? r(args.corps, args) : r;
  };
}

module.exports = { ouvrirPage, configParDefaut, creerFenetre, vider, lireBlob, routeur };
