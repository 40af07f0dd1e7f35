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
