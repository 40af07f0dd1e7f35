'use strict';
// Body checks shared by every area. A real server refuses a malformed body with 400 before it
// looks at anything else; the texts name the field so a test failure points at the cause.
const { refus } = require('./erreurs');

function objet(corps) {
  if (corps === null || typeof corps !== 'object' || Array.isArray(corps)) {
    throw refus(400, 'corps de requête invalide : objet JSON attendu');
  }
  return corps;
}

function champInvalide(nom) {
  return refus(400, `champ invalide : ${nom}`);
}

function texte(corps, nom, { facultatif = false, nul = false } = {}) {
  const v = corps[nom];
  if (v === undefined && facultatif) return undefined;
  if (v === null && nul) return null;
  if (typeof v !== 'string') throw champInvalide(nom);
  return v;
}

function booleen(corps, nom, { facultatif = false } = {}) {
  const v = corps[nom];
  if (v === undefined && facultatif) return undefined;
  if (typeof v !== 'boolean') throw champInvalide(nom);
  return v;
}

function entier(corps, nom, { min = -Infinity, max = Infinity, facultatif = false } = {}) {
  const v = corps[nom];
  if (v === undefined && facultatif) return undefined;
  if (!Number.isInteger(v) || v < min || v > max) throw champInvalide(nom);
  return v;
}

function parmi(corps, nom, valeurs, { facultatif = false } = {}) {
  const v = corps[nom];
  if (v === undefined && facultatif) return undefined;
  if (!valeurs.includes(v)) throw champInvalide(nom);
  return v;
}

// Same rule for account creation, installation and the test e-mail.
const FORME_COURRIEL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const estCourriel = (v) => typeof v === 'string' && v.length <= 254 && FORME_COURRIEL.test(v);

// Display names: 1 to 64 characters once trimmed, no control characters.
function nomValide(v) {
  if (typeof v !== 'string') return null;
  const t = v.trim();
  if (t.length < 1 || [...t].length > 64 || /[\u0000-\u001f\u007f]/.test(t)) return null;
  return t;
}

// An instant in ISO 8601 with a zone, as the page sends it.
function instant(v) {
  if (typeof v !== 'string' || !/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})$/.test(v)) {
    return null;
  }
  const t = Date.parse(v);
  return Number.isNaN(t) ? null : t;
}

module.exports = { objet, texte, booleen, entier, parmi, estCourriel, nomValide, instant, champInvalide };
