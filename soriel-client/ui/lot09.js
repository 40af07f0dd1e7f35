"use strict";
// In-call transcription, the Transcriptions and Help views, the transcription policy of the
// administration section.

// ---- Transcription policy ----------------------------------------------------------------------

// Fills who may transcribe and the subtitles box. Until they hold the server's values the policy
// cannot be saved: the save carries them, and defaults would overwrite the real policy.
async function completerAdmin() {
  const enregistrer = $("a-enregistrer");
  if (enregistrer) enregistrer.disabled = true;
  let politique;
  try {
    politique = (await api("GET", "/api/v1/admin/reglages")) || {};
  } catch (_) {
    // An account without the right is refused quietly.
    return;
  }
  const retranscription = $("a-retr");
  if (retranscription) {
    retranscription.value =
      typeof politique.retranscription === "string" && politique.retranscription !== "" ? politique.retranscription : "desactive";
  }
  const sousTitres = $("a-st");
  if (sousTitres) sousTitres.checked = politique.sous_titres !== false;
  if (enregistrer) enregistrer.disabled = false;
}

chargerAdmin = (function (base) {
  return async function () {
    const enregistrer = $("a-enregistrer");
    if (enregistrer) enregistrer.disabled = true;
    await base();
    completerAdmin();
  };
})(chargerAdmin);

// The policy always travels whole: a save without the transcription part gets it from the fields.
api = (function (base) {
  return function (methode, chemin, corps, participant) {
    let envoi = corps;
    if (
      methode === "PUT" &&
      chemin === "/api/v1/admin/reglages" &&
      corps &&
      typeof corps === "object" &&
      !Object.hasOwn(corps, "retranscription")
    ) {
      const retranscription = $("a-retr");
      const sousTitres = $("a-st");
      envoi = {
        ...corps,
        retranscription: retranscription ? retranscription.value : "desactive",
        sous_titres: sousTitres ? sousTitres.checked : true,
      };
    }
    return base(methode, chemin, envoi, participant);
  };
})(api);
