"use strict";
// Desktop integration. The global name `Orvel` is bound here to the namespace object that the
// first script created.
const Orvel = window.Orvel;

// ---- Appearance --------------------------------------------------------------------------------
// The root element carries the whole look: data-theme, the classes contraste, sans-animation and
// sans-miroir, and the inline font size. The window's own title bar follows the page's theme
// through the shell's window theme setter.

// The window theme last reported by the shell ("dark" or "light"), or null when unknown.
let themeFenetre = null;
// The theme last handed to the setter: null (follow the system), "dark" or "light"; undefined
// until the first call, so that the first call always reaches the setter.
let themeDemande;

const fenetreCourante = (function () {
  try {
    return pont.window && typeof pont.window.getCurrentWindow === "function" ? pont.window.getCurrentWindow() : null;
  } catch (_) {
    return null;
  }
})();

const requeteSombre = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;

function themeDeRapport(r) {
  // The query answers the theme itself, the event an object carrying it.
  const v = r && typeof r === "object" ? r.payload : r;
  return v === "dark" || v === "light" ? v : null;
}

Orvel.appliquerApparence = function () {
  const racine = document.documentElement;
  const theme = pref.lire("theme", "auto");
  const systemeSombre =
    theme === "auto" && themeFenetre !== null ? themeFenetre === "dark" : Boolean(requeteSombre && requeteSombre.matches);
  const sombre = theme === "sombre" || (theme === "auto" && systemeSombre);
  racine.setAttribute("data-theme", sombre ? "sombre" : "clair");

  const voulu = theme === "auto" ? null : sombre ? "dark" : "light";
  if (fenetreCourante && typeof fenetreCourante.setTheme === "function" && voulu !== themeDemande) {
    themeDemande = voulu;
    try {
      Promise.resolve(fenetreCourante.setTheme(voulu))
        .then(() => {
          if (voulu !== null) return undefined;
          return Promise.resolve(fenetreCourante.theme()).then((t) => {
            themeFenetre = themeDeRapport(t);
            Orvel.appliquerApparence();
          });
        })
        .catch(() => {});
    } catch (_) {
      // The window interface failed: the page's own theme still applies.
    }
  }

  const taille = Number(pref.lire("taille", "100"));
  racine.style.fontSize = (Number.isFinite(taille) && taille > 0 ? (14 * taille) / 100 : 14) + "px";
  racine.classList.toggle("contraste", pref.lire("contraste", "0") === "1");
  racine.classList.toggle("sans-animation", pref.lire("animations", "0") === "1");
  racine.classList.toggle("sans-miroir", pref.lire("miroir", "1") !== "1");
};

if (requeteSombre) {
  requeteSombre.addEventListener("change", () => {
    themeFenetre = null;
    Orvel.appliquerApparence();
  });
}

if (fenetreCourante) {
  try {
    if (typeof fenetreCourante.onThemeChanged === "function") {
      Promise.resolve(
        fenetreCourante.onThemeChanged((r) => {
          if (themeDemande !== null) return;
          themeFenetre = themeDeRapport(r);
          Orvel.appliquerApparence();
        })
      ).catch(() => {});
    }
    if (typeof fenetreCourante.theme === "function") {
      Promise.resolve(fenetreCourante.theme())
        .then((t) => {
          if (themeDemande === null || themeDemande === undefined) {
            themeFenetre = themeDeRapport(t);
            Orvel.appliquerApparence();
          }
        })
        .catch(() => {});
    }
  } catch (_) {
    // The window interface failed: the page's own theme still applies.
  }
}

Orvel.appliquerApparence();

invoke("regler_fermeture", { reduire: pref.lire("fermer-barre", "1") === "1" }).catch(() => {});

// ---- Presence, notifications, sounds and badge -------------------------------------------------

const PRESENCES = {
  disponible: "Disponible",
  occupe: "Occupé",
  ne_pas_deranger: "Ne pas déranger",
  absent: "Absent",
  hors_ligne: "Hors ligne",
  en_reunion: "En réunion",
  hors_bureau: "Absent du bureau",
  masquee: "",
};

Orvel.libellePresence = function (p) {
  return typeof p === "string" && Object.hasOwn(PRESENCES, p) ? PRESENCES[p] : "";
};

// A notification preference ("n-" + key), read afresh so that a change applies at once.
function nPref(cle, defaut) {
  return pref.lire("n-" + cle, defaut ? "1" : "0") === "1";
}

// ---- Sounds ----

// One audio context serves every sound of the page's life.
let contexteAudio = null;
const NOTES = { appel: [660, 880, 660, 880], reunion: [523, 659, 784] };

Orvel.son = function (genre) {
  if (!nPref("sons", true)) return;
  if (genre === "appel" && pref.lire("sonnerie", "meme") === "aucune") return;
  try {
    if (!contexteAudio) contexteAudio = new window.AudioContext();
    const c = contexteAudio;
    // A context made without a user gesture may start suspended.
    if (c.state === "suspended" && typeof c.resume === "function") Promise.resolve(c.resume()).catch(() => {});
    let t = c.currentTime;
    for (const frequence of Object.hasOwn(NOTES, genre) ? NOTES[genre] : [880, 1175]) {
      const oscillateur = c.createOscillator();
      const gain = c.createGain();
      oscillateur.type = "sine";
      oscillateur.frequency.value = frequence;
      gain.gain.setValueAtTime(0.0001, t);
      gain.gain.exponentialRampToValueAtTime(0.25, t + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.18);
      oscillateur.connect(gain);
      gain.connect(c.destination);
      oscillateur.start(t);
      oscillateur.stop(t + 0.2);
      t += 0.2;
    }
  } catch (_) {
    // No audio output: the notification goes on without its sound.
  }
};

// ---- Notifications ----

// "HH:MM" as minutes after midnight, or null for anything else.
function minutesDuJour(texte) {
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(texte ?? ""));
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  return Number(m[1]) * 60 + Number(m[2]);
}

function enSilence() {
  if (pref.lire("n-ndd", "0") === "1" || Orvel.presence.choisie === "ne_pas_deranger") return true;
  if (pref.lire("n-silence", "0") !== "1") return false;
  const debut = minutesDuJour(pref.lire("n-silence-de", "18:00"));
  const fin = minutesDuJour(pref.lire("n-silence-a", "08:00"));
  if (debut === null || fin === null) return false;
  const maintenant = new Date();
  const m = maintenant.getHours() * 60 + maintenant.getMinutes();
  // The span may cross midnight; equal bounds give no silent time.
  return debut <= fin ? debut <= m && m < fin : m >= debut || m < fin;
}

Orvel.notifier = async function (genre, titre, corps, options) {
  if (!nPref(genre, true) || enSilence()) return false;
  let active = false;
  try {
    active = (await invoke("fenetre_active", {})) === true;
  } catch (_) {
    active = false;
  }
  if (active && !(options && options.memeSiActive === true)) return false;
  noter("notification_" + genre, titre);
  Orvel.son(genre === "appels" ? "appel" : genre === "reunions" ? "reunion" : "message");
  invoke("notifier", { titre: String(titre ?? ""), corps: corps === undefined || corps === null ? "" : String(corps), attention: true })
    .catch((e) => console.warn("notification", e));
  return true;
};

// Someone new in a conference's waiting room: one notification per person not in the previous list.
let idsAttenteNotifies = new Set();

Orvel.surAttente = function (liste) {
  const titre = etat.titre || "la réunion";
  for (const p of liste) {
    if (!idsAttenteNotifies.has(p.id)) {
      Orvel.notifier("attente", "Salle d'attente", String(p.nom ?? "") + " attend pour entrer dans « " + titre + " »");
    }
  }
  idsAttenteNotifies = new Set(liste.map((p) => p.id));
};

// ---- Unread badge ----

Orvel.nonLus = 0;
// The last count sent; -1 so that the first drawing is never skipped.
let dernierBadge = -1;
let logo = null;

function pastille(x, cx, cy, r, texte) {
  x.beginPath();
  x.arc(cx, cy, r, 0, 2 * Math.PI);
  x.fillStyle = "#c4314b";
  x.fill();
  x.fillStyle = "#fff";
  // Without Segoe UI (Linux desktops) the sans-serif fallback draws the figures.
  x.font = "bold " + Math.round(r * ([...texte].length >= 2 ? 1.05 : 1.35)) + "px Segoe UI, sans-serif";
  x.textAlign = "center";
  x.textBaseline = "middle";
  x.fillText(texte, cx, cy + 1);
}

// The pixels of a size × size drawing: RGBA integers, not premultiplied, rows top to bottom.
function imageRgba(taille, dessiner) {
  const toile = document.createElement("canvas");
  toile.width = taille;
  toile.height = taille;
  const x = toile.getContext("2d");
  dessiner(x);
  return Array.from(x.getImageData(0, 0, taille, taille).data);
}

Orvel.majBadge = function (forcer) {
  const n = Orvel.nonLus;
  if (n === dernierBadge && forcer !== true) return;
  dernierBadge = n;
  const texte = n > 9 ? "9+" : String(n);
  const args = { nombre: n, pastille: null, taillePastille: null, icone: null, tailleIcone: null };
  if (n > 0) {
    try {
      args.pastille = imageRgba(32, (x) => pastille(x, 16, 16, 15, texte));
      args.taillePastille = 32;
      if (logo) {
        args.icone = imageRgba(64, (x) => {
          x.drawImage(logo, 0, 0, 64, 64);
          pastille(x, 44, 20, 19, texte);
        });
        args.tailleIcone = 64;
      }
    } catch (_) {
      // No canvas: the count and the title still go out, without images.
      Object.assign(args, { pastille: null, taillePastille: null, icone: null, tailleIcone: null });
    }
  }
  invoke("regler_badge", args).catch(() => {});
  document.title = n > 0 ? "(" + n + ") Orvel Soriel" : "Orvel Soriel";
};

(function () {
  const image = new Image();
  image.onload = () => {
    logo = image;
    Orvel.majBadge(true);
  };
  image.src = "logo.png";
})();

// ---- Own presence and colleagues ----

// Never replaced: other parts keep a reference to it.
Orvel.presence = { choisie: "disponible", message: "", effective: "hors_ligne" };
Orvel.presences = new Map();
Orvel.profil = null;

let enAppel = false;
let derniereActivite = Date.now();
for (const evenement of ["mousemove", "keydown", "mousedown", "wheel", "focus"]) {
  window.addEventListener(
    evenement,
    () => {
      derniereActivite = Date.now();
    },
    { passive: true }
  );
}

function connecte() {
  return Boolean(etat.session && etat.session.compte);
}

async function etatAuto() {
  if (enAppel) return "en_reunion";
  const minutes = Number(pref.lire("absent-min", "5"));
  const seuil = (Number.isFinite(minutes) ? minutes : 5) * 60;
  let inactif = null;
  try {
    inactif = await invoke("inactivite_s", {});
  } catch (_) {
    inactif = null;
  }
  if (typeof inactif !== "number" || !Number.isFinite(inactif)) {
    inactif = document.hasFocus() ? 0 : (Date.now() - derniereActivite) / 1000;
  }
  return inactif >= seuil ? "absent" : "";
}

function dessinerMaPresence() {
  const moi = Orvel.presence;
  const p = moi.effective || "hors_ligne";
  const point = $("pastille-moi");
  if (point) point.className = "pastille-presence " + p;
  const bouton = $("avatar-bouton");
  if (bouton) bouton.title = Orvel.traduire(Orvel.libellePresence(p)) + (moi.message ? " · " + moi.message : "");
  for (const b of document.querySelectorAll("#menu-statut [data-presence]")) {
    b.classList.toggle("actif", b.dataset.presence === moi.choisie);
  }
}

// Heartbeats overlap (the minute timer, a choice, the call screen) and their answers come back in
// any order: an answer older than the latest heartbeat that carried a change would undo that
// change (a fresh "Ne pas déranger" reverted by a periodic beat sent just before it), so it is
// not adopted.
let numeroSigne = 0;
let dernierSigneChangeant = 0;

function cocherNeDerangerPas(actif) {
  pref.ecrire("n-ndd", actif ? "1" : "0");
  const boite = $("n-ndd");
  if (boite) boite.checked = actif;
}

Orvel.signeDeVie = async function (changement) {
  const moi = Orvel.presence;
  if (!connecte()) {
    moi.effective = "hors_ligne";
    dessinerMaPresence();
    return;
  }
  const session = etat.session;
  const ch = changement && typeof changement === "object" ? changement : {};
  const numero = ++numeroSigne;
  if (Object.keys(ch).length > 0) dernierSigneChangeant = numero;
  let r;
  try {
    const corps = Object.assign({ auto: await etatAuto() }, ch);
    r = (await api("POST", "/api/v1/moi/presence", corps)) || {};
  } catch (_) {
    // Offline or refused: the next heartbeat tries again.
    return;
  }
  if (numero < dernierSigneChangeant || etat.session !== session) return;
  if (ch.presence) moi.choisie = ch.presence;
  if (ch.message !== undefined) moi.message = ch.message;
  moi.effective = typeof r.presence === "string" ? r.presence : "";
  if (r.choisie && r.choisie !== moi.choisie) {
    // The status's time ran out on the server.
    moi.choisie = r.choisie;
    if (r.choisie !== "ne_pas_deranger") cocherNeDerangerPas(false);
  }
  if (r.choisie) moi.jusqua = r.jusqua ?? null;
  dessinerMaPresence();
};

Orvel.choisirPresence = function (p) {
  cocherNeDerangerPas(p === "ne_pas_deranger");
  return Orvel.signeDeVie({ presence: p });
};

Orvel.surAppel = function (actif, titre) {
  enAppel = actif;
  Orvel.signeDeVie();
  if (actif && titre) etat.titre = titre;
};

setInterval(() => Orvel.signeDeVie(), 60000);

listen("presence_barre", (e) => {
  const p = e && e.payload;
  if (typeof p === "string") Orvel.choisirPresence(p);
}).catch(() => {});

// ---- Status menu ----

(function () {
  const bouton = $("avatar-bouton");
  const menu = $("menu-statut");
  if (!bouton || !menu) return;
  const champ = $("ms-message");
  bouton.addEventListener("click", (e) => {
    e.stopPropagation();
    if (!connecte()) {
      montrerVue("reunions");
      return;
    }
    menu.hidden = !menu.hidden;
    const compte = etat.session.compte;
    const nom = $("ms-nom");
    if (nom) nom.textContent = compte.nom ?? "";
    const courriel = $("ms-courriel");
    if (courriel) courriel.textContent = compte.courriel ?? "";
    if (champ) champ.value = Orvel.presence.message;
  });
  document.addEventListener("click", (e) => {
    if (!menu.hidden && !menu.contains(e.target)) menu.hidden = true;
  });
  menu.addEventListener("click", (e) => {
    const choix = e.target.closest && e.target.closest("[data-presence]");
    if (!choix || !menu.contains(choix)) return;
    Orvel.choisirPresence(choix.dataset.presence);
    menu.hidden = true;
  });
  if (champ) {
    champ.addEventListener("change", () => Orvel.signeDeVie({ message: champ.value.trim() }));
    champ.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      champ.blur();
      menu.hidden = true;
    });
  }
  const reglages = $("ms-reglages");
  if (reglages) {
    reglages.addEventListener("click", () => {
      menu.hidden = true;
      montrerVue("reglages");
      if (typeof Orvel.section === "function") Orvel.section("compte");
    });
  }
})();

// ---- Photos ----

const cachePhotos = new Map();

Orvel.photo = async function (id, version) {
  if (!version) return null;
  const entree = cachePhotos.get(id);
  if (entree && entree.version === version) return entree.data;
  try {
    const r = await api("GET", "/api/v1/comptes/" + encodeURIComponent(id) + "/photo");
    cachePhotos.set(id, { version: r.version, data: r.data });
    return r.data;
  } catch (_) {
    return null;
  }
};

function poserPhoto(el, data) {
  if (!el) return;
  if (data) {
    el.style.backgroundImage = "url(" + data + ")";
    el.classList.add("photo");
  } else {
    el.style.backgroundImage = "";
    el.classList.remove("photo");
  }
}
Orvel.poserPhoto = poserPhoto;

async function chargerPresences() {
  if (!connecte()) return;
  let liste;
  try {
    liste = await api("GET", "/api/v1/presences");
  } catch (_) {
    return;
  }
  if (!Array.isArray(liste)) return;
  Orvel.presences = new Map(liste.filter((r) => r && typeof r === "object").map((r) => [r.id, r]));
  if (typeof Orvel.decorer === "function") Orvel.decorer();
}

setInterval(() => chargerPresences(), 30000);

// ---- Session ----

// The session last handled: account id ":" token, or null.
let sessionVue = null;

Orvel.surSession = async function () {
  const s = etat.session;
  const cle = connecte() ? s.compte.id + ":" + s.jeton : null;
  if (cle === sessionVue) return;
  sessionVue = cle;
  // The first unread count of the new session raises no notification.
  if (typeof vusParFil !== "undefined") vusParFil = null;
  const moi = Orvel.presence;
  if (cle === null) {
    moi.effective = "hors_ligne";
    dessinerMaPresence();
    poserPhoto($("avatar"), null);
    Orvel.nonLus = 0;
    Orvel.majBadge();
    return;
  }
  try {
    const profil = await api("GET", "/api/v1/moi/profil");
    if (sessionVue !== cle) return;
    Orvel.profil = profil;
    if (profil.presence_expiree === true) cocherNeDerangerPas(false);
    moi.jusqua = profil.presence_jusqua ?? null;
    if (pref.lire("n-ndd", "0") === "1") moi.choisie = "ne_pas_deranger";
    else if (profil.presence === "ne_pas_deranger") moi.choisie = "disponible";
    else if (typeof profil.presence === "string") moi.choisie = profil.presence;
    moi.message = profil.presence_message ?? "";
    const photo = profil.photo_version ? await Orvel.photo(profil.id, profil.photo_version) : null;
    if (sessionVue === cle) poserPhoto($("avatar"), photo);
  } catch (_) {
    // The values reached so far stay; the heartbeat still goes out.
  }
  if (sessionVue !== cle) return;
  // A timed status runs on the server and is left alone.
  await Orvel.signeDeVie(moi.jusqua ? undefined : { presence: moi.choisie });
  await chargerPresences();
  if (typeof Orvel.demarrerRappels === "function") Orvel.demarrerRappels();
};

// ---- Control shortcuts ----

const BOUTONS_APPEL = { m: "b-micro", o: "b-camera", e: "b-ecran", k: "b-main", h: "b-quitter" };
const VUES_RACCOURCIS = ["activite", "discussion", "reunions", "calendrier", "fichiers", "reglages"];

document.addEventListener("keydown", (e) => {
  if (pref.lire("raccourcis", "1") !== "1" || !e.ctrlKey || e.altKey) return;
  const touche = String(e.key ?? "").toLowerCase();
  const appel = $("appel");
  const enConference = Boolean(appel) && !appel.hidden;
  let pris = false;
  if (e.shiftKey) {
    if (enConference && Object.hasOwn(BOUTONS_APPEL, touche)) {
      pris = true;
      const b = $(BOUTONS_APPEL[touche]);
      if (b && !b.hidden && !b.disabled) b.click();
    }
  } else if (!enConference) {
    if (touche === "e") {
      pris = true;
      if (typeof Orvel.ouvrirRecherche === "function") Orvel.ouvrirRecherche();
    } else if (touche === "n" && connecte()) {
      pris = true;
      montrerVue("calendrier");
      if (typeof Orvel.nouvelleReunion === "function") Orvel.nouvelleReunion();
    } else if (/^[1-6]$/.test(touche)) {
      pris = true;
      montrerVue(VUES_RACCOURCIS[Number(touche) - 1]);
    }
  }
  if (!pris) return;
  e.preventDefault();
  noter("raccourci", (e.shiftKey ? "maj+" : "") + touche);
});
