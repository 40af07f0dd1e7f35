'use strict';
// The in-conference chat: messages after an id (long-poll) and sending, text or one file.
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { nouvelId, horodatage } = require('../noyau/etat');

const TEXTE_MAX = 4000;

const messagesDe = (reunion) => (reunion.messages ??= []);

module.exports = {
  nom: 'reunions-messages',
  apres: ['reunions'],

  routes(api, _controle, services) {
    api.get('/api/v1/reunions/:code/messages', async (ctx) => {
      const { reunion } = services.reunions.participantDe(ctx, ctx.params.code);
      const brut = ctx.query.get('apres') ?? '0';
      if (!/^\d+$/.test(brut)) throw refus(400, 'champ invalide : apres');
      const apres = Number(brut);
      const nouveaux = () => messagesDe(reunion).filter((m) => m.id > apres);
      await ctx.attendre(ctx.attente(), () => nouveaux().length > 0);
      return nouveaux();
    });

    api.post('/api/v1/reunions/:code/messages', (ctx) => {
      const { reunion, participant: p } = services.reunions.participantDe(ctx, ctx.params.code);
      const c = v.objet(ctx.corps);
      const texte = v.texte(c, 'texte');
      const pieceId = c.piece_id === undefined || c.piece_id === null ? null : v.entier(c, 'piece_id', { min: 1 });
      if ([...texte].length > TEXTE_MAX) throw refus(400, `message trop long (${TEXTE_MAX} caractères au plus)`);
      if (texte.trim() === '' && pieceId === null) throw refus(400, 'message vide');
      const message = {
        id: nouvelId(ctx.etat, 'message_reunion'),
        auteur: p.nom,
        auteur_identite: p.identite,
        texte: texte.trim(),
        envoye_le: horodatage(),
      };
      if (pieceId !== null) {
        const f = ctx.etat.fichiers && ctx.etat.fichiers.get(pieceId);
        if (!f || f.source !== 'reunion' || f.reunion_code !== reunion.code) throw refus(404, 'pièce jointe introuvable');
        message.piece = services.fichiers.pieceJointe(f);
      }
      messagesDe(reunion).push(message);
      return message;
    });
  },
};
