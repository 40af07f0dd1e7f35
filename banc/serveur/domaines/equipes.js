'use strict';
// Teams and their channels. A channel is a chat of its own (its `discussion_id`) whose members
// follow the team: everybody for a public channel, the chosen people for a private one. Its
// own id (`canal.id`) serves the management routes. Incoming webhooks post into a channel from
// outside through a secret address shown once.
const crypto = require('node:crypto');
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { nouvelId, horodatage } = require('../noyau/etat');
const { compteDeReference } = require('../noyau/controle');

const NOM_EQUIPE_MAX = 80;
const NOM_CANAL_MAX = 50;
const DESCRIPTION_MAX = 500;
const NOM_WEBHOOK_MAX = 60;
const TEXTE_MAX = 4000;
const PROPRIETAIRE = 'proprietaire';
const MEMBRE = 'membre';

const equipeIntrouvable = () => refus(404, 'équipe introuvable');
const canalIntrouvable = () => refus(404, 'canal introuvable');

function lireNom(c, max, quoi) {
  const nom = v.texte(c, 'nom').trim();
  if (!nom || /[\u0000-\u001f\u007f]/.test(nom)) throw v.champInvalide('nom');
  if ([...nom].length > max) throw refus(400, `nom ${quoi} trop long (${max} caractères au plus)`);
  return nom;
}

function lireDescription(c) {
  const d = v.texte(c, 'description', { facultatif: true, nul: true });
  const t = (d || '').trim();
  if ([...t].length > DESCRIPTION_MAX) throw refus(400, `description trop longue (${DESCRIPTION_MAX} caractères au plus)`);
  return t;
}

function lireIds(c, nom) {
  const l = c[nom] === undefined || c[nom] === null ? [] : c[nom];
  if (!Array.isArray(l) || !l.every((x) => Number.isInteger(x) && x > 0)) throw v.champInvalide(nom);
  return [...new Set(l)];
}

function comptesActifs(etat, ids) {
  for (const id of ids) {
    const c = etat.comptes.get(id);
    if (!c || !c.actif) throw refus(400, `membre inconnu : ${id}`);
  }
  return ids;
}

const roleDe = (e, compte) => e.membres.get(compte.id) || null;
const estProprietaire = (e, compte) => roleDe(e, compte) === PROPRIETAIRE;

// A team one is not in reads as missing: nothing tells which ids exist.
function equipePour(etat, idTexte, compte) {
  const e = /^\d+$/.test(String(idTexte)) && etat.equipes.get(Number(idTexte));
  if (!e || !roleDe(e, compte)) throw equipeIntrouvable();
  return e;
}

function canalPour(etat, idTexte, compte) {
  const k = /^\d+$/.test(String(idTexte)) && etat.canaux.get(Number(idTexte));
  if (!k || !estMembreCanal(etat, k, compte)) throw canalIntrouvable();
  return k;
}

const discussionDe = (etat, k) => etat.discussions.get(k.discussion_id);
const estMembreCanal = (etat, k, compte) => discussionDe(etat, k).membres.includes(compte.id);
const peutGerer = (k, compte) => estProprietaire(k.equipe, compte) || k.cree_par === compte.id;

// Who is in each channel follows the team: a public channel holds every member but those who
// left it; a private one the chosen members still in the team.
function synchroniser(etat, e) {
  for (const k of e.canaux) {
    const d = discussionDe(etat, k);
    const dedans = k.prive ? [...k.membres].filter((id) => e.membres.has(id)) : [...e.membres.keys()].filter((id) => !k.sortis.has(id));
    d.membres = dedans;
    d.titre = k.nom;
    d.version += 1;
  }
}

function creerCanal(etat, services, e, { nom, description = '', prive = false, general = false, membres = [], createur }) {
  const d = services.discussions.creerDiscussion(etat, { membres: [], titre: nom, groupe: true });
  const k = {
    id: nouvelId(etat, 'canal'),
    equipe: e,
    discussion_id: d.id,
    nom,
    description,
    prive,
    general,
    cree_par: createur.id,
    membres: new Set(prive ? [createur.id, ...membres] : []),
    sortis: new Set(),
    webhooks: [],
  };
  d.canal = k;
  etat.canaux.set(k.id, k);
  e.canaux.push(k);
  synchroniser(etat, e);
  return k;
}

function creerEquipe(etat, services, { nom, description = '', createur, membres = [] }) {
  const e = { id: nouvelId(etat, 'equipe'), nom, description, membres: new Map([[createur.id, PROPRIETAIRE]]), canaux: [] };
  for (const id of membres) if (!e.membres.has(id)) e.membres.set(id, MEMBRE);
  etat.equipes.set(e.id, e);
  creerCanal(etat, services, e, { nom: 'Général', general: true, createur });
  return e;
}

// A removed channel's chat keeps no member, and its files go with it.
function effacerCanal(etat, k) {
  const d = discussionDe(etat, k);
  d.membres = [];
  d.version += 1;
  for (const [id, f] of etat.fichiers) if (f.discussion_id === d.id) etat.fichiers.delete(id);
  etat.canaux.delete(k.id);
  k.equipe.canaux = k.equipe.canaux.filter((x) => x !== k);
}

const vueCanal = (k) => ({
  id: k.id,
  discussion_id: k.discussion_id,
  nom: k.nom,
  description: k.description,
  prive: k.prive,
  general: k.general,
  cree_par: k.cree_par,
});

// General first, then by name.
function canauxVus(etat, e, compte) {
  return e.canaux
    .filter((k) => estMembreCanal(etat, k, compte))
    .sort((a, b) => b.general - a.general || a.nom.localeCompare(b.nom, 'fr'))
    .map(vueCanal);
}

const vueEquipe = (etat, e, compte) => ({
  id: e.id,
  nom: e.nom,
  description: e.description,
  role: roleDe(e, compte),
  canaux: canauxVus(etat, e, compte),
});

const nomDe = (etat, id) => (etat.comptes.get(id) || { nom: '?' }).nom;

// Leaving or a role change never leaves a team without an owner.
function garderUnProprietaire(e) {
  if (e.membres.size > 0 && ![...e.membres.values()].includes(PROPRIETAIRE)) {
    throw refus(409, "l'équipe doit garder au moins un propriétaire");
  }
}

function changerMembresEquipe(etat, e, compte, c) {
  const cles = ['role', 'ajouter', 'retirer'].filter((k) => c[k] !== undefined);
  if (cles.length !== 1) throw refus(400, 'un seul de role, ajouter ou retirer');
  const avant = new Map(e.membres);
  if (cles[0] === 'retirer') {
    const ids = lireIds(c, 'retirer');
    const seulMoi = ids.length === 1 && ids[0] === compte.id;
    if (!seulMoi && !estProprietaire(e, compte)) throw refus(403, "réservé aux propriétaires de l'équipe");
    for (const id of ids) {
      e.membres.delete(id);
      // Coming back later gives no private channel back.
      for (const k of e.canaux) {
        k.membres.delete(id);
        k.sortis.delete(id);
      }
    }
  } else {
    if (!estProprietaire(e, compte)) throw refus(403, "réservé aux propriétaires de l'équipe");
    if (cles[0] === 'ajouter') {
      for (const id of comptesActifs(etat, lireIds(c, 'ajouter'))) if (!e.membres.has(id)) e.membres.set(id, MEMBRE);
    } else {
      const r = v.objet(c.role);
      const cible = v.entier(r, 'compte', { min: 1 });
      const role = v.parmi(r, 'role', [PROPRIETAIRE, MEMBRE]);
      if (!e.membres.has(cible)) throw refus(404, "cette personne n'est pas dans l'équipe");
      e.membres.set(cible, role);
    }
  }
  try {
    garderUnProprietaire(e);
  } catch (err) {
    e.membres = avant;
    throw err;
  }
  if (e.membres.size === 0) supprimerEquipe(etat, e);
  else synchroniser(etat, e);
}

function supprimerEquipe(etat, e) {
  for (const k of [...e.canaux]) effacerCanal(etat, k);
  etat.equipes.delete(e.id);
}

function changerMembresCanal(etat, k, compte, c) {
  const cles = ['ajouter', 'retirer'].filter((x) => c[x] !== undefined);
  if (cles.length !== 1) throw refus(400, 'un seul de ajouter ou retirer');
  const e = k.equipe;
  if (cles[0] === 'retirer') {
    const ids = lireIds(c, 'retirer');
    const seulMoi = ids.length === 1 && ids[0] === compte.id;
    if (!seulMoi && !peutGerer(k, compte)) throw refus(403, 'réservé au créateur du canal et aux propriétaires');
    if (k.general) throw refus(409, "le canal Général suit l'équipe : on le quitte en quittant l'équipe");
    for (const id of ids) {
      if (k.prive) k.membres.delete(id);
      else k.sortis.add(id);
    }
  } else {
    if (!peutGerer(k, compte)) throw refus(403, 'réservé au créateur du canal et aux propriétaires');
    const ids = lireIds(c, 'ajouter');
    for (const id of ids) if (!e.membres.has(id)) throw refus(400, `membre hors de l'équipe : ${id}`);
    for (const id of ids) {
      if (k.prive) k.membres.add(id);
      else k.sortis.delete(id);
    }
  }
  synchroniser(etat, e);
}

function lireWebhookTexte(c) {
  const titre = v.texte(c, 'title', { facultatif: true, nul: true });
  const texte = v.texte(c, 'text', { facultatif: true, nul: true });
  const t = (titre || '').trim();
  const corps = texte || '';
  if (!t && !corps.trim()) throw refus(400, 'title ou text requis');
  const md = t ? `**${t}**${corps ? `\n${corps}` : ''}` : corps;
  if ([...md].length > TEXTE_MAX) throw refus(400, `message trop long (${TEXTE_MAX} caractères au plus)`);
  return md;
}

function semer(etat, services, graine) {
  const compte = (ref) => {
    const c = compteDeReference(etat, ref);
    if (!c) throw new Error(`graine : compte inconnu ${ref}`);
    return c;
  };
  const maintenant = Date.now();
  const publier = (k, messages) => {
    const d = discussionDe(etat, k);
    for (const p of messages || []) {
      const racine = services.discussions.ajouterMessage(etat, d, {
        auteur: compte(p.auteur),
        texte: p.texte,
        envoye_le: horodatage(maintenant - (p.il_y_a_min || 0) * 60000),
      });
      for (const r of p.reponses || []) {
        services.discussions.ajouterMessage(etat, d, {
          auteur: compte(r.auteur),
          texte: r.texte,
          fil_de: racine.id,
          envoye_le: horodatage(maintenant - (r.il_y_a_min || 0) * 60000),
        });
      }
    }
    const fin = d.messages.length ? d.messages.at(-1).id : 0;
    for (const id of d.membres) services.discussions.marquerLu(d, id, fin);
  };
  for (const s of graine.equipes || []) {
    const [createur, ...autres] = (s.proprietaires || []).map(compte);
    if (!createur) throw new Error('graine : une équipe a un propriétaire');
    const e = creerEquipe(etat, services, {
      nom: s.nom,
      description: s.description || '',
      createur,
      membres: (s.membres || []).map((ref) => compte(ref).id),
    });
    for (const a of autres) e.membres.set(a.id, PROPRIETAIRE);
    synchroniser(etat, e);
    publier(e.canaux[0], s.general);
    for (const sk of s.canaux || []) {
      const k = creerCanal(etat, services, e, {
        nom: sk.nom,
        description: sk.description || '',
        prive: !!sk.prive,
        membres: (sk.membres || []).map((ref) => compte(ref).id),
        createur: compte(sk.createur || s.proprietaires[0]),
      });
      publier(k, sk.messages);
    }
  }
}

module.exports = {
  nom: 'equipes',
  apres: ['discussions', 'fichiers'],

  initialiser(etat, graine, services) {
    etat.equipes = new Map();
    etat.canaux = new Map();
    // secret → webhook
    etat.webhooks = new Map();
    semer(etat, services, graine);
  },

  routes(api, _controle, services) {
    api.get('/api/v1/equipes', (ctx) => {
      const compte = ctx.compte();
      return [...ctx.etat.equipes.values()]
        .filter((e) => roleDe(e, compte))
        .sort((a, b) => a.nom.localeCompare(b.nom, 'fr'))
        .map((e) => vueEquipe(ctx.etat, e, compte));
    });

    api.post('/api/v1/equipes', (ctx) => {
      const compte = ctx.compte();
      const c = v.objet(ctx.corps);
      const nom = lireNom(c, NOM_EQUIPE_MAX, "d'équipe");
      const description = lireDescription(c);
      const membres = comptesActifs(ctx.etat, lireIds(c, 'membres'));
      const e = creerEquipe(ctx.etat, services, { nom, description, createur: compte, membres });
      return vueEquipe(ctx.etat, e, compte);
    });

    api.get('/api/v1/equipes/:id', (ctx) => {
      const compte = ctx.compte();
      const e = equipePour(ctx.etat, ctx.params.id, compte);
      return {
        id: e.id,
        nom: e.nom,
        description: e.description,
        role: roleDe(e, compte),
        liste_membres: [...e.membres]
          .map(([id, role]) => ({ id, nom: nomDe(ctx.etat, id), role }))
          .sort((a, b) => a.nom.localeCompare(b.nom, 'fr')),
      };
    });

    api.post('/api/v1/equipes/:id/modifier', (ctx) => {
      const compte = ctx.compte();
      const e = equipePour(ctx.etat, ctx.params.id, compte);
      if (!estProprietaire(e, compte)) throw refus(403, "réservé aux propriétaires de l'équipe");
      const c = v.objet(ctx.corps);
      const nom = lireNom(c, NOM_EQUIPE_MAX, "d'équipe");
      e.description = lireDescription(c);
      e.nom = nom;
      synchroniser(ctx.etat, e);
    });

    api.post('/api/v1/equipes/:id/membres', (ctx) => {
      const compte = ctx.compte();
      changerMembresEquipe(ctx.etat, equipePour(ctx.etat, ctx.params.id, compte), compte, v.objet(ctx.corps));
    });

    api.post('/api/v1/equipes/:id/supprimer', (ctx) => {
      const compte = ctx.compte();
      const e = equipePour(ctx.etat, ctx.params.id, compte);
      if (!estProprietaire(e, compte)) throw refus(403, "réservé aux propriétaires de l'équipe");
      supprimerEquipe(ctx.etat, e);
    });

    api.post('/api/v1/equipes/:id/canaux', (ctx) => {
      const compte = ctx.compte();
      const e = equipePour(ctx.etat, ctx.params.id, compte);
      const c = v.objet(ctx.corps);
      const nom = lireNom(c, NOM_CANAL_MAX, 'de canal');
      const description = lireDescription(c);
      const prive = v.booleen(c, 'prive', { facultatif: true }) ?? false;
      const membres = lireIds(c, 'membres');
      for (const id of membres) if (!e.membres.has(id)) throw refus(400, `membre hors de l'équipe : ${id}`);
      return vueCanal(creerCanal(ctx.etat, services, e, { nom, description, prive, membres, createur: compte }));
    });

    const canalGere = (ctx) => {
      const compte = ctx.compte();
      const k = canalPour(ctx.etat, ctx.params.id, compte);
      if (!peutGerer(k, compte)) throw refus(403, 'réservé au créateur du canal et aux propriétaires');
      return { compte, k };
    };

    api.post('/api/v1/canaux/:id/modifier', (ctx) => {
      const { k } = canalGere(ctx);
      const c = v.objet(ctx.corps);
      let nom = k.nom;
      if (k.general) {
        if (c.nom !== undefined && (typeof c.nom !== 'string' || c.nom.trim() !== k.nom)) {
          throw refus(400, 'le canal Général garde son nom');
        }
      } else nom = lireNom(c, NOM_CANAL_MAX, 'de canal');
      k.description = lireDescription(c);
      k.nom = nom;
      synchroniser(ctx.etat, k.equipe);
    });

    api.post('/api/v1/canaux/:id/membres', (ctx) => {
      const compte = ctx.compte();
      changerMembresCanal(ctx.etat, canalPour(ctx.etat, ctx.params.id, compte), compte, v.objet(ctx.corps));
    });

    api.post('/api/v1/canaux/:id/supprimer', (ctx) => {
      const { k } = canalGere(ctx);
      if (k.general) throw refus(409, 'le canal Général ne se supprime pas');
      effacerCanal(ctx.etat, k);
    });

    api.get('/api/v1/canaux/:id/webhooks', (ctx) => {
      const k = canalPour(ctx.etat, ctx.params.id, ctx.compte());
      return k.webhooks.map((w) => ({ id: w.id, nom: w.nom, cree_par: nomDe(ctx.etat, w.cree_par), utilise_le: w.utilise_le }));
    });

    api.post('/api/v1/canaux/:id/webhooks', (ctx) => {
      const { compte, k } = canalGere(ctx);
      const nom = lireNom(v.objet(ctx.corps), NOM_WEBHOOK_MAX, 'de webhook');
      const w = { id: nouvelId(ctx.etat, 'webhook'), nom, cree_par: compte.id, utilise_le: null, canal: k, secret: crypto.randomBytes(24).toString('base64url') };
      k.webhooks.push(w);
      ctx.etat.webhooks.set(w.secret, w);
      return { id: w.id, url: `${services.banc.url}/api/v1/webhooks/${w.secret}` };
    });

    api.post('/api/v1/canaux/:id/webhooks/:wid/supprimer', (ctx) => {
      const { k } = canalGere(ctx);
      const w = k.webhooks.find((x) => String(x.id) === ctx.params.wid);
      if (!w) throw refus(404, 'webhook introuvable');
      k.webhooks = k.webhooks.filter((x) => x !== w);
      ctx.etat.webhooks.delete(w.secret);
    });

    // From outside: whoever knows the address posts, without an account.
    api.post('/api/v1/webhooks/:secret', (ctx) => {
      const w = ctx.etat.webhooks.get(ctx.params.secret);
      if (!w || !ctx.etat.canaux.has(w.canal.id)) throw refus(404, 'webhook introuvable');
      const texte = lireWebhookTexte(v.objet(ctx.corps));
      const m = services.discussions.ajouterMessage(ctx.etat, discussionDe(ctx.etat, w.canal), { texte, robot: w.nom });
      w.utilise_le = m.envoye_le;
      return { id: m.id };
    });
  },
};
