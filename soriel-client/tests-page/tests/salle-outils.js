'use strict';
// A conference page for the join and side-panel tests: a fake organisation server whose long-polls
// wait until the test answers them, and the call screen's functions replaced by recording
// stand-ins, so that these tests see only what the join path and the side panel do.
const { ouvrirPage, vider } = require('../page');

// Requests of one route that wait for the test: `repondre(valeur)` and `echouer(texte)` settle the
// oldest one.
function enAttente() {
  const file = [];
  const route = () => new Promise((ok, ko) => file.push({ ok, ko }));
  route.file = file;
  route.repondre = async (valeur) => {
    if (!file.length) throw new Error('aucune requête en attente');
    file.shift().ok(valeur);
    await vider();
  };
  route.echouer = async (texte) => {
    if (!file.length) throw new Error('aucune requête en attente');
    file.shift().ko(texte);
    await vider();
  };
  return route;
}

// Routes are "METHOD path" without the query; each request is kept whole.
function fauxServeur() {
  const s = { requetes: [], routes: {} };
  s.repondre = (args) => {
    const cle = `${args.methode} ${args.chemin.split('?')[0]}`;
    s.requetes.push({ cle, chemin: args.chemin, corps: JSON.parse(JSON.stringify(args.corps ?? null)), participant: args.participant, session: args.session });
    const r = s.routes[cle];
    if (r === undefined) throw 'introuvable (404 Not Found)';
    return typeof r === 'function' ? r(args.corps, args) : r;
  };
  s.de = (cle) => s.requetes.filter((r) => r.cle === cle);
  return s;
}

// The call screen's side, as its own tests cover it: opening resets what the room events set.
const APPEL = `
  window.vus = { ouvertures: [], fermetures: 0, enregistrement: null, participants: null, majBoutons: 0, disposer: 0 };
  window.ouvrirAppel = function (titre) {
    vus.ouvertures.push(titre);
    vus.enregistrement = false;
    vus.participants = [];
    $("appli").hidden = true;
    $("appel").hidden = false;
  };
  window.fermerAppel = function () {
    vus.fermetures += 1;
    etat.generation += 1;
    $("appel").hidden = true;
    $("appli").hidden = false;
  };
  window.surImage = function () {};
  window.disposer = function () { vus.disposer += 1; };
  window.majBoutons = function () { vus.majBoutons += 1; };
  listen("enregistrement", (e) => { vus.enregistrement = e.payload; });
  listen("participants", (e) => { vus.participants = e.payload; });
  // The bar's buttons that the side panel uses, when the call screen's markup has none.
  for (const [id, badge, cache] of [["b-chat", "non-lus"], ["b-participants", "nb-attente"], ["b-enreg", null, true]]) {
    if ($(id)) continue;
    const b = document.createElement("button");
    b.id = id;
    b.hidden = Boolean(cache);
    if (badge) {
      const n = document.createElement("b");
      n.id = badge;
      n.hidden = true;
      b.appendChild(n);
    }
    $("appel").appendChild(b);
  }
`;

const CODE = 'abc-defg-hjk';
const BILLET = { jeton: 'jeton-lk', url_livekit: 'ws://127.0.0.1:7880', identite: 'id-moi', salle: CODE };

async function pageSalle({ reponses = {}, confirmer = () => true, stockage = {} } = {}) {
  const serveur = fauxServeur();
  const p = await ouvrirPage({
    reponses: {
      appel_api: serveur.repondre,
      rejoindre: (a) => ({ identite: 'id-moi', code: a.code, mode_test: true, camera: a.cameraActive }),
      quitter: null,
      montrer_fenetre: null,
      fenetre_active: false,
      notifier: null,
      ...reponses,
    },
    stockage,
    apres: APPEL,
    avant: (w) => {
      w.__confirmations = [];
      w.confirm = (q) => {
        w.__confirmations.push(q);
        return confirmer(q);
      };
    },
  });
  // Only what the conference views ask from here on.
  serveur.requetes.length = 0;
  p.serveur = serveur;
  p.$ = (id) => p.document.getElementById(id);
  p.etat = p.eval('etat');
  p.vus = () => JSON.parse(JSON.stringify(p.window.vus));
  p.erreur = () => (p.$('erreur').hidden ? null : p.$('erreur').textContent);
  p.toast = () => (p.$('toast').hidden ? null : p.$('toast').textContent);
  p.notes = (cle) => p.appelsDe('noter_test').filter((a) => a.args.cle === cle).map((a) => a.args.valeur);
  p.clic = async (id) => {
    p.$(id).click();
    await vider();
  };
  return p;
}

module.exports = { enAttente, fauxServeur, pageSalle, CODE, BILLET };
