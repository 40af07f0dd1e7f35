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
  const promptBase = window.prompt;
  window.prompt = function (t, ...reste) {
    return promptBase.call(window, traduire(t), ...reste);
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
  window.dessinerBandeau = dessinerBandeau;

  // ---- Chat send queue ----
  // One loop per pending message, retried with the same client_id until the server accepts or
  // refuses it; the pending messages of the signed-in account are mirrored in web storage so that
  // a restart sends them again. Entries belong to their author: at a change of account they are
  // stored under the leaving account's key and leave the queue, so that no try ever carries
  // another account's session.

  const PREFIXE_FILE = "orvel-soriel.file-envoi.";
  const CHAMPS_STOCKES = ["discussion", "texte", "client_id", "auteur_id", "auteur", "envoye_le", "reponse_a", "reponse",
    "mentions", "pieces", "piecesLocales", "genre", "fil_de"];
  // Refusals of the message itself; 401 only stops until the next sign-in; anything else is retried.
  const REFUS_DEFINITIFS = new Set([400, 403, 404, 409, 413, 422]);
  const ATTENTE_MAX_MS = 15000;
  const PAUSE_REPRISE_MS = 1500;

  const file = {
    // Storage key last read back: writing is allowed for that key only.
    reprisPour: null,
    derniereCopie: "",
    // The account whose entries are in `disc.enAttente`.
    compte: 0,
    // client_id → the entry whose loop is the live one.
    boucles: new Map(),
  };

  const chatCharge = () => typeof disc !== "undefined" && disc && Array.isArray(disc.enAttente);
  const compteConnecte = () => (etat.session && etat.session.compte && etat.session.compte.id) || 0;
  const cleFile = (compte) => (compte ? PREFIXE_FILE + compte : null);

  function copieStockee(p) {
    const r = {};
    for (const k of CHAMPS_STOCKES) if (p[k] !== undefined) r[k] = p[k];
    return r;
  }

  // An attachment still uploading has no id yet: such an entry cannot be sent again later.
  const stockable = (p) => !(Array.isArray(p.piecesLocales) && p.piecesLocales.some((x) => !x || x.id === undefined || x.id === null));

  function lireStockee(cle) {
    let valeur = null;
    try {
      valeur = JSON.parse(localStorage.getItem(cle) || "[]");
    } catch (_) {
      valeur = null;
    }
    return Array.isArray(valeur) ? valeur.filter((p) => p && typeof p === "object" && typeof p.client_id === "string") : [];
  }

  function ecrire(cle, liste) {
    const texte = liste.length ? JSON.stringify(liste) : "";
    if (texte === file.derniereCopie) return;
    try {
      if (texte) localStorage.setItem(cle, texte);
      else localStorage.removeItem(cle);
      file.derniereCopie = texte;
    } catch (e) {
      console.warn("file d'envoi non enregistrée :", e);
    }
  }

  function sauverFile() {
    const compte = compteConnecte();
    const cle = cleFile(compte);
    if (!cle || file.reprisPour !== cle || !chatCharge()) return;
    ecrire(cle, disc.enAttente.filter((p) => p.auteur_id === compte && stockable(p)).map(copieStockee));
  }

  // The leaving account's entries go to its own key (merged with what is stored there when that key
  // was never read back in this run) and leave the queue.
  function quitterCompte(ancien) {
    const partants = chatCharge() ? disc.enAttente.filter((p) => p.auteur_id === ancien) : [];
    if (chatCharge()) disc.enAttente = disc.enAttente.filter((p) => p.auteur_id !== ancien);
    const cle = cleFile(ancien);
    if (cle) {
      const gardes = partants.filter(stockable).map(copieStockee);
      const ids = new Set(gardes.map((p) => p.client_id));
      const liste = file.reprisPour === cle ? gardes : [...lireStockee(cle).filter((p) => !ids.has(p.client_id)), ...gardes];
      ecrire(cle, liste);
    }
    for (const p of partants) if (file.boucles.get(p.client_id) === p) file.boucles.delete(p.client_id);
    file.reprisPour = null;
    file.derniereCopie = "";
  }

  function redessinerSiOuverte(discussion, versLeBas) {
    if (typeof disc !== "undefined" && disc && disc.ouverte === discussion && typeof dessinerMessages === "function") {
      dessinerMessages(versLeBas);
    }
  }

  // A refused text goes back to the composer of its conversation, before what is being written
  // there; for a conversation not open, when it opens next.
  const textesRendus = new Map();

  function poserTexte(texte) {
    const champ = $("disc-texte");
    const actuel = String(champ.value || "");
    champ.value = actuel.trim() === "" ? texte : texte + "\n" + actuel;
  }

  function rendreTexte(p) {
    if (!p.texte || !$("disc-texte")) return;
    // A thread reply goes back to its thread's box.
    if (p.fil_de !== undefined && p.fil_de !== null && typeof Orvel.rendreReponse === "function") {
      Orvel.rendreReponse(p);
      return;
    }
    if (disc.ouverte === p.discussion) poserTexte(p.texte);
    else {
      const cle = p.auteur_id + ":" + p.discussion;
      textesRendus.set(cle, textesRendus.has(cle) ? textesRendus.get(cle) + "\n" + p.texte : p.texte);
    }
  }

  if (typeof ouvrirDiscussion === "function") {
    ouvrirDiscussion = (function (base) {
      return async function (id, ...a) {
        const r = await base(id, ...a);
        // Kept by author: another account opening the same chat never gets them.
        const cle = compteConnecte() + ":" + id;
        if (disc.ouverte === id && textesRendus.has(cle)) {
          poserTexte(textesRendus.get(cle));
          textesRendus.delete(cle);
        }
        return r;
      };
    })(ouvrirDiscussion);
  }

  // The loop of `p` goes on while `p` is the live entry of its client_id, is still pending and its
  // author is signed in.
  const vivante = (p) => file.boucles.get(p.client_id) === p && chatCharge() && disc.enAttente.includes(p) && compteConnecte() === p.auteur_id;

  function retirer(p) {
    if (chatCharge()) disc.enAttente = disc.enAttente.filter((x) => x.client_id !== p.client_id);
    if (file.boucles.get(p.client_id) === p) file.boucles.delete(p.client_id);
  }

  async function envoyerEnAttente(p) {
    if (!p || typeof p.client_id !== "string" || !chatCharge()) return;
    const live = file.boucles.get(p.client_id);
    if (live && live !== p && vivante(live)) return;
    if (live === p) return;
    file.boucles.set(p.client_id, p);
    p.arrete401 = false;
    // A message written before the stored queue was read back waits for nothing: the read-back
    // comes first, so that the write below cannot overwrite the stored entries.
    if (file.reprisPour !== cleFile(compteConnecte())) reprendre();
    sauverFile();
    dessinerBandeau();
    const corps = {
      texte: p.texte,
      client_id: p.client_id,
      reponse_a: p.reponse_a ?? null,
      mentions: Array.isArray(p.mentions) ? p.mentions : [],
      pieces: Array.isArray(p.pieces) ? p.pieces : [],
    };
    if (p.fil_de !== undefined && p.fil_de !== null) corps.fil_de = p.fil_de;
    for (let essai = 0; ; essai += 1) {
      if (!vivante(p)) {
        if (file.boucles.get(p.client_id) === p) file.boucles.delete(p.client_id);
        return;
      }
      let m;
      try {
        m = await api("POST", "/api/v1/discussions/" + encodeURIComponent(p.discussion) + "/messages", corps);
      } catch (e) {
        const statut = statutErreur(e);
        if (!vivante(p)) continue;
        if (REFUS_DEFINITIFS.has(statut)) {
          retirer(p);
          sauverFile();
          rendreTexte(p);
          toastBase("Message non envoyé : " + erreurClaire(e));
          redessinerSiOuverte(p.discussion, false);
          dessinerBandeau();
          return;
        }
        p.etat = "echec";
        redessinerSiOuverte(p.discussion, false);
        dessinerBandeau();
        if (statut === 401) {
          // Kept and stored; the next sign-in of its author starts it again.
          p.arrete401 = true;
          file.boucles.delete(p.client_id);
          return;
        }
        await attendre(Math.min(ATTENTE_MAX_MS, 1000 * 2 ** essai));
        continue;
      }
      // An answer that comes back after its author left belongs to the stored copy: the repeat
      // at the next sign-in is answered with the same stored message.
      if (compteConnecte() !== p.auteur_id) return;
      retirer(p);
      if (m && typeof m === "object") {
        if (disc.ouverte === p.discussion && typeof fusionner === "function") {
          fusionner([m]);
          redessinerSiOuverte(p.discussion, true);
        }
        if (Number.isInteger(m.id) && m.id > (disc.dernierId || 0)) disc.dernierId = m.id;
        noter("disc_envoye", m.id);
      }
      sauverFile();
      dessinerBandeau();
      if (typeof Orvel.surEnvoye === "function") Orvel.surEnvoye(p, m);
      return;
    }
  }

  function reprendre() {
    const compte = compteConnecte();
    const cle = cleFile(compte);
    if (!cle || !chatCharge()) return;
    const stockees = lireStockee(cle);
    file.reprisPour = cle;
    file.derniereCopie = localStorage.getItem(cle) || "";
    const deja = new Set(disc.enAttente.map((p) => p.client_id));
    let n = 0;
    for (const s of stockees) {
      if (s.auteur_id !== compte || deja.has(s.client_id)) continue;
      const p = { ...s, etat: "attente" };
      disc.enAttente.push(p);
      deja.add(p.client_id);
      n += 1;
      envoyerEnAttente(p);
    }
    if (n > 0) {
      toastBase(n + (n === 1 ? " message écrit hors ligne est en cours d'envoi." : " messages écrits hors ligne sont en cours d'envoi."));
      if (typeof disc !== "undefined" && disc.ouverte && typeof dessinerMessages === "function") dessinerMessages(false);
    }
    sauverFile();
    dessinerBandeau();
  }

  // Every change of `etat.session` goes through majCompte: the queue follows the account there.
  function suivreCompte() {
    const compte = compteConnecte();
    if (file.compte && file.compte !== compte) quitterCompte(file.compte);
    if (compte !== file.compte && typeof L8 !== "undefined") L8.jeton = "";
    file.compte = compte;
    if (!compte || !chatCharge()) return;
    // Entries stopped by a refused session try again at the next sign-in.
    for (const p of disc.enAttente) {
      if (p.auteur_id === compte && p.arrete401) {
        p.etat = "attente";
        envoyerEnAttente(p);
      }
    }
  }

  if (typeof majCompte === "function") {
    majCompte = (function (base) {
      return function (...a) {
        suivreCompte();
        return base(...a);
      };
    })(majCompte);
  }

  // A pending message that arrives through the live update leaves the queue there: the stored
  // copy follows at once.
  if (typeof fusionner === "function") {
    fusionner = (function (base) {
      return function (...a) {
        const avant = chatCharge() ? disc.enAttente.length : 0;
        const r = base(...a);
        if (chatCharge() && disc.enAttente.length !== avant) {
          sauverFile();
          dessinerBandeau();
        }
        return r;
      };
    })(fusionner);
  }

  // The list is loaded at sign-in: the account's stored queue is read back once it is.
  if (typeof chargerDiscussions === "function") {
    chargerDiscussions = (function (base) {
      return async function (...a) {
        try {
          return await base(...a);
        } finally {
          reprendre();
        }
      };
    })(chargerDiscussions);
  }

  Orvel.envoyerEnAttente = envoyerEnAttente;
  Orvel.sauverFile = sauverFile;
  Orvel.reprendreFile = reprendre;
  window.envoyerEnAttente = envoyerEnAttente;
  window.reprendreFile = reprendre;
  setInterval(sauverFile, 1000);
  setTimeout(reprendre, PAUSE_REPRISE_MS);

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
