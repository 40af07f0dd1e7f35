'use strict';
// What organisers do to a running conference: moderation of a participant and recording. The
// effects reach the media room through the LiveKit server API, as with a real media server; the
// programs in the call only see them as room events (a server mute, an attribute, a removal, the
// room metadata).
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { nouvelId, horodatage } = require('../noyau/etat');
const { serviceSalles, surLeServeurMedia, majMetadonneesSalle, indicateurEnregistrement } = require('../noyau/livekit');

const ACTIONS = ['couper_micro', 'cohote', 'retirer_cohote', 'expulser', 'baisser_main'];
// Size of the file a finished recording serves (an MP4 header and filler).
const TAILLE_ENREGISTREMENT = 256 * 1024;

function cibleDe(reunion, identite) {
  const p = reunion.participants.find((q) => q.identite === identite && q.statut === 'admis' && !q.sorti);
  if (!p) throw refus(404, 'personne inconnue');
  return p;
}

// The server's recording policy, then the conference's own rights.
function autoriserEnregistrement(etat, p) {
  const politique = etat.reglages.enregistrement;
  if (politique === 'desactive') throw refus(403, "enregistrement désactivé par l'administrateur");
  if (politique === 'admins') {
    const compte = p.compte_id && etat.comptes.get(p.compte_id);
    if (!compte || !compte.admin) throw refus(403, 'réservé aux administrateurs');
  } else if (!p.hote) {
    throw refus(403, "réservé à l'organisateur");
  }
}

module.exports = {
  nom: 'reunions-moderation',
  apres: ['reunions', 'enregistrements'],

  routes(api, _controle, services) {
    const livekit = () => services.banc.livekit;

    api.post('/api/v1/reunions/:code/moderation', async (ctx) => {
      const { reunion } = services.reunions.participantDe(ctx, ctx.params.code, { organisateur: true });
      const c = v.objet(ctx.corps);
      const action = v.parmi(c, 'action', ACTIONS);
      const cible = cibleDe(reunion, v.texte(c, 'identite'));
      // The creator keeps their rights and their place; only their raised hand may be lowered.
      if (services.reunions.role(reunion, cible) === 'hote' && action !== 'baisser_main') {
        throw refus(403, "impossible sur l'organisateur");
      }
      const rs = serviceSalles(livekit());
      const salle = reunion.salle;
      switch (action) {
        case 'couper_micro': {
          const info = await surLeServeurMedia(() => rs.getParticipant(salle, cible.identite));
          const { TrackSource } = require('livekit-server-sdk');
          for (const piste of info?.tracks ?? []) {
            if (piste.source !== TrackSource.MICROPHONE || piste.muted) continue;
            await surLeServeurMedia(() => rs.mutePublishedTrack(salle, cible.identite, piste.sid, true));
          }
          break;
        }
        case 'cohote':
        case 'retirer_cohote': {
          // The conference changes once the room has: a failed call leaves both as they were.
          const role = services.reunions.role(reunion, { ...cible, hote: action === 'cohote' });
          await surLeServeurMedia(() => rs.updateParticipant(salle, cible.identite, { attributes: { role } }));
          cible.hote = action === 'cohote';
          break;
        }
        case 'expulser':
          await surLeServeurMedia(() => rs.removeParticipant(salle, cible.identite));
          // Their secret no longer opens the conference's resources; entering again is a new entry.
          cible.statut = 'expulse';
          cible.sorti = true;
          break;
        case 'baisser_main':
          await surLeServeurMedia(() => rs.updateParticipant(salle, cible.identite, { attributes: { main: '' } }));
          break;
        default:
          break;
      }
    });

    api.post('/api/v1/reunions/:code/enregistrement', async (ctx) => {
      const { reunion, participant: p } = services.reunions.participantDe(ctx, ctx.params.code);
      const action = v.parmi(v.objet(ctx.corps), 'action', ['demarrer', 'arreter']);
      autoriserEnregistrement(ctx.etat, p);
      if (action === 'demarrer') {
        if (reunion.enregistrement) throw refus(409, 'un enregistrement est déjà en cours');
        // Taken before the media server is called, so that a second start meanwhile is refused.
        const enr = {
          id: nouvelId(ctx.etat, 'enregistrement'),
          code: reunion.code,
          titre: reunion.titre || '',
          demarre_le: horodatage(),
          debut_ms: Date.now(),
          duree_s: 0,
          statut: 'en_cours',
          taille: TAILLE_ENREGISTREMENT,
        };
        reunion.enregistrement = enr;
        try {
          await majMetadonneesSalle(livekit(), reunion, { enregistrement: true });
          await indicateurEnregistrement(livekit(), reunion.salle, true);
        } catch (e) {
          reunion.enregistrement = null;
          throw e;
        }
        ctx.etat.enregistrements.set(enr.id, enr);
        return;
      }
      const enr = reunion.enregistrement;
      // Stopping what is not running changes nothing: the page may hold a stale state.
      if (!enr) return;
      await majMetadonneesSalle(livekit(), reunion, { enregistrement: false });
      await indicateurEnregistrement(livekit(), reunion.salle, false);
      reunion.enregistrement = null;
      enr.statut = 'termine';
      enr.duree_s = Math.round((Date.now() - enr.debut_ms) / 1000);
    });
  },
};
