'use strict';
// Transcription of a running conference: who may start it (the server policy), and its state in
// the room metadata, which is how every program in the call learns of it. Subtitle lines reach the
// room as data messages; the test hook sends one as the server, the transcription agent or a
// participant, so that a test sees which senders the program accepts.
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { majMetadonneesSalle, controleSalle, surLeServeurMedia } = require('../noyau/livekit');

const AGENT = 'agent-retranscription';
const SUJET = 'sous-titres';

function permis(etat, p) {
  const politique = etat.reglages.retranscription;
  if (politique === 'admins') {
    const compte = p.compte_id && etat.comptes.get(p.compte_id);
    return !!(compte && compte.admin);
  }
  return politique === 'organisateurs' && p.hote;
}

function etatDe(reunion) {
  const m = reunion.metadonnees || {};
  return { actif: m.retranscription === true, sous_titres: m.retranscription === true && m.sous_titres === true };
}

module.exports = {
  nom: 'reunions-retranscription',
  apres: ['reunions', 'administration'],

  routes(api, controle, services) {
    const livekit = () => services.banc.livekit;

    api.get('/api/v1/reunions/:code/retranscription', (ctx) => {
      const { reunion, participant: p } = services.reunions.participantDe(ctx, ctx.params.code);
      return { ...etatDe(reunion), permis: permis(ctx.etat, p), conservation_jours: ctx.etat.reglages.conservation_jours };
    });

    api.post('/api/v1/reunions/:code/retranscription', async (ctx) => {
      const { reunion, participant: p } = services.reunions.participantDe(ctx, ctx.params.code);
      const c = v.objet(ctx.corps);
      const action = v.parmi(c, 'action', ['demarrer', 'arreter']);
      const sousTitres = v.booleen(c, 'sous_titres', { facultatif: true }) === true;
      if (ctx.etat.reglages.retranscription === 'desactive') throw refus(403, "retranscription désactivée par l'administrateur");
      if (!permis(ctx.etat, p)) {
        throw refus(403, ctx.etat.reglages.retranscription === 'admins' ? 'réservé aux administrateurs' : "réservé à l'organisateur");
      }
      const demarrer = action === 'demarrer';
      // Live subtitles only where the policy allows them.
      await majMetadonneesSalle(livekit(), reunion, {
        retranscription: demarrer,
        sous_titres: demarrer && sousTitres && ctx.etat.reglages.sous_titres !== false,
      });
    });

    // {nom, texte, de: "serveur" | "agent" | a participant's identity}
    controle.post('/reunions/:code/sous-titre', async (ctx) => {
      const reunion = services.reunions.reunionDe(ctx.etat, ctx.params.code);
      const c = v.objet(ctx.corps);
      const ligne = { nom: v.texte(c, 'nom'), texte: v.texte(c, 'texte') };
      const de = v.texte(c, 'de');
      const corps = { sujet: SUJET, json: ligne };
      if (de === 'agent') {
        const salle = await surLeServeurMedia(() => controleSalle(livekit(), reunion.salle, ''));
        if (!salle) throw refus(404, 'salle média inconnue');
        if (!salle.participants.some((p) => p.identite === AGENT)) {
          await surLeServeurMedia(() => controleSalle(livekit(), reunion.salle, 'agents', { identite: AGENT, nom: 'Retranscription' }));
        }
        corps.de = AGENT;
      } else if (de !== 'serveur') {
        corps.de = de;
      }
      const envoi = await surLeServeurMedia(() => controleSalle(livekit(), reunion.salle, 'donnees', corps));
      if (!envoi) throw refus(404, 'salle média ou expéditeur inconnu');
      return { de: corps.de ?? null };
    });
  },
};
