'use strict';
// The header search: people, messages, files, transcript passages and conferences, each only
// among what the account may see, case-insensitive, at most a few of each.
const { refus } = require('../noyau/erreurs');
const { horodatage } = require('../noyau/etat');

const PAR_SECTION = 8;
const AUTOUR = 40;

const contient = (texte, q) => String(texte ?? '').toLocaleLowerCase('fr').includes(q);

// The hit between « and », with some context either side.
function extrait(texte, q) {
  const t = String(texte ?? '').replace(/\s+/g, ' ');
  const i = t.toLocaleLowerCase('fr').indexOf(q);
  if (i < 0) return t.slice(0, 2 * AUTOUR);
  const debut = Math.max(0, i - AUTOUR);
  const fin = Math.min(t.length, i + q.length + AUTOUR);
  return `${debut > 0 ? '…' : ''}${t.slice(debut, i)}«${t.slice(i, i + q.length)}»${t.slice(i + q.length, fin)}${fin < t.length ? '…' : ''}`;
}

function messages(etat, compte, q, services) {
  const { estMembre, titrePour } = services.discussions;
  const l = [];
  for (const d of etat.discussions.values()) {
    if (!estMembre(d, compte)) continue;
    for (const m of d.messages) {
      if (m.supprime || m.genre !== 'texte' || !contient(m.texte, q)) continue;
      const auteur = etat.comptes.get(m.auteur_id);
      l.push({ id: m.id, auteur: auteur ? auteur.nom : '?', discussion: titrePour(etat, d, compte), discussion_id: d.id, extrait: extrait(m.texte, q), le: m.envoye_le });
    }
  }
  return l
    .sort((a, b) => Date.parse(b.le) - Date.parse(a.le) || b.id - a.id)
    .slice(0, PAR_SECTION)
    .map(({ le: _le, ...m }) => m);
}

module.exports = {
  nom: 'recherche',
  apres: ['discussions', 'fichiers', 'calendrier', 'transcriptions'],

  routes(api, _controle, services) {
    api.get('/api/v1/recherche', (ctx) => {
      const compte = ctx.compte();
      const q = String(ctx.query.get('q') ?? '').trim().toLocaleLowerCase('fr');
      if ([...q].length < 2) throw refus(400, 'recherche trop courte (2 caractères au moins)');
      const { etat } = ctx;
      const personnes = [...etat.comptes.values()]
        .filter((c) => c.actif && (contient(c.nom, q) || contient(c.courriel, q)))
        .slice(0, PAR_SECTION)
        .map((c) => ({ id: c.id, nom: c.nom, courriel: c.courriel, fonction: c.fonction || '' }));
      const fichiers = services.fichiers
        .visibles(etat, compte)
        .filter((f) => contient(f.nom, q))
        .slice(0, PAR_SECTION)
        .map((f) => services.fichiers.pieceJointe(f));
      const reunions = [...etat.evenements.values()]
        .filter((ev) => services.calendrier.voit(ev, compte) && contient(ev.titre, q))
        .sort((a, b) => b.debut - a.debut)
        .slice(0, PAR_SECTION)
        .map((ev) => ({ titre: ev.titre, debut: horodatage(ev.debut) }));
      const transcriptions = services.transcriptions
        .visibles(etat, compte)
        .flatMap((t) => t.passages.filter((p) => contient(p.texte, q)).map((p) => ({ id: p.id, transcription_id: t.id, intervenant: p.intervenant, reunion: t.titre || t.code, extrait: extrait(p.texte, q) })))
        .slice(0, PAR_SECTION);
      return { personnes, messages: messages(etat, compte, q, services), fichiers, transcriptions, reunions };
    });
  },
};
