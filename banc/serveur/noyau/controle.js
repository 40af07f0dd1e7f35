'use strict';
// Test hooks common to every area, under /__banc (loopback only):
//   GET    /requetes[?depuis=N&chemin=P]  what the program sent (method, path, headers, body)
//   DELETE /requetes                      forget them
//   POST   /pannes                        the next matching call(s) fail as described (couper_apres:
//                                         handled, then the connection is cut before the answer)
//   DELETE /pannes                        no more injected failures
//   POST   /injoignable {mode, duree_ms}  "coupe", "502", or "ferme" (duree_ms required here)
//   POST   /joignable                     back to normal
//   POST   /reveiller                     every held long-poll answers now
//   POST   /reinitialiser                 state back to the seed
//   POST   /agir                          an API call made as another account or participant
//   GET    /courriels                     e-mails the server "sent"
//   POST   /journal {nombre}              adds audit entries (to page through the journal)
const { refus } = require('./erreurs');
const { objet } = require('./valider');
const { compteParCourriel, journaliser } = require('./etat');

function compteDeReference(etat, ref) {
  if (ref === undefined || ref === null) return null;
  const compte = typeof ref === 'number' ? etat.comptes.get(ref) : compteParCourriel(etat, ref);
  if (!compte) throw refus(404, 'compte inconnu');
  return compte;
}

function routes(r, serveur, reinitialiser) {
  r.get('/requetes', (ctx) => {
    const depuis = Number(ctx.query.get('depuis') || 0);
    const chemin = ctx.query.get('chemin');
    return serveur.requetes.filter((q) => q.n > depuis && (!chemin || q.chemin.startsWith(chemin)));
  });
  r.delete('/requetes', () => {
    serveur.requetes.length = 0;
  });

  r.post('/pannes', (ctx) => {
    const p = objet(ctx.corps);
    if (p.statut !== undefined && !(Number.isInteger(p.statut) && p.statut >= 100 && p.statut <= 999)) {
      throw refus(400, 'statut invalide');
    }
    if (p.statut === undefined && !p.couper && !p.couper_apres && !p.delai_ms) {
      throw refus(400, 'statut, couper, couper_apres ou delai_ms requis');
    }
    serveur.pannes.push({ ...p, fois: Number.isInteger(p.fois) && p.fois > 0 ? p.fois : 1 });
  });
  r.delete('/pannes', () => {
    serveur.pannes.length = 0;
  });

  r.post('/injoignable', async (ctx) => {
    const { mode, duree_ms: duree } = objet(ctx.corps);
    if (!['ferme', 'coupe', '502'].includes(mode)) throw refus(400, 'mode : ferme, coupe ou 502');
    if (mode === 'ferme' && !(duree > 0)) throw refus(400, 'duree_ms requis pour « ferme »');
    // Answer first: closing the listener also drops this very connection.
    if (mode === 'ferme') setImmediate(() => serveur.injoignable(mode, duree));
    else await serveur.injoignable(mode, duree);
  });
  r.post('/joignable', () => serveur.joignable());
  r.post('/reveiller', () => serveur.attentes.toutLiberer());
  r.post('/reinitialiser', () => {
    reinitialiser();
    serveur.pannes.length = 0;
  });

  // {compte: id or address} acts as that account; add {reunion: code} to act as its
  // participant in that conference (entered and admitted if needed), or {reunion, identite}
  // for an existing participant, guests included.
  r.post('/agir', async (ctx) => {
    const a = objet(ctx.corps);
    if (typeof a.chemin !== 'string' || !a.chemin.startsWith('/api/v1/')) throw refus(400, 'chemin /api/v1/… requis');
    const compte = compteDeReference(ctx.etat, a.compte);
    const agir = { compte };
    if (a.reunion !== undefined) {
      if (!ctx.services.reunions) throw refus(400, 'pas de conférences sur ce banc');
      const p = await ctx.services.reunions.participantPour(ctx.etat, a.reunion, { compte, identite: a.identite });
      agir.participant = p.secret;
    } else if (!compte) {
      throw refus(400, 'compte ou reunion requis');
    }
    return ctx.services.banc.appelInterne({ methode: a.methode || 'GET', chemin: a.chemin, corps: a.corps, agir });
  });

  r.get('/courriels', (ctx) => ctx.etat.courriels);

  r.post('/journal', (ctx) => {
    const { nombre = 1, action = 'essai', qui = '' } = objet(ctx.corps);
    for (let i = 0; i < nombre; i += 1) journaliser(ctx.etat, { qui, action, detail: `entrée ${i + 1}` });
  });
}

module.exports = { routes, compteDeReference };
