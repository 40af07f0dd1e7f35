'use strict';
// Transcripts of past conferences: the list an account sees, one transcript with its passages,
// minutes written on request (after a short delay, as a local model would), exports and deletion
// by the organiser. Transcripts are made by the seed and by the test hook:
//   POST /__banc/transcriptions {reunion, titre, statut, demarree_le, duree_s, comptes,
//     compte_rendu, compte_rendu_statut, passages [{intervenant, texte, debut_ms}]}
const { refus } = require('../noyau/erreurs');
const { nouvelId, horodatage } = require('../noyau/etat');
const { compteDeReference } = require('../noyau/controle');
const v = require('../noyau/valider');
const { Reponse } = require('../noyau/routeur');

function visible(etat, compte, t) {
  if (t.organisateur_id === compte.id || t.membres.has(compte.id)) return true;
  const reunion = etat.reunions.get(t.code);
  return !!reunion && reunion.participants.some((p) => p.compte_id === compte.id);
}

function intervenants(t) {
  return [...new Set(t.passages.map((p) => p.intervenant))];
}

const resume = (t) => ({
  id: t.id,
  titre: t.titre,
  code: t.code,
  statut: t.statut,
  demarree_le: t.demarree_le,
  duree_s: t.duree_s,
  segments: t.passages.length,
  intervenants: intervenants(t),
  compte_rendu_statut: t.compte_rendu_statut,
});

function trouver(ctx) {
  const compte = ctx.compte();
  const t = /^\d+$/.test(ctx.params.id) && ctx.etat.transcriptions.get(Number(ctx.params.id));
  if (!t || !visible(ctx.etat, compte, t)) throw refus(404, 'transcription introuvable');
  return { compte, t };
}

function organisateurSeul(compte, t) {
  if (t.organisateur_id !== compte.id) throw refus(403, "réservé à l'organisateur");
}

const mmss = (ms) => {
  const s = Math.floor(ms / 1000);
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
};

// What a summarising model would write, made from the passages so that a test can tell it apart.
function compteRenduDe(t) {
  const lignes = ['## Résumé', `- ${t.passages.length} répliques de ${intervenants(t).length} intervenant(s)`, '## Intervenants'];
  for (const nom of intervenants(t)) lignes.push(`- **${nom}** : ${t.passages.filter((p) => p.intervenant === nom).length} réplique(s)`);
  if (t.passages.length) lignes.push('## Premier point', t.passages[0].texte);
  return lignes.join('\n');
}

function exporter(t, format) {
  const titre = t.titre || `Réunion ${t.code}`;
  if (format === 'txt') {
    return [titre, t.demarree_le, '', ...t.passages.map((p) => `[${mmss(p.debut_ms)}] ${p.intervenant} : ${p.texte}`), ''].join('\n');
  }
  const lignes = [`# ${titre}`, '', `*${t.demarree_le}*`, ''];
  if (t.compte_rendu) lignes.push('## Compte rendu', '', t.compte_rendu, '');
  lignes.push('## Transcription', '');
  for (const p of t.passages) lignes.push(`**${p.intervenant}** [${mmss(p.debut_ms)}] : ${p.texte}`, '');
  return lignes.join('\n');
}

function lirePassages(liste) {
  if (liste === undefined) return [];
  if (!Array.isArray(liste)) throw v.champInvalide('passages');
  return liste.map((p) => {
    const c = v.objet(p);
    return { intervenant: v.texte(c, 'intervenant'), texte: v.texte(c, 'texte'), debut_ms: v.entier(c, 'debut_ms', { min: 0 }) };
  });
}

function creer(etat, reunion, { titre, statut = 'termine', demarree_le, duree_s = null, comptes = [], passages = [], compte_rendu = null, compte_rendu_statut }) {
  const t = {
    id: nouvelId(etat, 'transcription'),
    code: reunion.code,
    titre: titre === undefined ? reunion.titre || '' : titre,
    statut,
    demarree_le: demarree_le || horodatage(),
    duree_s,
    organisateur_id: reunion.hote_id,
    membres: new Set(comptes.map((c) => c.id)),
    passages: [],
    compte_rendu,
    compte_rendu_statut: compte_rendu_statut || (compte_rendu ? 'pret' : 'aucun'),
  };
  for (const p of passages) t.passages.push({ id: nouvelId(etat, 'passage'), ...p });
  etat.transcriptions.set(t.id, t);
  return t;
}

function semer(etat, graine) {
  for (const s of graine.transcriptions || []) {
    const reunion = etat.reunions.get(s.reunion);
    if (!reunion) throw new Error(`graine : transcription d'une réunion inconnue (${s.reunion})`);
    const debut = Date.now() - (s.il_y_a_min || 0) * 60000;
    creer(etat, reunion, {
      titre: s.titre,
      demarree_le: horodatage(debut),
      duree_s: s.duree_s ?? null,
      comptes: (s.membres || []).map((ref) => compteDeReference(etat, ref)),
      passages: lirePassages(s.passages),
      compte_rendu: s.compte_rendu ?? null,
    });
  }
}

module.exports = {
  nom: 'transcriptions',
  apres: ['reunions'],

  initialiser(etat, graine) {
    etat.transcriptions = new Map();
    semer(etat, graine);
  },

  services(services) {
    services.transcriptions = { visibles: (etat, compte) => [...etat.transcriptions.values()].filter((t) => visible(etat, compte, t)) };
  },

  routes(api, controle, services) {
    api.get('/api/v1/transcriptions', (ctx) => {
      const compte = ctx.compte();
      return [...ctx.etat.transcriptions.values()]
        .filter((t) => visible(ctx.etat, compte, t))
        .sort((a, b) => b.demarree_le.localeCompare(a.demarree_le) || b.id - a.id)
        .map(resume);
    });

    api.get('/api/v1/transcriptions/:id', (ctx) => {
      const { compte, t } = trouver(ctx);
      return {
        transcription: {
          ...resume(t),
          organisateur: t.organisateur_id === compte.id,
          compte_rendu_possible: true,
          compte_rendu: t.compte_rendu,
        },
        segments: t.passages.map((p) => ({ ...p })),
      };
    });

    api.delete('/api/v1/transcriptions/:id', (ctx) => {
      const { compte, t } = trouver(ctx);
      organisateurSeul(compte, t);
      ctx.etat.transcriptions.delete(t.id);
    });

    api.post('/api/v1/transcriptions/:id/compte-rendu', (ctx) => {
      const { compte, t } = trouver(ctx);
      organisateurSeul(compte, t);
      if (t.statut === 'en_cours') throw refus(409, 'retranscription en cours');
      if (t.compte_rendu_statut === 'en_cours') throw refus(409, 'compte rendu déjà en rédaction');
      t.compte_rendu_statut = 'en_cours';
      const etat = ctx.etat;
      const minuterie = setTimeout(() => {
        // A reset or a deletion meanwhile leaves nothing to write.
        if (etat.transcriptions.get(t.id) !== t || t.compte_rendu_statut !== 'en_cours') return;
        t.compte_rendu = compteRenduDe(t);
        t.compte_rendu_statut = 'pret';
        services.banc.signaler();
      }, services.banc.dureeCompteRendu);
      minuterie.unref();
    });

    api.get('/api/v1/transcriptions/:id/export', (ctx) => {
      const { t } = trouver(ctx);
      const format = ctx.query.get('format');
      if (format !== 'md' && format !== 'txt') throw refus(400, 'format : md ou txt');
      return new Reponse({
        corps: Buffer.from(exporter(t, format), 'utf8'),
        type: format === 'md' ? 'text/markdown; charset=utf-8' : 'text/plain; charset=utf-8',
        entetes: { 'cache-control': 'private, no-store' },
      });
    });

    controle.post('/transcriptions', (ctx) => {
      const c = v.objet(ctx.corps);
      const reunion = ctx.etat.reunions.get(c.reunion);
      if (!reunion) throw refus(404, 'réunion introuvable ou expirée');
      if (c.demarree_le !== undefined && v.instant(c.demarree_le) === null) throw v.champInvalide('demarree_le');
      const t = creer(ctx.etat, reunion, {
        titre: v.texte(c, 'titre', { facultatif: true }),
        statut: v.parmi(c, 'statut', ['termine', 'en_cours'], { facultatif: true }),
        demarree_le: c.demarree_le && horodatage(v.instant(c.demarree_le)),
        duree_s: c.duree_s ?? null,
        comptes: (c.comptes || []).map((ref) => compteDeReference(ctx.etat, ref)),
        passages: lirePassages(c.passages),
        compte_rendu: v.texte(c, 'compte_rendu', { facultatif: true, nul: true }) ?? null,
        compte_rendu_statut: v.texte(c, 'compte_rendu_statut', { facultatif: true }),
      });
      return { ...resume(t), passages: t.passages };
    });
  },
};
