'use strict';
// Conference tools shared by everyone in the call: polls, notes, a countdown timer, muting
// everyone, and the attendance report built from entries and heartbeats.
const crypto = require('node:crypto');
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { horodatage } = require('../noyau/etat');
const { Reponse } = require('../noyau/routeur');
const { serviceSalles, surLeServeurMedia } = require('../noyau/livekit');

const QUESTION_MAX = 300;
const OPTION_MAX = 120;
const OPTIONS_MAX = 10;
const NOTES_MAX = 100000;
const MINUTES_MAX = 240;

const outilsDe = (reunion) => (reunion.outils ??= { sondages: [], notes: null, minuterie_fin: null, prochain: 1 });

// One vote per person: an account keeps its vote across its entries, a guest per entry.
const votant = (p) => (p.compte_id ? `c${p.compte_id}` : p.id);

function vueSondage(s, p) {
  const compte = s.options.map(() => 0);
  const votants = s.options.map(() => []);
  for (const { choix, nom } of s.reponses.values()) {
    compte[choix] += 1;
    if (!s.anonyme) votants[choix].push(nom);
  }
  const mien = s.reponses.get(votant(p));
  return {
    id: s.id,
    question: s.question,
    options: [...s.options],
    ouvert: s.ouvert,
    anonyme: s.anonyme,
    total: s.reponses.size,
    compte,
    mon_choix: mien ? mien.choix : null,
    votants: s.anonyme ? [] : votants,
  };
}

// The state as one participant sees it; the fingerprint leaves out the clock.
function etatOutils(reunion, p) {
  const o = outilsDe(reunion);
  const vue = { minuterie_fin: o.minuterie_fin, sondages: o.sondages.map((s) => vueSondage(s, p)) };
  if (o.notes) vue.notes = { ...o.notes };
  const empreinte = crypto.createHash('sha256').update(JSON.stringify(vue)).digest('hex').slice(0, 24);
  return { empreinte, maintenant: new Date().toISOString(), ...vue };
}

function sondageDe(reunion, sid) {
  const s = outilsDe(reunion).sondages.find((x) => String(x.id) === sid);
  if (!s) throw refus(404, 'sondage introuvable');
  return s;
}

// Who entered (waiting and refused people never did), grouped by person: an account across its
// entries, a guest by name.
function rapport(reunion, services) {
  const personnes = new Map();
  for (const p of reunion.participants) {
    if (p.statut !== 'admis' && p.statut !== 'expulse') continue;
    const entree = p.decide_le ?? Date.parse(p.entre_le);
    const sortie = Math.max(entree, p.vu_le);
    const cle = p.compte_id ? `c${p.compte_id}` : `i:${p.nom}`;
    const r = personnes.get(cle) ?? { nom: p.nom, invite: !p.compte_id, role: '', entree, sortie, ms: 0, passages: 0 };
    r.role = services.reunions.role(reunion, p);
    r.entree = Math.min(r.entree, entree);
    r.sortie = Math.max(r.sortie, sortie);
    r.ms += sortie - entree;
    r.passages += 1;
    personnes.set(cle, r);
  }
  const participants = [...personnes.values()]
    .sort((a, b) => a.entree - b.entree)
    .map((r) => ({
      nom: r.nom,
      invite: r.invite,
      role: r.role,
      premiere_entree: horodatage(r.entree),
      derniere_sortie: horodatage(r.sortie),
      duree_s: Math.round(r.ms / 1000),
      passages: r.passages,
    }));
  return { titre: reunion.titre, participants };
}

// A cell a spreadsheet would run as a formula is kept as text.
function cellule(valeur) {
  let t = String(valeur);
  if (/^[=+\-@\t\r]/.test(t)) t = `'${t}`;
  return /[",\n\r;]/.test(t) ? `"${t.replaceAll('"', '""')}"` : t;
}

function csv({ participants }) {
  const lignes = [['nom', 'invite', 'role', 'premiere_entree', 'derniere_sortie', 'duree_s', 'passages']];
  for (const r of participants) {
    lignes.push([r.nom, r.invite ? 'oui' : 'non', r.role, r.premiere_entree, r.derniere_sortie, r.duree_s, r.passages]);
  }
  return lignes.map((l) => l.map(cellule).join(',')).join('\r\n') + '\r\n';
}

module.exports = {
  nom: 'reunions-outils',
  apres: ['reunions'],

  routes(api, _controle, services) {
    const participant = (ctx, options) => services.reunions.participantDe(ctx, ctx.params.code, options);

    api.get('/api/v1/reunions/:code/outils', async (ctx) => {
      const { reunion, participant: p } = participant(ctx);
      const vu = ctx.query.get('vu');
      if (vu !== null) await ctx.attendre(ctx.attente(), () => etatOutils(reunion, p).empreinte !== vu);
      return etatOutils(reunion, p);
    });

    api.post('/api/v1/reunions/:code/sondages', (ctx) => {
      const { reunion } = participant(ctx, { organisateur: true });
      const c = v.objet(ctx.corps);
      const question = v.texte(c, 'question');
      if (question.trim() === '' || [...question].length > QUESTION_MAX) throw v.champInvalide('question');
      if (!Array.isArray(c.options)) throw v.champInvalide('options');
      const options = c.options.map((x) => (typeof x === 'string' ? x.trim() : ''));
      if (options.length < 2 || options.length > OPTIONS_MAX || options.some((x) => x === '' || [...x].length > OPTION_MAX)) {
        throw v.champInvalide('options');
      }
      const anonyme = v.booleen(c, 'anonyme', { facultatif: true }) ?? true;
      const o = outilsDe(reunion);
      const s = { id: o.prochain++, question, options, anonyme, ouvert: true, reponses: new Map() };
      o.sondages.push(s);
      return { id: s.id };
    });

    api.post('/api/v1/reunions/:code/sondages/:sid/reponse', (ctx) => {
      const { reunion, participant: p } = participant(ctx);
      const s = sondageDe(reunion, ctx.params.sid);
      const choix = v.entier(v.objet(ctx.corps), 'choix', { min: 0, max: s.options.length - 1 });
      if (!s.ouvert) throw refus(409, 'sondage terminé');
      s.reponses.set(votant(p), { choix, nom: p.nom });
    });

    api.post('/api/v1/reunions/:code/sondages/:sid/fermer', (ctx) => {
      const { reunion } = participant(ctx, { organisateur: true });
      sondageDe(reunion, ctx.params.sid).ouvert = false;
    });

    api.post('/api/v1/reunions/:code/notes', (ctx) => {
      const { reunion, participant: p } = participant(ctx);
      const c = v.objet(ctx.corps);
      const texte = v.texte(c, 'texte');
      const version = v.entier(c, 'version', { min: 0 });
      if ([...texte].length > NOTES_MAX) throw refus(400, `notes trop longues (${NOTES_MAX} caractères au plus)`);
      const o = outilsDe(reunion);
      const actuelle = o.notes ? o.notes.version : 0;
      if (version !== actuelle) throw refus(409, 'notes modifiées entre-temps');
      o.notes = { version: actuelle + 1, texte, maj_par: p.nom, maj_le: horodatage() };
      return { version: o.notes.version };
    });

    api.post('/api/v1/reunions/:code/minuterie', (ctx) => {
      const { reunion } = participant(ctx, { organisateur: true });
      const minutes = v.entier(v.objet(ctx.corps), 'minutes', { min: 0, max: MINUTES_MAX });
      outilsDe(reunion).minuterie_fin = minutes === 0 ? null : horodatage(Date.now() + minutes * 60000);
    });

    // Every other microphone of the media room, as the media server sees it.
    api.post('/api/v1/reunions/:code/couper-tout', async (ctx) => {
      const { reunion, participant: p } = participant(ctx, { organisateur: true });
      const { TrackSource } = require('livekit-server-sdk');
      const rs = serviceSalles(services.banc.livekit);
      const presents = (await surLeServeurMedia(() => rs.listParticipants(reunion.salle))) ?? [];
      let coupes = 0;
      for (const autre of presents) {
        if (autre.identity === p.identite) continue;
        for (const piste of autre.tracks ?? []) {
          if (piste.source !== TrackSource.MICROPHONE || piste.muted) continue;
          if (await surLeServeurMedia(() => rs.mutePublishedTrack(reunion.salle, autre.identity, piste.sid, true))) coupes += 1;
        }
      }
      return { coupes };
    });

    // Organisers during the call; after it, the account that organised it (or was named
    // co-organiser) with its session alone.
    api.get('/api/v1/reunions/:code/rapport-presence', (ctx) => {
      let reunion;
      if (ctx.secretParticipant()) {
        ({ reunion } = participant(ctx, { organisateur: true }));
      } else {
        const compte = ctx.compte();
        reunion = services.reunions.reunionDe(ctx.etat, ctx.params.code);
        const organise = reunion.hote_id === compte.id || reunion.participants.some((p) => p.compte_id === compte.id && p.hote);
        if (!organise) throw refus(403, "réservé à l'organisateur");
      }
      const r = rapport(reunion, services);
      if (ctx.query.get('format') !== 'csv') return r;
      return new Reponse({
        corps: Buffer.from(csv(r)),
        type: 'text/csv; charset=utf-8',
        entetes: { 'content-disposition': `attachment; filename*=UTF-8''${encodeURIComponent(`presence-${reunion.code}.csv`)}` },
      });
    });
  },
};
