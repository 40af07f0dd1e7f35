'use strict';
// Scheduled conferences: series expanded in the zone they were planned in, answers, invitations
// (e-mails with an .ics), free/busy, time-slot polls and the secret subscription feed.
// Test hook:
//   POST /__banc/comptes/{id or address}/absence {debut, fin, message}  a colleague's out-of-office
//                                                                        period (debut null: none)
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { nouvelId, secret, horodatage, compteParCourriel } = require('../noyau/etat');
const { compteDeReference } = require('../noyau/controle');
const { Reponse } = require('../noyau/routeur');

const JOUR_MS = 86400000;
const TITRE_MAX = 120;
const DESCRIPTION_MAX = 4000;
const FREQUENCES = ['quotidienne', 'hebdomadaire', 'mensuelle'];
const REPONSES = ['accepte', 'provisoire', 'refuse'];
// Bounds the expansion of endless or far-reaching series.
const CANDIDATS_MAX = 20000;
const NOMS_JOURS = ['lundi', 'mardi', 'mercredi', 'jeudi', 'vendredi', 'samedi', 'dimanche'];

// ---- Time zones (the zone's rules come from Intl, as in the page) ----

const formateurs = new Map();
function formateur(tz) {
  if (!formateurs.has(tz)) {
    formateurs.set(
      tz,
      new Intl.DateTimeFormat('en-US', {
        timeZone: tz,
        hourCycle: 'h23',
        year: 'numeric',
        month: '2-digit',
        day: '2-digit',
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
      }),
    );
  }
  return formateurs.get(tz);
}

function fuseauConnu(tz) {
  if (typeof tz !== 'string' || tz === '') return false;
  try {
    formateur(tz);
    return true;
  } catch {
    return false;
  }
}

function champs(ms, tz) {
  const c = {};
  for (const p of formateur(tz).formatToParts(new Date(ms))) if (p.type !== 'literal') c[p.type] = Number(p.value);
  return c;
}

function decalage(ms, tz) {
  const c = champs(ms, tz);
  return Date.UTC(c.year, c.month - 1, c.day, c.hour, c.minute, c.second) - Math.floor(ms / 1000) * 1000;
}

// Wall-clock date and time in `tz` → instant; a skipped time moves by the gap, a repeated one
// takes the offset found at the first estimate.
function versUtc(date, heure, tz) {
  const [a, m, j] = date.split('-').map(Number);
  const [h, mi] = heure.split(':').map(Number);
  const naif = Date.UTC(a, m - 1, j, h, mi);
  const t = naif - decalage(naif, tz);
  return naif - decalage(t, tz);
}

const deux = (n) => String(n).padStart(2, '0');

function mural(ms, tz) {
  const c = champs(ms, tz);
  return { date: `${c.year}-${deux(c.month)}-${deux(c.day)}`, heure: `${deux(c.hour)}:${deux(c.minute)}`, c };
}

const ajouterJours = (date, n) => {
  const [a, m, j] = date.split('-').map(Number);
  return new Date(Date.UTC(a, m - 1, j + n)).toISOString().slice(0, 10);
};
const jourSemaine = (date) => ((new Date(`${date}T00:00:00Z`).getUTCDay() + 6) % 7) + 1;

// ---- Series ----

function* datesCandidates(debutLocal, r) {
  const n = r.intervalle;
  if (r.frequence === 'quotidienne') {
    for (let k = 0; ; k += 1) yield ajouterJours(debutLocal, k * n);
  } else if (r.frequence === 'hebdomadaire') {
    const jours = r.jours.length ? [...new Set(r.jours)].sort() : [jourSemaine(debutLocal)];
    const lundi = ajouterJours(debutLocal, 1 - jourSemaine(debutLocal));
    for (let s = 0; ; s += 1) {
      for (const j of jours) {
        const d = ajouterJours(lundi, s * n * 7 + j - 1);
        if (d >= debutLocal) yield d;
      }
    }
  } else {
    const [a, m, j] = debutLocal.split('-').map(Number);
    for (let k = 0; ; k += 1) {
      const mois = m - 1 + k * n;
      const d = new Date(Date.UTC(a, mois, j));
      // A month without that day has no occurrence.
      if (d.getUTCDate() === j) yield d.toISOString().slice(0, 10);
      else yield null;
    }
  }
}

// Starts of the series (cancelled ones included) in order, up to `jusqua` (ms, excluded).
function debutsSerie(ev, jusqua = Infinity) {
  if (!ev.recurrence) return ev.debut < jusqua ? [ev.debut] : [];
  const r = ev.recurrence;
  const { date, heure } = mural(ev.debut, ev.fuseau);
  const debuts = [];
  let candidats = 0;
  for (const d of datesCandidates(date, r)) {
    candidats += 1;
    if (candidats > CANDIDATS_MAX) break;
    if (d === null) continue;
    if (r.fin_le && d > r.fin_le) break;
    if (r.nombre && debuts.length >= r.nombre) break;
    const t = versUtc(d, heure, ev.fuseau);
    if (t >= jusqua) break;
    debuts.push(t);
  }
  return debuts;
}

// Occurrences overlapping [de, a), cancelled ones left out.
function occurrences(ev, de, a) {
  const duree = ev.duree_min * 60000;
  return debutsSerie(ev, a).filter((t) => t + duree > de && !ev.annulees.has(t));
}

function libelleRecurrence(ev) {
  const r = ev.recurrence;
  if (!r) return '';
  const n = r.intervalle;
  let texte;
  if (r.frequence === 'quotidienne') texte = n === 1 ? 'Tous les jours' : `Tous les ${n} jours`;
  else if (r.frequence === 'hebdomadaire') {
    const jours = r.jours.length ? [...new Set(r.jours)].sort() : [jourSemaine(mural(ev.debut, ev.fuseau).date)];
    if (n === 1 && jours.join() === '1,2,3,4,5') texte = 'Tous les jours ouvrables';
    else texte = `${n === 1 ? 'Toutes les semaines' : `Toutes les ${n} semaines`} le ${jours.map((j) => NOMS_JOURS[j - 1]).join(', ')}`;
  } else {
    texte = `${n === 1 ? 'Tous les mois' : `Tous les ${n} mois`} le ${mural(ev.debut, ev.fuseau).c.day}`;
  }
  if (r.nombre) texte += `, ${r.nombre} fois`;
  else if (r.fin_le) {
    const fin = new Date(`${r.fin_le}T12:00:00Z`).toLocaleDateString('fr-CA', { timeZone: 'UTC', day: 'numeric', month: 'long', year: 'numeric' });
    texte += `, jusqu'au ${fin}`;
  }
  return texte;
}

// ---- Body checks ----

function lireRecurrence(c) {
  const r = c.recurrence;
  if (r === null || r === undefined) return null;
  if (typeof r !== 'object' || Array.isArray(r)) throw v.champInvalide('recurrence');
  const frequence = v.parmi(r, 'frequence', FREQUENCES);
  const intervalle = v.entier(r, 'intervalle', { min: 1, max: 99 });
  const jours = r.jours === undefined || r.jours === null ? [] : r.jours;
  if (!Array.isArray(jours) || !jours.every((j) => Number.isInteger(j) && j >= 1 && j <= 7)) throw v.champInvalide('jours');
  const finLe = r.fin_le ?? null;
  if (finLe !== null && !(typeof finLe === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(finLe) && !Number.isNaN(Date.parse(finLe)))) {
    throw v.champInvalide('fin_le');
  }
  const nombre = r.nombre ?? null;
  if (nombre !== null && !(Number.isInteger(nombre) && nombre >= 1 && nombre <= 999)) throw v.champInvalide('nombre');
  // Weekdays mean something for a weekly rule only.
  return { frequence, intervalle, jours: frequence === 'hebdomadaire' ? jours : [], fin_le: finLe, nombre };
}

// [{compte_id}] or [{courriel, nom}] → invitees, the organiser and duplicates left out.
function lireInvites(etat, liste, organisateur) {
  if (liste === undefined || liste === null) return [];
  if (!Array.isArray(liste)) throw v.champInvalide('invites');
  const invites = [];
  for (const i of liste) {
    if (!i || typeof i !== 'object') throw v.champInvalide('invites');
    let compte = null;
    if (i.compte_id !== undefined && i.compte_id !== null) {
      compte = etat.comptes.get(i.compte_id);
      if (!compte || !compte.actif) throw refus(400, `compte inconnu : ${i.compte_id}`);
    } else {
      if (!v.estCourriel(i.courriel)) throw refus(400, `courriel invalide : ${String(i.courriel ?? '')}`);
      compte = compteParCourriel(etat, i.courriel);
    }
    if (compte && compte.id === organisateur.id) continue;
    const courriel = compte ? compte.courriel : i.courriel.toLowerCase();
    if (invites.some((x) => (compte && x.compte_id === compte.id) || x.courriel.toLowerCase() === courriel.toLowerCase())) continue;
    const nom = compte ? compte.nom : typeof i.nom === 'string' && i.nom.trim() ? i.nom.trim() : null;
    invites.push({ compte_id: compte ? compte.id : null, nom, courriel });
  }
  return invites;
}

function lireCommun(etat, c, organisateur) {
  const titre = v.texte(c, 'titre').trim();
  if (!titre) throw refus(400, 'titre requis');
  if ([...titre].length > TITRE_MAX) throw refus(400, `titre trop long (${TITRE_MAX} caractères au plus)`);
  const description = v.texte(c, 'description', { facultatif: true, nul: true }) || '';
  if ([...description].length > DESCRIPTION_MAX) throw refus(400, `description trop longue (${DESCRIPTION_MAX} caractères au plus)`);
  const duree = v.entier(c, 'duree_min', { min: 1, max: 1440 });
  const fuseau = v.texte(c, 'fuseau');
  if (!fuseauConnu(fuseau)) throw refus(400, `fuseau horaire inconnu : ${fuseau}`);
  const envoyer = v.booleen(c, 'envoyer', { facultatif: true }) ?? false;
  return { titre, description, duree_min: duree, fuseau, envoyer, invites: lireInvites(etat, c.invites, organisateur) };
}

function instantRequis(valeur, nom) {
  const t = v.instant(valeur);
  if (t === null) throw v.champInvalide(nom);
  return t;
}

// ---- iCalendar ----

const echapper = (t) => String(t).replace(/\\/g, '\\\\').replace(/;/g, '\\;').replace(/,/g, '\\,').replace(/\r?\n/g, '\\n');

// Lines of at most 75 octets, continued with CRLF and a blank, never inside a character.
function plier(ligne) {
  const morceaux = [];
  let courant = '';
  let octets = 0;
  for (const car of ligne) {
    const n = Buffer.byteLength(car);
    if (octets + n > (morceaux.length ? 74 : 75)) {
      morceaux.push(courant);
      courant = '';
      octets = 0;
    }
    courant += car;
    octets += n;
  }
  morceaux.push(courant);
  return morceaux.join('\r\n ');
}

const utcIcs = (ms) => horodatage(ms).replace(/[-:]/g, '');
const localIcs = (ms, tz) => {
  const c = champs(ms, tz);
  return `${c.year}${deux(c.month)}${deux(c.day)}T${deux(c.hour)}${deux(c.minute)}${deux(c.second)}`;
};
const decalageIcs = (ms) => {
  const m = Math.round(ms / 60000);
  const a = Math.abs(m);
  return `${m < 0 ? '-' : '+'}${deux(Math.floor(a / 60))}${deux(a % 60)}`;
};

// The zone's observances for the years [debut, fin], found from Intl: one entry per change.
function vtimezone(tz, anDebut, anFin) {
  const de = Date.UTC(anDebut, 0, 1);
  const a = Date.UTC(anFin + 1, 0, 1);
  const changements = [];
  let avant = decalage(de, tz);
  for (let t = de; t < a; t += JOUR_MS) {
    const apres = decalage(t + JOUR_MS, tz);
    if (apres === avant) continue;
    let bas = t;
    let haut = t + JOUR_MS;
    while (haut - bas > 60000) {
      const milieu = bas + Math.floor((haut - bas) / 120000) * 60000;
      if (decalage(milieu, tz) === avant) bas = milieu;
      else haut = milieu;
    }
    changements.push({ t: haut, de: avant, a: apres });
    avant = apres;
  }
  const initial = decalage(de, tz);
  const plusPetit = Math.min(initial, ...changements.map((c) => c.a));
  const observance = (t, depuis, vers) => {
    const genre = vers > plusPetit ? 'DAYLIGHT' : 'STANDARD';
    return [`BEGIN:${genre}`, `DTSTART:${localIcs(t + depuis, 'UTC')}`, `TZOFFSETFROM:${decalageIcs(depuis)}`, `TZOFFSETTO:${decalageIcs(vers)}`, `END:${genre}`];
  };
  return [
    'BEGIN:VTIMEZONE',
    `TZID:${tz}`,
    ...observance(de, initial, initial),
    ...changements.flatMap((c) => observance(c.t, c.de, c.a)),
    'END:VTIMEZONE',
  ];
}

const PARTSTAT = { accepte: 'ACCEPTED', provisoire: 'TENTATIVE', refuse: 'DECLINED', sans_reponse: 'NEEDS-ACTION' };

function vevenement(etat, ev, services) {
  const org = etat.comptes.get(ev.organisateur_id);
  const lignes = [
    'BEGIN:VEVENT',
    `UID:evenement-${ev.id}@orvel.test`,
    `DTSTAMP:${utcIcs(Date.now())}`,
    `DTSTART;TZID=${ev.fuseau}:${localIcs(ev.debut, ev.fuseau)}`,
    `DURATION:PT${ev.duree_min}M`,
  ];
  const r = ev.recurrence;
  if (r) {
    const freq = { quotidienne: 'DAILY', hebdomadaire: 'WEEKLY', mensuelle: 'MONTHLY' }[r.frequence];
    let regle = `RRULE:FREQ=${freq};INTERVAL=${r.intervalle}`;
    if (r.frequence === 'hebdomadaire') {
      const jours = r.jours.length ? [...new Set(r.jours)].sort() : [jourSemaine(mural(ev.debut, ev.fuseau).date)];
      regle += `;BYDAY=${jours.map((j) => ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'][j - 1]).join(',')}`;
    }
    if (r.nombre) regle += `;COUNT=${r.nombre}`;
    // The last day is inclusive: UNTIL is the end of that day in the zone, written in UTC.
    else if (r.fin_le) regle += `;UNTIL=${utcIcs(versUtc(ajouterJours(r.fin_le, 1), '00:00', ev.fuseau) - 1000)}`;
    lignes.push(regle);
    if (ev.annulees.size) lignes.push(`EXDATE;TZID=${ev.fuseau}:${[...ev.annulees].sort((x, y) => x - y).map((t) => localIcs(t, ev.fuseau)).join(',')}`);
  }
  lignes.push(`SUMMARY:${echapper(ev.titre)}`);
  if (ev.description) lignes.push(`DESCRIPTION:${echapper(ev.description)}`);
  const lien = services.reunions.lien(ev.code);
  lignes.push(`LOCATION:${echapper(lien)}`, `URL:${lien}`);
  if (org) lignes.push(`ORGANIZER;CN="${org.nom.replace(/"/g, "'")}":mailto:${org.courriel}`);
  for (const i of ev.invites) {
    const cn = i.nom ? `;CN="${i.nom.replace(/"/g, "'")}"` : '';
    lignes.push(`ATTENDEE${cn};ROLE=REQ-PARTICIPANT;PARTSTAT=${PARTSTAT[i.reponse]};RSVP=TRUE:mailto:${i.courriel}`);
  }
  lignes.push('END:VEVENT');
  return lignes;
}

function calendrierIcs(etat, evenements, services) {
  const ans = new Map();
  for (const ev of evenements) {
    const debuts = debutsSerie(ev, Date.UTC(new Date(ev.debut).getUTCFullYear() + 6, 0, 1));
    const premier = new Date(ev.debut).getUTCFullYear() - 1;
    const dernier = new Date(debuts.length ? debuts.at(-1) : ev.debut).getUTCFullYear() + 1;
    const [p, d] = ans.get(ev.fuseau) || [premier, dernier];
    ans.set(ev.fuseau, [Math.min(p, premier), Math.max(d, dernier)]);
  }
  const lignes = [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    'PRODID:-//Orvel Soriel//Banc//FR',
    'CALSCALE:GREGORIAN',
    ...(evenements.length === 1 ? ['METHOD:REQUEST'] : []),
    ...[...ans].flatMap(([tz, [p, d]]) => vtimezone(tz, p, d)),
    ...evenements.flatMap((ev) => vevenement(etat, ev, services)),
    'END:VCALENDAR',
  ];
  return `${lignes.map(plier).join('\r\n')}\r\n`;
}

// ---- Views ----

const estOrganisateur = (ev, compte) => ev.organisateur_id === compte.id;
const inviteDe = (ev, compte) => ev.invites.find((i) => i.compte_id === compte.id);
const voit = (ev, compte) => estOrganisateur(ev, compte) || !!inviteDe(ev, compte);

function evenementDe(ctx, compte) {
  const ev = /^\d+$/.test(ctx.params.id) && ctx.etat.evenements.get(Number(ctx.params.id));
  if (!ev || !voit(ev, compte)) throw refus(404, 'réunion introuvable');
  return ev;
}

function maReponse(ev, compte) {
  if (estOrganisateur(ev, compte)) return '';
  return inviteDe(ev, compte).reponse;
}

function vueEvenement(etat, ev, compte, services) {
  const org = etat.comptes.get(ev.organisateur_id);
  return {
    id: ev.id,
    titre: ev.titre,
    description: ev.description,
    debut: horodatage(ev.debut),
    duree_min: ev.duree_min,
    fuseau: ev.fuseau,
    recurrence: ev.recurrence,
    recurrence_libelle: libelleRecurrence(ev),
    organisateur_nom: org ? org.nom : '',
    lien: services.reunions.lien(ev.code),
    invites: ev.invites.map((i) => ({ compte_id: i.compte_id, nom: i.nom || i.courriel, courriel: i.courriel, reponse: i.reponse })),
    ma_reponse: maReponse(ev, compte),
    est_organisateur: estOrganisateur(ev, compte),
  };
}

function occurrencesDe(etat, compte, de, a, services) {
  const liste = [];
  for (const ev of etat.evenements.values()) {
    if (!voit(ev, compte)) continue;
    const org = etat.comptes.get(ev.organisateur_id);
    for (const t of occurrences(ev, de, a)) {
      liste.push({
        evenement_id: ev.id,
        debut: horodatage(t),
        fin: horodatage(t + ev.duree_min * 60000),
        titre: ev.titre,
        recurrent: !!ev.recurrence,
        ma_reponse: maReponse(ev, compte),
        organisateur_nom: org ? org.nom : '',
        lien: services.reunions.lien(ev.code),
      });
    }
  }
  return liste.sort((x, y) => x.debut.localeCompare(y.debut) || x.evenement_id - y.evenement_id);
}

// ---- Store ----

function creerEvenement(etat, organisateur, donnees, services) {
  const reunion = services.reunions.creerReunion(etat, { titre: donnees.titre, hote: organisateur });
  const ev = {
    id: nouvelId(etat, 'evenement'),
    code: reunion.code,
    organisateur_id: organisateur.id,
    titre: donnees.titre,
    description: donnees.description,
    debut: donnees.debut,
    duree_min: donnees.duree_min,
    fuseau: donnees.fuseau,
    recurrence: donnees.recurrence,
    invites: donnees.invites.map((i) => ({ ...i, reponse: i.reponse || 'sans_reponse' })),
    annulees: new Set(),
  };
  etat.evenements.set(ev.id, ev);
  return ev;
}

function ecrireCourriels(etat, ev, sujet, { ics = true } = {}) {
  const de = etat.organisation.expediteur;
  if (!de) return;
  for (const i of ev.invites) {
    etat.courriels.push({ de, a: i.courriel, sujet: `${sujet} : ${ev.titre}`, le: horodatage(), evenement_id: ev.id, ...(ics ? { ics: `reunion-${ev.id}.ics` } : {}) });
  }
}

// Seeded series: days counted from the Monday of the current week in their zone.
function semer(etat, graine, services) {
  for (const e of graine.evenements || []) {
    const organisateur = compteDeReference(etat, e.organisateur);
    const fuseau = e.fuseau || 'America/Toronto';
    const aujourdhui = mural(Date.now(), fuseau).date;
    const lundi = ajouterJours(aujourdhui, 1 - jourSemaine(aujourdhui));
    const invites = (e.invites || []).map((ref) => {
      const compte = compteParCourriel(etat, ref.courriel || ref);
      return compte
        ? { compte_id: compte.id, nom: compte.nom, courriel: compte.courriel, reponse: ref.reponse || 'sans_reponse' }
        : { compte_id: null, nom: ref.nom || null, courriel: ref.courriel || ref, reponse: ref.reponse || 'sans_reponse' };
    });
    creerEvenement(
      etat,
      organisateur,
      {
        titre: e.titre,
        description: e.description || '',
        debut: versUtc(ajouterJours(lundi, e.jour || 0), e.heure, fuseau),
        duree_min: e.duree_min || 30,
        fuseau,
        recurrence: e.recurrence ? { jours: [], fin_le: null, nombre: null, ...e.recurrence } : null,
        invites,
      },
      services,
    );
  }
}

// ---- Polls ----

function vueSondage(etat, s, compte) {
  const org = etat.comptes.get(s.organisateur_id);
  const moi = s.invites.find((i) => i.compte_id === compte.id);
  return {
    id: s.id,
    titre: s.titre,
    description: s.description,
    fuseau: s.fuseau,
    organisateur_nom: org ? org.nom : '',
    duree_min: s.duree_min,
    statut: s.statut,
    propositions: s.propositions.map((p) => ({
      id: p.id,
      debut: horodatage(p.debut),
      oui: s.invites.filter((i) => i.votes[p.id] === 'oui').length,
      si_besoin: s.invites.filter((i) => i.votes[p.id] === 'si_besoin').length,
    })),
    invites: s.invites.map((i) => ({ id: i.id, nom: i.nom || i.courriel, a_vote: i.a_vote, votes: { ...i.votes } })),
    mon_invite_id: moi ? moi.id : null,
    est_organisateur: s.organisateur_id === compte.id,
    evenement_id: s.evenement_id,
  };
}

function sondageDe(ctx, compte) {
  const s = /^\d+$/.test(ctx.params.id) && ctx.etat.sondages.get(Number(ctx.params.id));
  if (!s || !(s.organisateur_id === compte.id || s.invites.some((i) => i.compte_id === compte.id))) throw refus(404, 'sondage introuvable');
  return s;
}

function sondageOuvertOrganise(ctx, compte) {
  const s = sondageDe(ctx, compte);
  if (s.organisateur_id !== compte.id) throw refus(403, "réservé à l'organisateur");
  if (s.statut !== 'ouvert') throw refus(409, 'sondage clos');
  return s;
}

// ---- Subscription feed ----

const cheminFlux = (secretFlux) => `/api/v1/abonnements/${secretFlux}.ics`;

// End of the conference the account is in now (organising or accepted), per the calendar.
function finEnCours(etat, compte, maintenant) {
  let fin = null;
  for (const ev of etat.evenements.values()) {
    const invite = inviteDe(ev, compte);
    if (!estOrganisateur(ev, compte) && !(invite && invite.reponse === 'accepte')) continue;
    const duree = ev.duree_min * 60000;
    for (const t of occurrences(ev, maintenant, maintenant + 1)) {
      if (t <= maintenant && (fin === null || t + duree > fin)) fin = t + duree;
    }
  }
  return fin === null ? null : horodatage(fin);
}

module.exports = {
  nom: 'calendrier',
  apres: ['reunions'],
  versUtc,
  mural,

  services(services) {
    services.calendrier = { finEnCours, voit };
  },

  initialiser(etat, graine, services) {
    etat.evenements = new Map();
    etat.sondages = new Map();
    etat.abonnements = new Map();
    semer(etat, graine, services);
  },

  routes(api, controle, services) {
    api.get('/api/v1/evenements', (ctx) => {
      const compte = ctx.compte();
      const de = v.instant(ctx.query.get('de'));
      const a = v.instant(ctx.query.get('a'));
      if (de === null || a === null) throw refus(400, 'de et a : instants ISO 8601 requis');
      if (a <= de) return [];
      return occurrencesDe(ctx.etat, compte, de, a, services);
    });

    api.post('/api/v1/evenements', (ctx) => {
      const compte = ctx.compte();
      const c = v.objet(ctx.corps);
      const commun = lireCommun(ctx.etat, c, compte);
      const ev = creerEvenement(ctx.etat, compte, { ...commun, debut: instantRequis(c.debut, 'debut'), recurrence: lireRecurrence(c) }, services);
      if (commun.envoyer) ecrireCourriels(ctx.etat, ev, 'Invitation');
      for (const i of ev.invites) if (i.compte_id) services.activite.ajouter(ctx.etat, i.compte_id, { genre: 'invitation', acteur: compte, texte: ev.titre });
      return { id: ev.id, debut: horodatage(ev.debut) };
    });

    api.get('/api/v1/evenements/:id', (ctx) => {
      const compte = ctx.compte();
      return vueEvenement(ctx.etat, evenementDe(ctx, compte), compte, services);
    });

    api.put('/api/v1/evenements/:id', (ctx) => {
      const compte = ctx.compte();
      const ev = evenementDe(ctx, compte);
      if (!estOrganisateur(ev, compte)) throw refus(403, "réservé à l'organisateur");
      const c = v.objet(ctx.corps);
      const commun = lireCommun(ctx.etat, c, compte);
      const debut = instantRequis(c.debut, 'debut');
      const recurrence = lireRecurrence(c);
      // Those still invited keep their answer unless the time changed.
      const memeHoraire = debut === ev.debut && commun.duree_min === ev.duree_min && JSON.stringify(recurrence) === JSON.stringify(ev.recurrence);
      const anciennes = new Map(ev.invites.map((i) => [i.compte_id ?? i.courriel.toLowerCase(), i.reponse]));
      Object.assign(ev, {
        titre: commun.titre,
        description: commun.description,
        duree_min: commun.duree_min,
        fuseau: commun.fuseau,
        debut,
        recurrence,
        invites: commun.invites.map((i) => ({ ...i, reponse: (memeHoraire && anciennes.get(i.compte_id ?? i.courriel.toLowerCase())) || 'sans_reponse' })),
      });
      if (!memeHoraire) ev.annulees.clear();
      if (commun.envoyer) ecrireCourriels(ctx.etat, ev, 'Réunion modifiée');
      return { id: ev.id, debut: horodatage(ev.debut) };
    });

    api.delete('/api/v1/evenements/:id', (ctx) => {
      const compte = ctx.compte();
      const ev = evenementDe(ctx, compte);
      if (!estOrganisateur(ev, compte)) throw refus(403, "réservé à l'organisateur");
      const occurrence = ctx.query.get('occurrence');
      if (occurrence === null) {
        ctx.etat.evenements.delete(ev.id);
        ecrireCourriels(ctx.etat, ev, 'Réunion annulée', { ics: false });
        return undefined;
      }
      const t = v.instant(occurrence);
      if (t === null) throw refus(400, 'occurrence : instant ISO 8601 requis');
      if (!debutsSerie(ev, t + 1).includes(t)) throw refus(404, 'occurrence introuvable');
      ev.annulees.add(t);
      ecrireCourriels(ctx.etat, ev, `Occurrence du ${horodatage(t)} annulée`, { ics: false });
      return undefined;
    });

    api.post('/api/v1/evenements/:id/reponse', (ctx) => {
      const compte = ctx.compte();
      const ev = evenementDe(ctx, compte);
      const invite = inviteDe(ev, compte);
      if (!invite) throw refus(403, 'vous organisez cette réunion');
      invite.reponse = v.parmi(v.objet(ctx.corps), 'reponse', REPONSES);
    });

    api.get('/api/v1/evenements/:id/ics', (ctx) => {
      const compte = ctx.compte();
      const ev = evenementDe(ctx, compte);
      return { nom: `reunion-${ev.id}.ics`, contenu: calendrierIcs(ctx.etat, [ev], services) };
    });

    // Busy when organising or accepted, provisional when answered "provisoire"; no titles.
    api.post('/api/v1/disponibilites', (ctx) => {
      ctx.compte();
      const c = v.objet(ctx.corps);
      if (!Array.isArray(c.comptes) || !c.comptes.every(Number.isInteger) || c.comptes.length > 50) throw v.champInvalide('comptes');
      const de = instantRequis(c.de, 'de');
      const a = instantRequis(c.a, 'a');
      const resultat = [];
      for (const id of [...new Set(c.comptes)]) {
        const qui = ctx.etat.comptes.get(id);
        if (!qui || !qui.actif) continue;
        const occupe = [];
        for (const ev of ctx.etat.evenements.values()) {
          const invite = inviteDe(ev, qui);
          const provisoire = !estOrganisateur(ev, qui) && invite && invite.reponse === 'provisoire';
          if (!estOrganisateur(ev, qui) && !(invite && (invite.reponse === 'accepte' || provisoire))) continue;
          for (const t of occurrences(ev, de, a)) occupe.push({ debut: horodatage(t), fin: horodatage(t + ev.duree_min * 60000), provisoire: !!provisoire });
        }
        occupe.sort((x, y) => x.debut.localeCompare(y.debut));
        const abs = qui.absence;
        resultat.push({ compte_id: qui.id, nom: qui.nom, occupe, absence: abs && abs.debut ? { debut: abs.debut, fin: abs.fin || null } : null });
      }
      return resultat;
    });

    api.post('/api/v1/creneaux', (ctx) => {
      const compte = ctx.compte();
      const c = v.objet(ctx.corps);
      const commun = lireCommun(ctx.etat, c, compte);
      if (!Array.isArray(c.propositions) || c.propositions.length < 1 || c.propositions.length > 6) {
        throw refus(400, 'propositions : de 1 à 6 créneaux');
      }
      const id = nouvelId(ctx.etat, 'sondage');
      const s = {
        id,
        organisateur_id: compte.id,
        titre: commun.titre,
        description: commun.description,
        duree_min: commun.duree_min,
        fuseau: commun.fuseau,
        statut: 'ouvert',
        evenement_id: null,
        propositions: c.propositions.map((p, k) => ({ id: k + 1, debut: instantRequis(p, 'propositions') })),
        invites: commun.invites.map((i, k) => ({ ...i, id: k + 1, a_vote: false, votes: {} })),
      };
      ctx.etat.sondages.set(id, s);
      if (commun.envoyer && ctx.etat.organisation.expediteur) {
        for (const i of s.invites) ctx.etat.courriels.push({ de: ctx.etat.organisation.expediteur, a: i.courriel, sujet: `Sondage de créneaux : ${s.titre}`, le: horodatage(), sondage_id: id });
      }
      return { id };
    });

    api.get('/api/v1/creneaux', (ctx) => {
      const compte = ctx.compte();
      return [...ctx.etat.sondages.values()]
        .filter((s) => s.organisateur_id === compte.id || s.invites.some((i) => i.compte_id === compte.id))
        .sort((x, y) => y.id - x.id)
        .map((s) => {
          const moi = s.invites.find((i) => i.compte_id === compte.id);
          return {
            id: s.id,
            titre: s.titre,
            statut: s.statut,
            reponses: s.invites.filter((i) => i.a_vote).length,
            invites: s.invites.length,
            est_organisateur: s.organisateur_id === compte.id,
            a_vote: !!moi && moi.a_vote,
          };
        });
    });

    api.get('/api/v1/creneaux/:id', (ctx) => {
      const compte = ctx.compte();
      return vueSondage(ctx.etat, sondageDe(ctx, compte), compte);
    });

    api.delete('/api/v1/creneaux/:id', (ctx) => {
      const s = sondageOuvertOrganise(ctx, ctx.compte());
      s.statut = 'annule';
    });

    api.post('/api/v1/creneaux/:id/vote', (ctx) => {
      const compte = ctx.compte();
      const s = sondageDe(ctx, compte);
      const moi = s.invites.find((i) => i.compte_id === compte.id);
      if (!moi) throw refus(403, 'vous organisez ce sondage');
      if (s.statut !== 'ouvert') throw refus(409, 'sondage clos');
      const { choix } = v.objet(ctx.corps);
      if (!choix || typeof choix !== 'object' || Array.isArray(choix)) throw v.champInvalide('choix');
      const votes = {};
      for (const [cle, valeur] of Object.entries(choix)) {
        if (!s.propositions.some((p) => String(p.id) === cle) || !['oui', 'si_besoin'].includes(valeur)) throw v.champInvalide('choix');
        votes[cle] = valeur;
      }
      moi.votes = votes;
      moi.a_vote = true;
    });

    api.post('/api/v1/creneaux/:id/retenir', (ctx) => {
      const compte = ctx.compte();
      const s = sondageOuvertOrganise(ctx, compte);
      const c = v.objet(ctx.corps);
      const p = s.propositions.find((x) => x.id === c.proposition_id);
      if (!p) throw v.champInvalide('proposition_id');
      const ev = creerEvenement(ctx.etat, compte, { ...s, debut: p.debut, recurrence: null, invites: s.invites.map(({ compte_id: id, nom, courriel }) => ({ compte_id: id, nom, courriel })) }, services);
      s.statut = 'retenu';
      s.evenement_id = ev.id;
      if (c.envoyer === true) ecrireCourriels(ctx.etat, ev, 'Invitation');
      return { id: ev.id, debut: horodatage(ev.debut) };
    });

    api.get('/api/v1/moi/ics', (ctx) => ({ actif: ctx.etat.abonnements.has(ctx.compte().id) }));

    // A new address replaces the old one, which stops working at once.
    api.post('/api/v1/moi/ics', (ctx) => {
      const compte = ctx.compte();
      const s = secret(24);
      ctx.etat.abonnements.set(compte.id, s);
      return { url: `${services.banc.url.replace(/\/$/, '')}${cheminFlux(s)}` };
    });

    api.delete('/api/v1/moi/ics', (ctx) => {
      ctx.etat.abonnements.delete(ctx.compte().id);
    });

    // The feed reads no session: the secret in the address is the credential. Declined
    // conferences are left out.
    api.get('/api/v1/abonnements/:fichier', (ctx) => {
      const m = /^([A-Za-z0-9_-]+)\.ics$/.exec(ctx.params.fichier);
      const entree = m && [...ctx.etat.abonnements].find(([, s]) => s === m[1]);
      const compte = entree && ctx.etat.comptes.get(entree[0]);
      if (!compte || !compte.actif) throw refus(404, 'abonnement introuvable');
      const evenements = [...ctx.etat.evenements.values()].filter((ev) => estOrganisateur(ev, compte) || (inviteDe(ev, compte) && inviteDe(ev, compte).reponse !== 'refuse'));
      return new Reponse({ corps: Buffer.from(calendrierIcs(ctx.etat, evenements, services)), type: 'text/calendar; charset=utf-8', entetes: { 'cache-control': 'private, no-store' } });
    });

    controle.post('/comptes/:ref/absence', (ctx) => {
      const compte = compteDeReference(ctx.etat, /^\d+$/.test(ctx.params.ref) ? Number(ctx.params.ref) : ctx.params.ref);
      const c = v.objet(ctx.corps);
      if (c.debut === null || c.debut === undefined) {
        compte.absence = null;
        return undefined;
      }
      const debut = instantRequis(c.debut, 'debut');
      const fin = c.fin === null || c.fin === undefined ? null : instantRequis(c.fin, 'fin');
      compte.absence = { message: typeof c.message === 'string' ? c.message : '', debut: horodatage(debut), fin: fin === null ? null : horodatage(fin), reponse_auto: false };
      return compte.absence;
    });
  },
};
