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

// ---- Transcriptions and Help views -------------------------------------------------------------

// `liste`: the last list from the server; `ouverte`: the transcript shown; `minuteur`: the pending
// refresh; `demande`: numbers detail requests, so that only the newest answer draws.
const trs = { liste: [], ouverte: null, compte: 0, minuteur: null, demande: 0, chargement: 0 };

const erreurTrs = (e) => (typeof erreurClaire === "function" ? erreurClaire(e) : String(e && e.message ? e.message : e));

function duree(s) {
  if (s === null || s === undefined || s === "" || !Number.isFinite(Number(s))) return "";
  const m = Math.round(Number(s) / 60);
  if (m < 60) return m + " min";
  return Math.floor(m / 60) + " h " + String(m % 60).padStart(2, "0");
}

function hms(ms) {
  const t = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  const h = Math.floor(t / 3600);
  const deux = (n) => String(n).padStart(2, "0");
  return (h > 0 ? h + ":" : "") + deux(Math.floor((t % 3600) / 60)) + ":" + deux(t % 60);
}

// The lightness comes from the theme so that a speaker's name stays readable in both.
function couleur(nom) {
  let h = 0;
  for (const c of String(nom ?? "")) h = (h * 31 + c.charCodeAt(0)) % 360;
  return "hsl(" + h + " 55% " + "var(--l-intervenant))";
}

function titreTranscription(t) {
  return t.titre ? String(t.titre) : Orvel.traduire("Réunion ") + String(t.code ?? "");
}

// Bold pieces and plain text of one line of minutes, as nodes.
function enLigneMarkdown(texte) {
  const noeuds = [];
  for (const morceau of texte.split(/(\*\*[^*]+\*\*)/)) {
    if (morceau === "") continue;
    if (/^\*\*[^*]+\*\*$/.test(morceau) && morceau.length > 4) noeuds.push(el("strong", "", morceau.slice(2, -2)));
    else noeuds.push(document.createTextNode(morceau));
  }
  return noeuds;
}

// The minutes come from a language model: every piece goes in as text, never as markup.
function rendreMarkdown(md) {
  const racine = el("div", "md");
  let liste = null;
  for (const brute of String(md ?? "").split("\n")) {
    const ligne = brute.replace(/\s+$/, "");
    const puce = /^\s*[-*]\s+(.+)$/.exec(ligne);
    if (puce) {
      if (!liste) {
        liste = el("ul");
        racine.append(liste);
      }
      const li = el("li");
      li.append(...enLigneMarkdown(puce[1]));
      liste.append(li);
      continue;
    }
    liste = null;
    const titre = /^#{1,4}\s+(.+)$/.exec(ligne);
    if (titre) {
      racine.append(el("h4", "", titre[1].replaceAll("**", "")));
    } else if (ligne.trim() !== "") {
      const p = el("p");
      p.append(...enLigneMarkdown(ligne));
      racine.append(p);
    }
  }
  return racine;
}

function dateTranscription(iso, options) {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleString("fr-CA", options);
}

function vueTranscriptionsVisible() {
  const vue = $("vue-transcriptions");
  return Boolean(vue && !vue.hidden);
}

function carteVide(texte, aide) {
  const carte = el("div", "carte vide");
  carte.append(el("p", "", texte));
  if (aide) carte.append(el("p", "aide", aide));
  return carte;
}

function elementTranscription(t) {
  const b = el("button", "trs-item" + (t.id === trs.ouverte ? " actif" : ""));
  b.type = "button";
  b.dataset.id = String(t.id);
  b.append(el("b", "", (t.statut === "en_cours" ? "🔴 " : "") + titreTranscription(t)));
  b.append(
    el(
      "span",
      "aide",
      dateTranscription(t.demarree_le, { dateStyle: "medium", timeStyle: "short" }) +
        " · " +
        duree(t.duree_s) +
        " · " +
        (Number(t.segments) || 0) +
        Orvel.traduire(" répliques")
    )
  );
  const noms = Array.isArray(t.intervenants) ? t.intervenants.map(String) : [];
  b.append(el("span", "aide", noms.length ? noms.join(", ") : "—"));
  if (t.compte_rendu_statut === "pret") b.append(el("span", "trs-pastille", "Compte rendu"));
  b.addEventListener("click", () => ouvrirTranscription(t.id));
  return b;
}

async function chargerTranscriptions() {
  const zone = $("trs-liste");
  if (!zone) return;
  if (!connecte()) {
    trs.liste = [];
    zone.replaceChildren(el("p", "aide", "Connectez-vous pour voir les transcriptions."));
    return;
  }
  // Every keystroke reloads: an older answer must not replace a newer one.
  const n = ++trs.chargement;
  let liste;
  try {
    liste = await api("GET", "/api/v1/transcriptions");
  } catch (e) {
    if (n === trs.chargement) zone.replaceChildren(el("p", "erreur", erreurTrs(e)));
    return;
  }
  if (n !== trs.chargement) return;
  trs.liste = Array.isArray(liste) ? liste : [];
  const filtre = $("trs-filtre").value.trim().toLowerCase();
  const gardees = trs.liste.filter(
    (t) =>
      filtre === "" ||
      String(t.titre ?? "").toLowerCase().includes(filtre) ||
      String(t.code ?? "").toLowerCase().includes(filtre) ||
      (Array.isArray(t.intervenants) ? t.intervenants.join(" ") : "").toLowerCase().includes(filtre)
  );
  if (gardees.length === 0) {
    zone.replaceChildren(
      trs.liste.length
        ? carteVide("Aucune transcription ne correspond.")
        : carteVide(
            "Aucune transcription pour l'instant.",
            "En réunion, l'organisateur clique sur « Retranscrire ». Le texte de chaque intervenant arrive ici, avec la recherche et le compte rendu."
          )
    );
    return;
  }
  zone.replaceChildren(...gardees.map(elementTranscription));
}

function annulerRafraichissement() {
  clearTimeout(trs.minuteur);
  trs.minuteur = null;
}

function dessinerPassages(zone, passages, recherche) {
  const q = recherche.trim().toLowerCase();
  zone.replaceChildren(
    ...passages
      .filter((s) => q === "" || String(s.texte ?? "").toLowerCase().includes(q) || String(s.intervenant ?? "").toLowerCase().includes(q))
      .map((s) => {
        const rangee = el("div", "trs-passage");
        rangee.dataset.segment = String(s.id);
        const nom = el("b", "", String(s.intervenant ?? ""));
        nom.style.color = couleur(s.intervenant);
        const corps = el("div");
        corps.append(nom, el("div", "", String(s.texte ?? "")));
        rangee.append(el("span", "trs-temps", hms(s.debut_ms)), corps);
        return rangee;
      })
  );
}

function boutonsTranscription(t) {
  const boutons = el("div", "trs-boutons");
  const enCours = t.statut === "en_cours";
  if (t.organisateur === true && t.compte_rendu_possible === true && !enCours) {
    const b = el("button", "", t.compte_rendu_statut === "pret" ? "Refaire le compte rendu" : "Compte rendu");
    b.type = "button";
    b.disabled = t.compte_rendu_statut === "en_cours";
    b.addEventListener("click", async () => {
      b.disabled = true;
      try {
        await api("POST", "/api/v1/transcriptions/" + encodeURIComponent(t.id) + "/compte-rendu");
      } catch (e) {
        toast(e);
        b.disabled = false;
        return;
      }
      toastBase(Orvel.traduire("Rédaction du compte rendu… (une à quelques minutes)"));
      ouvrirTranscription(t.id);
    });
    boutons.append(b);
  }
  for (const format of ["md", "txt"]) {
    const b = el("button", "", format === "md" ? "Exporter (.md)" : "Exporter (.txt)");
    b.type = "button";
    b.addEventListener("click", async () => {
      try {
        const chemin = await invoke("telecharger_fichier", {
          ...argumentsFichier("/api/v1/transcriptions/" + encodeURIComponent(t.id) + "/export?format=" + format, null),
          nom: "Transcription " + (t.titre || t.code || String(t.id)) + "." + format,
        });
        // The saved path is outside text: never read as an error.
        toastBase(Orvel.traduire("Enregistré : ") + chemin);
        noter("transcription_exportee", { id: t.id, chemin });
      } catch (e) {
        toast(e);
      }
    });
    boutons.append(b);
  }
  if (t.organisateur === true && !enCours) {
    const b = el("button", "danger", "Supprimer");
    b.type = "button";
    b.addEventListener("click", async () => {
      if (!confirm("Supprimer définitivement cette transcription et son compte rendu ?")) return;
      try {
        await api("DELETE", "/api/v1/transcriptions/" + encodeURIComponent(t.id));
      } catch (e) {
        toast(e);
        return;
      }
      if (trs.ouverte === t.id) {
        trs.ouverte = null;
        annulerRafraichissement();
        $("trs-detail").replaceChildren(el("p", "aide", "Transcription supprimée."));
      }
      chargerTranscriptions();
    });
    boutons.append(b);
  }
  return boutons;
}

function fermerTranscription() {
  trs.ouverte = null;
  trs.demande += 1;
  annulerRafraichissement();
  $("trs-detail").replaceChildren(
    el("p", "aide", "Choisissez une transcription à gauche. La recherche globale (Ctrl+E) cherche aussi dans les transcriptions.")
  );
}

async function ouvrirTranscription(id, surligner) {
  const zone = $("trs-detail");
  trs.ouverte = id;
  trs.compte = moiId();
  annulerRafraichissement();
  // The list, the search, the view's return and the refresh all open: the newest request draws.
  const n = ++trs.demande;
  let r;
  try {
    r = await api("GET", "/api/v1/transcriptions/" + encodeURIComponent(id));
  } catch (e) {
    if (n === trs.demande && trs.ouverte === id) zone.replaceChildren(el("p", "erreur", erreurTrs(e)));
    return;
  }
  if (n !== trs.demande || trs.ouverte !== id) return;
  const t = (r && r.transcription) || {};
  const passages = Array.isArray(r && r.segments) ? r.segments : [];
  const noms = Array.isArray(t.intervenants) ? t.intervenants.map(String) : [];

  const morceaux = [el("h2", "", titreTranscription({ ...t, code: t.code ?? "" })), boutonsTranscription({ ...t, id })];
  morceaux.push(
    el(
      "p",
      "aide",
      dateTranscription(t.demarree_le, { dateStyle: "full", timeStyle: "short" }) +
        " · " +
        duree(t.duree_s) +
        " · " +
        (noms.length ? noms.join(", ") : Orvel.traduire("aucun intervenant"))
    )
  );
  if (t.compte_rendu_statut === "en_cours") {
    morceaux.push(carteVide("⏳ Compte rendu en cours de rédaction par l'IA locale (Ollama, sur nos serveurs)…"));
  } else if (t.compte_rendu_statut === "echec") {
    const carte = el("div", "carte erreur");
    carte.append(el("p", "", "Le compte rendu n'a pas pu être rédigé. Réessayez plus tard."));
    morceaux.push(carte);
  }
  if (typeof t.compte_rendu === "string") {
    const carte = el("div", "carte trs-compte-rendu");
    carte.append(el("h2", "", "Compte rendu"), rendreMarkdown(t.compte_rendu), el("p", "aide", "Rédigé automatiquement à partir de la transcription : à relire."));
    morceaux.push(carte);
  }
  const recherche = el("input", "trs-recherche");
  recherche.type = "search";
  recherche.placeholder = "Chercher dans cette transcription";
  morceaux.push(recherche);
  const rangees = el("div", "trs-passages");
  if (passages.length === 0) {
    rangees.append(
      el("p", "aide", t.statut === "en_cours" ? "La retranscription est en cours : le texte arrive au fil de la réunion." : "Aucune parole transcrite.")
    );
  } else {
    dessinerPassages(rangees, passages, "");
    recherche.addEventListener("input", () => dessinerPassages(rangees, passages, recherche.value));
  }
  morceaux.push(rangees);
  zone.replaceChildren(...morceaux);

  if (surligner !== undefined && surligner !== null) {
    const rangee = [...rangees.children].find((x) => x.dataset.segment === String(surligner));
    if (rangee) {
      rangee.classList.add("surligne");
      if (typeof rangee.scrollIntoView === "function") rangee.scrollIntoView({ block: "center" });
    }
  }
  if (t.statut === "en_cours" || t.compte_rendu_statut === "en_cours") {
    trs.minuteur = setTimeout(() => {
      trs.minuteur = null;
      if (trs.ouverte === id && vueTranscriptionsVisible()) ouvrirTranscription(id);
    }, 5000);
  }
  chargerTranscriptions();
}

Orvel.ouvrirTranscription = function (id, segment) {
  montrerVue("transcriptions");
  return ouvrirTranscription(id, segment);
};

// Help texts, in the order they show.
const AIDE = [
  [
    "Démarrer",
    [
      "Entrez le code de réunion (abc-defg-hij) ou collez le lien reçu, puis « Rejoindre ». Les invités sans compte passent par la salle d'attente : l'organisateur les admet.",
      "Avant d'entrer, vérifiez caméra et micro dans Réglages → Audio et vidéo (appel d'essai).",
    ],
  ],
  [
    "En réunion",
    [
      "Micro, caméra, partage d'écran, main levée et réactions sont dans la barre du bas. Raccourcis : Ctrl+Maj+M (micro), Ctrl+Maj+O (caméra), Ctrl+Maj+K (main), Ctrl+Maj+E (partage), Ctrl+Maj+H (quitter).",
      "Conversation : messages et fichiers (📎, 50 Mo max) visibles de tous les participants, invités compris.",
      "L'organisateur peut admettre, couper un micro, retirer quelqu'un, nommer un co-organisateur, enregistrer et retranscrire.",
    ],
  ],
  [
    "Retranscription et sous-titres",
    [
      "L'organisateur clique sur « Retranscrire » (si l'administrateur l'a permis). Un bandeau prévient tous les participants ; chacun peut couper son micro ou quitter.",
      "Chaque intervenant est transcrit séparément, avec son nom. Les sous-titres en direct (bouton CC) s'affichent quelques secondes après la parole ; chacun peut les masquer pour lui-même.",
      "Après la réunion : onglet « Transcrits » → lire, chercher, exporter (.md ou .txt). L'organisateur peut demander un compte rendu (résumé, décisions, actions) rédigé par une IA installée sur nos serveurs, et supprimer la transcription.",
      "Tout reste sur les serveurs de Orvel Zoror : ni le son ni le texte ne partent vers un service externe.",
    ],
  ],
  [
    "Discussion et appels",
    [
      "Onglet Discussion : messages privés et groupes, @mentions, réponses, réactions, fichiers, accusés de lecture (désactivables dans Réglages → Confidentialité).",
      "📞 / 🎥 dans une discussion lancent un appel audio ou vidéo ; les appels manqués arrivent dans Activité.",
    ],
  ],
  [
    "Calendrier et invitations",
    [
      "Onglet Calendrier : planifier une réunion (récurrente ou non), inviter des collègues ou des adresses externes (.ics par courriel), rappels.",
      "Ctrl+N crée une réunion ; Ctrl+E ouvre la recherche (messages, personnes, fichiers, réunions, transcriptions).",
    ],
  ],
  [
    "Enregistrements et fichiers",
    [
      "L'enregistrement (organisateur) produit un MP4 conservé sur nos serveurs ; un bandeau prévient tout le monde. Onglet Fichiers : pièces jointes et enregistrements.",
    ],
  ],
  [
    "Confidentialité (Loi 25)",
    [
      "Enregistrement et retranscription ne démarrent jamais sans un bandeau visible de tous. L'administrateur choisit qui peut les lancer et la durée de conservation (Réglages → Administration).",
      "Pour toute demande d'accès ou de suppression de vos données : contactez l'administrateur de Orvel Soriel de votre organisation.",
    ],
  ],
  [
    "Problèmes fréquents",
    [
      "« Hors ligne » / « Reconnexion… » : la connexion réseau a sauté, Orvel Soriel reprend tout seul ; les messages écrits entre-temps partent au retour de la connexion.",
      "Pas de son : vérifiez le micro choisi dans Réglages de l'appel (roue dentée) et qu'il n'est pas coupé.",
      "Orvel Soriel se met à jour tout seul ; la version est affichée dans Réglages → Mises à jour.",
    ],
  ],
];

function dessinerAide() {
  const zone = $("aide-contenu");
  if (!zone || zone.childElementCount > 0) return;
  for (const [titre, paragraphes] of AIDE) {
    const section = el("section", "carte aide-section");
    const liste = el("ul");
    liste.append(...paragraphes.map((p) => el("li", "", p)));
    section.append(el("h2", "", titre), liste);
    zone.append(section);
  }
}

$("trs-filtre").addEventListener("input", () => chargerTranscriptions());

Orvel.surVue = (function (base) {
  return function (vue) {
    if (typeof base === "function") base(vue);
    $("vue-transcriptions").hidden = vue !== "transcriptions";
    $("vue-aide").hidden = vue !== "aide";
    if (vue === "transcriptions") {
      chargerTranscriptions();
      // A transcript opened by another account, or before signing out, is not this one's to show.
      if (trs.ouverte !== null && trs.compte !== moiId()) fermerTranscription();
      if (trs.ouverte !== null) ouvrirTranscription(trs.ouverte);
    } else if (vue === "aide") {
      dessinerAide();
    }
  };
})(Orvel.surVue);
