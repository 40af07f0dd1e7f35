'use strict';
// Chats: the account's list, history by pages and by revision, sending (idempotent on the
// author's client_id), reactions, edits, deletions, read marks, the directory, and the
// account-wide long-poll. Later areas add keys to the long-poll's answer (typing, Activity,
// ringing calls) with services.discussions.ajouterAttente; each key feeds the token.
const crypto = require('node:crypto');
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { nouvelId, horodatage } = require('../noyau/etat');
const { compteDeReference } = require('../noyau/controle');

const TEXTE_MAX = 4000;
const TITRE_MAX = 120;
const PAGE = 100;
const PIECES_MAX = 20;
const CLIENT_ID_MAX = 128;
const EMOJI_MAX = 16;
// The page's relay gives up after 40 s: the long-poll answers well before.
const ATTENTE_S = 25;

const introuvable = () => refus(404, 'discussion introuvable');
const estMembre = (d, compte) => d.membres.includes(compte.id);

function discussionPour(etat, idTexte, compte) {
  const d = /^\d+$/.test(String(idTexte)) && etat.discussions.get(Number(idTexte));
  // A chat the account is not in reads as missing: nothing tells which ids exist.
  if (!d || !estMembre(d, compte)) throw introuvable();
  return d;
}

function messageDe(d, idTexte) {
  const id = /^\d+$/.test(idTexte) ? Number(idTexte) : NaN;
  const i = indexDepuis(d.messages, id);
  const m = d.messages[i];
  if (!m || m.id !== id) throw refus(404, 'message introuvable');
  return m;
}

// First index whose message id is ≥ id (messages are kept in ascending id order).
function indexDepuis(messages, id) {
  let bas = 0;
  let haut = messages.length;
  while (bas < haut) {
    const milieu = (bas + haut) >> 1;
    if (messages[milieu].id < id) bas = milieu + 1;
    else haut = milieu;
  }
  return bas;
}

function creerDiscussion(etat, { membres, titre = null, groupe }) {
  const d = {
    id: nouvelId(etat, 'discussion'),
    titre,
    groupe,
    membres: [...membres],
    messages: [],
    lu: new Map(),
    sourdine: new Set(),
    epinglee: new Set(),
    cree_le: Date.now(),
    sequence: nouvelId(etat, 'activite'),
    // Raised by every change a member can see (messages, read marks): it feeds the token.
    version: 0,
  };
  etat.discussions.set(d.id, d);
  return d;
}

const nomDe = (etat, id) => {
  const c = etat.comptes.get(id);
  return c ? c.nom : '?';
};

function titrePour(etat, d, compte) {
  if (d.titre) return d.titre;
  const autres = d.membres.filter((id) => id !== compte.id).map((id) => nomDe(etat, id));
  return autres.join(', ') || compte.nom;
}

const changer = (d) => {
  d.version += 1;
};

// A channel post that warns the whole channel or team carries it in its text.
const MENTION_TOUS = /(?:^|[\s(])@(canal|équipe)(?=$|[\s.,;:!?)])/u;

// `robot`: the name of the incoming webhook that posts it (no account writes it).
function ajouterMessage(etat, d, { auteur, texte, client_id: clientId = '', genre = 'texte', reponse = null, mentions = [], pieces = [], envoye_le: le, fil_de: filDe = null, robot = null }) {
  const tous = d.canal ? MENTION_TOUS.exec(texte) : null;
  const m = {
    id: nouvelId(etat, 'message'),
    rev: nouvelId(etat, 'rev'),
    discussion_id: d.id,
    client_id: clientId,
    auteur_id: robot === null ? auteur.id : 0,
    robot,
    fil_de: filDe,
    reponses: 0,
    // account ids, in the order they first replied
    repondants: [],
    // Kept for the Activity view: "canal" or "équipe" when the post warns everybody.
    tous: tous ? tous[1] : null,
    texte,
    envoye_le: le || horodatage(),
    genre,
    modifie: false,
    supprime: false,
    reponse,
    mentions,
    pieces,
    reactions: [],
    // {par: account id} while pinned; {auteur_id, envoye_le} on a forwarded copy.
    epingle: null,
    transfere: null,
  };
  d.messages.push(m);
  d.sequence = nouvelId(etat, 'activite');
  if (clientId) etat.envoisClients.set(cleEnvoi(auteur.id, clientId), m);
  if (filDe !== null) {
    const racine = messageDe(d, String(filDe));
    racine.reponses += 1;
    if (!racine.repondants.includes(auteur.id)) racine.repondants.push(auteur.id);
    racine.rev = nouvelId(etat, 'rev');
  }
  changer(d);
  return m;
}

const cleEnvoi = (auteurId, clientId) => `${auteurId}\u0000${clientId}`;

function reviser(etat, d, m) {
  m.rev = nouvelId(etat, 'rev');
  changer(d);
}

const vueMessage = (etat, m) => ({
  id: m.id,
  rev: m.rev,
  client_id: m.client_id,
  auteur: m.robot === null ? nomDe(etat, m.auteur_id) : m.robot,
  auteur_id: m.auteur_id,
  texte: m.texte,
  envoye_le: m.envoye_le,
  genre: m.genre,
  modifie: m.modifie,
  supprime: m.supprime,
  reponse: m.reponse && { id: m.reponse.id, auteur: nomDe(etat, m.reponse.auteur_id), texte: m.reponse.texte },
  mentions: [...m.mentions],
  pieces: m.pieces.map((p) => ({ ...p })),
  reactions: m.reactions.map((r) => ({ emoji: r.emoji, comptes: [...r.comptes] })),
  epingle: m.epingle && { par: nomDe(etat, m.epingle.par) },
  transfere: m.transfere && { auteur: nomDe(etat, m.transfere.auteur_id), envoye_le: m.transfere.envoye_le },
  robot: m.robot !== null,
  fil_de: m.fil_de,
  reponses: m.reponses,
  repondants: m.repondants.map((id) => nomDe(etat, id)),
});

function nonLus(d, compte) {
  const lu = d.lu.get(compte.id) || 0;
  let n = 0;
  for (let i = d.messages.length - 1; i >= 0 && d.messages[i].id > lu; i -= 1) {
    const m = d.messages[i];
    if (m.auteur_id !== compte.id && !m.supprime) n += 1;
  }
  return n;
}

function apercu(m) {
  if (m.texte) return m.texte;
  return m.pieces.length ? `📎 ${m.pieces[0].nom}` : '';
}

function vueDiscussion(etat, d, compte) {
  let dernier = null;
  for (let i = d.messages.length - 1; i >= 0 && !dernier; i -= 1) if (!d.messages[i].supprime) dernier = d.messages[i];
  const derniere = d.messages.at(-1);
  return {
    id: d.id,
    titre: titrePour(etat, d, compte),
    groupe: d.groupe,
    membres: d.membres.map((id) => ({ id, nom: nomDe(etat, id) })),
    non_lus: nonLus(d, compte),
    dernier_texte: dernier ? apercu(dernier) : '',
    dernier_auteur: dernier ? nomDe(etat, dernier.auteur_id) : '',
    dernier_le: derniere ? derniere.envoye_le : horodatage(d.cree_le),
    sourdine: d.sourdine.has(compte.id),
    epinglee: d.epinglee.has(compte.id),
    ...(d.canal && { canal: { nom: d.canal.nom, equipe: d.canal.equipe.nom, prive: d.canal.prive } }),
  };
}

// Channels are listed only to a client that shows them.
const visible = (d, compte, canaux) => estMembre(d, compte) && (canaux || !d.canal);

// Pinned first, then the latest activity first (the times shown, then the order of events
// within the same second).
function listePour(etat, compte, canaux) {
  return [...etat.discussions.values()]
    .filter((d) => visible(d, compte, canaux))
    .map((d) => ({ d, vue: vueDiscussion(etat, d, compte) }))
    .map((x) => ({ ...x, le: Date.parse(x.vue.dernier_le) }))
    .sort((a, b) => b.vue.epinglee - a.vue.epinglee || b.le - a.le || b.d.sequence - a.d.sequence)
    .map(({ vue }) => vue);
}

function reponseAttente(etat, compte, supplements, canaux) {
  const discussions = listePour(etat, compte, canaux);
  let dernier = 0;
  const versions = [];
  for (const d of etat.discussions.values()) {
    if (!visible(d, compte, canaux)) continue;
    if (d.messages.length) dernier = Math.max(dernier, d.messages.at(-1).id);
    versions.push([d.id, d.version]);
  }
  const extras = {};
  for (const [cle, f] of supplements) extras[cle] = f(etat, compte);
  const empreinte = crypto
    .createHash('sha256')
    .update(JSON.stringify([compte.id, discussions, versions, extras]))
    .digest('base64url')
    .slice(0, 22);
  // The account's id keeps two accounts' tokens apart even for the same view.
  return { jeton: `${compte.id}.${empreinte}`, dernier, discussions, ...extras };
}

function lireTexte(c, { piecesPresentes }) {
  const texte = v.texte(c, 'texte');
  if ([...texte].length > TEXTE_MAX) throw refus(400, `message trop long (${TEXTE_MAX} caractères au plus)`);
  if (texte.trim() === '' && !piecesPresentes) throw refus(400, 'message vide');
  return texte;
}

function listeEntiers(c, nom, max = Infinity) {
  const l = c[nom] === undefined || c[nom] === null ? [] : c[nom];
  if (!Array.isArray(l) || l.length > max || !l.every((x) => Number.isInteger(x) && x > 0)) throw v.champInvalide(nom);
  return [...new Set(l)];
}

function lireEnvoi(etat, d, compte, c) {
  const idsPieces = listeEntiers(c, 'pieces', PIECES_MAX);
  const texte = lireTexte(c, { piecesPresentes: idsPieces.length > 0 });
  const mentions = listeEntiers(c, 'mentions').filter((id) => d.membres.includes(id));
  let reponse = null;
  if (c.reponse_a !== undefined && c.reponse_a !== null) {
    if (!Number.isInteger(c.reponse_a)) throw v.champInvalide('reponse_a');
    const cite = d.messages[indexDepuis(d.messages, c.reponse_a)];
    if (!cite || cite.id !== c.reponse_a) throw refus(404, 'message cité introuvable');
    reponse = { id: cite.id, auteur_id: cite.auteur_id, texte: cite.supprime ? '' : cite.texte };
  }
  const pieces = idsPieces.map((id) => {
    const f = etat.fichiers.get(id);
    // Only a file this author uploaded to this chat.
    if (!f || f.source !== 'discussion' || f.discussion_id !== d.id || f.auteur_compte_id !== compte.id) {
      throw refus(404, 'pièce jointe introuvable');
    }
    return { id: f.id, nom: f.nom, type_mime: f.type_mime, taille: f.taille };
  });
  return { texte, mentions, reponse, pieces, fil_de: lireFil(d, c) };
}

// A thread reply belongs to a root post of a channel.
function lireFil(d, c) {
  if (c.fil_de === undefined || c.fil_de === null) return null;
  if (!Number.isInteger(c.fil_de)) throw v.champInvalide('fil_de');
  if (!d.canal) throw refus(400, 'les fils de réponses sont propres aux canaux');
  const racine = d.messages[indexDepuis(d.messages, c.fil_de)];
  if (!racine || racine.id !== c.fil_de) throw refus(404, 'publication introuvable');
  if (racine.fil_de !== null) throw refus(400, 'on répond à une publication, pas à une réponse');
  if (racine.supprime) throw refus(409, 'publication supprimée');
  return racine.id;
}

function lireClientId(c) {
  if (c.client_id === undefined || c.client_id === null) return '';
  if (typeof c.client_id !== 'string' || c.client_id.length > CLIENT_ID_MAX) throw v.champInvalide('client_id');
  return c.client_id;
}

function supprimer(etat, d, m) {
  if (m.supprime) return;
  Object.assign(m, { supprime: true, texte: '', mentions: [], pieces: [], reactions: [], reponse: null, epingle: null });
  reviser(etat, d, m);
  // Replies quote it no more.
  for (const r of d.messages) {
    if (r.reponse && r.reponse.id === m.id && r.reponse.texte !== '') {
      r.reponse.texte = '';
      reviser(etat, d, r);
    }
  }
}

// True when the reaction was added, false when taken back.
function basculerReaction(etat, d, m, compte, emoji) {
  let r = m.reactions.find((x) => x.emoji === emoji);
  const ajoutee = !(r && r.comptes.includes(compte.id));
  if (!ajoutee) {
    r.comptes = r.comptes.filter((id) => id !== compte.id);
    if (r.comptes.length === 0) m.reactions = m.reactions.filter((x) => x !== r);
  } else {
    if (!r) m.reactions.push((r = { emoji, comptes: [] }));
    r.comptes.push(compte.id);
  }
  reviser(etat, d, m);
  return ajoutee;
}

function marquerLu(d, compteId, jusqua) {
  if (jusqua > (d.lu.get(compteId) || 0)) {
    d.lu.set(compteId, jusqua);
    changer(d);
  }
}

// {membres: [ids or addresses], titre?} → the members as accounts, the creator first.
function membresDe(etat, refs, createur) {
  const comptes = [createur];
  for (const ref of refs) {
    const c = compteDeReference(etat, ref);
    if (!c.actif) throw refus(400, `membre inconnu : ${ref}`);
    if (!comptes.includes(c)) comptes.push(c);
  }
  return comptes;
}

function ouvrir(etat, comptes, titre) {
  const groupe = comptes.length > 2 || !!titre;
  if (!groupe) {
    const ids = comptes.map((c) => c.id).sort();
    for (const d of etat.discussions.values()) {
      if (!d.groupe && d.membres.length === 2 && [...d.membres].sort().every((id, i) => id === ids[i])) return d;
    }
  }
  return creerDiscussion(etat, { membres: comptes.map((c) => c.id), titre: titre || null, groupe });
}

// Seeded history is read by every member: the demo starts without unread chats.
function semer(etat, graine) {
  for (const s of graine.discussions || []) {
    const comptes = (s.membres || []).map((ref) => {
      const c = compteDeReference(etat, ref);
      if (!c) throw new Error(`graine : discussion sans membre ${ref}`);
      return c;
    });
    if (comptes.length < 2) throw new Error('graine : une discussion a au moins deux membres');
    const d = ouvrir(etat, comptes, s.titre);
    const maintenant = Date.now();
    for (const m of s.messages || []) {
      const auteur = compteDeReference(etat, m.auteur);
      if (!auteur || !estMembre(d, auteur)) throw new Error(`graine : auteur hors de la discussion ${m.auteur}`);
      ajouterMessage(etat, d, { auteur, texte: m.texte, envoye_le: horodatage(maintenant - (m.il_y_a_min || 0) * 60000) });
    }
    const fin = d.messages.length ? d.messages.at(-1).id : 0;
    for (const id of d.membres) marquerLu(d, id, fin);
  }
}

function porteurDiscussion() {
  const membreDe = (etat, compte, f) => {
    const d = compte && etat.discussions.get(f.discussion_id);
    return !!d && estMembre(d, compte);
  };
  return {
    deposer(ctx, idTexte) {
      const compte = ctx.compte();
      const d = discussionPour(ctx.etat, idTexte, compte);
      return { discussion_id: d.id, origine: titrePour(ctx.etat, d, compte), auteur: compte.nom, auteur_compte_id: compte.id };
    },
    peutLire: (ctx, f) => membreDe(ctx.etat, ctx.compteOuNul(), f),
    visiblePour: (etat, compte, f) => membreDe(etat, compte, f),
  };
}

module.exports = {
  nom: 'discussions',
  apres: ['fichiers'],

  initialiser(etat, graine) {
    etat.discussions = new Map();
    etat.envoisClients = new Map();
    semer(etat, graine);
  },

  services(services) {
    const supplements = new Map();
    services.discussions = {
      creerDiscussion,
      nonLus,
      // f(etat, compte) → the value of `cle` in every long-poll answer of that account.
      ajouterAttente: (cle, f) => supplements.set(cle, f),
      supplements,
      discussionPour,
      titrePour,
      messageDe,
      estMembre,
      ajouterMessage,
      reviser,
      marquerLu,
      vueMessage,
      reponseAttente: (etat, compte, canaux = false) => reponseAttente(etat, compte, supplements, canaux),
    };
    services.fichiers.ajouterPorteur('discussion', porteurDiscussion());
  },

  routes(api, controle, services) {
    const { supplements } = services.discussions;
    const etatDe = (ctx) => ctx.etat;
    const leMessage = (ctx) => {
      const compte = ctx.compte();
      const d = discussionPour(etatDe(ctx), ctx.params.id, compte);
      return { compte, d, m: messageDe(d, ctx.params.mid) };
    };

    const avecCanaux = (ctx) => ctx.query.get('canaux') === 'true';
    api.get('/api/v1/discussions', (ctx) => listePour(ctx.etat, ctx.compte(), avecCanaux(ctx)));

    api.post('/api/v1/discussions', (ctx) => {
      const compte = ctx.compte();
      const c = v.objet(ctx.corps);
      if (!Array.isArray(c.membres) || !c.membres.every((x) => Number.isInteger(x))) throw v.champInvalide('membres');
      const brut = v.texte(c, 'titre', { facultatif: true, nul: true });
      const titre = brut ? brut.trim() : '';
      if ([...titre].length > TITRE_MAX) throw refus(400, `titre trop long (${TITRE_MAX} caractères au plus)`);
      const comptes = membresDe(ctx.etat, c.membres.filter((id) => id !== compte.id), compte);
      if (comptes.length < 2) throw refus(400, 'choisissez au moins une personne');
      return { id: ouvrir(ctx.etat, comptes, titre).id };
    });

    api.get('/api/v1/discussions/attendre', async (ctx) => {
      const compte = ctx.compte();
      const vu = ctx.query.get('jeton') || '-';
      const canaux = avecCanaux(ctx);
      const jeton = () => reponseAttente(ctx.etat, compte, supplements, canaux).jeton;
      await ctx.attendre(Math.min(ATTENTE_S, services.banc.attenteMax), () => jeton() !== vu);
      return reponseAttente(ctx.etat, compte, supplements, canaux);
    });

    // ?apres=0: the latest page; ?avant=ID: the page before that message; ?rev=N: everything
    // created or changed after revision N; ?fil=ID: a post's replies; ?message=ID: that message.
    // With racines=true the pages hold root posts only.
    api.get('/api/v1/discussions/:id/messages', (ctx) => {
      const compte = ctx.compte();
      const d = discussionPour(ctx.etat, ctx.params.id, compte);
      const nombre = (nom) => {
        const brut = ctx.query.get(nom);
        if (brut === null) return null;
        if (!/^\d+$/.test(brut)) throw v.champInvalide(nom);
        return Number(brut);
      };
      const apres = nombre('apres');
      const avant = nombre('avant');
      const rev = nombre('rev');
      const fil = nombre('fil');
      const seul = nombre('message');
      const liste = ctx.query.get('racines') === 'true' ? d.messages.filter((m) => m.fil_de === null) : d.messages;
      let page;
      if (apres !== null) {
        if (apres !== 0) throw v.champInvalide('apres');
        page = liste.slice(-PAGE);
      } else if (avant !== null) {
        const i = indexDepuis(liste, avant);
        page = liste.slice(Math.max(0, i - PAGE), i);
      } else if (fil !== null) {
        page = d.messages.filter((m) => m.fil_de === fil);
      } else if (seul !== null) {
        page = [messageDe(d, String(seul))];
      } else if (rev !== null) {
        page = d.messages.filter((m) => m.rev > rev);
      } else {
        throw refus(400, 'apres, avant, rev, fil ou message requis');
      }
      return page.map((m) => vueMessage(ctx.etat, m));
    });

    api.post('/api/v1/discussions/:id/messages', (ctx) => {
      const compte = ctx.compte();
      const d = discussionPour(ctx.etat, ctx.params.id, compte);
      const c = v.objet(ctx.corps);
      const clientId = lireClientId(c);
      // A repeat (its answer was lost) answers the stored message.
      const deja = clientId && ctx.etat.envoisClients.get(cleEnvoi(compte.id, clientId));
      if (deja) {
        if (deja.discussion_id !== d.id) throw refus(409, "client_id déjà pris par un message d'une autre discussion");
        return vueMessage(ctx.etat, deja);
      }
      const envoi = lireEnvoi(ctx.etat, d, compte, c);
      const m = ajouterMessage(ctx.etat, d, { auteur: compte, client_id: clientId, ...envoi });
      // Writing means having read what came before.
      marquerLu(d, compte.id, m.id);
      // Each person is told once, by the first that applies: a mention of them, a warning to the
      // whole channel, a reply to their message or to their post's thread.
      const lien = { acteur: compte, texte: m.texte, discussion_id: d.id, message_id: m.id };
      const dits = new Set([compte.id]);
      const dire = (id, genre) => {
        if (dits.has(id)) return;
        dits.add(id);
        services.activite.ajouter(ctx.etat, id, { genre, ...lien });
      };
      for (const id of m.mentions) dire(id, 'mention');
      if (m.tous) for (const id of d.membres) dire(id, 'mention');
      if (m.reponse) dire(m.reponse.auteur_id, 'reponse');
      if (m.fil_de !== null) dire(messageDe(d, String(m.fil_de)).auteur_id, 'reponse');
      return vueMessage(ctx.etat, m);
    });

    api.post('/api/v1/discussions/:id/messages/:mid/reaction', (ctx) => {
      const { compte, d, m } = leMessage(ctx);
      const emoji = v.texte(v.objet(ctx.corps), 'emoji').trim();
      if (!emoji || [...emoji].length > EMOJI_MAX) throw v.champInvalide('emoji');
      if (m.supprime) throw refus(409, 'message supprimé');
      if (basculerReaction(ctx.etat, d, m, compte, emoji)) {
        services.activite.ajouter(ctx.etat, m.auteur_id, { genre: 'reaction', acteur: compte, texte: `${emoji} ${m.texte}`, discussion_id: d.id, message_id: m.id });
      }
      return vueMessage(ctx.etat, m);
    });

    api.post('/api/v1/discussions/:id/messages/:mid/modifier', (ctx) => {
      const { compte, d, m } = leMessage(ctx);
      const c = v.objet(ctx.corps);
      if (m.auteur_id !== compte.id || m.genre !== 'texte') throw refus(403, 'seul son auteur peut modifier ce message');
      if (m.supprime) throw refus(409, 'message supprimé');
      const texte = lireTexte(c, { piecesPresentes: m.pieces.length > 0 });
      if (texte !== m.texte) {
        m.texte = texte;
        m.modifie = true;
        reviser(ctx.etat, d, m);
      }
      return vueMessage(ctx.etat, m);
    });

    api.post('/api/v1/discussions/:id/messages/:mid/supprimer', (ctx) => {
      const { compte, d, m } = leMessage(ctx);
      if (m.auteur_id !== compte.id || m.genre !== 'texte') throw refus(403, 'seul son auteur peut supprimer ce message');
      supprimer(ctx.etat, d, m);
      return vueMessage(ctx.etat, m);
    });

    api.post('/api/v1/discussions/:id/lu', (ctx) => {
      const compte = ctx.compte();
      const d = discussionPour(ctx.etat, ctx.params.id, compte);
      marquerLu(d, compte.id, v.entier(v.objet(ctx.corps), 'jusqua', { min: 0 }));
    });

    // Others' read marks; someone who turned receipts off is not listed.
    api.get('/api/v1/discussions/:id/lectures', (ctx) => {
      const compte = ctx.compte();
      const d = discussionPour(ctx.etat, ctx.params.id, compte);
      return d.membres
        .filter((id) => id !== compte.id)
        .map((id) => ctx.etat.comptes.get(id))
        .filter((c) => c && c.accuses_lecture)
        .map((c) => ({ nom: c.nom, lu_jusqua: d.lu.get(c.id) || 0 }));
    });

    api.get('/api/v1/annuaire', (ctx) => {
      const moi = ctx.compte();
      return [...ctx.etat.comptes.values()]
        .filter((c) => c.actif)
        .sort((a, b) => a.nom.localeCompare(b.nom, 'fr'))
        .map((c) => ({ id: c.id, nom: c.nom, courriel: c.courriel, fonction: c.fonction, presence: services.presence.vue(c, moi).presence }));
    });

    // ---- test hooks ----

    // {membres: [ids or addresses], titre?} → {id}; two members without a title: their one-to-one chat.
    controle.post('/discussions', (ctx) => {
      const c = v.objet(ctx.corps);
      if (!Array.isArray(c.membres) || c.membres.length < 2) throw refus(400, 'membres : deux comptes au moins');
      const [premier, ...autres] = c.membres.map((ref) => compteDeReference(ctx.etat, ref ?? ''));
      const titre = v.texte(c, 'titre', { facultatif: true, nul: true }) || '';
      return { id: ouvrir(ctx.etat, membresDe(ctx.etat, autres.map((x) => x.id), premier), titre.trim()).id };
    });

    // {nombre, auteurs?: [refs] (members in turn by default), texte? (prefix), depuis_min?
    // (first message that many minutes ago, the last now), lu?: read by every member}
    controle.post('/discussions/:id/remplir', (ctx) => {
      const d = ctx.etat.discussions.get(Number(ctx.params.id));
      if (!d) throw introuvable();
      const c = v.objet(ctx.corps);
      const nombre = v.entier(c, 'nombre', { min: 1, max: 200000 });
      const auteurs = (c.auteurs || d.membres).map((ref) => {
        const a = compteDeReference(ctx.etat, ref ?? '');
        if (!estMembre(d, a)) throw refus(400, `auteur hors de la discussion : ${ref}`);
        return a;
      });
      const prefixe = c.texte === undefined ? 'Message' : v.texte(c, 'texte');
      const depuis = v.entier(c, 'depuis_min', { min: 0, facultatif: true }) ?? nombre;
      const debut = Date.now() - depuis * 60000;
      const pas = nombre > 1 ? (depuis * 60000) / (nombre - 1) : 0;
      let premier = null;
      let m;
      for (let i = 0; i < nombre; i += 1) {
        m = ajouterMessage(ctx.etat, d, {
          auteur: auteurs[i % auteurs.length],
          texte: `${prefixe} ${i + 1}`,
          envoye_le: horodatage(debut + i * pas),
        });
        premier ??= m.id;
      }
      if (c.lu === true) for (const id of d.membres) marquerLu(d, id, m.id);
      return { premier, dernier: m.id, nombre };
    });

    // Every stored message of a chat, with its client_id, whoever reads.
    controle.get('/discussions/:id/messages', (ctx) => {
      const d = ctx.etat.discussions.get(Number(ctx.params.id));
      if (!d) throw introuvable();
      return d.messages.map((m) => ({ ...vueMessage(ctx.etat, m), tous: m.tous }));
    });
  },
};
