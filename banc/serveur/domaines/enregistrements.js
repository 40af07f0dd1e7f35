'use strict';
// Conference recordings: the list a staff account sees and each finished recording's file.
// Recordings are made by the test hook (nothing records here):
//   POST /__banc/enregistrements {reunion, statut ("termine"), duree_s, taille (bytes), demarre_le}
//     → the recording, with `empreinte` (SHA-256, hex) of the file it serves
// The file is an MP4 header followed by a deterministic filler, made as it is sent.
const crypto = require('node:crypto');
const { refus } = require('../noyau/erreurs');
const { nouvelId, horodatage } = require('../noyau/etat');
const { objet } = require('../noyau/valider');
const { Reponse } = require('../noyau/routeur');

const TAILLE_MAX = 256 * 1024 * 1024;

// "ftyp" box (isom) then an "mdat" box holding the filler.
function contenu(enr) {
  const octets = Buffer.alloc(enr.taille);
  const entete = Buffer.from([0, 0, 0, 24, ...Buffer.from('ftypisom'), 0, 0, 2, 0, ...Buffer.from('isomiso2')]);
  entete.copy(octets, 0, 0, Math.min(entete.length, octets.length));
  if (octets.length >= 32) {
    octets.writeUInt32BE(octets.length - 24, 24);
    octets.write('mdat', 28, 'latin1');
  }
  for (let i = 32; i < octets.length; i += 1) octets[i] = (i * 31 + enr.id) & 0xff;
  return octets;
}

const public_ = (e) => ({ id: e.id, code: e.code, titre: e.titre, demarre_le: e.demarre_le, duree_s: e.duree_s, statut: e.statut });

function visible(etat, compte, enr) {
  const reunion = etat.reunions.get(enr.code);
  return !!reunion && (reunion.hote_id === compte.id || reunion.participants.some((p) => p.compte_id === compte.id));
}

module.exports = {
  nom: 'enregistrements',
  apres: ['reunions'],

  initialiser(etat) {
    etat.enregistrements = new Map();
  },

  routes(api, controle, services) {
    api.get('/api/v1/enregistrements', (ctx) => {
      const compte = ctx.compte();
      return [...ctx.etat.enregistrements.values()]
        .filter((e) => visible(ctx.etat, compte, e))
        .sort((a, b) => b.demarre_le.localeCompare(a.demarre_le) || b.id - a.id)
        .map(public_);
    });

    api.get('/api/v1/enregistrements/:id/fichier', (ctx) => {
      const compte = ctx.compte();
      const e = /^-?\d+$/.test(ctx.params.id) && ctx.etat.enregistrements.get(Number(ctx.params.id));
      if (!e || !visible(ctx.etat, compte, e)) throw refus(404, 'enregistrement introuvable');
      if (e.statut !== 'termine') throw refus(409, 'enregistrement en cours');
      return new Reponse({ corps: contenu(e), type: 'video/mp4', entetes: { 'cache-control': 'private, no-store' } });
    });

    controle.post('/enregistrements', (ctx) => {
      const c = objet(ctx.corps);
      const reunion = ctx.etat.reunions.get(c.reunion);
      if (!reunion) throw refus(404, 'réunion introuvable ou expirée');
      const taille = c.taille ?? 1024 * 1024;
      if (!Number.isInteger(taille) || taille < 0 || taille > TAILLE_MAX) throw refus(400, 'taille invalide');
      const e = {
        id: nouvelId(ctx.etat, 'enregistrement'),
        code: reunion.code,
        titre: c.titre === undefined ? reunion.titre || '' : c.titre,
        demarre_le: c.demarre_le || horodatage(),
        duree_s: c.duree_s ?? 0,
        statut: c.statut || 'termine',
        taille,
      };
      ctx.etat.enregistrements.set(e.id, e);
      if (e.statut === 'termine') {
        services.activite.ajouter(ctx.etat, reunion.hote_id, { genre: 'enregistrement', texte: e.titre || `Réunion ${e.code}` });
      }
      return { ...public_(e), taille, empreinte: crypto.createHash('sha256').update(contenu(e)).digest('hex') };
    });
  },
};
