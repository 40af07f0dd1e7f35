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
// The page's own listeners are kept by event, so that an announcement can be handed to them again
// (the conference views replay the state announced while a join was under way).
const ecouteursPage = new Map();
const listen = (evenement, rappel) => {
  if (!ecouteursPage.has(evenement)) ecouteursPage.set(evenement, []);
  ecouteursPage.get(evenement).push(rappel);
  return pont.event ? pont.event.listen(evenement, rappel) : Promise.resolve(() => {});
};

function rediffuser(evenement, payload) {
  for (const rappel of ecouteursPage.get(evenement) || []) {
    try {
      rappel({ event: evenement, payload });
    } catch (e) {
      console.error(e);
    }
  }
}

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
    // Videos whose end came: frames and events travel apart, so a frame sent before the end can
    // arrive after it and must not bring the tile back. A new start of the video lifts this.
    videosFinies: new Set(),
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

// ---- Conference: creating, joining, waiting room, my conferences -------------------------------

// The in-call fields beside the frame's conference fields.
etat.ecran = false;
etat.main = false;
etat.mains = new Set();
etat.roles = new Map();
etat.enregistrement = false;

const CODE_EN_TIRETS = /[a-z2-9]{3}-[a-z2-9]{4}-[a-z2-9]{3}/;
const CODE_SERRE = /^[a-z2-9]{10}$/;

function codeDans(texte) {
  const trouve = CODE_EN_TIRETS.exec(texte);
  if (trouve) return trouve[0];
  const serre = texte.replace(/\s/g, "");
  if (CODE_SERRE.test(serre)) return serre.slice(0, 3) + "-" + serre.slice(3, 7) + "-" + serre.slice(7);
  return null;
}

// A web address's host name can look like a code ("org-conf-web.example"): it is left out, and the
// last piece of the link, where the code stands, is tried before the rest.
function extraireCode(saisie) {
  let texte = String(saisie ?? "").trim().toLowerCase();
  texte = texte.replace(/^https?:\/\/[^/?#]*/, "");
  const morceaux = texte.split(/[/=?#]/).filter((m) => m.trim() !== "");
  if (morceaux.length > 1) {
    const dernier = codeDans(morceaux[morceaux.length - 1].trim());
    if (dernier) return dernier;
  }
  return codeDans(texte);
}

function nomAffiche() {
  const compte = etat.session && etat.session.compte;
  if (compte) return String(compte.nom ?? "");
  const champ = $("nom");
  const nom = champ ? champ.value.trim() : "";
  pref.ecrire("nom", nom);
  const avatar = $("avatar");
  if (avatar) avatar.textContent = initiales(nom);
  return nom;
}

function cheminReunion(code, suite) {
  return "/api/v1/reunions/" + encodeURIComponent(code) + suite;
}

// The generation of the join attempt under way (0 when none), and of the last attempt that asked
// the native side to join.
let tentativeEnCours = 0;
let dernierJoinNatif = 0;

// Room state announced since the current attempt began: the call screen's opening resets what these
// events set, so they are handed to the page again once it is open.
let annoncesJoin = new Map();
for (const evenement of ["participants", "enregistrement", "retranscription"]) {
  listen(evenement, (e) => annoncesJoin.set(evenement, e ? e.payload : undefined));
}

function reappliquerAnnonces() {
  for (const [evenement, payload] of [...annoncesJoin]) rediffuser(evenement, payload);
}

function activerRejoindre(actif) {
  for (const id of ["rejoindre", "rejoindre-creee"]) {
    const b = $(id);
    if (b) b.disabled = !actif;
  }
}

function montrerAttente(visible) {
  $("attente").hidden = !visible;
  $("appli").hidden = visible;
}

async function rejoindre(saisie) {
  afficherErreur("");
  const code = extraireCode(saisie);
  if (!code) {
    afficherErreur("Collez un lien ou un code de réunion valide (ex. abc-defg-hjk).");
    return;
  }
  const nom = nomAffiche();
  if (!nom) {
    afficherErreur("Indiquez votre nom avant de rejoindre.");
    const champ = $("nom");
    if (champ) champ.focus();
    return;
  }
  activerRejoindre(false);
  etat.generation += 1;
  const generation = etat.generation;
  tentativeEnCours = generation;
  annoncesJoin = new Map();
  // The waiting room of an attempt this one replaces is this attempt's to close.
  if (!$("attente").hidden) montrerAttente(false);
  // Once another attempt, a cancel or a close has moved the generation on, this attempt changes
  // nothing on screen.
  const actuelle = () => etat.generation === generation;
  try {
    let r = (await api("POST", cheminReunion(code, "/entrer"), { nom })) || {};
    if (!actuelle()) return;
    etat.code = code;
    etat.participant = typeof r.jeton_participant === "string" ? r.jeton_participant : "";
    etat.identite = typeof r.identite === "string" ? r.identite : "";
    etat.hote = r.hote === true;
    etat.titre = typeof r.titre === "string" && r.titre !== "" ? r.titre : "Réunion " + code;
    if (r.statut === "attente") {
      $("attente-titre").textContent = etat.titre;
      montrerAttente(true);
      while (r.statut === "attente" && actuelle()) {
        r = (await api("GET", cheminReunion(code, "/moi?attente=20"), undefined, etat.participant)) || {};
      }
      if (!actuelle()) return;
      montrerAttente(false);
      if (r.statut !== "admis") {
        afficherErreur("L'organisateur ne vous a pas laissé entrer dans cette réunion.");
        return;
      }
    }
    await entrerAppel(r, nom, generation);
  } catch (e) {
    if (!actuelle()) return;
    montrerAttente(false);
    afficherErreur("Impossible de rejoindre : " + (e && e.message ? e.message : e));
  } finally {
    // A cancelled attempt frees the buttons when its last request ends; a superseded one leaves
    // them to the attempt that replaced it.
    if (tentativeEnCours === generation) {
      tentativeEnCours = 0;
      activerRejoindre(true);
    }
  }
}

async function entrerAppel(r, nom, generation) {
  const images = new Channel();
  images.onmessage = (donnees) => surImage(donnees);
  const camActive = $("cam-active");
  const appareil = (cle) => pref.lire(cle, "") || null;
  dernierJoinNatif = generation;
  const resultat = await invoke("rejoindre", {
    code: etat.code,
    nom,
    livekit: r.livekit,
    camera: appareil("camera"),
    micro: appareil("micro"),
    hautParleur: appareil("hp"),
    cameraActive: camActive ? camActive.checked : true,
    images,
    qualite: pref.lire("qualite", "auto") || "auto",
  });
  if (etat.generation !== generation) {
    // A newer attempt that already asked to join leaves this room itself; otherwise nothing would
    // ever release the camera and microphone this join took.
    if (dernierJoinNatif === generation) invoke("quitter", {}).catch(() => {});
    return;
  }
  etat.lien = etat.serveur.replace(/\/$/, "") + "/r/" + resultat.code;
  etat.micro = true;
  etat.camera = resultat.camera === true;
  etat.noms.set("moi", nom + " (vous)");
  etat.dernierMessage = 0;
  etat.nonLus = 0;
  etat.nbMessages = 0;
  $("fil").replaceChildren();
  ouvrirAppel(etat.titre);
  reappliquerAnnonces();
  boucleMessages(generation);
  if (etat.hote) boucleAttente(generation);
  noter("hote", etat.hote);
  if (etat.test.panneau) ouvrirCote(etat.test.panneau);
  if (etat.test.message) {
    const texte = etat.test.message;
    setTimeout(() => {
      if (etat.generation === generation) envoyer(texte);
    }, 4000);
  }
  etat.ecran = false;
  etat.main = false;
  etat.mains = new Set();
  etat.roles = new Map();
  remettreOutilsAppel();
  testsSalle();
  testsFondAudio();
  reappliquerAnnonces();
}

// A deep link never joins by itself: it brings the window forward and fills the join card. During
// a call, a link to another conference first asks whether to leave it.
async function ouvrirLien(url) {
  invoke("montrer_fenetre", {}).catch(() => {});
  const appel = $("appel");
  if (appel && !appel.hidden) {
    if (extraireCode(url) === etat.code) return;
    if (!confirm("Quitter la réunion en cours pour ouvrir cette autre réunion ?")) return;
    try {
      await invoke("quitter", {});
    } catch (_) {
      // Left or not, the call screen closes.
    }
    fermerAppel();
  }
  const champ = $("code");
  if (champ) champ.value = String(url ?? "");
  montrerVue("reunions");
}

listen("lien", (e) => ouvrirLien(e ? e.payload : ""));

// A server disconnection leaves the room's camera and microphone open until the session is left.
// During a join the native join leaves the old room itself.
listen("deconnecte", (e) => {
  noter("deconnecte", e && typeof e.payload === "string" ? e.payload : "");
  if (tentativeEnCours === 0) invoke("quitter", {}).catch(() => {});
  if ($("appel").hidden) return;
  fermerAppel();
  if ($("vue-reunions").hidden) montrerVue("reunions");
  afficherErreur("Vous avez été déconnecté de la réunion.");
});

async function chargerMesReunions() {
  if (typeof chargerEnregistrements === "function") chargerEnregistrements();
  if (!etat.session) return;
  let liste;
  try {
    liste = await api("GET", "/api/v1/reunions");
  } catch (e) {
    if (statutErreur(e) === 401) {
      etat.session = null;
      pref.ecrire("session", null);
      majCompte();
    }
    return;
  }
  if (!etat.session) return;
  const reunions = (Array.isArray(liste) ? liste : []).filter((r) => r && typeof r === "object").slice(0, 8);
  const rangees = reunions.map((r) => {
    const code = String(r.code ?? "");
    const boutons = [];
    if (typeof Orvel.rapportPresence === "function") {
      boutons.push(["Présence", "second", () => Orvel.rapportPresence(code, null)]);
    }
    boutons.push(["Rejoindre", "principal", () => rejoindre(code)]);
    return ligne(typeof r.titre === "string" && r.titre !== "" ? r.titre : "Réunion", code, boutons);
  });
  const vide = document.createElement("p");
  vide.className = "aide";
  vide.textContent = "Aucune réunion pour l'instant.";
  $("liste-mes").replaceChildren(...(rangees.length ? rangees : [vide]));
}

$("creer").addEventListener("click", async () => {
  afficherErreur("");
  const bouton = $("creer");
  bouton.disabled = true;
  try {
    const titre = $("titre").value.trim();
    const r = (await api("POST", "/api/v1/reunions", { titre: titre || null })) || {};
    $("code-cree").textContent = String(r.code ?? "");
    $("lien-cree").value = String(r.lien ?? "");
    $("copier").textContent = "Copier";
    $("creee").hidden = false;
    chargerMesReunions();
  } catch (e) {
    afficherErreur("Création impossible : " + (e && e.message ? e.message : e));
  } finally {
    bouton.disabled = false;
  }
});

$("copier").addEventListener("click", async () => {
  if (await copier($("lien-cree").value)) $("copier").textContent = "Copié";
});

$("rejoindre-creee").addEventListener("click", () => rejoindre($("code-cree").textContent));
$("rejoindre").addEventListener("click", () => rejoindre($("code").value));
$("code").addEventListener("keydown", (e) => {
  if (e.key === "Enter") rejoindre($("code").value);
});
$("nom").addEventListener("change", () => nomAffiche());
$("cam-active").addEventListener("change", () => pref.ecrire("cam-active", $("cam-active").checked ? "1" : "0"));

// The poll under way is not aborted: its answer is dropped when it comes.
$("annuler-attente").addEventListener("click", () => {
  etat.generation += 1;
  montrerAttente(false);
});

// ---- Conference: call screen (tiles, frames, bar, layout) --------------------------------------

function ouvrirAppel(titre) {
  $("appli").hidden = true;
  $("appel").hidden = false;
  $("appel-titre").textContent = String(titre || "Réunion");
  const connexion = $("etat-connexion");
  connexion.textContent = "";
  connexion.className = "etat-connexion";
  $("b-participants").hidden = false;
  $("b-enreg").hidden = !etat.hote;
  majEnregistrement(false);
  etat.debut = Date.now();
  etat.videosFinies.clear();
  majMinuteur();
  tuile("moi");
  majBoutons();
  majPresents();
  disposer();
  Orvel.surAppel(true, titre);
}

function fermerAppel() {
  etat.generation += 1;
  for (const t of etat.tuiles.values()) t.el.remove();
  etat.tuiles.clear();
  $("appel").hidden = true;
  $("panneau").hidden = true;
  $("cote").hidden = true;
  $("appli").hidden = false;
  chargerMesReunions();
  Orvel.surAppel(false);
}

function icone(modele) {
  const t = $(modele);
  const svg = t && t.content.firstElementChild;
  return svg ? svg.cloneNode(true) : document.createElementNS("http://www.w3.org/2000/svg", "svg");
}

function tuile(identite) {
  const deja = etat.tuiles.get(identite);
  if (deja) return deja;
  const sorte = identite === "moi" ? " moi" : identite.endsWith("#ecran") ? " ecran" : "";
  const cadre = el("div", "tuile sans-video" + sorte);
  cadre.dataset.identite = identite;
  const canvas = document.createElement("canvas");
  const ini = el("div", "initiales");
  const etiquette = el("div", "etiquette");
  const micoff = icone("svg-micoff");
  micoff.classList.add("micoff");
  const texte = el("span", "nom-tuile");
  etiquette.append(micoff, texte);
  cadre.append(canvas, ini, etiquette);
  $("grille").appendChild(cadre);
  // The drawing interface is taken with the first frame.
  const t = { el: cadre, canvas, ctx: null, texte, ini, video: false, derniere: 0 };
  etat.tuiles.set(identite, t);
  nommer(identite);
  disposer();
  return t;
}

function nomDeTuile(identite) {
  if (identite.endsWith("#ecran")) {
    const qui = identite.slice(0, -"#ecran".length);
    return "Écran de " + String(etat.noms.get(qui) ?? qui).replace(" (vous)", "");
  }
  return String(etat.noms.get(identite) ?? identite);
}

function nommer(identite) {
  const t = etat.tuiles.get(identite);
  if (!t) return;
  const nom = nomDeTuile(identite);
  t.texte.textContent = nom;
  t.ini.textContent = initiales(nom.replace(" (vous)", ""));
}

// Gallery: equal 16:9 tiles as large as the grid allows, never narrower than 160 px.
function disposer() {
  const grille = $("grille");
  const n = Math.max(1, etat.tuiles.size);
  const colonnes = n === 1 ? 1 : n <= 4 ? 2 : n <= 9 ? 3 : 4;
  const rangees = Math.ceil(n / colonnes);
  const largeurDispo = grille.clientWidth - 16 - (colonnes - 1) * 8;
  const hauteurDispo = grille.clientHeight - 16 - (rangees - 1) * 8;
  const largeur = Math.max(160, Math.min(largeurDispo / colonnes, ((hauteurDispo / rangees) * 16) / 9));
  grille.style.gridTemplateColumns = `repeat(${colonnes}, ${Math.floor(largeur)}px)`;
}

window.addEventListener("resize", () => disposer());

// The bytes of a channel message, which arrives as a buffer, a view of one, or an array of bytes.
function octetsDe(donnees) {
  if (ArrayBuffer.isView(donnees)) return new Uint8Array(donnees.buffer, donnees.byteOffset, donnees.byteLength);
  if (Object.prototype.toString.call(donnees) === "[object ArrayBuffer]") return new Uint8Array(donnees);
  if (Array.isArray(donnees)) return Uint8Array.from(donnees);
  return null;
}

let decodeurIdentite = null;

function surImage(donnees) {
  // Frames still in flight once the call screen has closed would leave tiles for the next call.
  if ($("appel").hidden) return;
  const o = octetsDe(donnees);
  if (!o || o.length < 6 || o[0] !== 1) return;
  const n = o[1];
  if (o.length < 6 + n) return;
  const largeur = o[2 + n] | (o[3 + n] << 8);
  const hauteur = o[4 + n] | (o[5 + n] << 8);
  // A packet of another length would draw a shifted or partial picture: it is dropped whole.
  if (largeur === 0 || hauteur === 0 || o.length !== 6 + n + 4 * largeur * hauteur) return;
  if (!decodeurIdentite) decodeurIdentite = new TextDecoder();
  const identite = decodeurIdentite.decode(o.subarray(2, 2 + n));
  if (identite === "moi" && !etat.camera) return;
  if (etat.videosFinies.has(identite)) return;
  const t = tuile(identite);
  // A departed participant's late frame gets a record that is not kept: nothing to draw.
  if (etat.tuiles.get(identite) !== t) return;
  if (t.canvas.width !== largeur || t.canvas.height !== hauteur) {
    t.canvas.width = largeur;
    t.canvas.height = hauteur;
  }
  if (!t.ctx) t.ctx = t.canvas.getContext("2d");
  if (t.ctx) {
    const pixels = new Uint8ClampedArray(o.buffer, o.byteOffset + 6 + n, 4 * largeur * hauteur);
    t.ctx.putImageData(new ImageData(pixels, largeur, hauteur), 0, 0);
  }
  t.derniere = performance.now();
  if (!t.video) {
    t.video = true;
    t.el.classList.remove("sans-video");
  }
}

function montrerInitiales(t) {
  t.video = false;
  t.el.classList.add("sans-video");
}

// A source that stopped sending shows its initials again.
setInterval(() => {
  const maintenant = performance.now();
  for (const t of etat.tuiles.values()) {
    if (t.video && maintenant - t.derniere > 1500) montrerInitiales(t);
  }
}, 500);

function texteDuree(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  const deux = (v) => String(v).padStart(2, "0");
  const heures = Math.floor(s / 3600);
  return (heures > 0 ? heures + ":" : "") + deux(Math.floor((s % 3600) / 60)) + ":" + deux(s % 60);
}

function majMinuteur() {
  $("minuteur").textContent = texteDuree(Date.now() - etat.debut);
}

setInterval(() => {
  if (!$("appel").hidden) majMinuteur();
}, 1000);

function majBoutons() {
  const micro = $("b-micro");
  micro.classList.toggle("coupe", !etat.micro);
  micro.querySelector("svg").replaceWith(icone(etat.micro ? "svg-micro" : "svg-micoff"));
  micro.title = etat.micro ? "Couper le micro" : "Rétablir le micro";
  const camera = $("b-camera");
  camera.classList.toggle("coupe", !etat.camera);
  camera.querySelector("svg").replaceWith(icone(etat.camera ? "svg-cam" : "svg-camoff"));
  camera.title = etat.camera ? "Couper la caméra" : "Allumer la caméra";
  const moi = etat.tuiles.get("moi");
  if (moi) {
    moi.el.classList.toggle("micro-coupe", !etat.micro);
    if (!etat.camera) montrerInitiales(moi);
  }
}

// The state follows the command's answer only, so two quick clicks ask for the same state.
async function basculerMedia(commande, cle) {
  try {
    etat[cle] = (await invoke(commande, { actif: !etat[cle] })) === true;
  } catch (e) {
    toast(e);
    return;
  }
  majBoutons();
}

$("b-micro").addEventListener("click", () => basculerMedia("basculer_micro", "micro"));
$("b-camera").addEventListener("click", () => basculerMedia("basculer_camera", "camera"));

$("b-reglages").addEventListener("click", () => {
  const panneau = $("panneau");
  panneau.hidden = !panneau.hidden;
  if (!panneau.hidden) chargerPeripheriques();
});
$("p-fermer").addEventListener("click", () => {
  $("panneau").hidden = true;
});

$("b-lien").addEventListener("click", async () => {
  const lien = etat.lien;
  if (await copier(lien)) toastBase("Lien copié : " + lien);
});

$("b-quitter").addEventListener("click", async () => {
  try {
    await invoke("quitter", {});
  } catch (_) {
    // Left or not, the call screen closes.
  }
  fermerAppel();
});

// The microphone and camera shortcuts hold in a call even with the shortcuts turned off; when they
// are on, the frame's own shortcut handler clicks these buttons.
document.addEventListener("keydown", (e) => {
  if (pref.lire("raccourcis", "1") === "1" || !e.ctrlKey || !e.shiftKey || e.altKey || $("appel").hidden) return;
  const id = { m: "b-micro", o: "b-camera" }[String(e.key ?? "").toLowerCase()];
  if (id) $(id).click();
});

function majEnregistrement(actif) {
  etat.enregistrement = actif === true;
  $("badge-enreg").hidden = !etat.enregistrement;
  $("b-enreg").classList.toggle("enreg-actif", etat.enregistrement);
  $("b-enreg-texte").textContent = etat.enregistrement ? "Arrêter" : "Enregistrer";
}

// The badge follows the room's announcement only, never this button's request.
$("b-enreg").addEventListener("click", async () => {
  const action = etat.enregistrement ? "arreter" : "demarrer";
  if (action === "demarrer" && !confirm("Démarrer l'enregistrement ? Tous les participants verront qu'ils sont enregistrés.")) {
    return;
  }
  const bouton = $("b-enreg");
  bouton.disabled = true;
  try {
    await api("POST", cheminReunion(etat.code, "/enregistrement"), { action }, etat.participant);
    toastBase(action === "demarrer" ? "Démarrage de l'enregistrement…" : "Enregistrement arrêté.");
  } catch (e) {
    toast("Enregistrement : " + (e && e.message ? e.message : e));
  } finally {
    bouton.disabled = false;
  }
});

// The usable elements of a `participants` announcement.
function elementsParticipants(liste) {
  return (Array.isArray(liste) ? liste : []).filter(
    (p) => p && typeof p === "object" && typeof p.identite === "string" && p.identite !== "" && p.identite !== "moi"
  );
}

function surParticipants(liste) {
  const elements = elementsParticipants(liste);
  const listes = new Set(elements.map((p) => p.identite));
  for (const p of elements) {
    etat.noms.set(p.identite, typeof p.nom === "string" && p.nom !== "" ? p.nom : p.identite);
    etat.roles.set(p.identite, typeof p.role === "string" ? p.role : "");
    if (p.main === true && !etat.mains.has(p.identite)) {
      toastBase(etat.noms.get(p.identite) + " lève la main ✋");
      noter("main_vue", etat.noms.get(p.identite));
    }
    if (p.main === true) etat.mains.add(p.identite);
    else etat.mains.delete(p.identite);
    tuile(p.identite);
    nommer(p.identite);
    nommer(p.identite + "#ecran");
  }
  for (const [id, t] of [...etat.tuiles]) {
    if (id === "moi" || listes.has(id) || (id.endsWith("#ecran") && listes.has(id.slice(0, -"#ecran".length)))) continue;
    t.el.remove();
    etat.tuiles.delete(id);
  }
  majMains();
  majPresents();
  disposer();
}

listen("participants", (e) => surParticipants(e ? e.payload : []));

listen("niveau", (e) => {
  const c = e && e.payload;
  const t = c && typeof c.identite === "string" ? etat.tuiles.get(c.identite) : null;
  if (t) t.el.classList.toggle("parle", Number(c.niveau) > 0.02);
});

listen("muet", (e) => {
  const c = e && e.payload;
  const t = c && typeof c.identite === "string" ? etat.tuiles.get(c.identite) : null;
  if (!t) return;
  if (c.sorte === "audio") t.el.classList.toggle("micro-coupe", c.muet === true);
  else if (c.sorte === "video" && c.muet === true) montrerInitiales(t);
});

listen("enregistrement", (e) => {
  const actif = Boolean(e) && e.payload === true;
  const avant = etat.enregistrement;
  majEnregistrement(actif);
  if (actif && !avant) toast("Cette réunion est enregistrée.");
  noter("enregistrement", actif);
});

// ---- Conference: side panel (chat, participants, waiting list, moderation) ---------------------

const salleCote = {
  attente: [], // the waiting list shown
  vuServeur: "", // ids of the server's last waiting list, joined by ","
  nbPrecedent: 0, // people waiting in the previous answer, kept across conferences
  boucleAttente: 0, // generation of the running waiting-list loop: one per conference
  decisionA: 0,
  admissions: 0,
  coupesGeneration: 0,
  coupes: 0,
};

function ouvrirCote(onglet) {
  const chat = onglet === "chat";
  $("cote").hidden = false;
  $("o-chat").classList.toggle("actif", chat);
  $("o-participants").classList.toggle("actif", !chat);
  $("p-chat").hidden = !chat;
  $("p-participants").hidden = chat;
  if (chat) {
    etat.nonLus = 0;
    majPastilles();
    $("message").focus();
  }
  disposer();
}

function fermerCote() {
  $("cote").hidden = true;
  disposer();
}

function ouvrirParticipants() {
  ouvrirCote("participants");
  chargerPresencesReunion();
}

// The bar's buttons open their tab, or close the panel when it already shows that tab.
function basculerCote(onglet) {
  const panneau = $(onglet === "chat" ? "p-chat" : "p-participants");
  if (!$("cote").hidden && !panneau.hidden) fermerCote();
  else if (onglet === "chat") ouvrirCote("chat");
  else ouvrirParticipants();
}

document.addEventListener("click", (e) => {
  const bouton = e.target instanceof Element ? e.target.closest("#b-chat, #b-participants") : null;
  if (bouton) basculerCote(bouton.id === "b-chat" ? "chat" : "participants");
});
$("o-chat").addEventListener("click", () => ouvrirCote("chat"));
$("o-participants").addEventListener("click", () => ouvrirParticipants());
$("fermer-cote").addEventListener("click", () => fermerCote());

function compteur(id, n) {
  const badge = $(id);
  if (!badge) return;
  badge.textContent = String(n);
  badge.hidden = n === 0;
}

function majPastilles() {
  compteur("non-lus", etat.nonLus);
}

function heure(iso) {
  if (typeof iso !== "string" && typeof iso !== "number") return "";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit" });
}

function afficherMessage(m) {
  const moi = m.auteur_identite === etat.identite;
  const bulle = el("div", moi ? "bulle moi" : "bulle");
  bulle.appendChild(el("div", "bulle-tete", (moi ? "Vous" : String(m.auteur ?? "")) + " · " + heure(m.envoye_le)));
  const texte = typeof m.texte === "string" ? m.texte : "";
  const piece = m.piece && typeof m.piece === "object" ? m.piece : null;
  if (texte !== "" || !piece) bulle.appendChild(el("div", "bulle-texte", texte));
  if (piece) bulle.appendChild(puce(piece, etat.participant));
  const fil = $("fil");
  fil.appendChild(bulle);
  fil.scrollTop = fil.scrollHeight;
  if (!moi && ($("cote").hidden || $("p-chat").hidden)) {
    etat.nonLus += 1;
    majPastilles();
  }
}

// One answer of a conference's long-poll: its objects, or null once the conference has changed.
// A failure asks again 2 s later.
async function attendreListe(generation, suite) {
  while (etat.generation === generation) {
    let liste;
    try {
      liste = await api("GET", cheminReunion(etat.code, suite()), undefined, etat.participant);
    } catch (_) {
      await pause(2000);
      continue;
    }
    if (etat.generation !== generation) return null;
    return (Array.isArray(liste) ? liste : []).filter((o) => o && typeof o === "object");
  }
  return null;
}

async function boucleMessages(generation) {
  for (;;) {
    const messages = await attendreListe(generation, () => "/messages?apres=" + etat.dernierMessage + "&attente=20");
    if (!messages) return;
    for (const m of messages) {
      const id = Number(m.id);
      if (id > etat.dernierMessage) etat.dernierMessage = id;
      afficherMessage(m);
    }
    if (messages.length) {
      etat.nbMessages += messages.length;
      noter("messages_recus", etat.nbMessages);
    }
  }
}

async function envoyer(texte) {
  const t = String(texte ?? "").trim();
  if (!t) return;
  try {
    await api("POST", cheminReunion(etat.code, "/messages"), { texte: t }, etat.participant);
    noter("message_envoye", t);
  } catch (e) {
    toast("Message non envoyé : " + (e && e.message ? e.message : e));
  }
}

$("f-message").addEventListener("submit", (e) => {
  e.preventDefault();
  const champ = $("message");
  const texte = champ.value;
  champ.value = "";
  envoyer(texte);
});

function libelleRole(r) {
  if (r === "hote") return "organisateur";
  if (r === "cohote") return "co-organisateur";
  if (r === "invite") return "invité";
  return "";
}

function majPresents() {
  const moi = ligne((etat.main ? "✋ " : "") + (etat.noms.get("moi") || "Vous"), etat.hote ? "organisateur" : "", []);
  moi.dataset.identite = etat.identite;
  const rangees = [moi];
  for (const [id, nom] of etat.noms) {
    if (id === "moi" || id.endsWith("#ecran") || !etat.tuiles.has(id)) continue;
    const role = etat.roles.get(id) || "";
    const boutons = [];
    if (etat.hote && role !== "hote") {
      boutons.push(["Couper le micro", "second", () => moderer("couper_micro", id)]);
      boutons.push(
        role === "cohote"
          ? ["Retirer co-org.", "second", () => moderer("retirer_cohote", id)]
          : ["Co-organisateur", "second", () => moderer("cohote", id)]
      );
      boutons.push([
        "Retirer",
        "second danger",
        () => {
          if (confirm("Retirer " + nom + " de la réunion ?")) moderer("expulser", id);
        },
      ]);
    }
    const rangee = ligne((etat.mains.has(id) ? "✋ " : "") + nom, libelleRole(role), boutons);
    rangee.dataset.identite = id;
    rangees.push(rangee);
  }
  $("liste-presents").replaceChildren(...rangees);
}

function afficherAttente(liste) {
  dessinerAttente(liste);
  Orvel.surAttente(liste);
}

// The desktop notice follows the server's lists only: a decision shown ahead of the server is not a
// departure, so the same person is not announced again when the server still lists them.
function dessinerAttente(liste) {
  salleCote.attente = liste;
  $("bloc-attente").hidden = liste.length === 0;
  $("liste-attente").replaceChildren(
    ...liste.map((p) =>
      ligne(String(p.nom ?? ""), "attend", [
        ["Admettre", "principal", () => decider(p.id, true)],
        ["Refuser", "second", () => decider(p.id, false)],
      ])
    )
  );
  compteur("nb-attente", liste.length);
}

async function boucleAttente(generation) {
  if (salleCote.boucleAttente === generation) return;
  salleCote.boucleAttente = generation;
  salleCote.vuServeur = "";
  salleCote.attente = [];
  for (;;) {
    const liste = await attendreListe(generation, () => "/attente?attente=20&vu=" + encodeURIComponent(salleCote.vuServeur));
    if (!liste) return;
    salleCote.vuServeur = liste.map((p) => p.id).join(",");
    afficherAttente(liste);
    if (liste.length > salleCote.nbPrecedent) {
      toastBase(String(liste[liste.length - 1].nom ?? "") + " attend dans la salle d'attente");
    }
    salleCote.nbPrecedent = liste.length;
    if (liste.length === 0 && salleCote.decisionA) {
      noter("attente_maj_ms", Date.now() - salleCote.decisionA);
      salleCote.decisionA = 0;
    }
    if (etat.test.admettre && liste.length) {
      await pause(4000);
      for (const p of liste) {
        if (etat.generation !== generation) return;
        await decider(p.id, true);
      }
    }
  }
}

async function decider(id, admettre) {
  try {
    await api("POST", cheminReunion(etat.code, "/admission"), { participant_id: id, admettre }, etat.participant);
  } catch (e) {
    toast(e);
    return;
  }
  dessinerAttente(salleCote.attente.filter((p) => p.id !== id));
  salleCote.decisionA = Date.now();
  if (admettre) {
    salleCote.admissions += 1;
    noter("admis", salleCote.admissions);
  }
}

async function moderer(action, identite) {
  try {
    await api("POST", cheminReunion(etat.code, "/moderation"), { action, identite }, etat.participant);
  } catch (e) {
    toast(e);
    noter("moderation_erreur", String(e && e.message ? e.message : e));
    return;
  }
  noter("moderation_" + action, identite);
  if (action === "expulser") toastBase((etat.noms.get(identite) || "Le participant") + " a été retiré de la réunion.");
}

listen("micro_coupe", () => {
  etat.micro = false;
  majBoutons();
  toast("L'organisateur a coupé votre micro. Vous pouvez le rallumer.");
  noter("micro_coupe", true);
  if (salleCote.coupesGeneration !== etat.generation) {
    salleCote.coupesGeneration = etat.generation;
    salleCote.coupes = 0;
  }
  salleCote.coupes += 1;
  noter("micro_coupe_n", salleCote.coupes);
});

listen("mon_role", (e) => {
  const role = e && typeof e.payload === "string" ? e.payload : "";
  const avant = etat.hote;
  etat.hote = role === "hote" || role === "cohote";
  if (etat.hote && !avant) {
    toast("Vous êtes maintenant co-organisateur.");
    if (!$("appel").hidden) boucleAttente(etat.generation);
    const enreg = $("b-enreg");
    if (enreg) enreg.hidden = false;
  } else if (!etat.hote && avant) {
    toast("Vous n'êtes plus co-organisateur.");
    // The server refuses recording to a participant without the rights.
    const enreg = $("b-enreg");
    if (enreg) enreg.hidden = true;
  }
  noter("mon_role", role);
  majPresents();
});

// ---- Conference: screen share, hands, reactions, background, audio -----------------------------

const REACTIONS = ["👍", "❤️", "😂", "👏", "🎉", "😮"];
const TAILLE_MAX_IMAGE_FOND = 3000000;

const texteErreur = (e) => String(e && e.message ? e.message : e);

function estEcran(id) {
  return String(id ?? "").endsWith("#ecran");
}

function majEcran() {
  const b = $("b-ecran");
  b.classList.toggle("actif", etat.ecran);
  b.title = etat.ecran ? "Arrêter le partage" : "Partager l'écran";
  $("bandeau-ecran").hidden = !etat.ecran;
}

async function partagerEcran(source) {
  const actif = source ? true : !etat.ecran;
  try {
    const r = await invoke("partager_ecran", {
      actif,
      id: source ? source.id ?? null : null,
      fenetre: source ? source.fenetre === true : null,
    });
    etat.ecran = r === true;
  } catch (e) {
    // The native side ends a running share before it starts another: a failed start leaves none.
    if (actif) etat.ecran = false;
    majEcran();
    toast(e);
    noter("ecran_erreur", texteErreur(e));
    return;
  }
  majEcran();
  noter("ecran_partage", etat.ecran);
}

async function choisirEcran() {
  if (etat.ecran) {
    await partagerEcran(null);
    return;
  }
  let reponse;
  try {
    reponse = await invoke("sources_ecran", {});
  } catch (e) {
    toast(e);
    return;
  }
  const sources = (Array.isArray(reponse) ? reponse : []).filter((s) => s && typeof s === "object");
  if (sources.length === 0) {
    toast("Aucun écran à partager sur ce poste.");
    return;
  }
  if (sources.length === 1) {
    await partagerEcran(sources[0]);
    return;
  }
  const dialogue = $("dlg-ecran");
  $("liste-sources").replaceChildren(
    ...sources.map((s) => {
      const b = el("button", "source", (s.fenetre === true ? "🗔 " : "🖥 ") + String(s.titre ?? ""));
      b.type = "button";
      b.addEventListener("click", () => {
        dialogue.close();
        partagerEcran(s);
      });
      return b;
    })
  );
  if (!dialogue.open) dialogue.showModal();
}

$("b-ecran").addEventListener("click", () => choisirEcran());
$("bandeau-ecran-stop").addEventListener("click", () => partagerEcran(null));
$("dlg-ecran-annuler").addEventListener("click", () => $("dlg-ecran").close());

// A tile that stopped receiving a video (a camera or a share) leaves the grid.
listen("fin_video", (e) => {
  const id = e && typeof e.payload === "string" ? e.payload : "";
  if (id !== "") etat.videosFinies.add(id);
  const t = etat.tuiles.get(id);
  if (!t) return;
  t.el.remove();
  etat.tuiles.delete(id);
  disposer();
});

listen("debut_video", (e) => {
  if (e && typeof e.payload === "string") etat.videosFinies.delete(e.payload);
});

// The own hand: lever_main requests under way, and whether this user lowered it and the room has
// not shown it raised since. The room's echo of one's own lowering is not an organiser's act.
let mainPropre = { enCours: 0, baisseeParMoi: false };

function majMains() {
  for (const [id, t] of etat.tuiles) t.el.classList.toggle("main-levee", id === "moi" ? etat.main : etat.mains.has(id));
}

async function leverMain(levee) {
  mainPropre.enCours += 1;
  let levees;
  try {
    levees = (await invoke("lever_main", { levee: levee === true })) === true;
  } catch (e) {
    toast(e);
    return;
  } finally {
    mainPropre.enCours -= 1;
  }
  if (!levees) mainPropre.baisseeParMoi = true;
  etat.main = levees;
  $("b-main").classList.toggle("actif", etat.main);
  majMains();
  noter("main_levee", etat.main);
  majPresents();
}

$("b-main").addEventListener("click", () => leverMain(!etat.main));

listen("ma_main", (e) => {
  if (e && e.payload === true) {
    mainPropre.baisseeParMoi = false;
    return;
  }
  if (!etat.main || mainPropre.enCours > 0 || mainPropre.baisseeParMoi) return;
  etat.main = false;
  $("b-main").classList.remove("actif");
  majMains();
  majPresents();
  toast("L'organisateur a baissé votre main.");
  noter("main_baissee_par_hote", true);
});

function afficherReaction(identite, emoji) {
  const t = etat.tuiles.get(identite) || etat.tuiles.get("moi");
  if (!t) return;
  const r = el("div", "reaction", String(emoji ?? ""));
  r.style.left = 20 + Math.random() * 60 + "%";
  t.el.appendChild(r);
  setTimeout(() => r.remove(), 2600);
}

async function reagir(emoji) {
  afficherReaction("moi", emoji);
  try {
    await invoke("reagir", { emoji });
  } catch (e) {
    toast(e);
    return;
  }
  noter("reaction_envoyee", emoji);
}

$("menu-reactions").replaceChildren(
  ...REACTIONS.map((emoji) => {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = emoji;
    b.addEventListener("click", () => {
      $("menu-reactions").hidden = true;
      reagir(emoji);
    });
    return b;
  })
);
$("b-reaction").addEventListener("click", () => {
  $("menu-reactions").hidden = !$("menu-reactions").hidden;
});

listen("reaction", (e) => {
  const c = e && e.payload;
  if (!c || typeof c !== "object") return;
  const emoji = String(c.emoji ?? "");
  afficherReaction(typeof c.identite === "string" ? c.identite : "", emoji);
  noter("reaction_recue", emoji);
});

// Whatever the previous conference left: the share, the own hand and the reaction menu.
function remettreOutilsAppel() {
  mainPropre = { enCours: 0, baisseeParMoi: false };
  majEcran();
  $("b-main").classList.remove("actif");
  $("menu-reactions").hidden = true;
  majMains();
  majPresents();
}

// Base64 through a binary string built 32 KiB at a time: one call with every byte as an argument
// overflows the engine's argument limit for pictures of a few hundred kilobytes.
function b64(octets) {
  let binaire = "";
  for (let i = 0; i < octets.length; i += 0x8000) {
    binaire += String.fromCharCode.apply(null, octets.subarray(i, i + 0x8000));
  }
  return btoa(binaire);
}

function deB64(t) {
  const binaire = atob(t);
  const octets = new Uint8Array(binaire.length);
  for (let i = 0; i < binaire.length; i += 1) octets[i] = binaire.charCodeAt(i);
  return octets;
}

function imageFondStockee() {
  const t = pref.lire("fond-image", "");
  if (!t) return null;
  try {
    return deB64(t);
  } catch (_) {
    return null;
  }
}

function cocherFond(mode) {
  for (const radio of document.querySelectorAll('input[name="fond"], input[name="r-fond"]')) radio.checked = radio.value === mode;
}

async function appliquerFond(mode, octets) {
  try {
    await invoke("regler_fond", { mode, image: octets ? Array.from(octets) : null });
  } catch (e) {
    cocherFond(pref.lire("fond", "aucun"));
    toast(e);
    return;
  }
  pref.ecrire("fond", mode);
  if (octets && octets.length < TAILLE_MAX_IMAGE_FOND) {
    try {
      pref.ecrire("fond-image", b64(octets));
    } catch (_) {
      // Web storage is full: the picture stays in force for this run without being kept.
    }
  }
  cocherFond(mode);
  noter("fond", mode);
}

function choisirFond(mode) {
  if (mode !== "image") return appliquerFond(mode, null);
  const image = imageFondStockee();
  if (image && !confirm("Choisir une autre image ? (Annuler = garder l'image précédente)")) {
    return appliquerFond("image", image);
  }
  $("fond-fichier").click();
  return Promise.resolve();
}

for (const radio of document.querySelectorAll('input[name="fond"]')) {
  radio.addEventListener("change", () => {
    if (radio.checked) choisirFond(radio.value);
  });
}

$("fond-fichier").addEventListener("change", async () => {
  const champ = $("fond-fichier");
  const fichier = champ.files && champ.files[0];
  champ.value = "";
  if (!fichier) return;
  await appliquerFond("image", new Uint8Array(await fichier.arrayBuffer()));
});
// A closed chooser leaves the background as it was.
$("fond-fichier").addEventListener("cancel", () => cocherFond(pref.lire("fond", "aucun")));

// The background is in force for the camera preview and every call from the start.
(function () {
  const mode = pref.lire("fond", "aucun");
  cocherFond(mode);
  if (mode === "flou") appliquerFond("flou", null);
  else if (mode === "image") {
    const image = imageFondStockee();
    if (image) appliquerFond("image", image);
  }
})();

const BOITES_AUDIO = [
  ["debruit", "a-debruit"],
  ["echo", "a-echo"],
  ["gain", "a-gain"],
];

function prefsAudio() {
  return { debruitage: $("a-debruit").checked, annulationEcho: $("a-echo").checked, gainAuto: $("a-gain").checked };
}

// Outside a call the command refuses: the choice is kept and applied at the next entry.
function reglerAudio() {
  invoke("regler_audio", prefsAudio()).catch(() => {});
}

for (const [cle, id] of BOITES_AUDIO) {
  const boite = $(id);
  boite.checked = pref.lire(cle, "1") === "1";
  boite.addEventListener("change", () => {
    pref.ecrire(cle, boite.checked ? "1" : "0");
    reglerAudio();
  });
}

// Automation at each entry; the timers run whatever happens to the call meanwhile.
function testsSalle() {
  const t = etat.test;
  if (t.ecran) {
    setTimeout(async () => {
      let sources = [];
      try {
        const r = await invoke("sources_ecran", {});
        if (Array.isArray(r)) sources = r;
      } catch (_) {
        // Counted as none.
      }
      noter("sources_ecran", sources.length);
      partagerEcran(sources[0] || { id: null, fenetre: false });
    }, 3000);
  }
  if (t.main) setTimeout(() => leverMain(true), 5000);
  if (t.reaction) setTimeout(() => reagir(t.reaction), 7000);
  if (t.moderer) {
    for (const etape of String(t.moderer).split(",")) {
      const [action, secondes] = etape.split(":").map((m) => m.trim());
      if (!action) continue;
      const s = secondes === undefined || secondes === "" || Number.isNaN(Number(secondes)) ? 12 : Number(secondes);
      setTimeout(() => {
        const cible = [...etat.tuiles.keys()].find((id) => id !== "moi" && !estEcran(id));
        if (cible === undefined) noter("moderation_sans_cible", action);
        else moderer(action, cible);
      }, s * 1000);
    }
  }
}

function testsFondAudio() {
  reglerAudio();
  const mode = etat.test.fond;
  if (mode) setTimeout(() => appliquerFond(mode, mode === "image" ? imageFondStockee() : null), 2000);
}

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
