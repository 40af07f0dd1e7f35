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

// ---- Transcription of the call -----------------------------------------------------------------

// One state for the page's life: the subtitle choice outlives each conference.
const retr = {
  actif: false,
  sous_titres: false,
  permis: false,
  voirSousTitres: true,
  conservation: 0,
  lignes: [],
  minuterie: null,
};

// Three sentences, each a text of its own for the language layer.
function ecrireConsentement() {
  const duree = retr.conservation !== 0 ? retr.conservation + " jours" : "jusqu'à sa suppression par l'organisateur";
  $("consent-texte").replaceChildren(
    "Ce que vous dites dans cette réunion est transcrit par écrit, sur les serveurs de Orvel Zoror seulement (aucun service externe). ",
    "La transcription est conservée " + duree + " et visible par l'organisateur et les participants inscrits.",
    " Si vous ne souhaitez pas être transcrit, coupez votre micro ou quittez la réunion."
  );
}

function majRetranscription(e) {
  const c = e && typeof e === "object" ? e : {};
  const avant = retr.actif;
  retr.actif = c.actif === true;
  retr.sous_titres = c.sous_titres === true;
  $("badge-retr").hidden = !retr.actif;
  $("b-retr").classList.toggle("enreg-actif", retr.actif);
  $("b-retr-texte").textContent = retr.actif ? "Arrêter la transcription" : "Retranscrire";
  const st = $("b-st");
  st.hidden = !(retr.actif && retr.sous_titres);
  st.classList.toggle("actif", retr.voirSousTitres);
  if (!retr.actif || !retr.sous_titres) {
    retr.lignes = [];
    dessinerSousTitres();
  }
  if (retr.actif && !avant) {
    ecrireConsentement();
    $("bandeau-consent").hidden = false;
    noter("retranscription", true);
  }
  if (!retr.actif) $("bandeau-consent").hidden = true;
}

listen("retranscription", (e) => majRetranscription(e ? e.payload : undefined));

function dessinerSousTitres() {
  const maintenant = Date.now();
  retr.lignes = retr.lignes.filter((l) => maintenant - l.recu < 8000);
  const zone = $("sous-titres");
  zone.replaceChildren(
    ...retr.lignes.map((l) => {
      const rangee = el("div", "st-ligne");
      rangee.append(el("b", "", l.nom), " : " + l.texte);
      return rangee;
    })
  );
  zone.hidden = retr.lignes.length === 0;
  clearTimeout(retr.minuterie);
  retr.minuterie = retr.lignes.length ? setTimeout(dessinerSousTitres, 1000) : null;
}

// Only the server or its transcription agent gets here: the native side drops other senders.
listen("sous_titres", (e) => {
  const c = e && e.payload;
  if (!retr.actif || !retr.voirSousTitres || !c || typeof c !== "object" || typeof c.texte !== "string" || c.texte === "") {
    return;
  }
  retr.lignes.push({ nom: typeof c.nom === "string" ? c.nom : "", texte: c.texte, recu: Date.now() });
  retr.lignes = retr.lignes.slice(-2);
  dessinerSousTitres();
});

$("b-st").addEventListener("click", () => {
  retr.voirSousTitres = !retr.voirSousTitres;
  $("b-st").classList.toggle("actif", retr.voirSousTitres);
  if (!retr.voirSousTitres) {
    retr.lignes = [];
    dessinerSousTitres();
  }
  toastBase(retr.voirSousTitres ? "Sous-titres affichés." : "Sous-titres masqués (pour vous seulement).");
});

async function chargerEtatRetr() {
  if (!etat.code || !etat.participant) return;
  const generation = etat.generation;
  let r;
  try {
    r = (await api("GET", cheminReunion(etat.code, "/retranscription"), undefined, etat.participant)) || {};
  } catch (_) {
    if (etat.generation === generation) $("b-retr").hidden = true;
    return;
  }
  if (etat.generation !== generation) return;
  retr.permis = r.permis === true;
  retr.conservation = Number.isFinite(r.conservation_jours) ? r.conservation_jours : 0;
  const bouton = $("b-retr");
  bouton.hidden = !retr.permis && r.actif !== true;
  bouton.disabled = !retr.permis;
  // A banner shown from the room's announcement before the server said how long the text is kept.
  if (!$("bandeau-consent").hidden) ecrireConsentement();
  majRetranscription(r);
}

$("consent-ok").addEventListener("click", () => {
  $("bandeau-consent").hidden = true;
});

$("consent-micro").addEventListener("click", async () => {
  $("bandeau-consent").hidden = true;
  if (!etat.micro) return;
  try {
    etat.micro = (await invoke("basculer_micro", { actif: false })) === true;
  } catch (e) {
    toast(e);
    return;
  }
  majBoutons();
});

function dialogueRetr() {
  const dialogue = $("dlg-retr");
  $("retr-st").checked = true;
  dialogue.returnValue = "";
  const ferme = new Promise((resoudre) => dialogue.addEventListener("close", resoudre, { once: true }));
  dialogue.showModal();
  return ferme.then(() => dialogue.returnValue === "ok");
}

$("b-retr").addEventListener("click", async () => {
  const arreter = retr.actif;
  if (arreter) {
    if (!confirm("Arrêter la retranscription ? Le texte déjà transcrit reste disponible dans « Transcriptions ».")) return;
  } else if (!(await dialogueRetr())) {
    return;
  }
  const bouton = $("b-retr");
  bouton.disabled = true;
  try {
    await api(
      "POST",
      cheminReunion(etat.code, "/retranscription"),
      { action: arreter ? "arreter" : "demarrer", sous_titres: $("retr-st").checked },
      etat.participant
    );
    toastBase(arreter ? "Retranscription arrêtée." : "Retranscription lancée : tout le monde en est informé.");
    await chargerEtatRetr();
  } catch (e) {
    toast("Retranscription : " + (e && e.message ? e.message : e));
  } finally {
    bouton.disabled = !retr.permis;
  }
});

// The state is loaded once the call screen shows, and again after a change of role; a closed call
// screen counts as no transcription.
(function () {
  const appel = $("appel");
  let visible = !appel.hidden;
  new MutationObserver(() => {
    if (visible === !appel.hidden) return;
    visible = !appel.hidden;
    if (visible) setTimeout(chargerEtatRetr, 500);
    else majRetranscription({});
  }).observe(appel, { attributes: true, attributeFilter: ["hidden"] });
})();

listen("mon_role", () => setTimeout(chargerEtatRetr, 300));
