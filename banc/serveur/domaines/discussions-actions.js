'use strict';
// What users do to chats besides writing: pins (for everybody), saved messages (for oneself),
// forwarding to other chats, per-account chat preferences (pinned to the top, muted) and the
// typing signal, which the account-wide long-poll carries as `saisie`.
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { nouvelId } = require('../noyau/etat');

const TRANSFERT_MAX = 10;
const COMMENTAIRE_MAX = 4000;

const refusSupprime = () => refus(409, 'message supprimé');

function typeTexte(m, action) {
  if (m.genre !== 'texte') throw refus(400, `ce message ne peut pas être ${action}`);
  if (m.supprime) throw refusSupprime();
}

function listeVers(c) {
  if (!Array.isArray(c.vers) || !c.vers.every((x) => Number.isInteger(x) && x > 0)) throw v.champInvalide('vers');
  const vers = [...new Set(c.vers)];
  if (vers.length === 0 || vers.length > TRANSFERT_MAX) throw refus(400, `choisissez de 1 à ${TRANSFERT_MAX} discussions`);
  return vers;
}

// A forwarded file is copied into the target chat, so that its members may read it.
function copierPiece(etat, p, d, compte) {
  const f = etat.fichiers.get(p.id);
  if (!f) return null;
  const copie = { ...f, id: nouvelId(etat, 'fichier'), discussion_id: d.id, auteur_compte_id: compte.id, auteur: compte.nom };
  etat.fichiers.set(copie.id, copie);
  return { id: copie.id, nom: copie.nom, type_mime: copie.type_mime, taille: copie.taille };
}

// Who types in a chat, others than `compte`: a signal lasts `duree` ms, and ends as soon as its
// author posts in that chat.
function ecrivent(etat, d, compte) {
  const saisies = etat.saisies.get(d.id);
  if (!saisies) return [];
  const maintenant = Date.now();
  const noms = [];
  for (const [id, s] of saisies) {
    if (id === compte.id || s.jusqua <= maintenant) continue;
    let aEcrit = false;
    for (let i = d.messages.length - 1; i >= 0 && d.messages[i].id > s.apres && !aEcrit; i -= 1) {
      aEcrit = d.messages[i].auteur_id === id;
    }
    const c = etat.comptes.get(id);
    if (!aEcrit && c) noms.push(c.nom);
  }
  return noms;
}

module.exports = {
  nom: 'discussions-actions',
  apres: ['discussions', 'fichiers'],

  initialiser(etat) {
    // account id → Map(message id → {discussion_id}), in the order saved
    etat.enregistres = new Map();
    // chat id → Map(account id → {jusqua (ms), apres (last message id when signalled)})
    etat.saisies = new Map();
  },

  services(services) {
    services.discussions.ajouterAttente('saisie', (etat, compte) => {
      const l = [];
      for (const d of etat.discussions.values()) {
        if (!services.discussions.estMembre(d, compte)) continue;
        const noms = ecrivent(etat, d, compte);
        if (noms.length) l.push({ discussion: d.id, noms });
      }
      return l;
    });
  },

  routes(api, _controle, services) {
    const { discussionPour, messageDe, vueMessage, ajouterMessage, reviser, marquerLu } = services.discussions;
    const leMessage = (ctx) => {
      const compte = ctx.compte();
      const d = discussionPour(ctx.etat, ctx.params.id, compte);
      return { compte, d, m: messageDe(d, ctx.params.mid) };
    };

    // Latest pinned first: the page's banner shows the first.
    api.get('/api/v1/discussions/:id/epingles', (ctx) => {
      const d = discussionPour(ctx.etat, ctx.params.id, ctx.compte());
      return d.messages
        .filter((m) => m.epingle && !m.supprime)
        .sort((a, b) => b.epingle.ordre - a.epingle.ordre)
        .map((m) => vueMessage(ctx.etat, m));
    });

    api.post('/api/v1/discussions/:id/messages/:mid/epingler', (ctx) => {
      const { compte, d, m } = leMessage(ctx);
      const oui = v.booleen(v.objet(ctx.corps), 'oui');
      if (oui) typeTexte(m, 'épinglé');
      if (oui !== !!m.epingle) {
        m.epingle = oui ? { par: compte.id, ordre: nouvelId(ctx.etat, 'epingle') } : null;
        reviser(ctx.etat, d, m);
      }
      return vueMessage(ctx.etat, m);
    });

    api.get('/api/v1/enregistres', (ctx) => {
      const compte = ctx.compte();
      const miens = ctx.etat.enregistres.get(compte.id) || new Map();
      const l = [];
      for (const [mid, e] of [...miens].reverse()) {
        const d = ctx.etat.discussions.get(e.discussion_id);
        // A chat left since, or a message deleted since, is no longer listed.
        if (!d || !services.discussions.estMembre(d, compte)) continue;
        const m = d.messages.find((x) => x.id === mid);
        if (m && !m.supprime) l.push({ message: vueMessage(ctx.etat, m), discussion_id: d.id });
      }
      return l;
    });

    api.post('/api/v1/discussions/:id/messages/:mid/enregistrer', (ctx) => {
      const { compte, d, m } = leMessage(ctx);
      const oui = v.booleen(v.objet(ctx.corps), 'oui');
      if (!ctx.etat.enregistres.has(compte.id)) ctx.etat.enregistres.set(compte.id, new Map());
      const miens = ctx.etat.enregistres.get(compte.id);
      if (!oui) {
        miens.delete(m.id);
        return undefined;
      }
      if (m.supprime) throw refusSupprime();
      if (!miens.has(m.id)) miens.set(m.id, { discussion_id: d.id });
      return undefined;
    });

    // {vers: [chat ids] (1 to 10, the account a member of each), commentaire?} → each target gets
    // the comment, if any, then a copy that names the first author and time.
    api.post('/api/v1/discussions/:id/messages/:mid/transferer', (ctx) => {
      const { compte, m } = leMessage(ctx);
      const c = v.objet(ctx.corps);
      const vers = listeVers(c);
      const brut = v.texte(c, 'commentaire', { facultatif: true, nul: true }) || '';
      if ([...brut].length > COMMENTAIRE_MAX) throw refus(400, `commentaire trop long (${COMMENTAIRE_MAX} caractères au plus)`);
      typeTexte(m, 'transféré');
      // Every target is checked before anything is written.
      const cibles = vers.map((id) => discussionPour(ctx.etat, String(id), compte));
      const origine = m.transfere || { auteur_id: m.auteur_id, envoye_le: m.envoye_le };
      const copies = [];
      for (const d of cibles) {
        if (brut.trim()) ajouterMessage(ctx.etat, d, { auteur: compte, texte: brut.trim() });
        const pieces = m.pieces.map((p) => copierPiece(ctx.etat, p, d, compte)).filter(Boolean);
        const copie = ajouterMessage(ctx.etat, d, { auteur: compte, texte: m.texte, pieces });
        copie.transfere = { ...origine };
        marquerLu(d, compte.id, copie.id);
        copies.push({ discussion_id: d.id, id: copie.id });
      }
      return { copies };
    });

    // {epinglee} and/or {sourdine}: this account's own view of the chat.
    api.post('/api/v1/discussions/:id/preferences', (ctx) => {
      const compte = ctx.compte();
      const d = discussionPour(ctx.etat, ctx.params.id, compte);
      const c = v.objet(ctx.corps);
      const epinglee = v.booleen(c, 'epinglee', { facultatif: true });
      const sourdine = v.booleen(c, 'sourdine', { facultatif: true });
      if (epinglee === undefined && sourdine === undefined) throw refus(400, 'epinglee ou sourdine requis');
      for (const [ensemble, valeur] of [[d.epinglee, epinglee], [d.sourdine, sourdine]]) {
        if (valeur === true) ensemble.add(compte.id);
        else if (valeur === false) ensemble.delete(compte.id);
      }
    });

    api.post('/api/v1/discussions/:id/saisie', (ctx) => {
      const compte = ctx.compte();
      const d = discussionPour(ctx.etat, ctx.params.id, compte);
      const ecrit = v.booleen(v.objet(ctx.corps), 'ecrit');
      if (!ctx.etat.saisies.has(d.id)) ctx.etat.saisies.set(d.id, new Map());
      const saisies = ctx.etat.saisies.get(d.id);
      if (!ecrit) {
        saisies.delete(compte.id);
        return;
      }
      const duree = services.banc.dureeSaisie;
      saisies.set(compte.id, { jusqua: Date.now() + duree, apres: d.messages.length ? d.messages.at(-1).id : 0 });
      // Held long-polls look again once the signal has run out.
      setTimeout(() => services.banc.signaler(), duree + 20).unref();
    });
  },
};
