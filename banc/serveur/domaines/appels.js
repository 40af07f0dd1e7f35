'use strict';
// Direct calls: a conference made for a chat, hosted by the caller, whose other members ring until
// they answer, refuse, the caller hangs up, or the ringing runs out. The chat gets a notice when
// the call starts ("debut:{code}") and another when nobody answered ("manque"); each callee's
// long-poll lists the calls ringing for them as `appels`.
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { nouvelId } = require('../noyau/etat');

const appelIntrouvable = () => refus(404, 'appel introuvable');

function appelDe(etat, idTexte) {
  const a = /^\d+$/.test(String(idTexte)) && etat.appels.get(Number(idTexte));
  if (!a) throw appelIntrouvable();
  return a;
}

module.exports = {
  nom: 'appels',
  apres: ['discussions', 'reunions'],

  initialiser(etat) {
    // id → {id, code, discussion_id, appelant_id, video, cibles: Map(account id → etat), fini, repondu}
    etat.appels = new Map();
  },

  services(services) {
    services.discussions.ajouterAttente('appels', (etat, compte) => {
      const l = [];
      for (const a of etat.appels.values()) {
        if (a.fini || a.cibles.get(compte.id) !== 'sonne') continue;
        const d = etat.discussions.get(a.discussion_id);
        const appelant = etat.comptes.get(a.appelant_id);
        l.push({ id: a.id, appelant: appelant ? appelant.nom : '?', titre: services.discussions.titrePour(etat, d, compte), video: a.video, groupe: d.groupe });
      }
      return l;
    });
  },

  routes(api, _controle, services) {
    const { discussionPour, ajouterMessage } = services.discussions;

    // The ringing ends: whoever still rings has missed it; with nobody having answered, the
    // chat says so.
    const finir = (etat, a) => {
      if (a.fini) return;
      a.fini = true;
      clearTimeout(a.minuterie);
      const d = etat.discussions.get(a.discussion_id);
      const appelant = etat.comptes.get(a.appelant_id);
      for (const [id, e] of a.cibles) {
        if (e !== 'sonne') continue;
        a.cibles.set(id, 'manque');
        services.activite.ajouter(etat, id, { genre: 'appel_manque', acteur: appelant, discussion_id: a.discussion_id });
      }
      if (!a.repondu && d && appelant) ajouterMessage(etat, d, { auteur: appelant, texte: 'manque', genre: 'appel' });
      services.banc.signaler();
    };
    const finirSiPlusPersonne = (etat, a) => {
      if (![...a.cibles.values()].includes('sonne')) finir(etat, a);
    };

    api.post('/api/v1/appels', (ctx) => {
      const compte = ctx.compte();
      const c = v.objet(ctx.corps);
      const video = v.booleen(c, 'video');
      if (!Number.isInteger(c.discussion_id)) throw v.champInvalide('discussion_id');
      const d = discussionPour(ctx.etat, String(c.discussion_id), compte);
      const autres = d.membres.filter((id) => id !== compte.id);
      if (!autres.length) throw refus(400, 'personne à appeler');
      const reunion = services.reunions.creerReunion(ctx.etat, { titre: d.titre || null, hote: compte, salle_attente: false });
      const a = {
        id: nouvelId(ctx.etat, 'appel'),
        code: reunion.code,
        discussion_id: d.id,
        appelant_id: compte.id,
        video,
        cibles: new Map(autres.map((id) => [id, 'sonne'])),
        fini: false,
        repondu: false,
      };
      ctx.etat.appels.set(a.id, a);
      ajouterMessage(ctx.etat, d, { auteur: compte, texte: `debut:${reunion.code}`, genre: 'appel' });
      const etat = ctx.etat;
      a.minuterie = setTimeout(() => finir(etat, a), services.banc.dureeSonnerie);
      a.minuterie.unref();
      return { id: a.id, code: a.code };
    });

    // The callees' ringing state, for the caller and the chat's members.
    api.get('/api/v1/appels/:id', (ctx) => {
      const compte = ctx.compte();
      const a = appelDe(ctx.etat, ctx.params.id);
      discussionPour(ctx.etat, String(a.discussion_id), compte);
      return { cibles: [...a.cibles].map(([id, etat]) => ({ nom: (ctx.etat.comptes.get(id) || { nom: '?' }).nom, etat })) };
    });

    api.post('/api/v1/appels/:id/terminer', (ctx) => {
      const compte = ctx.compte();
      const a = appelDe(ctx.etat, ctx.params.id);
      if (a.appelant_id !== compte.id) throw refus(403, "réservé à l'appelant");
      finir(ctx.etat, a);
    });

    api.post('/api/v1/appels/:id/repondre', (ctx) => {
      const compte = ctx.compte();
      const a = appelDe(ctx.etat, ctx.params.id);
      if (!a.cibles.has(compte.id)) throw appelIntrouvable();
      const accepter = v.booleen(v.objet(ctx.corps), 'accepter');
      if (a.fini || a.cibles.get(compte.id) !== 'sonne') throw refus(409, "l'appel est terminé");
      a.cibles.set(compte.id, accepter ? 'accepte' : 'refuse');
      if (accepter) a.repondu = true;
      finirSiPlusPersonne(ctx.etat, a);
      return accepter ? { code: a.code } : {};
    });
  },
};
