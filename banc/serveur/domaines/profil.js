'use strict';
// The signed-in account's own profile, photo, password and other sessions; colleagues' photos.
const { refus } = require('../noyau/erreurs');
const v = require('../noyau/valider');
const { nouvelId, sessionsDe, fermerSessions, journaliser, horodatage } = require('../noyau/etat');

const PHOTO_MAX = 200 * 1024;
const MAGIQUES = { 'image/jpeg': [0xff, 0xd8, 0xff], 'image/png': [0x89, 0x50, 0x4e, 0x47] };

function vueProfil(etat, compte, services) {
  services.presence.expirer(compte);
  const a = compte.absence;
  return {
    id: compte.id,
    nom: compte.nom,
    courriel: compte.courriel,
    admin: compte.admin,
    fonction: compte.fonction,
    photo_version: compte.photo ? compte.photo.version : 0,
    sessions: sessionsDe(etat, compte),
    accuses_lecture: compte.accuses_lecture,
    presence_visible: compte.presence_visible,
    presence: compte.presence,
    presence_message: compte.presence_message,
    presence_jusqua: compte.presence_jusqua,
    presence_expiree: compte.presence_expiree,
    absence_message: a ? a.message : null,
    absence_debut: a ? a.debut : null,
    absence_fin: a ? a.fin : null,
    absence_reponse_auto: a ? a.reponse_auto : false,
  };
}

const ABSENCE_MAX = 500;

// What a colleague sees on the profile card; the status and its end as the presence list gives them.
function carte(etat, cible, observateur, services) {
  const vue = services.presence.vue(cible, observateur);
  const maintenant = Date.now();
  const a = cible.absence;
  const masquee = vue.presence === 'masquee';
  return {
    id: cible.id,
    nom: cible.nom,
    fonction: cible.fonction || '',
    courriel: cible.courriel,
    presence: masquee ? null : vue.presence,
    presence_jusqua: masquee ? null : cible.presence_jusqua || null,
    agenda_jusqua: !masquee && services.calendrier ? services.calendrier.finEnCours(etat, cible, maintenant) : null,
    message: vue.message || '',
    photo_version: cible.photo ? cible.photo.version : null,
    absence_message: a ? a.message : '',
    absence_debut: a ? a.debut : null,
    absence_fin: a ? a.fin : null,
    absence_en_cours: !!a && Date.parse(a.debut) <= maintenant && (!a.fin || maintenant < Date.parse(a.fin)),
  };
}

// → {type, octets} or a refusal with the texts the page knows.
function lirePhoto(data) {
  if (typeof data !== 'string') throw v.champInvalide('data');
  const m = /^data:([a-z]+\/[a-z0-9.+-]+);base64,(.*)$/s.exec(data);
  if (!m) throw refus(400, 'image invalide');
  const type = m[1] === 'image/jpg' ? 'image/jpeg' : m[1];
  if (!MAGIQUES[type]) throw refus(400, 'image JPEG ou PNG de 200 Ko au plus');
  const b64 = m[2].replace(/\s+/g, '');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(b64) || b64.length % 4 === 1) throw refus(400, 'image invalide');
  const octets = Buffer.from(b64, 'base64');
  if (octets.length > PHOTO_MAX) throw refus(400, 'image JPEG ou PNG de 200 Ko au plus');
  if (octets.length < 8 || !MAGIQUES[type].every((o, i) => octets[i] === o)) throw refus(400, 'image invalide');
  return { type, b64 };
}

module.exports = {
  nom: 'profil',

  services(services) {
    services.profil = { vue: (etat, compte) => vueProfil(etat, compte, services) };
  },

  routes(api, _controle, services) {
    api.get('/api/v1/moi/profil', (ctx) => vueProfil(ctx.etat, ctx.compte(), services));

    api.patch('/api/v1/moi/profil', (ctx) => {
      const compte = ctx.compte();
      const c = v.objet(ctx.corps);
      const changements = {};
      if (c.nom !== undefined) {
        const nom = v.nomValide(c.nom);
        if (!nom) throw refus(400, 'nom invalide');
        changements.nom = nom;
      }
      if (c.fonction !== undefined) {
        const f = v.texte(c, 'fonction', { nul: true });
        const propre = (f || '').trim();
        if ([...propre].length > 80) throw refus(400, 'fonction trop longue (80 caractères au plus)');
        changements.fonction = propre;
      }
      for (const cle of ['accuses_lecture', 'presence_visible']) {
        if (c[cle] !== undefined) changements[cle] = v.booleen(c, cle);
      }
      if (Object.keys(changements).length === 0) throw refus(400, 'aucun champ à modifier');
      Object.assign(compte, changements);
      return vueProfil(ctx.etat, compte, services);
    });

    api.put('/api/v1/moi/photo', (ctx) => {
      const compte = ctx.compte();
      const { type, b64 } = lirePhoto(v.objet(ctx.corps).data);
      compte.photo = { version: nouvelId(ctx.etat, 'photo'), data: `data:${type};base64,${b64}` };
    });

    api.delete('/api/v1/moi/photo', (ctx) => {
      ctx.compte().photo = null;
    });

    api.get('/api/v1/comptes/:id/photo', (ctx) => {
      ctx.compte();
      const cible = ctx.etat.comptes.get(Number(ctx.params.id));
      if (!cible || !/^\d+$/.test(ctx.params.id)) throw refus(404, 'compte inconnu');
      if (!cible.photo) throw refus(404, 'aucune photo');
      return { version: cible.photo.version, data: cible.photo.data };
    });

    api.put('/api/v1/moi/absence', (ctx) => {
      const compte = ctx.compte();
      const c = v.objet(ctx.corps);
      const message = v.texte(c, 'message').trim();
      if (message === '') throw refus(400, "message d'absence vide");
      if ([...message].length > ABSENCE_MAX) throw refus(400, `message d'absence trop long (${ABSENCE_MAX} caractères au plus)`);
      const debut = v.instant(c.debut);
      if (debut === null) throw v.champInvalide('debut');
      let fin = null;
      if (c.fin !== null && c.fin !== undefined) {
        fin = v.instant(c.fin);
        if (fin === null) throw v.champInvalide('fin');
        if (fin <= debut) throw refus(400, 'la fin doit suivre le début');
      }
      compte.absence = { message, debut: horodatage(debut), fin: fin === null ? null : horodatage(fin), reponse_auto: c.reponse_auto === undefined ? false : v.booleen(c, 'reponse_auto') };
      return vueProfil(ctx.etat, compte, services);
    });

    api.delete('/api/v1/moi/absence', (ctx) => {
      const compte = ctx.compte();
      compte.absence = null;
      return vueProfil(ctx.etat, compte, services);
    });

    api.get('/api/v1/comptes/:id/carte', (ctx) => {
      const moi = ctx.compte();
      const cible = /^\d+$/.test(ctx.params.id) && ctx.etat.comptes.get(Number(ctx.params.id));
      if (!cible || !cible.actif) throw refus(404, 'compte inconnu');
      return carte(ctx.etat, cible, moi, services);
    });

    api.post('/api/v1/moi/mot-de-passe', (ctx) => {
      const compte = ctx.compte();
      const c = v.objet(ctx.corps);
      const ancien = v.texte(c, 'ancien');
      const nouveau = v.texte(c, 'nouveau');
      if (ancien !== compte.mot_de_passe) throw refus(403, 'mot de passe actuel incorrect');
      if (nouveau.length < 10) throw refus(400, '10 caractères minimum');
      compte.mot_de_passe = nouveau;
      journaliser(ctx.etat, { qui: compte.courriel, action: 'mot de passe changé', ip: ctx.ip });
    });

    api.post('/api/v1/moi/deconnecter-autres', (ctx) => {
      const compte = ctx.compte();
      const fermees = fermerSessions(ctx.etat, compte, ctx.jetonSession());
      journaliser(ctx.etat, { qui: compte.courriel, action: 'autres sessions fermées', detail: String(fermees), ip: ctx.ip });
      return { fermees };
    });
  },
};
