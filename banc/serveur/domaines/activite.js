'use strict';
// Each account's Activity feed: what other areas record for it (mentions, replies, reactions,
// missed calls, invitations, recordings ready), newest first, with read marks, and the unread
// count in the account-wide long-poll.
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { nouvelId, horodatage } = require('../noyau/etat');
const { compteDeReference } = require('../noyau/controle');

// The oldest items of an account go beyond this many.
const GARDES = 200;
const TEXTE_MAX = 200;

const extrait = (texte) => {
  const t = String(texte ?? '').replace(/\s+/g, ' ').trim();
  return [...t].length > TEXTE_MAX ? `${[...t].slice(0, TEXTE_MAX - 1).join('')}…` : t;
};

// Recorded only for another account than the actor's.
function ajouter(etat, compteId, { genre, acteur = null, texte = '', discussion_id: discussionId = null, message_id: messageId = null, cree_le: le, lu = false }) {
  if (acteur && acteur.id === compteId) return null;
  if (!etat.comptes.has(compteId)) return null;
  const a = {
    id: nouvelId(etat, 'element_activite'),
    compte_id: compteId,
    genre,
    lu,
    acteur: acteur ? acteur.nom : null,
    texte: extrait(texte),
    cree_le: le || horodatage(),
    discussion_id: discussionId,
    message_id: messageId,
  };
  const l = etat.activite.get(compteId) || [];
  l.unshift(a);
  l.length = Math.min(l.length, GARDES);
  etat.activite.set(compteId, l);
  return a;
}

const vue = ({ compte_id: _c, ...a }) => ({ ...a });
const nonLues = (etat, compte) => (etat.activite.get(compte.id) || []).filter((a) => !a.lu).length;

function semer(etat, graine) {
  const maintenant = Date.now();
  for (const s of graine.activite || []) {
    const compte = compteDeReference(etat, s.compte);
    const acteur = s.acteur ? compteDeReference(etat, s.acteur) : null;
    // `discussion`: the index of a seeded chat; `message`: the index of one of its messages.
    const d = Number.isInteger(s.discussion) ? [...etat.discussions.values()][s.discussion] : null;
    if (Number.isInteger(s.discussion) && !d) throw new Error(`graine : activité d'une discussion inconnue ${s.discussion}`);
    const m = d && Number.isInteger(s.message) ? d.messages[s.message] : null;
    ajouter(etat, compte.id, {
      genre: s.genre,
      acteur,
      texte: s.texte ?? (m ? m.texte : ''),
      discussion_id: d ? d.id : null,
      message_id: m ? m.id : null,
      cree_le: horodatage(maintenant - (s.il_y_a_min || 0) * 60000),
      lu: s.lu === true,
    });
  }
}

module.exports = {
  nom: 'activite',
  apres: ['discussions'],

  initialiser(etat, graine) {
    etat.activite = new Map();
    semer(etat, graine);
  },

  services(services) {
    services.activite = {
      ajouter: (etat, compteId, item) => {
        const a = ajouter(etat, compteId, item);
        if (a) services.banc.signaler();
        return a;
      },
    };
    services.discussions.ajouterAttente('activite_non_lues', nonLues);
  },

  routes(api) {
    api.get('/api/v1/activite', (ctx) => ({ elements: (ctx.etat.activite.get(ctx.compte().id) || []).map(vue) }));

    api.post('/api/v1/activite/lu', (ctx) => {
      const compte = ctx.compte();
      const c = v.objet(ctx.corps);
      const l = ctx.etat.activite.get(compte.id) || [];
      if (c.id === undefined) {
        for (const a of l) a.lu = true;
      } else {
        const id = v.entier(c, 'id', { min: 1 });
        const a = l.find((x) => x.id === id);
        if (!a) throw refus(404, 'élément introuvable');
        a.lu = true;
      }
      ctx.services.banc.signaler();
    });
  },
};
