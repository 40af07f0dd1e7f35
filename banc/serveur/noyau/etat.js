'use strict';
// The organisation's state in memory: accounts, sessions, policy and audit journal. Each area
// module adds its own part (conferences, files, ...) from the same seed.
const crypto = require('node:crypto');

const REGLAGES_PAR_DEFAUT = {
  enregistrement: 'organisateurs',
  conservation_jours: 30,
  rappel_courriel_min: 15,
  invitations_courriel: true,
  retranscription: 'organisateurs',
  sous_titres: true,
};

// Instants are written in one form everywhere (UTC, no milliseconds): pages sort them as text.
const horodatage = (ms = Date.now()) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');

const secret = (octets = 24) => crypto.randomBytes(octets).toString('base64url');

function creerEtat(graine) {
  const org = graine.organisation || {};
  const etat = {
    organisation: {
      nom: org.nom || 'Organisation de banc',
      code_installation: org.code_installation || 'installation-banc',
      // Null: the mail relay is not configured.
      expediteur: org.expediteur === undefined ? 'no-reply@orvel.test' : org.expediteur,
    },
    reglages: { ...REGLAGES_PAR_DEFAUT, ...(graine.reglages || {}) },
    comptes: new Map(),
    sessions: new Map(),
    journal: [],
    courriels: [],
    compteurs: {},
  };
  for (const c of graine.comptes || []) creerCompte(etat, c);
  for (const s of graine.sessions || []) {
    const compte = compteParCourriel(etat, s.compte);
    if (!compte) throw new Error(`graine : session d'un compte inconnu (${s.compte})`);
    ouvrirSession(etat, compte, s.jeton);
  }
  return etat;
}

function nouvelId(etat, genre) {
  etat.compteurs[genre] = (etat.compteurs[genre] || 0) + 1;
  return etat.compteurs[genre];
}

function creerCompte(etat, d) {
  const id = d.id ?? nouvelId(etat, 'compte');
  if (etat.compteurs.compte === undefined || etat.compteurs.compte < id) etat.compteurs.compte = id;
  const compte = {
    id,
    nom: d.nom,
    courriel: d.courriel,
    mot_de_passe: d.mot_de_passe,
    admin: !!d.admin,
    actif: d.actif !== false,
    fonction: d.fonction || '',
    photo: null,
    accuses_lecture: d.accuses_lecture !== false,
    presence_visible: d.presence_visible !== false,
    // Presence as the account chose it, and what the heartbeat last said.
    presence: d.presence || 'disponible',
    presence_message: d.presence_message || '',
    presence_jusqua: null,
    presence_expiree: false,
    auto: '',
    // A seeded colleague marked online stays online without a heartbeat.
    en_ligne: !!d.en_ligne,
    dernier_signe: 0,
    absence: null,
  };
  etat.comptes.set(id, compte);
  return compte;
}

const compteParCourriel = (etat, courriel) => {
  const c = String(courriel || '').trim().toLowerCase();
  for (const compte of etat.comptes.values()) if (compte.courriel.toLowerCase() === c) return compte;
  return null;
};

function ouvrirSession(etat, compte, jeton = secret()) {
  etat.sessions.set(jeton, { compte_id: compte.id, ouverte_le: Date.now() });
  return jeton;
}

function fermerSessions(etat, compte, sauf = null) {
  let n = 0;
  for (const [jeton, s] of etat.sessions) {
    if (s.compte_id === compte.id && jeton !== sauf) {
      etat.sessions.delete(jeton);
      n += 1;
    }
  }
  return n;
}

const sessionsDe = (etat, compte) => [...etat.sessions.values()].filter((s) => s.compte_id === compte.id).length;

// The account as the page reads it.
const vueCompte = (c) => ({ id: c.id, nom: c.nom, courriel: c.courriel, admin: c.admin });

function journaliser(etat, { qui = '', action, detail = '', ip = '' }) {
  etat.journal.push({ id: nouvelId(etat, 'journal'), le: horodatage(), qui, action, detail, ip });
}

module.exports = {
  creerEtat,
  nouvelId,
  creerCompte,
  compteParCourriel,
  ouvrirSession,
  fermerSessions,
  sessionsDe,
  vueCompte,
  journaliser,
  secret,
  horodatage,
  REGLAGES_PAR_DEFAUT,
};
