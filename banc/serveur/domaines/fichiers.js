'use strict';
// Stored files: upload (raw body, x-nom-fichier, content-type), content, the account's list.
// Where a file belongs (a conference, later a chat) is a "holder" that decides who may
// upload and read; another area registers its own with services.fichiers.ajouterPorteur.
const { refus } = require('../noyau/erreurs');
const { nouvelId, horodatage } = require('../noyau/etat');
const { Reponse } = require('../noyau/routeur');

const TAILLE_MAX = 50 * 1024 * 1024;
const NOM_MAX = 255;

const pieceJointe = (f) => ({ id: f.id, nom: f.nom, type_mime: f.type_mime, taille: f.taille });

function nomDepose(entete) {
  if (!entete) return 'fichier';
  let nom = entete;
  try {
    nom = decodeURIComponent(entete);
  } catch {
    // Not percent-encoded: kept as sent.
  }
  nom = nom.replace(/[\u0000-\u001f\u007f]/g, '').trim();
  return [...nom].slice(0, NOM_MAX).join('') || 'fichier';
}

function porteurReunion(services) {
  const participantAdmis = (reunion, secret) =>
    !!secret && reunion.participants.some((p) => p.secret === secret && p.statut === 'admis');
  const compteParticipe = (reunion, compte) =>
    reunion.hote_id === compte.id || reunion.participants.some((p) => p.compte_id === compte.id && p.statut === 'admis');
  return {
    deposer(ctx, code) {
      const { reunion, participant: p } = services.reunions.participantDe(ctx, code);
      const compte = ctx.compteOuNul();
      return {
        reunion_code: reunion.code,
        origine: reunion.titre || `Réunion ${reunion.code}`,
        auteur: p.nom,
        auteur_compte_id: compte ? compte.id : p.compte_id,
      };
    },
    peutLire(ctx, f) {
      const reunion = ctx.etat.reunions.get(f.reunion_code);
      if (!reunion) return false;
      const code = ctx.query.get('code');
      if ((code === null || code === reunion.code) && participantAdmis(reunion, ctx.secretParticipant())) return true;
      const compte = ctx.compteOuNul();
      return !!compte && compteParticipe(reunion, compte);
    },
    visiblePour(etat, compte, f) {
      const reunion = etat.reunions.get(f.reunion_code);
      return !!reunion && compteParticipe(reunion, compte);
    },
  };
}

module.exports = {
  nom: 'fichiers',
  apres: ['reunions'],
  pieceJointe,

  initialiser(etat) {
    etat.fichiers = new Map();
  },

  services(services) {
    const porteurs = new Map();
    // The files an account may see, newest first.
    const visibles = (etat, compte) =>
      [...etat.fichiers.values()].filter((f) => f.auteur_compte_id === compte.id || porteurs.get(f.source).visiblePour(etat, compte, f)).reverse();
    services.fichiers = {
      visibles,
      pieceJointe,
      ajouterPorteur: (source, porteur) => porteurs.set(source, porteur),
      porteurs,
    };
    porteurs.set('reunion', porteurReunion(services));
  },

  routes(api, _controle, services) {
    const { porteurs, visibles } = services.fichiers;

    api.post(
      '/api/v1/fichiers',
      (ctx) => {
        const source = [...porteurs.keys()].find((s) => ctx.query.get(s) !== null);
        if (!source) throw refus(400, `destination requise : ${[...porteurs.keys()].join(' ou ')}`);
        if (!ctx.secretParticipant() && !ctx.compteOuNul()) throw refus(401, 'connexion requise');
        const lieu = porteurs.get(source).deposer(ctx, ctx.query.get(source));
        if (ctx.octets.length === 0) throw refus(400, 'fichier vide');
        const f = {
          id: nouvelId(ctx.etat, 'fichier'),
          nom: nomDepose(ctx.entetes['x-nom-fichier']),
          type_mime: (ctx.entetes['content-type'] || 'application/octet-stream').trim(),
          taille: ctx.octets.length,
          octets: ctx.octets,
          source,
          cree_le: horodatage(),
          ...lieu,
        };
        ctx.etat.fichiers.set(f.id, f);
        return pieceJointe(f);
      },
      { brut: true, limite: TAILLE_MAX, tropGros: 'fichier trop gros (50 Mo au plus)' },
    );

    api.get('/api/v1/fichiers/:id/contenu', (ctx) => {
      if (!ctx.secretParticipant() && !ctx.compteOuNul()) throw refus(401, 'connexion requise');
      const f = /^\d+$/.test(ctx.params.id) && ctx.etat.fichiers.get(Number(ctx.params.id));
      const compte = ctx.compteOuNul();
      const permis = f && ((compte && f.auteur_compte_id === compte.id) || porteurs.get(f.source).peutLire(ctx, f));
      // Someone else's file reads as missing: nothing tells which ids exist.
      if (!permis) throw refus(404, 'fichier introuvable');
      return new Reponse({
        corps: f.octets,
        type: f.type_mime,
        entetes: {
          'content-disposition': `attachment; filename*=UTF-8''${encodeURIComponent(f.nom)}`,
          'cache-control': 'private, no-store',
        },
      });
    });

    api.get('/api/v1/fichiers', (ctx) =>
      visibles(ctx.etat, ctx.compte()).map((f) => ({
          ...pieceJointe(f),
          source: f.source,
          origine: f.origine,
          auteur: f.auteur,
        cree_le: f.cree_le,
        discussion_id: f.discussion_id ?? null,
      }))
    );
  },
};
