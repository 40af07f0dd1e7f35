"use strict";
// Page frame: bridge bindings, page state, preferences, the server call, small helpers, the view
// switch and the start-up sequence. Later scripts replace these globals by assignment and keep
// calling the previous binding; every call goes through the global name at the time of the call.

// ---- Bridge ------------------------------------------------------------------------------------

const pont = window.__ORVEL__ || {};
// Headers are passed only with a raw body.
const invoke = pont.core
  ? (commande, args, entetes) =>
      entetes === undefined ? pont.core.invoke(commande, args) : pont.core.invoke(commande, args, entetes)
  : () => Promise.reject("pont natif absent");
const Channel = pont.core ? pont.core.Channel : undefined;
const listen = pont.event
  ? (evenement, rappel) => pont.event.listen(evenement, rappel)
  : () => Promise.resolve(() => {});

// ---- Page state --------------------------------------------------------------------------------

// A session belongs to the server it was opened on. Giving the page another server address signs
// the user out first, so the token never travels to the new address; `session` remembers the
// server in force when it was set.
const etat = (function () {
  let serveur = "";
  let session = null;
  let serveurSession = "";
  const e = {
    test: {},
    code: "",
    lien: "",
    titre: "",
    participant: "",
    identite: "",
    hote: false,
    micro: true,
    camera: true,
    debut: 0,
    generation: 0,
    dernierMessage: 0,
    nonLus: 0,
    nbMessages: 0,
    noms: new Map([["moi", "Vous"]]),
    tuiles: new Map(),
  };
  Object.defineProperty(e, "serveur", {
    enumerable: true,
    get: () => serveur,
    set(v) {
      const nouveau = v === undefined || v === null ? "" : String(v);
      if (session && nouveau !== serveurSession) {
        const ancienne = session;
        session = null;
        pref.ecrire("session", null);
        // The old server closes the session; the token goes only to its own server.
        if (ancienne.jeton) {
          invoke("appel_api", {
            serveur: serveurSession,
            methode: "POST",
            chemin: "/api/v1/deconnexion",
            corps: null,
            session: ancienne.jeton,
            participant: null,
          }).catch(() => {});
        }
      }
      serveur = nouveau;
    },
  });
  Object.defineProperty(e, "session", {
    enumerable: true,
    get: () => session,
    set(v) {
      session = v || null;
      serveurSession = serveur;
    },
  });
  return e;
})();

// ---- Preferences -------------------------------------------------------------------------------

const PREFIXE_PREF = "orvel-soriel.";

// The session record never goes to web storage: it lives in the system's protected store.
let texteSession = null;

function tamponnerSession(texte, serveur) {
  // The record names its server so that start-up never restores it for another one.
  try {
    const s = JSON.parse(texte);
    if (s && typeof s === "object" && !Array.isArray(s) && typeof s.serveur !== "string") {
      s.serveur = serveur;
      return JSON.stringify(s);
    }
  } catch (_) {
    // Not JSON: kept as it is; start-up will treat it as no session.
  }
  return texte;
}

// Writes reach the store one after the other, so that a sign-out never lands before the sign-in
// it follows.
let ecrituresSession = Promise.resolve();
let nombreEcrituresSession = 0;

function ecrireSessionProtegee(texte) {
  texteSession = texte;
  nombreEcrituresSession += 1;
  ecrituresSession = ecrituresSession.then(() =>
    invoke("ecrire_session", { texte }).catch((e) => {
      console.warn("session non enregistrée :", e);
    })
  );
}

const pref = {
  lire(cle, defaut) {
    if (cle === "session") return texteSession === null ? defaut : texteSession;
    const v = localStorage.getItem(PREFIXE_PREF + cle);
    return v === null ? defaut : v;
  },
  ecrire(cle, v) {
    if (cle === "session") {
      ecrireSessionProtegee(v === null || v === undefined ? null : tamponnerSession(String(v), etat.serveur));
      return;
    }
    if (v === null || v === undefined) localStorage.removeItem(PREFIXE_PREF + cle);
    else localStorage.setItem(PREFIXE_PREF + cle, String(v));
  },
};

// ---- Server call and automation notes ----------------------------------------------------------

function api(methode, chemin, corps, participant) {
  return invoke("appel_api", {
    serveur: etat.serveur,
    methode,
    chemin,
    corps: corps === undefined ? null : corps,
    session: (etat.session && etat.session.jeton) || null,
    participant: participant || null,
  });
}

function noter(cle, valeur) {
  invoke("noter_test", { cle, valeur }).catch(() => {});
}

// The HTTP status of a relay error text ("… (404 Not Found)"), or 0 when it carries none.
// Decisions that depend on a status (sign-out on 401, offline on 502-504, giving up a message)
// read it here and never look for the digits elsewhere in the text.
function statutErreur(e) {
  const texte = e && typeof e === "object" && typeof e.message === "string" ? e.message : String(e ?? "");
  const m = /\((\d{3})[^)]*\)$/.exec(texte);
  return m ? Number(m[1]) : 0;
}

// ---- Small helpers -----------------------------------------------------------------------------

function $(id) {
  return document.getElementById(id);
}

function pause(ms) {
  return new Promise((resoudre) => setTimeout(resoudre, ms));
}

function initiales(nom) {
  const mots = String(nom ?? "").trim().split(/\s+/).filter(Boolean);
  if (mots.length === 0) return "?";
  const premiere = (mot) => [...mot][0];
  const resultat = mots.length > 1 ? premiere(mots[0]) + premiere(mots[mots.length - 1]) : premiere(mots[0]);
  return resultat.toUpperCase();
}

function afficherErreur(texte, id) {
  const zone = $(id || "erreur");
  if (!zone) return;
  if (texte === undefined || texte === null || texte === "") {
    zone.textContent = "";
    zone.hidden = true;
  } else {
    zone.textContent = String(texte);
    zone.hidden = false;
  }
}

let minuterieToast = null;

function toast(texte) {
  const zone = $("toast");
  if (!zone) return;
  zone.textContent = String(texte ?? "");
  zone.hidden = false;
  clearTimeout(minuterieToast);
  minuterieToast = setTimeout(() => {
    zone.hidden = true;
  }, 3000);
}

// The frame's toast as it is: for success texts that carry outside words (a saved path, a name),
// which must never be taken for an error by the readable-error layer.
const toastBase = toast;

async function copier(texte) {
  try {
    await navigator.clipboard.writeText(texte);
    return true;
  } catch (_) {
    // Refused or missing clipboard API: the document's copy command below.
  }
  const zone = document.createElement("textarea");
  zone.value = texte;
  zone.setAttribute("readonly", "");
  zone.className = "hors-ecran";
  document.body.appendChild(zone);
  zone.select();
  let fait = false;
  try {
    fait = document.execCommand("copy");
  } catch (_) {
    fait = false;
  }
  zone.remove();
  return fait;
}

function heureCourte(iso) {
  const d = new Date(iso);
  const maintenant = new Date();
  const memeJour =
    d.getFullYear() === maintenant.getFullYear() &&
    d.getMonth() === maintenant.getMonth() &&
    d.getDate() === maintenant.getDate();
  if (memeJour) return d.toLocaleTimeString("fr-CA", { hour: "2-digit", minute: "2-digit" });
  return d.toLocaleDateString("fr-CA", { day: "numeric", month: "short" });
}

// A list row: the name, an optional detail and the action buttons [label, class, action].
function ligne(texte, sous, boutons) {
  const rangee = document.createElement("div");
  rangee.className = "ligne";
  const nom = document.createElement("span");
  nom.className = "nom-l";
  nom.textContent = texte ?? "";
  if (sous !== undefined && sous !== null && sous !== "") {
    const detail = document.createElement("small");
    detail.textContent = " " + sous;
    nom.appendChild(detail);
  }
  rangee.appendChild(nom);
  const liste = boutons || [];
  if (liste.length >= 2) rangee.classList.add("avec-actions");
  for (const [libelle, classe, action] of liste) {
    const b = document.createElement("button");
    b.type = "button";
    if (classe) b.className = classe;
    b.textContent = libelle;
    b.addEventListener("click", action);
    rangee.appendChild(b);
  }
  return rangee;
}

// ---- Views -------------------------------------------------------------------------------------

// The views this function shows itself; Transcriptions and Help come through `Orvel.surVue`,
// Teams through the teams layer's replacement of `montrerVue`.
const VUES_DU_CADRE = ["reunions", "reglages", "discussion", "calendrier", "activite", "fichiers"];
const VUES_PLEINES = ["discussion", "calendrier", "reglages"];

function montrerVue(vue) {
  for (const onglet of document.querySelectorAll(".onglet[data-vue]")) {
    onglet.classList.toggle("actif", onglet.dataset.vue === vue);
  }
  for (const nom of VUES_DU_CADRE) {
    const section = $("vue-" + nom);
    if (section) section.hidden = nom !== vue;
  }
  if (typeof Orvel.surVue === "function") Orvel.surVue(vue);
  const contenu = document.querySelector(".contenu");
  if (contenu) contenu.classList.toggle("plein", VUES_PLEINES.includes(vue));
  if (vue === "reglages") {
    if (typeof chargerPeripheriques === "function") chargerPeripheriques();
    if (typeof Orvel.surReglages === "function") Orvel.surReglages();
  } else if (vue === "calendrier") {
    if (typeof Orvel.surCalendrier === "function") Orvel.surCalendrier();
  } else if (vue === "reunions") {
    if (typeof chargerMesReunions === "function") chargerMesReunions();
  } else if (vue === "discussion") {
    if (typeof chargerDiscussions === "function") chargerDiscussions();
    if (typeof disc !== "undefined" && disc.ouverte && typeof marquerLu === "function") marquerLu();
  }
}

for (const onglet of document.querySelectorAll(".onglet[data-vue]")) {
  onglet.addEventListener("click", () => montrerVue(onglet.dataset.vue));
}

// ---- Devices and updates -----------------------------------------------------------------------

// Fills one device list. The first entry, value "", is the system's default device.
function remplir(select, liste, choisi) {
  if (!select) return;
  const appareils = Array.isArray(liste) ? liste : [];
  select.replaceChildren();
  const defaut = document.createElement("option");
  defaut.value = "";
  defaut.textContent = appareils.length ? "Par défaut" : "Aucun détecté";
  select.appendChild(defaut);
  for (const p of appareils) {
    const option = document.createElement("option");
    option.value = p.id;
    option.textContent = p.nom || p.id;
    select.appendChild(option);
  }
  // A stored device that is gone shows the default entry; the stored id itself is kept.
  select.value = appareils.some((p) => p.id === choisi) ? choisi : "";
}

// The settings lists and the call panel's lists are refilled from one answer.
async function chargerPeripheriques() {
  let liste;
  try {
    liste = await invoke("peripheriques", {});
  } catch (e) {
    console.warn("liste des périphériques indisponible :", e);
    return;
  }
  liste = liste || {};
  for (const [cle, champ] of [["camera", "cameras"], ["micro", "micros"], ["hp", "haut_parleurs"]]) {
    const choisi = pref.lire(cle, "");
    remplir($("sel-" + cle), liste[champ], choisi);
    remplir($("p-" + cle), liste[champ], choisi);
  }
}

const ETATS_MAJ = {
  recherche: "recherche…",
  "a-jour": "à jour",
  telechargement: "téléchargement de la mise à jour…",
  prete: "mise à jour prête",
  erreur: "vérification impossible",
};

function montrerMaj(info) {
  const i = info || {};
  const version = $("version");
  if (version) version.textContent = i.version_actuelle ?? "";
  const etatMaj = $("etat-maj");
  if (etatMaj) etatMaj.textContent = Object.hasOwn(ETATS_MAJ, i.etat) ? ETATS_MAJ[i.etat] : "—";
  noter("maj_etat", typeof i.etat === "string" ? i.etat : "");
  if (typeof i.version_prete !== "string" || i.version_prete === "") return;
  const texte = $("texte-maj");
  if (texte) texte.textContent = Orvel.traduire("Version ") + i.version_prete + Orvel.traduire(" prête");
  const bandeau = $("bandeau-maj");
  if (bandeau) bandeau.hidden = false;
  noter("maj_bandeau", i.version_prete);
  const appel = $("appel");
  if (etat.test.clic_maj && (!appel || appel.hidden)) {
    setTimeout(() => {
      const bouton = $("redemarrer");
      if (bouton) bouton.click();
    }, 2000);
  }
}

listen("maj", (e) => montrerMaj(e && e.payload));

// ---- Start-up ----------------------------------------------------------------------------------

function remplirChamp(id, valeur) {
  const champ = $(id);
  if (champ) champ.value = valeur;
}

function documentCharge() {
  if (document.readyState !== "loading") return Promise.resolve();
  return new Promise((resoudre) => document.addEventListener("DOMContentLoaded", resoudre, { once: true }));
}

// Reads the session record from the protected store. A record left in web storage by an earlier
// installation is moved there (when the store holds none) and always removed from web storage.
async function lireSessionEnregistree(serveurHabituel) {
  const ecrituresAvant = nombreEcrituresSession;
  let texte = null;
  try {
    texte = await invoke("lire_session", {});
  } catch (e) {
    console.warn("session protégée illisible :", e);
  }
  // The store can take long to answer (a keyring waiting to be unlocked): a session written in
  // the meantime is newer than what it held, and is kept.
  if (nombreEcrituresSession !== ecrituresAvant) texte = texteSession;
  const CLE_ANCIENNE = PREFIXE_PREF + "session";
  const ancienne = localStorage.getItem(CLE_ANCIENNE);
  if (ancienne !== null) {
    localStorage.removeItem(CLE_ANCIENNE);
    if (texte === null || texte === undefined) {
      texte = tamponnerSession(ancienne, serveurHabituel);
      ecrireSessionProtegee(texte);
    }
  }
  texteSession = texte ?? null;
  if (typeof texte !== "string") return null;
  let s;
  try {
    s = JSON.parse(texte);
  } catch (_) {
    return null;
  }
  if (!s || typeof s !== "object" || Array.isArray(s)) return null;
  const serveurDuRecord = typeof s.serveur === "string" ? s.serveur : serveurHabituel;
  return serveurDuRecord === etat.serveur ? s : null;
}

// The launch join and the launch link are taken once per run, not again when the page reloads
// for a language change.
const CLE_LANCEMENT = PREFIXE_PREF + "lancement-traite";

function lancementDejaTraite() {
  try {
    if (sessionStorage.getItem(CLE_LANCEMENT) === "1") return true;
    sessionStorage.setItem(CLE_LANCEMENT, "1");
  } catch (_) {
    // Without session storage every load handles the launch.
  }
  return false;
}

async function demarrerPage() {
  let c;
  try {
    c = await invoke("config_initiale", {});
  } catch (e) {
    console.warn("configuration initiale indisponible :", e);
    return;
  }
  // The rest needs every script loaded: hooks and wrappers of the later scripts.
  await documentCharge();
  c = c || {};
  etat.test = c.test || {};
  const serveurHabituel = pref.lire("serveur", "") || c.serveur || "";
  etat.serveur = c.code ? c.serveur : serveurHabituel;
  remplirChamp("serveur", etat.serveur);
  remplirChamp("nom", c.nom || pref.lire("nom", ""));
  const camActive = $("cam-active");
  if (camActive) camActive.checked = pref.lire("cam-active", "1") === "1";
  const version = $("version");
  if (version) version.textContent = c.version ?? "";

  etat.session = await lireSessionEnregistree(serveurHabituel);
  if (etat.test.session) {
    etat.session = { jeton: etat.test.session, compte: null };
    try {
      etat.session.compte = await api("GET", "/api/v1/moi");
    } catch (_) {
      etat.session = null;
    }
  }
  if (typeof majCompte === "function") majCompte();

  invoke("demarrage_auto", {})
    .then((actif) => {
      const boite = $("auto");
      if (boite) boite.checked = actif === true;
    })
    .catch(() => {});
  invoke("etat_maj", {})
    .then((info) => {
      if (typeof montrerMaj === "function") montrerMaj(info);
    })
    .catch(() => {});

  if (c.code) remplirChamp("code", c.code);
  if (c.rejoindre_auto && c.code) {
    if (!lancementDejaTraite() && typeof rejoindre === "function") rejoindre(c.code);
    return;
  }
  let url = null;
  try {
    url = await invoke("lien_initial", {});
  } catch (_) {
    url = null;
  }
  if (url && !lancementDejaTraite() && typeof ouvrirLien === "function") ouvrirLien(url);
}

demarrerPage();
