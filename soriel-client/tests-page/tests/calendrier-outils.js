'use strict';
// A calendar page on a fake organisation server, for the calendar and poll tests. The test file
// sets TZ before loading this.
const { ouvrirPage, vider } = require('../page');

const MOI = { jeton: 'T', compte: { id: 1, nom: 'Alex Martin', courriel: 'alex@orvel.test', admin: false } };
const ANNUAIRE = [
  { id: 1, nom: 'Alex Martin', courriel: 'alex@orvel.test', fonction: '' },
  { id: 2, nom: 'Camille Roy', courriel: 'camille@orvel.test', fonction: 'Technicienne' },
  { id: 3, nom: 'Samir Haddad', courriel: 'samir@orvel.test', fonction: '' },
];

// Routes are "METHOD path" without the query; every request is kept.
async function pageCal({ maintenant = '2026-06-03T14:00:00Z', routes = {}, stockage = {}, reponses = {}, avant, session = MOI } = {}) {
  const serveur = { requetes: [], routes: { 'GET /api/v1/annuaire': ANNUAIRE, 'GET /api/v1/evenements': [], ...routes } };
  const p = await ouvrirPage({
    maintenant,
    stockage,
    avant(w) {
      // jsdom does not scroll: keep what the page sets.
      Object.defineProperty(w.HTMLElement.prototype, 'scrollTop', {
        configurable: true,
        get() {
          return this.__defile || 0;
        },
        set(v) {
          this.__defile = v;
        },
      });
      if (avant) avant(w);
    },
    reponses: {
      appel_api: (args) => {
        const cle = `${args.methode} ${args.chemin.split('?')[0]}`;
        serveur.requetes.push({ cle, chemin: args.chemin, corps: JSON.parse(JSON.stringify(args.corps ?? null)) });
        const r = serveur.routes[cle];
        if (r === undefined) throw 'introuvable (404 Not Found)';
        return typeof r === 'function' ? r(args.corps, args) : r;
      },
      fenetre_active: false,
      notifier: null,
      ...reponses,
    },
  });
  if (session) p.eval('etat').session = session;
  p.serveur = serveur;
  p.de = (cle) => serveur.requetes.filter((r) => r.cle === cle);
  p.$ = (id) => p.document.getElementById(id);
  p.cal = p.eval('cal');
  p.date = (...a) => new p.window.Date(...a);
  p.afficher = async (mode, ref) => {
    p.cal.mode = mode;
    p.cal.ref = p.date(ref);
    await p.eval('chargerCalendrier()');
    await vider();
  };
  return p;
}

const occ = (titre, debut, fin, autres = {}) => ({ evenement_id: 7, debut, fin, titre, recurrent: false, ma_reponse: 'accepte', organisateur_nom: 'Camille Roy', lien: 'https://o.test/r/abc-defg-hjk', ...autres });

module.exports = { pageCal, occ, MOI, ANNUAIRE };
