'use strict';
// Administration: staff accounts, the server's policy, the test e-mail, the audit journal.
const crypto = require('node:crypto');
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { creerCompte, compteParCourriel, fermerSessions, vueCompte, journaliser, horodatage } = require('../noyau/etat');

const JOURNAL_PAGE = 100;
const ALPHABET_MDP = 'abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789';

const motDePasseProvisoire = () =>
  Array.from(crypto.randomBytes(14), (o) => ALPHABET_MDP[o % ALPHABET_MDP.length]).join('');

function compteAdministre(ctx, admin) {
  if (!/^\d+$/.test(ctx.params.id)) throw refus(404, 'compte inconnu');
  const cible = ctx.etat.comptes.get(Number(ctx.params.id));
  if (!cible) throw refus(404, 'compte inconnu');
  if (cible.id === admin.id) throw refus(400, 'impossible sur votre propre compte');
  return cible;
}

module.exports = {
  nom: 'administration',

  routes(api, _controle, services) {
    api.post('/api/v1/comptes', (ctx) => {
      const admin = ctx.admin();
      const c = v.objet(ctx.corps);
      const nom = v.nomValide(v.texte(c, 'nom'));
      const courriel = v.texte(c, 'courriel').trim();
      const estAdmin = v.booleen(c, 'admin', { facultatif: true }) || false;
      if (!nom) throw refus(400, 'nom invalide');
      if (!v.estCourriel(courriel)) throw refus(400, 'courriel invalide');
      if (compteParCourriel(ctx.etat, courriel)) throw refus(409, 'ce courriel existe déjà');
      const provisoire = motDePasseProvisoire();
      const compte = creerCompte(ctx.etat, { nom, courriel, mot_de_passe: provisoire, admin: estAdmin });
      journaliser(ctx.etat, { qui: admin.courriel, action: 'compte créé', detail: courriel, ip: ctx.ip });
      return { compte: vueCompte(compte), mot_de_passe_provisoire: provisoire };
    });

    api.get('/api/v1/admin/comptes', (ctx) => {
      ctx.admin();
      return [...ctx.etat.comptes.values()]
        .sort((a, b) => a.nom.localeCompare(b.nom, 'fr') || a.id - b.id)
        .map((c) => ({
          id: c.id,
          nom: c.nom,
          courriel: c.courriel,
          fonction: c.fonction,
          admin: c.admin,
          actif: c.actif,
          presence: c.actif ? services.presence.effective(c) : 'hors_ligne',
        }));
    });

    api.patch('/api/v1/admin/comptes/:id', (ctx) => {
      const admin = ctx.admin();
      const cible = compteAdministre(ctx, admin);
      const c = v.objet(ctx.corps);
      const actif = v.booleen(c, 'actif', { facultatif: true });
      const estAdmin = v.booleen(c, 'admin', { facultatif: true });
      if (actif === undefined && estAdmin === undefined) throw refus(400, 'aucun champ à modifier');
      const details = [];
      if (actif !== undefined) {
        cible.actif = actif;
        if (!actif) fermerSessions(ctx.etat, cible);
        details.push(actif ? 'activé' : 'désactivé');
      }
      if (estAdmin !== undefined) {
        cible.admin = estAdmin;
        details.push(estAdmin ? 'administrateur' : 'non administrateur');
      }
      journaliser(ctx.etat, { qui: admin.courriel, action: 'compte modifié', detail: `${cible.courriel} : ${details.join(', ')}`, ip: ctx.ip });
    });

    api.post('/api/v1/admin/comptes/:id/reinitialiser', (ctx) => {
      const admin = ctx.admin();
      const cible = compteAdministre(ctx, admin);
      cible.mot_de_passe = motDePasseProvisoire();
      fermerSessions(ctx.etat, cible);
      journaliser(ctx.etat, { qui: admin.courriel, action: 'mot de passe réinitialisé', detail: cible.courriel, ip: ctx.ip });
      return { mot_de_passe_provisoire: cible.mot_de_passe };
    });

    api.get('/api/v1/admin/reglages', (ctx) => {
      ctx.admin();
      return { ...ctx.etat.reglages, courriel_configure: !!ctx.etat.organisation.expediteur };
    });

    api.put('/api/v1/admin/reglages', (ctx) => {
      const admin = ctx.admin();
      const c = v.objet(ctx.corps);
      const nouveaux = {
        enregistrement: v.parmi(c, 'enregistrement', ['organisateurs', 'admins', 'desactive']),
        conservation_jours: v.entier(c, 'conservation_jours', { min: 0, max: 3650 }),
        rappel_courriel_min: v.entier(c, 'rappel_courriel_min', { min: 0, max: 1440 }),
        invitations_courriel: v.booleen(c, 'invitations_courriel'),
        retranscription: v.parmi(c, 'retranscription', ['desactive', 'organisateurs', 'admins'], { facultatif: true }),
        sous_titres: v.booleen(c, 'sous_titres', { facultatif: true }),
      };
      for (const [cle, val] of Object.entries(nouveaux)) if (val !== undefined) ctx.etat.reglages[cle] = val;
      journaliser(ctx.etat, { qui: admin.courriel, action: 'politique modifiée', ip: ctx.ip });
    });

    api.post('/api/v1/admin/courriel-essai', (ctx) => {
      const admin = ctx.admin();
      const a = v.texte(v.objet(ctx.corps), 'a').trim();
      if (!v.estCourriel(a)) throw refus(400, 'courriel invalide');
      const de = ctx.etat.organisation.expediteur;
      if (!de) throw refus(400, 'relais de courriel non configuré');
      ctx.etat.courriels.push({ de, a, sujet: "Courriel d'essai", le: horodatage() });
      journaliser(ctx.etat, { qui: admin.courriel, action: "courriel d'essai", detail: a, ip: ctx.ip });
    });

    api.get('/api/v1/admin/journal', (ctx) => {
      ctx.admin();
      const avant = ctx.query.get('avant');
      if (avant !== null && !/^\d+$/.test(avant)) throw refus(400, 'champ invalide : avant');
      const borne = avant === null ? Infinity : Number(avant);
      const resultat = [];
      for (let i = ctx.etat.journal.length - 1; i >= 0 && resultat.length < JOURNAL_PAGE; i -= 1) {
        if (ctx.etat.journal[i].id < borne) resultat.push(ctx.etat.journal[i]);
      }
      return resultat;
    });
  },
};
