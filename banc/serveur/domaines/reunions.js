'use strict';
// Conferences: creation, "Mes réunions", entry with the waiting room, admission by an
// organiser, the media ticket, and who is present. Conference areas added later (chat,
// tools, moderation, ...) reach participants through services.reunions.
const crypto = require('node:crypto');
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { nouvelId, secret, horodatage } = require('../noyau/etat');
const { ticket } = require('../noyau/livekit');
const { compteDeReference } = require('../noyau/controle');

const ALPHABET_CODE = 'abcdefghjkmnpqrstuvwxyz23456789';
const FORME_CODE = /^[a-hj-km-np-z2-9]{3}-[a-hj-km-np-z2-9]{4}-[a-hj-km-np-z2-9]{3}$/;
const TITRE_MAX = 120;

function nouveauCode(etat) {
  for (let essai = 0; essai < 100; essai += 1) {
    const c = Array.from(crypto.randomBytes(10), (o) => ALPHABET_CODE[o % ALPHABET_CODE.length]).join('');
    const code = `${c.slice(0, 3)}-${c.slice(3, 7)}-${c.slice(7)}`;
    if (!etat.reunions.has(code)) return code;
  }
  throw refus(503, 'aucun code libre');
}

function creerReunion(etat, { code, titre = null, hote, salle_attente: salleAttente = true }) {
  const reunion = {
    code: code || nouveauCode(etat),
    titre,
    hote_id: hote.id,
    salle: null,
    salle_attente: salleAttente !== false,
    cree_le: horodatage(),
    participants: [],
  };
  // The media room is named after the conference.
  reunion.salle = reunion.code;
  etat.reunions.set(reunion.code, reunion);
  return reunion;
}

// "hote" is the creator's, "cohote" a named co-organiser's; guests without an account are
// "invite"; other staff are plain participants.
function role(reunion, p) {
  if (p.hote) return p.compte_id === reunion.hote_id ? 'hote' : 'cohote';
  return p.compte_id ? 'participant' : 'invite';
}

function creerParticipant(etat, reunion, { nom, compte = null, statut }) {
  const n = nouvelId(etat, 'participant');
  const p = {
    id: `p${n}`,
    secret: secret(),
    identite: compte ? `c${compte.id}-${n}` : `i${n}-${crypto.randomBytes(3).toString('hex')}`,
    nom,
    compte_id: compte ? compte.id : null,
    hote: !!compte && compte.id === reunion.hote_id,
    statut,
    entre_le: horodatage(),
    vu_le: Date.now(),
    sorti: false,
    ticket: null,
  };
  reunion.participants.push(p);
  return p;
}

async function reponseEntrer(reunion, p, services) {
  let livekit = null;
  if (p.statut === 'admis') {
    const r = role(reunion, p);
    // A new role needs a new ticket, so the attribute always matches `hote`.
    if (!p.ticket || p.ticket.role !== r) {
      p.ticket = { role: r, valeur: await ticket(services.banc.livekit, { identite: p.identite, nom: p.nom, salle: reunion.salle, role: r }) };
    }
    livekit = p.ticket.valeur;
  }
  return {
    jeton_participant: p.secret,
    identite: p.identite,
    hote: p.hote,
    titre: reunion.titre,
    statut: p.statut,
    livekit,
  };
}

function reunionDe(etat, code) {
  const r = etat.reunions.get(code);
  if (!r) throw refus(404, 'réunion introuvable ou expirée');
  return r;
}

// The participant behind `x-participant` in this conference.
function participantDe(ctx, code, { admis = true, organisateur = false } = {}) {
  const reunion = reunionDe(ctx.etat, code);
  const s = ctx.secretParticipant();
  const p = s && reunion.participants.find((q) => q.secret === s);
  if (!p) throw refus(401, 'connexion requise');
  if ((admis || organisateur) && p.statut !== 'admis') throw refus(403, 'pas encore admis');
  if (organisateur && !p.hote) throw refus(403, "réservé à l'organisateur");
  return { reunion, participant: p };
}

const lien = (services, code) => `${services.banc.url.replace(/\/$/, '')}/r/${code}`;
const enAttente = (reunion) => reunion.participants.filter((p) => p.statut === 'attente');

// For the test hooks: the participant an account (or a given identity) acts as.
function participantPour(etat, code, { compte, identite }) {
  const reunion = reunionDe(etat, code);
  if (identite !== undefined) {
    const p = reunion.participants.find((q) => q.identite === identite || q.id === identite);
    if (!p) throw refus(404, 'personne inconnue');
    return p;
  }
  if (!compte) throw refus(400, 'compte ou identite requis');
  const existants = reunion.participants.filter((q) => q.compte_id === compte.id && q.statut === 'admis' && !q.sorti);
  return existants.at(-1) || creerParticipant(etat, reunion, { nom: compte.nom, compte, statut: 'admis' });
}

function decider(reunion, p, admettre) {
  p.statut = admettre ? 'admis' : 'refuse';
  p.decide_le = Date.now();
}

module.exports = {
  nom: 'reunions',
  FORME_CODE,

  initialiser(etat, graine) {
    etat.reunions = new Map();
    for (const r of graine.reunions || []) {
      if (r.code !== undefined && !FORME_CODE.test(r.code)) throw new Error(`graine : code de réunion invalide ${r.code}`);
      const hote = compteDeReference(etat, r.hote);
      if (!hote) throw new Error(`graine : réunion ${r.code} sans hôte`);
      creerReunion(etat, { ...r, hote });
    }
  },

  services(services) {
    services.reunions = { reunionDe, participantDe, participantPour, role, reponseEntrer, creerParticipant, creerReunion, lien: (code) => lien(services, code) };
  },

  routes(api, controle, services) {
    api.post('/api/v1/reunions', (ctx) => {
      const compte = ctx.compte();
      const c = v.objet(ctx.corps);
      const brut = v.texte(c, 'titre', { facultatif: true, nul: true });
      const titre = brut ? brut.trim() : '';
      if ([...titre].length > TITRE_MAX) throw refus(400, `titre trop long (${TITRE_MAX} caractères au plus)`);
      const reunion = creerReunion(ctx.etat, { titre: titre || null, hote: compte });
      return { code: reunion.code, lien: lien(services, reunion.code), titre: reunion.titre };
    });

    api.get('/api/v1/reunions', (ctx) => {
      const compte = ctx.compte();
      return [...ctx.etat.reunions.values()]
        .filter((r) => r.hote_id === compte.id || r.participants.some((p) => p.compte_id === compte.id))
        .reverse()
        .map((r) => ({ code: r.code, titre: r.titre, lien: lien(services, r.code), hote: r.hote_id === compte.id, cree_le: r.cree_le }));
    });

    api.post('/api/v1/reunions/:code/entrer', (ctx) => {
      const reunion = reunionDe(ctx.etat, ctx.params.code);
      const compte = ctx.sessionFacultative();
      const nom = v.nomValide(v.objet(ctx.corps).nom);
      if (!nom) throw refus(400, 'nom invalide');
      const statut = compte || !reunion.salle_attente ? 'admis' : 'attente';
      const p = creerParticipant(ctx.etat, reunion, { nom: compte ? compte.nom : nom, compte, statut });
      return reponseEntrer(reunion, p, services);
    });

    api.get('/api/v1/reunions/:code/moi', async (ctx) => {
      const { reunion, participant: p } = participantDe(ctx, ctx.params.code, { admis: false });
      await ctx.attendre(ctx.attente(), () => p.statut !== 'attente');
      return reponseEntrer(reunion, p, services);
    });

    api.get('/api/v1/reunions/:code/attente', async (ctx) => {
      const { reunion } = participantDe(ctx, ctx.params.code, { organisateur: true });
      const vu = ctx.query.get('vu');
      const ids = () => enAttente(reunion).map((p) => p.id).join(',');
      if (vu !== null) await ctx.attendre(ctx.attente(), () => ids() !== vu);
      return enAttente(reunion).map((p) => ({ id: p.id, nom: p.nom }));
    });

    api.post('/api/v1/reunions/:code/admission', (ctx) => {
      const { reunion } = participantDe(ctx, ctx.params.code, { organisateur: true });
      const c = v.objet(ctx.corps);
      const id = v.texte(c, 'participant_id');
      const admettre = v.booleen(c, 'admettre');
      const cible = enAttente(reunion).find((p) => p.id === id);
      if (!cible) throw refus(404, 'personne inconnue');
      decider(reunion, cible, admettre);
    });

    api.get('/api/v1/reunions/:code/presences', (ctx) => {
      const { reunion } = participantDe(ctx, ctx.params.code);
      const lecteur = ctx.compteOuNul();
      return reunion.participants
        .filter((p) => p.statut === 'admis' && !p.sorti && p.compte_id)
        .map((p) => {
          const compte = ctx.etat.comptes.get(p.compte_id);
          const vue = services.presence.vue(compte, lecteur);
          return vue.message ? { identite: p.identite, ...vue } : { identite: p.identite, presence: vue.presence };
        });
    });

    // Attendance heartbeat: {} while in the call, {sortie: true} on leaving.
    api.post('/api/v1/reunions/:code/presence', (ctx) => {
      const { participant: p } = participantDe(ctx, ctx.params.code);
      const sortie = v.booleen(v.objet(ctx.corps ?? {}), 'sortie', { facultatif: true });
      p.vu_le = Date.now();
      p.sorti = sortie === true;
    });

    // ---- test hooks ----
    controle.post('/reunions', (ctx) => {
      const c = v.objet(ctx.corps);
      if (c.code !== undefined && (!FORME_CODE.test(c.code) || ctx.etat.reunions.has(c.code))) throw refus(400, 'code invalide ou pris');
      const hote = compteDeReference(ctx.etat, c.hote);
      if (!hote) throw refus(400, 'hote requis');
      const r = creerReunion(ctx.etat, { code: c.code, titre: c.titre ?? null, hote, salle_attente: c.salle_attente });
      return { code: r.code, lien: lien(services, r.code) };
    });

    controle.get('/reunions/:code', (ctx) => {
      const r = reunionDe(ctx.etat, ctx.params.code);
      return {
        code: r.code,
        titre: r.titre,
        hote_id: r.hote_id,
        salle: r.salle,
        participants: r.participants.map((p) => ({
          id: p.id,
          identite: p.identite,
          nom: p.nom,
          compte_id: p.compte_id,
          statut: p.statut,
          hote: p.hote,
          role: role(r, p),
          sorti: p.sorti,
        })),
      };
    });

    // Someone else enters: {nom, compte?}; a guest waits unless {attente: false}.
    controle.post('/reunions/:code/participants', async (ctx) => {
      const r = reunionDe(ctx.etat, ctx.params.code);
      const c = v.objet(ctx.corps);
      const compte = compteDeReference(ctx.etat, c.compte);
      const nom = compte ? compte.nom : v.nomValide(c.nom);
      if (!nom) throw refus(400, 'nom invalide');
      const attendre = c.attente ?? (!compte && r.salle_attente);
      const p = creerParticipant(ctx.etat, r, { nom, compte, statut: attendre ? 'attente' : 'admis' });
      return { id: p.id, ...(await reponseEntrer(r, p, services)) };
    });

    // The organiser decides: {admettre: true|false, nom?, id?}; without nom or id, everyone waiting.
    controle.post('/reunions/:code/admettre', (ctx) => {
      const r = reunionDe(ctx.etat, ctx.params.code);
      const c = v.objet(ctx.corps ?? {});
      const cibles = enAttente(r).filter((p) => (c.id === undefined || p.id === c.id) && (c.nom === undefined || p.nom === c.nom));
      for (const p of cibles) decider(r, p, c.admettre !== false);
      return { decides: cibles.length };
    });
  },
};
