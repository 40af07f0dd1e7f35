'use strict';
// Presence: the heartbeat of the signed-in account and the colleagues' list.
// The effective presence comes from the chosen status, the automatic state the heartbeat
// reports, an out-of-office period, and whether the account still sends heartbeats.
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { compteDeReference } = require('../noyau/controle');

const CHOISIES = ['disponible', 'occupe', 'ne_pas_deranger', 'absent', 'hors_ligne'];
const AUTOS = ['en_reunion', 'absent', ''];
// The page beats every 60 s; two missed beats and a half mean the account is gone.
const SILENCE_HORS_LIGNE_MS = 150 * 1000;

function expirer(compte, maintenant = Date.now()) {
  if (compte.presence_jusqua && Date.parse(compte.presence_jusqua) <= maintenant) {
    compte.presence = 'disponible';
    compte.presence_jusqua = null;
    compte.presence_expiree = true;
  }
}

function absenceEnCours(compte, maintenant) {
  const a = compte.absence;
  if (!a) return false;
  return Date.parse(a.debut) <= maintenant && (!a.fin || maintenant < Date.parse(a.fin));
}

function effective(compte, maintenant = Date.now()) {
  expirer(compte, maintenant);
  const enLigne = compte.en_ligne || maintenant - compte.dernier_signe < SILENCE_HORS_LIGNE_MS;
  if (!compte.actif || !enLigne || compte.presence === 'hors_ligne') return 'hors_ligne';
  if (absenceEnCours(compte, maintenant)) return 'hors_bureau';
  if (compte.presence === 'ne_pas_deranger') return 'ne_pas_deranger';
  if (compte.auto === 'en_reunion') return 'en_reunion';
  if (compte.presence === 'occupe' || compte.presence === 'absent') return compte.presence;
  if (compte.auto === 'absent') return 'absent';
  return 'disponible';
}

// What `observateur` sees of `compte`: a hidden presence reads "masquee", without message.
function vue(compte, observateur) {
  if (!compte.presence_visible && (!observateur || observateur.id !== compte.id)) {
    return { presence: 'masquee', message: '' };
  }
  return { presence: effective(compte), message: compte.presence_message };
}

// Applies a heartbeat body (already checked) to the account.
function appliquer(compte, { auto, presence, message, jusqua }) {
  if (auto !== undefined) compte.auto = auto;
  if (presence !== undefined) {
    compte.presence = presence;
    compte.presence_expiree = false;
    if (jusqua === undefined) compte.presence_jusqua = null;
  }
  if (message !== undefined) compte.presence_message = message;
  if (jusqua !== undefined) compte.presence_jusqua = jusqua;
}

function lireSigne(c, { autoRequis }) {
  const s = {
    auto: v.parmi(c, 'auto', AUTOS, { facultatif: !autoRequis }),
    presence: v.parmi(c, 'presence', CHOISIES, { facultatif: true }),
    message: undefined,
    jusqua: undefined,
  };
  if (c.message !== undefined) {
    const m = v.texte(c, 'message').trim();
    if ([...m].length > 140) throw refus(400, 'message trop long (140 caractères au plus)');
    s.message = m;
  }
  if (c.jusqua !== undefined) {
    if (c.jusqua === null || c.jusqua === '') s.jusqua = null;
    else if (v.instant(c.jusqua) === null) throw v.champInvalide('jusqua');
    else s.jusqua = new Date(v.instant(c.jusqua)).toISOString().replace(/\.\d{3}Z$/, 'Z');
  }
  return s;
}

module.exports = {
  nom: 'presence',
  CHOISIES,

  services(services) {
    services.presence = { effective, expirer, vue };
  },

  routes(api, controle) {
    api.post('/api/v1/moi/presence', (ctx) => {
      const compte = ctx.compte();
      const signe = lireSigne(v.objet(ctx.corps), { autoRequis: true });
      appliquer(compte, signe);
      compte.dernier_signe = Date.now();
      return { presence: effective(compte), choisie: compte.presence, jusqua: compte.presence_jusqua };
    });

    api.get('/api/v1/presences', (ctx) => {
      const moi = ctx.compte();
      return [...ctx.etat.comptes.values()]
        .filter((c) => c.actif)
        .map((c) => {
          const p = vue(c, moi);
          return { id: c.id, presence: p.presence, message: p.message, photo_version: c.photo ? c.photo.version : 0 };
        });
    });

    // A colleague's presence changes: {presence?, message?, auto?, jusqua?, en_ligne?}.
    controle.post('/comptes/:ref/presence', (ctx) => {
      const ref = /^\d+$/.test(ctx.params.ref) ? Number(ctx.params.ref) : ctx.params.ref;
      const compte = compteDeReference(ctx.etat, ref);
      const c = v.objet(ctx.corps);
      appliquer(compte, lireSigne(c, { autoRequis: false }));
      compte.en_ligne = c.en_ligne === undefined ? true : !!c.en_ligne;
      compte.dernier_signe = compte.en_ligne ? Date.now() : 0;
      return { presence: effective(compte) };
    });
  },
};
