'use strict';
// First installation, sign-in and sign-out, the signed-in account.
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { creerCompte, compteParCourriel, ouvrirSession, vueCompte, journaliser } = require('../noyau/etat');

const ESSAIS_MAX = 10;
const FENETRE_ESSAIS_MS = 10 * 60 * 1000;

function sessionCompte(etat, compte) {
  return { jeton: ouvrirSession(etat, compte), compte: vueCompte(compte) };
}

module.exports = {
  nom: 'connexion',

  initialiser(etat) {
    etat.echecsConnexion = new Map();
  },

  routes(api) {
    api.get('/api/v1/installation', (ctx) => ({ installe: ctx.etat.comptes.size > 0 }));

    api.post('/api/v1/installation', (ctx) => {
      const c = v.objet(ctx.corps);
      const code = v.texte(c, 'code_installation');
      const nom = v.texte(c, 'nom');
      const courriel = v.texte(c, 'courriel');
      const mdp = v.texte(c, 'mot_de_passe');
      if (ctx.etat.comptes.size > 0) throw refus(409, 'le serveur a déjà un administrateur');
      if (code.trim() !== ctx.etat.organisation.code_installation) throw refus(403, "code d'installation incorrect");
      const nomPropre = v.nomValide(nom);
      if (!nomPropre) throw refus(400, 'nom invalide');
      if (!v.estCourriel(courriel.trim()) || mdp.length < 10) {
        throw refus(400, 'courriel invalide ou mot de passe trop court (10 caractères minimum)');
      }
      const compte = creerCompte(ctx.etat, { nom: nomPropre, courriel: courriel.trim(), mot_de_passe: mdp, admin: true });
      journaliser(ctx.etat, { qui: compte.courriel, action: 'installation', ip: ctx.ip });
      return sessionCompte(ctx.etat, compte);
    });

    api.post('/api/v1/connexion', (ctx) => {
      const c = v.objet(ctx.corps);
      const courriel = v.texte(c, 'courriel').trim();
      const mdp = v.texte(c, 'mot_de_passe');
      const cle = courriel.toLowerCase();
      const maintenant = Date.now();
      const echecs = (ctx.etat.echecsConnexion.get(cle) || []).filter((t) => maintenant - t < FENETRE_ESSAIS_MS);
      if (echecs.length >= ESSAIS_MAX) throw refus(429, 'trop de tentatives, réessayez dans quelques minutes');
      const compte = compteParCourriel(ctx.etat, courriel);
      // A deactivated account reads like a wrong password: nothing tells which addresses exist.
      if (!compte || !compte.actif || compte.mot_de_passe !== mdp) {
        echecs.push(maintenant);
        ctx.etat.echecsConnexion.set(cle, echecs);
        journaliser(ctx.etat, { qui: courriel, action: 'connexion refusée', ip: ctx.ip });
        throw refus(401, 'courriel ou mot de passe incorrect');
      }
      ctx.etat.echecsConnexion.delete(cle);
      journaliser(ctx.etat, { qui: compte.courriel, action: 'connexion', ip: ctx.ip });
      return sessionCompte(ctx.etat, compte);
    });

    api.post('/api/v1/deconnexion', (ctx) => {
      const compte = ctx.compte();
      ctx.etat.sessions.delete(ctx.jetonSession());
      journaliser(ctx.etat, { qui: compte.courriel, action: 'déconnexion', ip: ctx.ip });
    });

    api.get('/api/v1/moi', (ctx) => vueCompte(ctx.compte()));
  },
};
