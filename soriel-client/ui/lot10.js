"use strict";
// Connectivity and readable errors: raw error texts become one French sentence, and the page keeps
// its belief about whether the server is reachable (offline banner, probe every 5 s, wake-up of
// the waiting work when the connection comes back).
(function () {
  const L10 = { enLigne: true, sonde: null, reveils: [] };
  Orvel.l10 = L10;

  const RESEAU = [
    "injoignable",
    "error sending request",
    "connection refused",
    "connexion refusée",
    "timed out",
    "tcp connect",
    "dns error",
    "failed to lookup",
    "network",
    "os error",
  ];
  const TEXTE_RESEAU = "Serveur Orvel Soriel injoignable : vérifiez votre connexion Internet. Nouvel essai automatique.";
  const TEXTE_SESSION = "Votre session a expiré : reconnectez-vous (onglet Réunions).";
  const TEXTE_PASSERELLE =
    "Le serveur Orvel Soriel ne répond pas pour l'instant (maintenance ou redémarrage). Réessayez dans une minute.";
  const TEXTE_SERVEUR = "Erreur du serveur Orvel Soriel. Réessayez ; si cela continue, prévenez l'administrateur.";
  const TEXTE_HORS_LIGNE = "Hors ligne : reconnexion au serveur Orvel Soriel…";
  const TEXTE_RETABLIE = "Connexion rétablie.";
  const TEXTE_TOUJOURS = "Toujours hors ligne.";

  const STATUT_FINAL = /\((\d{3})[^)]*\)$/;

  function texteBrut(brut) {
    let t;
    if (brut && typeof brut === "object" && brut.message) t = String(brut.message);
    else if (brut === undefined || brut === null) t = "";
    else t = String(brut);
    return t.replace(/^Error:\s*/, "");
  }

  // A transport failure. A text that ends with an HTTP status came from a server that answered,
  // so words of its message never make it a network failure.
  function estPanneReseau(t) {
    if (STATUT_FINAL.test(t)) return false;
    const bas = t.toLowerCase();
    return RESEAU.some((mot) => bas.includes(mot));
  }

  function majusculeInitiale(t) {
    const [premier, ...reste] = [...t];
    return premier === undefined ? t : premier.toUpperCase() + reste.join("");
  }

  // A message that already ends a sentence keeps its one full stop.
  function finDePhrase(t) {
    return t.endsWith(".") ? t : t + ".";
  }

  function erreurClaire(brut) {
    const t = texteBrut(brut);
    if (estPanneReseau(t)) return TEXTE_RESEAU;
    const statut = STATUT_FINAL.exec(t);
    const code = statut ? Number(statut[1]) : 0;
    if (code === 401 && /connexion requise|session/i.test(t)) return TEXTE_SESSION;
    if (code === 429) return finDePhrase(t.replace(/\s*\(429[^)]*\)$/, ""));
    if (code === 502 || code === 503 || code === 504 || t.startsWith("<html") || /bad gateway/i.test(t)) {
      return TEXTE_PASSERELLE;
    }
    if (code === 500) return TEXTE_SERVEUR;
    const message = /^([^\r\n]*?)\s*\(\d{3}[^)]*\)$/.exec(t);
    if (message && message[1].trim() !== "") return finDePhrase(majusculeInitiale(message[1]));
    return t;
  }
  Orvel.erreurClaire = erreurClaire;
  window.erreurClaire = erreurClaire;

  // ---- Wrappers ----

  const toastBase = toast;
  toast = function (texte) {
    toastBase(erreurClaire(texte));
  };

  const afficherErreurBase = afficherErreur;
  afficherErreur = function (texte, id) {
    afficherErreurBase(texte === undefined || texte === null || texte === "" ? texte : erreurClaire(texte), id);
  };

  const traduire = (t) => (typeof Orvel.traduire === "function" ? Orvel.traduire(t) : t);
  const confirmBase = window.confirm;
  const alertBase = window.alert;
  window.confirm = function (t) {
    return confirmBase.call(window, traduire(t));
  };
  window.alert = function (t) {
    return alertBase.call(window, traduire(erreurClaire(t)));
  };

  function coupureServeur(t) {
    const statut = statutErreur(t);
    return estPanneReseau(t) || statut === 502 || statut === 503 || statut === 504;
  }

  const apiBase = api;
  api = async function (methode, chemin, corps, participant) {
    let resultat;
    try {
      resultat = await apiBase(methode, chemin, corps, participant);
    } catch (e) {
      if (coupureServeur(texteBrut(e))) marquer(false);
      throw e;
    }
    if (!L10.enLigne) marquer(true);
    return resultat;
  };

  // ---- Offline banner ----

  const bandeau = document.createElement("div");
  bandeau.id = "bandeau-connexion";
  bandeau.className = "bandeau-connexion";
  bandeau.hidden = true;
  bandeau.setAttribute("role", "status");
  bandeau.setAttribute("aria-live", "polite");
  const texteBandeau = document.createElement("span");
  const reessayer = document.createElement("button");
  reessayer.type = "button";
  reessayer.className = "petit";
  reessayer.textContent = "Réessayer maintenant";
  reessayer.addEventListener("click", () => sonder(true));
  bandeau.append(texteBandeau, reessayer);
  const appli = $("appli");
  if (appli) appli.insertBefore(bandeau, appli.firstChild);

  // Messages of the chat send queue waiting for the connection.
  function nbEnAttente() {
    return typeof disc !== "undefined" && disc && Array.isArray(disc.enAttente) ? disc.enAttente.length : 0;
  }

  function dessinerBandeau() {
    if (L10.enLigne) return;
    const n = nbEnAttente();
    let texte = TEXTE_HORS_LIGNE;
    if (n > 0) {
      texte += " " + n + (n > 1 ? " messages seront envoyés" : " message sera envoyé") + " au retour de la connexion.";
    }
    texteBandeau.textContent = texte;
  }

  function marquer(enLigne) {
    if (enLigne === L10.enLigne) {
      if (!enLigne) dessinerBandeau();
      return;
    }
    L10.enLigne = enLigne;
    document.body.classList.toggle("hors-ligne", !enLigne);
    if (!enLigne) {
      bandeau.classList.remove("ok");
      reessayer.hidden = false;
      bandeau.hidden = false;
      dessinerBandeau();
      if (L10.sonde === null) L10.sonde = setInterval(() => sonder(false), 5000);
      noter("hors_ligne", 1);
      return;
    }
    clearInterval(L10.sonde);
    L10.sonde = null;
    bandeau.classList.add("ok");
    reessayer.hidden = true;
    texteBandeau.textContent = TEXTE_RETABLIE;
    setTimeout(() => {
      if (L10.enLigne) bandeau.hidden = true;
    }, 3000);
    const reveils = L10.reveils;
    L10.reveils = [];
    for (const reveil of reveils) reveil();
    if (typeof disc !== "undefined" && typeof reprendreFile === "function") reprendreFile();
    noter("hors_ligne", 0);
  }
  Orvel.marquerConnexion = marquer;

  async function sonder(manuel) {
    try {
      await invoke("appel_api", {
        serveur: etat.serveur,
        methode: "GET",
        chemin: "/sante",
        corps: null,
        session: null,
        participant: null,
      });
      marquer(true);
    } catch (e) {
      const t = texteBrut(e);
      if (estPanneReseau(t) || /\((502|503|504)/.test(t)) {
        marquer(false);
        if (manuel) toastBase(TEXTE_TOUJOURS);
      } else {
        marquer(true);
      }
    }
  }

  function attendre(ms) {
    return new Promise((resoudre) => {
      let minuterie = null;
      const reveil = () => {
        clearTimeout(minuterie);
        resoudre();
      };
      L10.reveils.push(reveil);
      minuterie = setTimeout(() => {
        const i = L10.reveils.indexOf(reveil);
        if (i >= 0) L10.reveils.splice(i, 1);
        resoudre();
      }, ms);
    });
  }
  window.attendre = attendre;

  window.addEventListener("offline", () => marquer(false));
  window.addEventListener("online", () => sonder(false));
})();

// Help, settings and Escape keys, and what a screen reader needs: names of icon-only controls and
// unlabelled fields, hidden decorative icons, live regions, the rail as navigation and its
// current view.
(function () {
  function enConference() {
    const appel = $("appel");
    return Boolean(appel) && !appel.hidden;
  }

  function ouvrirSection(nom) {
    montrerVue("reglages");
    const bouton = [...document.querySelectorAll("#reg-nav [data-section]")].find((b) => b.dataset.section === nom);
    if (bouton) bouton.click();
  }

  Orvel.ouvrirAideRaccourcis = function () {
    ouvrirSection("raccourcis");
  };

  // Neither this listener nor the control shortcuts stop the event: the focused field sees it too.
  document.addEventListener("keydown", (e) => {
    if (pref.lire("raccourcis", "1") !== "1") return;
    if (e.key === "F1" || (e.ctrlKey && !e.shiftKey && e.key === "/")) {
      if (enConference()) return;
      e.preventDefault();
      ouvrirSection("raccourcis");
      noter("raccourci", "aide");
    } else if (e.ctrlKey && !e.shiftKey && e.key === ",") {
      if (enConference()) return;
      e.preventDefault();
      montrerVue("reglages");
      noter("raccourci", "reglages");
    } else if (e.key === "Escape") {
      let ferme = false;
      for (const id of ["menu-statut", "recherche-resultats"]) {
        const zone = $(id);
        if (zone && !zone.hidden) {
          zone.hidden = true;
          ferme = true;
        }
      }
      if (ferme) e.preventDefault();
    }
  });

  // Emoji, pictographs, arrows and technical symbols: a control showing only these is icon-only.
  const PICTOGRAMMES = /[\u{1F000}-\u{1FFFF}\u{2600}-\u{27BF}\u{2190}-\u{21FF}\u{22EF}\u{2300}-\u{23FF}\u{FE0F}✎×✕…]/gu;

  function poserEtiquette(el, texte) {
    if (el.getAttribute("aria-label") !== texte) el.setAttribute("aria-label", texte);
    el.setAttribute("data-l10-aria", "1");
  }

  // A label this layer derived that no longer applies goes; an author's label is never touched.
  function retirerEtiquette(el) {
    if (!el.hasAttribute("data-l10-aria")) return;
    el.removeAttribute("aria-label");
    el.removeAttribute("data-l10-aria");
  }

  function nommeParLabel(champ) {
    if (champ.closest("label")) return true;
    return champ.id !== "" && [...document.querySelectorAll("label[for]")].some((l) => l.htmlFor === champ.id);
  }

  function etiqueterUn(el) {
    const nom = el.localName;
    if (nom === "svg") {
      if (!el.hasAttribute("aria-hidden") && !el.hasAttribute("aria-label")) el.setAttribute("aria-hidden", "true");
      return;
    }
    if (nom === "img") {
      if (!el.hasAttribute("alt")) el.setAttribute("alt", el.getAttribute("title") || "");
      return;
    }
    if (el.hasAttribute("aria-label") && !el.hasAttribute("data-l10-aria")) return;
    if (nom === "button" || nom === "a") {
      const titre = el.getAttribute("title");
      const texte = (el.textContent || "").replace(PICTOGRAMMES, "").trim();
      if (texte === "" && titre) poserEtiquette(el, titre);
      else retirerEtiquette(el);
    } else if (nom === "input" || nom === "select" || nom === "textarea") {
      const nomAccessible = nommeParLabel(el) ? "" : el.getAttribute("placeholder") || el.getAttribute("title") || "";
      if (nomAccessible) poserEtiquette(el, nomAccessible);
      else retirerEtiquette(el);
    }
  }

  function etiqueter(racine) {
    if (!racine || racine.nodeType !== Node.ELEMENT_NODE) return;
    etiqueterUn(racine);
    for (const el of racine.querySelectorAll("button, a, input, select, textarea, img, svg")) etiqueterUn(el);
  }

  function majOnglets() {
    for (const onglet of document.querySelectorAll(".onglet[data-vue]")) {
      const vue = $("vue-" + onglet.dataset.vue);
      if (vue && !vue.hidden) onglet.setAttribute("aria-current", "page");
      else onglet.removeAttribute("aria-current");
    }
  }

  const toastZone = $("toast");
  if (toastZone) {
    toastZone.setAttribute("role", "status");
    toastZone.setAttribute("aria-live", "polite");
  }
  for (const id of ["erreur", "erreur-reglages"]) {
    const ligneErreur = $(id);
    if (ligneErreur) ligneErreur.setAttribute("role", "alert");
  }
  const premierOnglet = document.querySelector(".onglet");
  if (premierOnglet && premierOnglet.parentElement) {
    premierOnglet.parentElement.setAttribute("role", "navigation");
    premierOnglet.parentElement.setAttribute("aria-label", "Navigation principale");
  }
  etiqueter(document.body);
  majOnglets();

  // One observer for the whole page, on the two attributes that matter here.
  new MutationObserver((changements) => {
    let vueChangee = false;
    for (const c of changements) {
      if (c.type === "childList") {
        for (const n of c.addedNodes) etiqueter(n);
      } else {
        if (c.attributeName === "title") etiqueter(c.target);
        if (c.target.classList && c.target.classList.contains("vue")) vueChangee = true;
      }
    }
    if (vueChangee) majOnglets();
  }).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden", "title"] });
})();

// In-call connection state in the call screen's header: a lost connection stays shown, a restored
// one for 3 s.
(function () {
  let minuterie = null;
  listen("connexion", (e) => {
    const zone = $("etat-connexion");
    if (!zone) return;
    clearTimeout(minuterie);
    if (e && e.payload === "reconnexion") {
      zone.textContent = "Connexion perdue : reconnexion…";
      zone.className = "etat-connexion alerte";
      return;
    }
    zone.textContent = "Connexion rétablie";
    zone.className = "etat-connexion ok";
    minuterie = setTimeout(() => {
      if (!zone.classList.contains("ok")) return;
      zone.textContent = "";
      zone.className = "etat-connexion";
    }, 3000);
  });
})();
