'use strict';
// The Discussion view on a fake chat server held in memory, with pages of 100 like the bench's:
// message and chat records, the server, and a page signed in on it.
const { ouvrirPage, vider } = require('../page');

const MOI = { id: 2, nom: 'Camille Roy', courriel: 'camille@orvel.test' };
const MARIE = { id: 3, nom: 'Marie Tremblay' };
const PAUL = { id: 4, nom: 'Paul Roy' };
const PAGE = 100;

function message(id, o = {}) {
  return {
    id, rev: id, client_id: '', auteur: MARIE.nom, auteur_id: MARIE.id, texte: `m${id}`,
    envoye_le: '2026-03-10T15:00:00Z', genre: 'texte', modifie: false, supprime: false, reponse: null,
    mentions: [], pieces: [], reactions: [], ...o,
  };
}

function chat(id, o = {}) {
  return {
    id, titre: `Chat ${id}`, groupe: false, membres: [{ id: MOI.id, nom: MOI.nom }, MARIE], non_lus: 0,
    dernier_texte: '', dernier_auteur: '', dernier_le: '2026-03-10T15:00:00Z', sourdine: false, epinglee: false, ...o,
  };
}

// `liste` the account's chats, `messages` by chat id (ascending), `lectures` by chat id; a route of
// `routes` ("METHOD path" → value or function) answers first, and may return a promise.
function serveur() {
  const s = { requetes: [], liste: [], messages: new Map(), lectures: new Map(), routes: {} };
  s.repondre = (args) => {
    // Like the bench: channels are listed on request; racines=true leaves thread replies out.
    const racines = /&racines=true$/.test(args.chemin);
    const chemin = args.chemin.replace(/[?&]canaux=true$/, '').replace(/&racines=true$/, '');
    const cle = `${args.methode} ${chemin}`;
    s.requetes.push({ cle, corps: args.corps === null ? null : JSON.parse(JSON.stringify(args.corps)) });
    if (Object.hasOwn(s.routes, cle)) {
      const r = s.routes[cle];
      return typeof r === 'function' ? r(args.corps === null ? null : JSON.parse(JSON.stringify(args.corps))) : r;
    }
    if (cle === 'GET /api/v1/discussions') return s.liste;
    const m = /^\/api\/v1\/discussions\/(\d+)\/(messages|lectures|lu)(?:\?(\w+)=(\d+))?$/.exec(chemin);
    if (!m) throw 'ressource introuvable (404 Not Found)';
    const id = Number(m[1]);
    const tous = (s.messages.get(id) || []).filter((x) => !racines || !x.fil_de);
    if (m[2] === 'lectures') return s.lectures.get(id) || [];
    if (m[2] === 'lu') return null;
    const n = Number(m[4]);
    if (m[3] === 'apres') return tous.slice(-PAGE);
    if (m[3] === 'avant') return tous.filter((x) => x.id < n).slice(-PAGE);
    return tous.filter((x) => x.rev > n);
  };
  s.de = (prefixe) => s.requetes.filter((r) => r.cle.startsWith(prefixe)).map((r) => r.cle);
  return s;
}

// `appelApi` answers the page's server calls in place of the fake server; `avant(window)` runs
// before the scripts; `maintenant` starts the page's clock at that date; `reponses` adds or replaces
// answers of native commands; `stockage` is web storage before load.
async function ouvrir({ apres = '', appelApi, avant, maintenant, reponses = {}, stockage } = {}) {
  const srv = serveur();
  const p = await ouvrirPage({
    reponses: { appel_api: appelApi || ((args) => srv.repondre(args)), fenetre_active: false, notifier: null, regler_badge: null, ...reponses },
    avant(window) {
      window.HTMLCanvasElement.prototype.getContext = () => null;
      if (avant) avant(window);
    },
    apres,
    maintenant,
    stockage,
  });
  await p.horloge.avancer(0);
  p.srv = srv;
  p.$ = (id) => p.document.getElementById(id);
  p.json = (expression) => JSON.parse(p.eval(`JSON.stringify(${expression})`));
  p.connecter = async () => {
    p.eval(`etat.session = { jeton: 'j', compte: ${JSON.stringify(MOI)} }; vusParFil = null;`);
    p.eval("montrerVue('discussion')");
    await vider();
  };
  p.textes = (selecteur, racine = p.document) => [...racine.querySelectorAll(selecteur)].map((e) => e.textContent);
  p.bloc = (id) => p.document.querySelector(`#disc-messages .disc-msg[data-id="${id}"]`);
  // A message's action bar, once the pointer has reached the message (built on first use).
  p.barre = (id) => {
    p.bloc(id).dispatchEvent(new p.window.MouseEvent('mouseover', { bubbles: true }));
    return p.bloc(id).querySelector('.disc-actions');
  };
  // The history's nodes in order, across its slices.
  p.noeuds = () => [...p.$('disc-messages').children].flatMap((t) => [...t.children]);
  p.notifications = () => p.appelsDe('notifier').map((a) => [a.args.titre, a.args.corps]);
  p.clic = (e) => e.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true, cancelable: true }));
  p.notes = (cle) => p.appelsDe('noter_test').filter((a) => a.args.cle === cle).map((a) => a.args.valeur);
  return p;
}

// The bench server answers the page's server calls with the session of `compte` ({jeton, id, nom} of
// the bench's test seed; Ada by default), one connection each (a kept-alive one may be closed by the
// server just as it is used again). `options` go to `ouvrir`.
// `p.auRepos()`: no call but the long-poll is on its way. Once the page is closed, answers never
// come back to it (its scripts would run on a window without a document).
async function pageSurBanc(banc, compte = { jeton: 'jeton-ada', id: 1, nom: 'Ada Admin' }, options = {}) {
  const { appel } = require('../../../banc/serveur/tests/aide');
  let enVol = 0;
  let ferme = false;
  const appelApi = async (args) => {
    const attente = args.chemin.startsWith('/api/v1/discussions/attendre?');
    if (!attente) enVol += 1;
    let r;
    try {
      r = await appel(banc.url, args.methode, args.chemin, {
        session: args.session,
        corps: args.corps === null ? undefined : JSON.parse(JSON.stringify(args.corps)),
      });
    } finally {
      if (!attente) enVol -= 1;
    }
    if (ferme) return new Promise(() => {});
    if (r.statut >= 400) throw `${r.corps && r.corps.erreur} (${r.statut})`;
    return r.corps ?? null;
  };
  const p = await ouvrir({
    ...options,
    appelApi,
    avant: (w) => {
      w.HTMLElement.prototype.scrollIntoView = function () {};
      if (options.avant) options.avant(w);
    },
  });
  const fermer = p.fermer;
  p.fermer = () => {
    ferme = true;
    fermer();
  };
  p.auRepos = () => enVol === 0;
  p.eval(`etat.session = { jeton: ${JSON.stringify(compte.jeton)}, compte: { id: ${compte.id}, nom: ${JSON.stringify(compte.nom)} } }; montrerVue('discussion')`);
  return p;
}

module.exports = { MOI, MARIE, PAUL, PAGE, message, chat, serveur, ouvrir, pageSurBanc };
