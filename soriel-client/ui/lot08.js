"use strict";
// Shared file helpers (server files as thumbnails, previews, downloads and uploads), then the
// chat, Activity, Files and search views and the in-call attachments.

// State of this script. `blobs`: object URLs of server files, by id (":p" added when read with a
// participant secret); never revoked while the page lives, so each file is read once per key.
const L8 = {
  blobs: new Map(),
};

const TAILLE_VIGNETTE_MAX = 15 * 1048576;
const TAILLE_ENVOI_MAX = 50 * 1048576;

function el(tag, cls, texte) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (texte !== undefined) e.textContent = texte;
  return e;
}

function tailleLisible(o) {
  if (o < 1024) return o + " o";
  if (o < 1048576) return Math.round(o / 1024) + " Ko";
  return (o / 1048576).toFixed(1).replace(".", ",") + " Mo";
}

function iconeFichier(mime, nom) {
  const type = String(mime || "");
  if (type.startsWith("image/")) return "🖼️";
  if (type === "application/pdf") return "📕";
  if (type.startsWith("video/")) return "🎬";
  if (/sheet|csv|excel/.test(type) || /\.(xlsx?|csv)$/i.test(String(nom || ""))) return "📊";
  if (/word|document/.test(type)) return "📝";
  if (/zip|compressed/.test(type)) return "🗜️";
  return "📄";
}

function moiId() {
  return (etat.session && etat.session.compte && etat.session.compte.id) || 0;
}

function cheminContenu(id, participant) {
  const chemin = "/api/v1/fichiers/" + encodeURIComponent(id) + "/contenu";
  return participant ? chemin + "?code=" + encodeURIComponent(etat.code) : chemin;
}

function argumentsFichier(chemin, participant) {
  return {
    serveur: etat.serveur,
    chemin,
    session: (etat.session && etat.session.jeton) || null,
    participant: participant || null,
  };
}

async function blobPiece(id, mime, participant) {
  const cle = String(id) + (participant ? ":p" : "");
  const deja = L8.blobs.get(cle);
  if (deja) return deja;
  const octets = await invoke("lire_fichier", argumentsFichier(cheminContenu(id, participant), participant));
  const url = URL.createObjectURL(new Blob([octets], { type: mime || "" }));
  L8.blobs.set(cle, url);
  return url;
}

async function telechargerPiece(p, participant) {
  try {
    const args = argumentsFichier(cheminContenu(p.id, participant), participant);
    args.nom = p.nom;
    const chemin = await invoke("telecharger_fichier", args);
    // A saved path is outside text: shown as it is, never read as an error.
    toastBase("Enregistré dans " + chemin);
    noter("piece_telechargee", { id: p.id, chemin });
  } catch (e) {
    toast("Téléchargement impossible : " + e);
  }
}

function apercuPossible(type) {
  return type.startsWith("image/") || type === "application/pdf" || type.startsWith("text/");
}

async function apercu(p, participant) {
  const type = String(p.type_mime || "");
  if (!apercuPossible(type)) {
    await telechargerPiece(p, participant);
    return;
  }
  const dialogue = $("dlg-apercu");
  const zone = $("apercu-zone");
  $("apercu-nom").textContent = p.nom;
  zone.replaceChildren(el("p", "aide", "Chargement…"));
  $("apercu-telecharger").onclick = () => telechargerPiece(p, participant);
  if (!dialogue.open) dialogue.showModal();
  try {
    const url = await blobPiece(p.id, type, participant);
    let vue;
    if (type.startsWith("image/")) {
      vue = el("img");
      vue.alt = p.nom;
      vue.src = url;
    } else if (type.startsWith("text/")) {
      const reponse = await fetch(url);
      vue = el("pre", "apercu-texte", await reponse.text());
    } else {
      vue = el("iframe");
      vue.title = p.nom;
      vue.src = url;
    }
    zone.replaceChildren(vue);
  } catch (e) {
    zone.replaceChildren(el("p", "erreur", String(e && e.message ? e.message : e)));
  }
}

function puce(p, participant) {
  const boite = el("div", "piece");
  const type = String(p.type_mime || "");
  if (type.startsWith("image/") && p.taille < TAILLE_VIGNETTE_MAX) {
    boite.classList.add("image");
    const vignette = el("img", "piece-img");
    vignette.alt = p.nom;
    vignette.addEventListener("click", () => apercu(p, participant));
    boite.appendChild(vignette);
    blobPiece(p.id, type, participant).then(
      (url) => {
        vignette.src = url;
      },
      () => {
        vignette.replaceWith(document.createTextNode("🖼️"));
      }
    );
  }
  const rangee = el("div", "piece-ligne");
  const nom = el("button", "piece-nom", iconeFichier(type, p.nom) + " " + p.nom);
  nom.type = "button";
  nom.title = "Aperçu";
  nom.addEventListener("click", () => apercu(p, participant));
  const dl = el("button", "piece-dl", "↓");
  dl.type = "button";
  dl.title = "Télécharger";
  dl.addEventListener("click", () => telechargerPiece(p, participant));
  rangee.append(nom, el("small", "", tailleLisible(p.taille)), dl);
  boite.appendChild(rangee);
  return boite;
}

async function televerser(fichier, chemin, participant) {
  if (fichier.size > TAILLE_ENVOI_MAX) throw new Error("fichier trop gros (50 Mo au plus)");
  const octets = await fichier.arrayBuffer();
  const entetes = {
    "x-serveur": etat.serveur,
    "x-chemin": chemin,
    "x-nom": encodeURIComponent(fichier.name),
    "x-type": fichier.type || "application/octet-stream",
  };
  if (etat.session && etat.session.jeton) entetes["x-session"] = etat.session.jeton;
  if (participant) entetes["x-participant"] = participant;
  return invoke("televerser_fichier", octets, entetes);
}

$("apercu-fermer").addEventListener("click", () => $("dlg-apercu").close());

// ---- In-call attachments and presence dots ----

// Presence of the conference's participants, by room identity.
L8.presences = new Map();

$("f-joindre").addEventListener("change", async () => {
  const champ = $("f-joindre");
  const fichier = champ.files && champ.files[0];
  champ.value = "";
  if (!fichier) return;
  try {
    const piece = await televerser(fichier, "/api/v1/fichiers?reunion=" + encodeURIComponent(etat.code), etat.participant);
    await api("POST", cheminReunion(etat.code, "/messages"), { texte: "", piece_id: piece.id }, etat.participant);
    noter("piece_reunion", piece.id);
  } catch (e) {
    toast("Envoi impossible : " + (e && e.message ? e.message : e));
  }
});

// Only the page's own presence values become classes; anything else draws a plain dot.
function decorerPresents() {
  for (const rangee of $("liste-presents").children) {
    const record = L8.presences.get(rangee.dataset.identite);
    let point = rangee.firstElementChild && rangee.firstElementChild.classList.contains("pastille-presence")
      ? rangee.firstElementChild
      : null;
    if (!record) {
      if (point) point.remove();
      continue;
    }
    if (!point) {
      point = el("span");
      rangee.prepend(point);
    }
    const presence = typeof record.presence === "string" && Object.hasOwn(PRESENCES, record.presence) ? record.presence : "";
    point.className = presence ? "pastille-presence " + presence : "pastille-presence";
    const message = typeof record.message === "string" ? record.message : "";
    point.title = Orvel.libellePresence(presence) + (message ? " — " + message : "");
  }
}

async function chargerPresencesReunion() {
  if ($("appel").hidden || !etat.participant) return;
  let liste;
  try {
    liste = await api("GET", cheminReunion(etat.code, "/presences"), undefined, etat.participant);
  } catch (_) {
    return;
  }
  L8.presences = new Map(
    (Array.isArray(liste) ? liste : []).filter((r) => r && typeof r === "object").map((r) => [r.identite, r])
  );
  decorerPresents();
}

majPresents = (function (base) {
  return function () {
    base();
    decorerPresents();
  };
})(majPresents);

setInterval(() => {
  if (!$("appel").hidden && !$("cote").hidden && !$("p-participants").hidden) chargerPresencesReunion();
}, 15000);

// The presence dots belong to one conference.
Orvel.surAppel = (function (base) {
  return function (actif, titre) {
    if (!actif) L8.presences = new Map();
    return base(actif, titre);
  };
})(Orvel.surAppel);

// ---- Chats: the list, the open chat, the badge and the new-chat dialog ----

const disc = {
  liste: [],
  ouverte: null,
  dernierId: 0,
  messages: [],
  enAttente: [],
  generation: 0,
  boucle: false,
  boucleGen: 0,
  boucleL8: false,
  chargeAnciens: false,
};
L8.rev = 0;
L8.lectures = [];
window.L8 = L8;

// Unread counts at the last notification check, by chat id; null until the first check of a session.
let vusParFil = null;
let annuaire = [];

const TEXTE_MAX = 4000;
const FORME_HEURE = { hour: "2-digit", minute: "2-digit" };
const FORME_JOUR = { weekday: "long", day: "numeric", month: "long" };

function vueDiscussionVisible() {
  const vue = $("vue-discussion");
  return Boolean(vue) && !vue.hidden;
}

function discussionOuverte() {
  return disc.liste.find((d) => d.id === disc.ouverte) || null;
}

function membresOuverte() {
  const d = discussionOuverte();
  return d && Array.isArray(d.membres) ? d.membres : [];
}

function premierMot(nom) {
  return String(nom ?? "").trim().split(/\s+/)[0] || "";
}

// ---- The list ----

async function chargerDiscussions() {
  if (!connecte()) {
    $("disc-hors-ligne").hidden = false;
    $("disc-nouvelle").disabled = true;
    disc.liste = [];
    dessinerFils();
    return;
  }
  $("disc-hors-ligne").hidden = true;
  $("disc-nouvelle").disabled = false;
  try {
    const liste = await api("GET", "/api/v1/discussions");
    if (!connecte()) return;
    disc.liste = Array.isArray(liste) ? liste : [];
    dessinerFils();
  } catch (e) {
    toast(e);
  }
  if (typeof lancerAttenteDiscussions === "function") lancerAttenteDiscussions();
}

// The account whose chats the view holds.
L8.compte = 0;

function fermerDiscussions() {
  disc.generation += 1;
  disc.liste = [];
  disc.ouverte = null;
  disc.dernierId = 0;
  disc.messages = [];
  L8.rev = 0;
  L8.lectures = [];
  if (typeof annulerReponse === "function") annulerReponse();
  if (typeof annulerEdition === "function") annulerEdition();
  if (Array.isArray(L8.pieces)) {
    L8.pieces = [];
    if (typeof dessinerPiecesEnAttente === "function") dessinerPiecesEnAttente();
  }
  $("disc-texte").value = "";
  $("disc-ouverte").hidden = true;
  $("disc-vide").hidden = false;
  dessinerMessages(true);
  dessinerFils();
}

function majDiscussionsCompte() {
  const compte = moiId();
  // Another account never sees the previous one's chat, draft or list, not even until its own
  // list comes.
  if (!compte || compte !== L8.compte) {
    fermerDiscussions();
    // Another account's feed is no baseline for this one's notifications.
    L8.activite = [];
    L8.actChargee = false;
    L8.actCroissance = 0;
  }
  L8.compte = compte;
  if (compte) {
    chargerDiscussions();
    return;
  }
  $("disc-hors-ligne").hidden = false;
  $("disc-nouvelle").disabled = true;
}

function apercuDiscussion(d) {
  const texte = String(d.dernier_texte ?? "");
  if (!texte) return "Nouvelle discussion";
  return d.groupe ? premierMot(d.dernier_auteur) + " : " + texte : texte;
}

function dessinerFils() {
  const filtre = $("disc-filtre").value.trim().toLowerCase();
  const boite = $("disc-fils");
  const items = [];
  for (const d of disc.liste) {
    if (filtre && !String(d.titre ?? "").toLowerCase().includes(filtre)) continue;
    const ouverte = d.id === disc.ouverte;
    const nonLu = d.non_lus > 0 && !ouverte;
    const item = el("button", "disc-item");
    item.type = "button";
    if (ouverte) item.classList.add("actif");
    if (nonLu) item.classList.add("non-lu");
    item.dataset.id = String(d.id);
    const avatar = el("span", "avatar petit", d.groupe ? "👥" : initiales(d.titre));
    const milieu = el("span", "disc-milieu");
    milieu.append(el("span", "disc-nom", String(d.titre ?? "")), el("span", "disc-apercu", apercuDiscussion(d)));
    const droite = el("span", "disc-droite");
    droite.appendChild(el("small", "disc-heure", d.dernier_le ? heureCourte(d.dernier_le) : ""));
    if (nonLu) droite.appendChild(el("b", "disc-pastille", String(d.non_lus)));
    item.append(avatar, milieu, droite);
    item.addEventListener("click", () => ouvrirDiscussion(d.id));
    items.push(item);
  }
  boite.replaceChildren(...items);
  majBadgeDiscussion();
}

// ---- Unread badge and notifications ----

function majBadgeDiscussion() {
  const visible = vueDiscussionVisible();
  let n = 0;
  for (const d of disc.liste) {
    if (visible && d.id === disc.ouverte) continue;
    n += Number(d.non_lus) > 0 ? Number(d.non_lus) : 0;
  }
  const badge = $("badge-discussion");
  badge.hidden = n === 0;
  badge.textContent = n > 99 ? "99+" : String(n);
  if (typeof Orvel.surNonLus === "function") Orvel.surNonLus(n);
}

Orvel.surNonLus = function (n) {
  Orvel.nonLus = n;
  Orvel.majBadge();
  const montree = vueDiscussionVisible();
  if (vusParFil !== null) {
    for (const d of disc.liste) {
      const avant = vusParFil.get(d.id) || 0;
      if (!(d.non_lus > avant) || (d.id === disc.ouverte && montree) || d.sourdine) continue;
      const titre = d.groupe ? (d.dernier_auteur || Orvel.traduire("Message")) + " · " + d.titre : d.titre;
      const corps = d.dernier_texte ? Orvel.mdTexte(d.dernier_texte) : Orvel.traduire("Nouveau message");
      Orvel.notifier("messages", titre, corps);
    }
  }
  // Chats missing from this list keep their count: a list drawn without some of them must not make
  // them notify again when they come back unchanged.
  const vus = new Map(vusParFil || []);
  for (const d of disc.liste) vus.set(d.id, Number(d.non_lus) || 0);
  vusParFil = vus;
  Orvel.decorer();
};

// ---- Presence in the list ----

function autreMembre(d) {
  const moi = moiId();
  return (Array.isArray(d.membres) ? d.membres : []).find((m) => m && m.id !== moi) || null;
}

function libelleAvecMessage(p) {
  const libelle = Orvel.libellePresence(p.presence);
  return p.message ? libelle + " · " + p.message : libelle;
}

Orvel.decorer = function () {
  if (!connecte()) return;
  for (const item of $("disc-fils").querySelectorAll(".disc-item")) {
    const d = disc.liste.find((x) => String(x.id) === item.dataset.id);
    if (!d || d.groupe) continue;
    const autre = autreMembre(d);
    const p = autre && Orvel.presences.get(autre.id);
    if (!p) continue;
    const avatar = item.querySelector(".avatar");
    avatar.classList.add("avec-pastille");
    let point = avatar.querySelector("i.pastille-presence");
    if (!point) {
      point = el("i");
      avatar.appendChild(point);
    }
    const presence = Object.hasOwn(PRESENCES, p.presence) ? p.presence : "";
    point.className = presence ? "pastille-presence " + presence : "pastille-presence";
    point.title = libelleAvecMessage(p);
    if (p.photo_version) Orvel.photo(autre.id, p.photo_version).then((data) => poserPhoto(avatar, data));
  }
  const d = discussionOuverte();
  if (d && !d.groupe) {
    const autre = autreMembre(d);
    const p = autre && Orvel.presences.get(autre.id);
    if (p) {
      $("disc-membres").textContent = libelleAvecMessage(p);
      if (p.photo_version) {
        const ouverte = d.id;
        Orvel.photo(autre.id, p.photo_version).then((data) => {
          if (disc.ouverte === ouverte) poserPhoto($("disc-avatar"), data);
        });
      }
    }
  }
};

// ---- The open chat ----

async function ouvrirDiscussionBase(id) {
  disc.ouverte = id;
  $("disc-vide").hidden = true;
  $("disc-ouverte").hidden = false;
  const d = discussionOuverte();
  $("disc-nom").textContent = d ? String(d.titre ?? "") : "";
  const avatar = $("disc-avatar");
  poserPhoto(avatar, null);
  avatar.textContent = d && d.groupe ? "👥" : initiales(d ? d.titre : "");
  $("disc-membres").textContent = d && d.groupe ? d.membres.map((m) => m.nom).join(", ") : "";
  disc.messages = [];
  dessinerFils();
  // The previous chat's messages never show under this one's header, even when loading fails.
  dessinerMessages(true);
  try {
    const l = await api("GET", "/api/v1/discussions/" + encodeURIComponent(id) + "/messages?apres=0");
    if (disc.ouverte !== id) return;
    disc.messages = Array.isArray(l) ? l : [];
    dessinerMessages(true);
    marquerLu();
    noter("disc_ouverte", { id, messages: disc.messages.length });
  } catch (e) {
    if (disc.ouverte === id) toast(e);
  }
  $("disc-texte").focus();
}

async function ouvrirDiscussion(id) {
  L8.rev = 0;
  L8.lectures = [];
  if (typeof annulerReponse === "function") annulerReponse();
  if (typeof annulerEdition === "function") annulerEdition();
  if (Array.isArray(L8.pieces)) {
    L8.pieces = [];
    if (typeof dessinerPiecesEnAttente === "function") dessinerPiecesEnAttente();
  }
  await Promise.all([ouvrirDiscussionBase(id), chargerLectures(id)]);
  L8.rev = disc.messages.reduce((r, m) => Math.max(r, Number(m.rev) || 0), 0);
  if (disc.ouverte === id) dessinerMessages(true);
}

async function chargerLectures(id) {
  try {
    const l = await api("GET", "/api/v1/discussions/" + encodeURIComponent(id) + "/lectures");
    L8.lectures = Array.isArray(l) ? l : [];
  } catch (_) {
    L8.lectures = [];
  }
}

// The read mark's text for one message, or "" when there is none.
function texteLu(m) {
  if (!m || m.auteur_id !== moiId() || !L8.lectures.length) return "";
  const lecteurs = L8.lectures.filter((r) => Number(r.lu_jusqua) >= m.id);
  if (!lecteurs.length) return "";
  const d = discussionOuverte();
  return d && d.groupe ? "Vu par " + lecteurs.map((r) => premierMot(r.nom)).join(", ") : "Vu";
}

function lignesLues(m) {
  const texte = texteLu(m);
  return texte ? el("div", "disc-lu", texte) : null;
}

// Before the rich-text layer: the text as it is.
function texteAvecMentions(texte) {
  const fragment = document.createDocumentFragment();
  fragment.appendChild(document.createTextNode(String(texte ?? "")));
  return fragment;
}

// One date formatter per locale and form: a date method builds a new formatter at each call, which
// made the time of each message the dearest step of drawing a page.
// Keyed by the options object, then by locale.
const formateurs = new Map();

function formater(date, options) {
  // A missing or unreadable date shows nothing rather than stopping the drawing.
  if (Number.isNaN(date.getTime())) return "";
  const locale = Orvel.localeDates("fr-CA");
  let parLocale = formateurs.get(options);
  if (!parLocale) {
    parLocale = new Map();
    formateurs.set(options, parLocale);
  }
  let f = parLocale.get(locale);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, options);
    parLocale.set(locale, f);
  }
  return f.format(date);
}

function heureMessage(iso) {
  return formater(new Date(iso), FORME_HEURE);
}

// Day texts by local calendar day: thousands of messages share a few days.
const joursTextes = new Map();

function texteJour(iso) {
  const d = new Date(iso);
  const cle = Orvel.localeDates("fr-CA") + ":" + d.getFullYear() + "-" + d.getMonth() + "-" + d.getDate();
  let texte = joursTextes.get(cle);
  if (texte === undefined) {
    texte = formater(d, FORME_JOUR);
    joursTextes.set(cle, texte);
  }
  return texte;
}

// Elements that continue the line they sit in; any other one (a line break, a paragraph, a quote,
// a list) starts a new line.
const EN_LIGNE = new Set(["A", "B", "CODE", "EM", "I", "S", "SMALL", "SPAN", "STRONG"]);

// True when the text under `racine` has no white space that "pre-wrap" keeps and ordinary wrapping
// would fold: its lines hold words and single spaces only, the breaks being elements. WebKit lays
// such text out as ordinary text at about half the cost.
function sansBlancsAGarder(racine) {
  let ligne = "";
  // Ends the line so far; true when it held words and single spaces only.
  const finLigne = () => {
    const bonne = /^(?:\S+(?: \S+)*)?$/.test(ligne);
    ligne = "";
    return bonne;
  };
  const parcourir = (n) => {
    for (let c = n.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === Node.TEXT_NODE) {
        ligne += c.data;
      } else if (c.nodeType === Node.ELEMENT_NODE) {
        const coupe = !EN_LIGNE.has(c.tagName);
        if ((coupe && !finLigne()) || !parcourir(c) || (coupe && !finLigne())) return false;
      }
    }
    return true;
  };
  return parcourir(racine) && finLigne();
}

function blocMessage(m, lu) {
  const moi = moiId();
  const enAttente = m.etat === "attente" || m.etat === "echec";
  const bloc = el("div", "disc-msg");
  if (m.auteur_id === moi) bloc.classList.add("moi");
  if (enAttente) bloc.classList.add(m.etat);
  if (Array.isArray(m.mentions) && m.mentions.includes(moi)) bloc.classList.add("me-mentionne");
  bloc.dataset.id = enAttente ? "" : String(m.id);
  const auteur = m.auteur_id !== moi ? String(m.auteur ?? "") + "  " : "";
  const modifie = m.modifie && !m.supprime ? Orvel.traduire("  · modifié") : "";
  bloc.appendChild(el("div", "disc-meta", auteur + heureMessage(m.envoye_le) + modifie));
  const bulle = el("div", "disc-bulle");
  if (m.supprime) {
    bulle.classList.add("supprime");
    bulle.textContent = "Ce message a été supprimé";
  } else {
    if (m.reponse) {
      const citation = el("div", "disc-citation");
      citation.append(el("b", "", String(m.reponse.auteur ?? "")), el("span", "", m.reponse.texte ? String(m.reponse.texte) : "Message supprimé"));
      const cible = m.reponse.id;
      citation.addEventListener("click", () => allerAuMessage(cible));
      bulle.appendChild(citation);
    }
    bulle.appendChild(texteAvecMentions(m.texte, m.mentions));
    if (!enAttente) {
      for (const p of Array.isArray(m.pieces) ? m.pieces : []) bulle.appendChild(puce(p));
    } else {
      for (const p of Array.isArray(m.piecesLocales) ? m.piecesLocales : []) {
        bulle.appendChild(el("div", "disc-piece-envoi", "📎 " + String(p.nom ?? "") + " — envoi…"));
      }
    }
  }
  if (sansBlancsAGarder(bulle)) bulle.classList.add("plat");
  bloc.appendChild(bulle);
  if (!enAttente && !m.supprime && m.id && typeof actionsMessage === "function") {
    // Built on first use (montrerActions); focusable so that the keyboard reaches them too.
    bloc.actionsDe = m;
    bloc.tabIndex = 0;
  }
  if (Array.isArray(m.reactions) && m.reactions.length) {
    const rangee = el("div", "disc-reactions");
    const noms = new Map(membresOuverte().map((x) => [x.id, x.nom]));
    for (const r of m.reactions) {
      const comptes = Array.isArray(r.comptes) ? r.comptes : [];
      const b = el("button", comptes.includes(moi) ? "mienne" : "", r.emoji + " " + comptes.length);
      b.type = "button";
      b.title = comptes.map((id) => (noms.has(id) ? noms.get(id) : "?")).join(", ");
      b.addEventListener("click", () => {
        if (typeof reagirMessage === "function") reagirMessage(m, r.emoji);
      });
      rangee.appendChild(b);
    }
    bloc.appendChild(rangee);
  }
  if (m.etat === "echec") bloc.appendChild(el("div", "disc-etat", "Non envoyé — nouvel essai automatique"));
  if (lu) bloc.appendChild(el("div", "disc-lu", lu));
  return bloc;
}

// Blocks of the open chat kept between drawings: a message whose revision and read mark did not
// change keeps its block, so that a new message or an older page costs only its own blocks.
const rendu = { contexte: "", blocs: new Map(), jours: new Map(), marque: null, premier: undefined };

function oublierRendu() {
  rendu.blocs.clear();
  rendu.jours.clear();
}

function contexteRendu() {
  return JSON.stringify([disc.ouverte, moiId(), document.documentElement.lang, membresOuverte()]);
}

// Adds the nodes of one message to `etat.noeuds`: a day separator when its day is not the one
// before it, then its block, the one of the last drawing when unchanged.
function dessinerUn(m, enAttente, etat) {
  const cache = enAttente ? null : rendu.blocs.get(m.id);
  const jour = cache && cache.m === m ? cache.jour : texteJour(m.envoye_le);
  if (jour !== etat.jour) {
    etat.jour = jour;
    const cle = jour + "\u0000" + (enAttente ? "p:" + m.client_id : m.id);
    const separateur = rendu.jours.get(cle) || el("div", "disc-jour", jour);
    etat.jours.set(cle, separateur);
    etat.noeuds.push(separateur);
  }
  if (m.genre === "appel") {
    if (typeof messageAppel === "function") etat.noeuds.push(messageAppel(m));
    return;
  }
  const lu = m === etat.marque ? texteLu(m) : "";
  if (enAttente) {
    etat.noeuds.push(blocMessage(m, ""));
    return;
  }
  let entree = cache;
  if (!entree || entree.lu !== lu || !(entree.m === m || (m.rev !== undefined && entree.rev === m.rev))) {
    entree = { m, rev: m.rev, lu, jour, bloc: blocMessage(m, lu) };
  }
  etat.blocs.set(m.id, entree);
  etat.noeuds.push(entree.bloc);
}

// The history is drawn in slices of about TRANCHE nodes, never as direct children of the list:
// WebKit walks every child of a box at each insertion into it, so with one flat list of thousands
// of blocks each older page paid for the whole history.
const TRANCHE = 100;

// A slice ends only before a day separator or between two message blocks, so that a spacing rule
// looking at the node before a block holds across slices as well.
function coupable(avant, apres) {
  return apres.classList.contains("disc-jour") || (avant.classList.contains("disc-msg") && apres.classList.contains("disc-msg"));
}

// Puts `noeuds` in the list in this order. Only what changed touches the document: kept nodes stay
// where they are, a new one goes right after the node before it (a new message into the last slice),
// and a node that is no longer drawn leaves before the next one is placed, or every node after it
// would be moved.
function placerNoeuds(boite, noeuds) {
  const gardes = new Set(noeuds);
  let tranche = boite.firstElementChild;
  let courant = tranche && tranche.firstChild;
  const nettoyer = () => {
    for (;;) {
      while (courant && !gardes.has(courant)) {
        const suivant = courant.nextSibling;
        courant.remove();
        courant = suivant;
      }
      if (courant || !tranche) return;
      const suivante = tranche.nextElementSibling;
      if (!tranche.firstChild) tranche.remove();
      tranche = suivante;
      courant = tranche && tranche.firstChild;
    }
  };
  let precedent = null;
  let fin = null; // the last slice, and its size, once the cursor is past every kept node
  for (const n of noeuds) {
    nettoyer();
    if (n === courant) {
      precedent = n;
      courant = n.nextSibling;
      continue;
    }
    if (!precedent) {
      if (courant) courant.before(n);
      else boite.appendChild(el("div", "disc-tranche")).appendChild(n);
    } else if (courant) {
      precedent.after(n);
    } else {
      const derniere = precedent.parentNode;
      if (!fin || fin.tranche !== derniere) fin = { tranche: derniere, taille: derniere.childElementCount };
      if (fin.taille >= TRANCHE && coupable(precedent, n)) {
        fin = { tranche: el("div", "disc-tranche"), taille: 0 };
        derniere.after(fin.tranche);
      }
      fin.tranche.appendChild(n);
      fin.taille += 1;
    }
    precedent = n;
  }
  // Whatever is left after the cursor is no longer drawn.
  nettoyer();
  // A node placed or removed at the edge of a slice can leave it where a slice may not end (a day
  // separator just before a message): the next slice then gives up its first nodes.
  let t = boite.firstElementChild;
  while (t && t.nextElementSibling) {
    const suivante = t.nextElementSibling;
    while (t.lastChild && suivante.firstChild && !coupable(t.lastChild, suivante.firstChild)) t.appendChild(suivante.firstChild);
    if (suivante.firstChild) t = suivante;
    else suivante.remove();
  }
}

function dessinerMessages(versLeBas) {
  const boite = $("disc-messages");
  const enBas = boite.scrollHeight - boite.scrollTop - boite.clientHeight < 60;
  const moi = moiId();
  const contexte = contexteRendu();
  if (contexte !== rendu.contexte) {
    oublierRendu();
    rendu.contexte = contexte;
  }
  let marque = null;
  for (let i = disc.messages.length - 1; i >= 0 && !marque; i -= 1) {
    const m = disc.messages[i];
    if (m.auteur_id === moi && !m.supprime) marque = m;
  }
  const etat = { jour: null, marque, blocs: new Map(), jours: new Map(), noeuds: [] };
  for (const m of disc.messages) dessinerUn(m, false, etat);
  for (const p of disc.enAttente) if (p.discussion === disc.ouverte) dessinerUn(p, true, etat);
  const { blocs, jours, noeuds } = etat;
  rendu.marque = marque;
  rendu.premier = disc.messages[0];
  rendu.blocs = blocs;
  rendu.jours = jours;
  placerNoeuds(boite, noeuds);
  if (versLeBas || enBas) boite.scrollTop = boite.scrollHeight;
}

// A message's action bar is built the first time the pointer, the focus or a finger reaches the
// message: hidden bars on every block were a third of the cost of drawing an older page.
function montrerActions(e) {
  const bloc = e.target instanceof Element ? e.target.closest(".disc-msg") : null;
  if (!bloc || !bloc.actionsDe) return;
  const m = bloc.actionsDe;
  bloc.actionsDe = null;
  bloc.querySelector(":scope > .disc-bulle").after(actionsMessage(m));
}

for (const type of ["mouseover", "focusin", "touchstart"]) {
  $("disc-messages").addEventListener(type, montrerActions, { passive: true });
}

function allerAuMessage(id) {
  const bloc = [...$("disc-messages").querySelectorAll(".disc-msg")].find((b) => b.dataset.id === String(id));
  if (!bloc) {
    toast("Message trop ancien : remontez le fil pour le voir.");
    return;
  }
  bloc.scrollIntoView({ behavior: "smooth", block: "center" });
  bloc.classList.add("eclair");
  setTimeout(() => bloc.classList.remove("eclair"), 1800);
}

function fusionner(l) {
  const ids = new Map(disc.messages.map((m, i) => [m.id, i]));
  const premier = disc.messages.length ? disc.messages[0].id : null;
  const clients = new Set();
  let ajoute = false;
  for (const m of Array.isArray(l) ? l : []) {
    if (!m || typeof m !== "object") continue;
    if (Number(m.rev) > L8.rev) L8.rev = Number(m.rev);
    if (m.client_id) clients.add(m.client_id);
    if (ids.has(m.id)) {
      disc.messages[ids.get(m.id)] = m;
    } else if (premier === null || m.id > premier) {
      ids.set(m.id, disc.messages.length);
      disc.messages.push(m);
      ajoute = true;
    }
  }
  if (ajoute) disc.messages.sort((a, b) => a.id - b.id);
  if (clients.size) disc.enAttente = disc.enAttente.filter((p) => !clients.has(p.client_id));
}

async function lireSuite() {
  const id = disc.ouverte;
  if (id === null) return;
  let l;
  try {
    [l] = await Promise.all([
      api("GET", "/api/v1/discussions/" + encodeURIComponent(id) + "/messages?rev=" + L8.rev),
      chargerLectures(id),
    ]);
  } catch (_) {
    return;
  }
  if (disc.ouverte !== id) return;
  fusionner(l);
  dessinerMessages(false);
  if (Array.isArray(l) && l.length && vueDiscussionVisible() && document.hasFocus()) marquerLu();
}

function marquerLu() {
  const id = disc.ouverte;
  const dernier = disc.messages[disc.messages.length - 1];
  if (id === null || !dernier) return;
  const d = discussionOuverte();
  if (d) d.non_lus = 0;
  dessinerFils();
  api("POST", "/api/v1/discussions/" + encodeURIComponent(id) + "/lu", { jusqua: dernier.id }).catch(() => {});
}

// An older page goes in front of the drawn history as one new slice, without a walk over the
// history (with thousands of messages loaded, that walk was most of the page's cost): only the
// page's nodes are built, and the separator of the former first day goes when the page ends on that
// day. Anything else than the state the last drawing left is false, for a whole drawing.
function ajouterAnciens(anciens) {
  const boite = $("disc-messages");
  const suivant = disc.messages[anciens.length];
  const entree = suivant && rendu.blocs.get(suivant.id);
  if (!entree || entree.m !== suivant || rendu.premier !== suivant || contexteRendu() !== rendu.contexte) return false;
  const cle = entree.jour + "\u0000" + suivant.id;
  const separateur = rendu.jours.get(cle);
  const premiere = boite.firstElementChild;
  if (!separateur || !premiere || premiere.firstChild !== separateur || !separateur.nextSibling) return false;
  const moi = moiId();
  if (!rendu.marque && anciens.some((m) => m.auteur_id === moi && !m.supprime)) return false;
  const etat = { jour: null, marque: rendu.marque, blocs: rendu.blocs, jours: rendu.jours, noeuds: [] };
  for (const m of anciens) dessinerUn(m, false, etat);
  const memeJour = etat.jour === entree.jour;
  if (!coupable(etat.noeuds.at(-1), memeJour ? separateur.nextSibling : separateur)) return false;
  if (memeJour) {
    separateur.remove();
    rendu.jours.delete(cle);
  }
  const tranche = el("div", "disc-tranche");
  tranche.append(...etat.noeuds);
  boite.prepend(tranche);
  rendu.premier = disc.messages[0];
  return true;
}

async function chargerPlusAnciens() {
  const boite = $("disc-messages");
  if (boite.scrollTop !== 0 || !disc.messages.length || disc.chargeAnciens) return;
  disc.chargeAnciens = true;
  const id = disc.ouverte;
  const hauteur = boite.scrollHeight;
  try {
    const l = await api("GET", "/api/v1/discussions/" + encodeURIComponent(id) + "/messages?avant=" + disc.messages[0].id);
    // Only what is older than the loaded history: a page that overlaps it never doubles a message.
    const anciens = Array.isArray(l) && disc.messages.length ? l.filter((m) => m && m.id < disc.messages[0].id) : [];
    if (disc.ouverte === id && anciens.length) {
      disc.messages = anciens.concat(disc.messages);
      if (!ajouterAnciens(anciens)) dessinerMessages(false);
      boite.scrollTop = boite.scrollHeight - hauteur;
    }
  } catch (_) {
    // The next scroll to the top tries again.
  } finally {
    disc.chargeAnciens = false;
  }
}

$("disc-messages").addEventListener("scroll", chargerPlusAnciens, { passive: true });
$("disc-filtre").addEventListener("input", () => dessinerFils());

// ---- Composer ----

// Until the rich editor takes the composer, Enter sends and Shift+Enter breaks the line.
$("disc-texte").addEventListener("keydown", (e) => {
  if (e.key !== "Enter" || e.shiftKey || e.isComposing) return;
  e.preventDefault();
  $("disc-form").requestSubmit();
});

// ---- New chat ----

const dialogueDiscussion = $("disc-dialogue");

function dessinerAnnuaire() {
  const boite = $("disc-annuaire");
  const coches = new Set([...boite.querySelectorAll("input:checked")].map((c) => c.value));
  const filtre = $("disc-qui").value.trim().toLowerCase();
  const moi = moiId();
  const lignes = [];
  for (const a of annuaire) {
    if (a.id === moi) continue;
    const coche = coches.has(String(a.id));
    const cherche = (String(a.nom ?? "") + " " + String(a.courriel ?? "")).toLowerCase();
    if (filtre && !cherche.includes(filtre) && !coche) continue;
    const etiquette = el("label", "case");
    etiquette.dataset.id = String(a.id);
    const c = el("input");
    c.type = "checkbox";
    c.value = String(a.id);
    c.checked = coche;
    etiquette.append(c, document.createTextNode(String(a.nom ?? "") + " — " + String(a.courriel ?? "")));
    lignes.push(etiquette);
  }
  boite.replaceChildren(...lignes);
}

// Presence dots and job titles are added to each entry as it appears.
new MutationObserver(() => {
  for (const etiquette of $("disc-annuaire").children) {
    if (etiquette.querySelector(".pastille-presence")) continue;
    const a = annuaire.find((x) => String(x.id) === etiquette.dataset.id);
    if (!a) continue;
    const presence = Object.hasOwn(PRESENCES, a.presence) && a.presence ? a.presence : "hors_ligne";
    const point = el("i", "pastille-presence " + presence);
    point.title = Orvel.libellePresence(presence);
    etiquette.insertBefore(point, etiquette.lastChild);
    if (a.fonction) etiquette.appendChild(el("small", "aide", " · " + a.fonction));
  }
}).observe($("disc-annuaire"), { childList: true });

$("disc-nouvelle").addEventListener("click", async () => {
  try {
    const l = await api("GET", "/api/v1/annuaire");
    annuaire = Array.isArray(l) ? l : [];
  } catch (e) {
    toast(e);
    return;
  }
  $("disc-qui").value = "";
  $("disc-groupe").value = "";
  $("disc-annuaire").replaceChildren();
  dessinerAnnuaire();
  if (!dialogueDiscussion.open) dialogueDiscussion.showModal();
});

$("disc-qui").addEventListener("input", () => dessinerAnnuaire());
$("disc-annuler").addEventListener("click", () => dialogueDiscussion.close());

$("disc-creer").addEventListener("submit", async (e) => {
  e.preventDefault();
  const membres = [...$("disc-annuaire").querySelectorAll("input:checked")].map((c) => Number(c.value));
  if (!membres.length) {
    toast("Choisissez au moins une personne.");
    return;
  }
  const titre = $("disc-groupe").value.trim();
  try {
    const r = await api("POST", "/api/v1/discussions", { membres, titre: titre || null });
    dialogueDiscussion.close();
    const liste = await api("GET", "/api/v1/discussions");
    disc.liste = Array.isArray(liste) ? liste : [];
    dessinerFils();
    await ouvrirDiscussion(r.id);
  } catch (err) {
    toast(err);
  }
});

// ---- Activity ----

L8.activite = [];
L8.actNonLues = 0;
// Whether `L8.activite` holds the account's feed as last loaded. Until then nothing tells a new
// item from an old unread one but the count: only as many items as it grew by may notify.
L8.actChargee = false;
L8.actCroissance = 0;
// Loads overlap when the long poll and the view ask together: only the last answer is drawn, and it
// gives the notifications any of them asked for, so none is given twice or lost.
L8.actDemande = 0;
L8.actNotifier = false;

// Icon and title of each kind, from the actor's name (or "").
const GENRES_ACTIVITE = {
  mention: ["@", (qui) => qui + " vous a mentionné"],
  reponse: ["↩", (qui) => qui + " vous a répondu"],
  reaction: ["😊", (qui) => qui + " a réagi à votre message"],
  appel_manque: ["📞", (qui) => (qui ? "Appel manqué — " + qui : "Appel manqué")],
  invitation: ["📅", (qui) => qui + " vous invite"],
  enregistrement: ["⏺", (qui) => (qui ? "Enregistrement prêt — " + qui : "Enregistrement prêt")],
};

function genreActivite(genre) {
  return Object.hasOwn(GENRES_ACTIVITE, genre) ? GENRES_ACTIVITE[genre] : ["•", (qui) => qui + " " + String(genre ?? "")];
}

function vueVisible(nom) {
  const vue = $("vue-" + nom);
  return Boolean(vue) && !vue.hidden;
}

function surActivite(n, premier) {
  const avant = L8.actNonLues;
  const nombre = Number(n) > 0 ? Math.floor(Number(n)) : 0;
  L8.actNonLues = nombre;
  const badge = $("badge-activite");
  badge.hidden = nombre === 0;
  badge.textContent = nombre > 99 ? "99+" : String(nombre);
  const nouveau = nombre > avant && !premier;
  if (nouveau) L8.actCroissance += nombre - avant;
  if (nouveau || vueVisible("activite")) chargerActivite(nouveau);
}

async function chargerActivite(notifier) {
  if (!connecte()) {
    L8.activite = [];
    $("act-liste").replaceChildren(el("div", "carte vide", "Connectez-vous pour voir votre activité."));
    return;
  }
  const demande = ++L8.actDemande;
  L8.actNotifier = L8.actNotifier || Boolean(notifier);
  let r;
  try {
    r = await api("GET", "/api/v1/activite");
  } catch (e) {
    if (demande !== L8.actDemande) return;
    L8.actNotifier = false;
    toast(e);
    return;
  }
  if (demande !== L8.actDemande || !connecte()) return;
  const elements = (r && Array.isArray(r.elements) ? r.elements : []).filter((a) => a && typeof a === "object");
  if (L8.actNotifier) {
    const connus = new Set(L8.activite.map((a) => a.id));
    let nouveaux = elements.filter((x) => !x.lu && !connus.has(x.id));
    if (!L8.actChargee) nouveaux = nouveaux.slice(0, L8.actCroissance);
    for (const a of nouveaux.slice(0, 3)) {
      const acteur = String(a.acteur ?? "");
      if (a.genre === "mention") Orvel.notifier("mentions", (acteur || "Quelqu'un") + " vous a mentionné", String(a.texte ?? ""));
      else if (a.genre === "appel_manque") Orvel.notifier("appels", "Appel manqué", acteur + " a essayé de vous joindre");
    }
  }
  L8.actNotifier = false;
  L8.actCroissance = 0;
  L8.activite = elements;
  L8.actChargee = true;
  dessinerActivite();
}

function titreActivite(a) {
  return genreActivite(a.genre)[1](String(a.acteur ?? ""));
}

function dessinerActivite() {
  const filtre = $("act-filtre").value;
  const garde = L8.activite.filter((a) => filtre === "tout" || (filtre === "non_lu" ? !a.lu : a.genre === filtre));
  if (!garde.length) {
    $("act-liste").replaceChildren(
      el("div", "carte vide", "Rien de nouveau. Les mentions, réponses, réactions, appels manqués, invitations et enregistrements prêts apparaîtront ici.")
    );
    return;
  }
  $("act-liste").replaceChildren(
    ...garde.map((a) => {
      const item = el("button", a.lu ? "act-item" : "act-item non-lu");
      item.type = "button";
      item.dataset.id = String(a.id);
      const milieu = el("span", "act-milieu");
      milieu.append(el("b", "act-titre", titreActivite(a)), el("span", "act-texte", String(a.texte ?? "")));
      item.append(el("span", "act-icone", genreActivite(a.genre)[0]), milieu, el("small", "act-heure", a.cree_le ? heureCourte(a.cree_le) : ""));
      item.addEventListener("click", () => ouvrirActivite(a));
      return item;
    })
  );
}

$("act-filtre").addEventListener("change", () => dessinerActivite());

$("act-tout-lu").addEventListener("click", async () => {
  try {
    await api("POST", "/api/v1/activite/lu", {});
  } catch (e) {
    toast(e);
    return;
  }
  for (const a of L8.activite) a.lu = true;
  dessinerActivite();
});

// A conversation missing from the loaded list is fetched first, so its header has its name.
async function avoirDiscussion(id) {
  if (disc.liste.some((d) => d.id === id)) return;
  const l = await api("GET", "/api/v1/discussions");
  disc.liste = Array.isArray(l) ? l : [];
  dessinerFils();
}

// Shows the view that holds chat `id` (the teams script puts channels in their own view).
function montrerVueDe(_id) {
  montrerVue("discussion");
}

async function montrerMessage(id, message, delai) {
  montrerVueDe(id);
  try {
    await avoirDiscussion(id);
  } catch (_) {
    // Opening shows the failure itself.
  }
  if (disc.ouverte !== id) await ouvrirDiscussion(id);
  if (message !== null && message !== undefined && message !== "") {
    setTimeout(() => {
      if (disc.ouverte === id) allerAuMessage(message);
    }, delai);
  }
}

function ouvrirActivite(a) {
  if (!a.lu) {
    a.lu = true;
    api("POST", "/api/v1/activite/lu", { id: a.id }).catch(() => {});
    dessinerActivite();
  }
  noter("activite_ouverte", a.id);
  if (a.discussion_id !== null && a.discussion_id !== undefined && a.discussion_id !== "") {
    return montrerMessage(a.discussion_id, a.message_id, 150);
  }
  if (a.genre === "invitation") {
    montrerVue("calendrier");
  } else if (a.genre === "enregistrement") {
    $("fic-filtre").value = "enregistrements";
    montrerVue("fichiers");
    dessinerFichiers();
  }
}

// ---- Files ----

const FIC = { liste: [], enreg: [], demande: 0 };

function genreFichier(p) {
  const type = String(p.type_mime ?? "");
  if (type.startsWith("image/")) return "images";
  if (type === "application/pdf") return "pdf";
  if (type.startsWith("video/")) return "videos";
  return "documents";
}

async function chargerFichiers() {
  if (!connecte()) {
    FIC.liste = [];
    FIC.enreg = [];
    $("fic-liste").replaceChildren(el("div", "carte vide", "Connectez-vous pour voir vos fichiers."));
    return;
  }
  const demande = ++FIC.demande;
  const [fichiers, enreg] = await Promise.allSettled([api("GET", "/api/v1/fichiers"), api("GET", "/api/v1/enregistrements")]);
  if (demande !== FIC.demande || !connecte()) return;
  if (fichiers.status === "rejected") {
    toast(fichiers.reason);
    return;
  }
  const objets = (l) => (Array.isArray(l) ? l.filter((x) => x && typeof x === "object") : []);
  FIC.liste = objets(fichiers.value);
  FIC.enreg = enreg.status === "fulfilled" ? objets(enreg.value) : [];
  dessinerFichiers();
}

async function telechargerEnregistrement(r) {
  try {
    const chemin = await telechargerEnregistrementServeur(r);
    toastBase("Enregistré dans " + chemin);
  } catch (e) {
    toast(e);
  }
}

// Instants from different sources differ in offset and fraction: rows sort by the instant itself.
function instantFichier(iso) {
  const t = Date.parse(String(iso ?? ""));
  return Number.isFinite(t) ? t : -Infinity;
}

function dessinerFichiers() {
  const filtre = $("fic-filtre").value;
  const texte = $("fic-recherche").value.trim().toLowerCase();
  const rangees = [];
  if (filtre !== "enregistrements") {
    for (const p of FIC.liste) {
      if (filtre !== "tout" && filtre !== genreFichier(p)) continue;
      const cherche = [p.nom, p.origine, p.auteur].map((x) => String(x ?? "")).join(" ").toLowerCase();
      if (texte && !cherche.includes(texte)) continue;
      const peutVoir = apercuPossible(String(p.type_mime ?? ""));
      rangees.push({
        date: p.cree_le,
        icone: iconeFichier(p.type_mime, p.nom),
        nom: String(p.nom ?? ""),
        lieu: (p.source === "reunion" ? "Réunion · " : "Discussion · ") + String(p.origine ?? ""),
        auteur: String(p.auteur ?? ""),
        taille: Number.isFinite(p.taille) ? tailleLisible(p.taille) : "",
        ouvrir: () => (peutVoir ? apercu(p) : telechargerPiece(p)),
        apercu: () => apercu(p),
        telecharger: () => telechargerPiece(p),
      });
    }
  }
  if (filtre === "tout" || filtre === "enregistrements") {
    for (const r of FIC.enreg) {
      if (r.statut !== "termine") continue;
      const nom = (typeof r.titre === "string" && r.titre !== "" ? r.titre : "Réunion " + String(r.code ?? "")) + ".mp4";
      if (texte && !nom.toLowerCase().includes(texte)) continue;
      const duree = Number(r.duree_s);
      rangees.push({
        date: r.demarre_le,
        icone: "⏺",
        nom,
        lieu: "Enregistrement de réunion",
        auteur: "",
        taille: duree > 0 ? Math.max(1, Math.round(duree / 60)) + " min" : "",
        ouvrir: () => telechargerEnregistrement(r),
        apercu: null,
        telecharger: () => telechargerEnregistrement(r),
      });
    }
  }
  rangees.sort((a, b) => instantFichier(b.date) - instantFichier(a.date));
  if (!rangees.length) {
    const vide = texte ? "Aucun fichier ne correspond." : "Les fichiers partagés dans vos discussions et réunions, et vos enregistrements, apparaîtront ici.";
    $("fic-liste").replaceChildren(el("div", "carte vide", vide));
    return;
  }
  const table = el("table", "fic-table");
  table.id = "fic-table";
  const tete = el("tr");
  for (const t of ["", "Nom", "Partagé dans", "Par", "Date", "Taille", ""]) tete.appendChild(el("th", "", t));
  table.appendChild(el("thead")).appendChild(tete);
  const corps = table.appendChild(el("tbody"));
  for (const r of rangees) {
    const tr = corps.appendChild(el("tr"));
    const nom = el("button", "lien fic-nom", r.nom);
    nom.type = "button";
    nom.addEventListener("click", r.ouvrir);
    const actions = el("td", "fic-actions");
    for (const [libelle, action] of [["Aperçu", r.apercu], ["Télécharger", r.telecharger]]) {
      if (!action) continue;
      const b = el("button", "second petit", libelle);
      b.type = "button";
      b.addEventListener("click", action);
      actions.appendChild(b);
    }
    const cellNom = el("td");
    cellNom.appendChild(nom);
    tr.append(el("td", "", r.icone), cellNom, el("td", "", r.lieu), el("td", "", r.auteur), el("td", "", r.date ? heureCourte(r.date) : ""), el("td", "", r.taille), actions);
  }
  $("fic-liste").replaceChildren(table);
}

$("fic-filtre").addEventListener("change", () => dessinerFichiers());
$("fic-recherche").addEventListener("input", () => dessinerFichiers());

// ---- Global search ----

let minuterieRecherche = null;

function cacherRecherche() {
  $("recherche-resultats").hidden = true;
}

Orvel.ouvrirRecherche = function () {
  const boite = $("recherche-globale");
  boite.focus();
  boite.select();
};

function sansGuillemets(texte) {
  return String(texte ?? "").replace(/[«»]/g, "");
}

function ligneResultat(premiere, seconde, action) {
  const b = el("button", "rr-item");
  b.type = "button";
  b.append(el("span", "rr-ligne", premiere), el("small", "rr-second", seconde));
  b.addEventListener("click", () => {
    cacherRecherche();
    action();
  });
  return b;
}

async function rechercher() {
  const boite = $("recherche-globale");
  const panneau = $("recherche-resultats");
  const q = boite.value.trim();
  if (q.length < 2) {
    cacherRecherche();
    return;
  }
  if (!connecte()) {
    panneau.replaceChildren(el("div", "rr-vide", "Connectez-vous pour rechercher."));
    panneau.hidden = false;
    return;
  }
  let r;
  try {
    r = await api("GET", "/api/v1/recherche?q=" + encodeURIComponent(q));
  } catch (e) {
    if (boite.value.trim() !== q) return;
    panneau.replaceChildren(el("div", "erreur", texteErreur(e)));
    panneau.hidden = false;
    return;
  }
  if (boite.value.trim() !== q) return;
  const liste = (cle) => (r && Array.isArray(r[cle]) ? r[cle].filter((x) => x && typeof x === "object") : []);
  const personnes = liste("personnes");
  const messages = liste("messages");
  const fichiers = liste("fichiers");
  const transcriptions = liste("transcriptions");
  const reunions = liste("reunions");
  noter("recherche", { q, messages: messages.length, personnes: personnes.length, fichiers: fichiers.length });
  const sections = [
    ["Personnes", personnes, (p) => ligneResultat("👤 " + String(p.nom ?? ""), String(p.courriel ?? "") + (p.fonction ? " · " + p.fonction : ""), () => discuterAvec(p.id))],
    ["Messages", messages, (m) => ligneResultat(String(m.auteur ?? "") + " — " + String(m.discussion ?? ""), sansGuillemets(m.extrait), () => montrerMessage(m.discussion_id, m.id, 200))],
    ["Fichiers", fichiers, (p) => ligneResultat(iconeFichier(p.type_mime, p.nom) + " " + String(p.nom ?? ""), Number.isFinite(p.taille) ? tailleLisible(p.taille) : "", () => apercu(p))],
    [
      "Transcriptions",
      transcriptions,
      (t) =>
        ligneResultat("✎ " + String(t.intervenant ?? "") + " — " + String(t.reunion ?? ""), sansGuillemets(t.extrait), () => {
          if (typeof Orvel.ouvrirTranscription === "function") Orvel.ouvrirTranscription(t.transcription_id, t.id);
        }),
    ],
    [
      "Réunions",
      reunions,
      (u) => {
        const debut = new Date(u.debut);
        const quand = Number.isFinite(debut.getTime()) ? debut.toLocaleString("fr-CA", { dateStyle: "medium", timeStyle: "short" }) : "";
        return ligneResultat("📅 " + String(u.titre ?? ""), quand, () => montrerVue("calendrier"));
      },
    ],
  ];
  const morceaux = [];
  for (const [titre, elements, ligneDe] of sections) {
    if (!elements.length) continue;
    morceaux.push(el("div", "rr-titre", titre), ...elements.map(ligneDe));
  }
  if (!morceaux.length) morceaux.push(el("div", "rr-vide", "Aucun résultat pour « " + q + " »."));
  panneau.replaceChildren(...morceaux);
  panneau.hidden = false;
}

$("recherche-globale").addEventListener("input", () => {
  clearTimeout(minuterieRecherche);
  minuterieRecherche = setTimeout(rechercher, 250);
});

$("recherche-globale").addEventListener("keydown", (e) => {
  if (e.key === "Escape") {
    cacherRecherche();
    e.target.blur();
  } else if (e.key === "Enter") {
    e.preventDefault();
    const premier = $("recherche-resultats").hidden ? null : $("recherche-resultats").querySelector(".rr-item");
    if (premier) premier.click();
  }
});

document.addEventListener("click", (e) => {
  if (!$("recherche-zone").contains(e.target)) cacherRecherche();
});

async function discuterAvec(id) {
  if (id === moiId()) return;
  try {
    const r = await api("POST", "/api/v1/discussions", { membres: [id] });
    montrerVue("discussion");
    const l = await api("GET", "/api/v1/discussions");
    disc.liste = Array.isArray(l) ? l : [];
    dessinerFils();
    await ouvrirDiscussion(r.id);
  } catch (e) {
    toast(e);
  }
}

Orvel.surVue = function (vue) {
  if (vue === "activite") chargerActivite(false);
  else if (vue === "fichiers") chargerFichiers();
};
