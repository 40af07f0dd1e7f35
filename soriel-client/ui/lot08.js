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
