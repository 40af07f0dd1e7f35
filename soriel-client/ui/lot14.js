"use strict";
// Conference tools of the call screen.
(function () {
  const L14 = {
    vue: pref.lire("vue", "galerie") === "orateur" ? "orateur" : "galerie",
    epingle: null,
    orateur: null,
    basculeA: 0,
    presents: new Set(),
    partis: new Set(),
  };
  Orvel.l14 = L14;

  const traduire = (t) => (typeof Orvel.traduire === "function" ? Orvel.traduire(t) : t);
  const ECRAN = "#ecran";
  const base = (id) => (id.endsWith(ECRAN) ? id.slice(0, -ECRAN.length) : id);

  // ---- Speaker view, pin and departures ----

  ouvrirAppel = (function (ouvrir) {
    return function (titre) {
      L14.epingle = null;
      L14.orateur = null;
      L14.basculeA = 0;
      L14.presents = new Set();
      L14.partis = new Set();
      return ouvrir(titre);
    };
  })(ouvrirAppel);

  function majBoutonEpingle(t, id) {
    const b = t.bEpingle;
    if (!b) return;
    const epinglee = L14.epingle === id;
    b.textContent = epinglee ? "📌✕" : "📌";
    b.title = traduire(epinglee ? "Désépingler" : "Épingler pour moi");
    b.setAttribute("aria-label", b.title);
    b.setAttribute("aria-pressed", String(epinglee));
  }

  function basculerEpingle(id) {
    Orvel.epingler(L14.epingle === id ? null : id);
  }

  tuile = (function (creer) {
    return function (identite) {
      if (etat.tuiles.has(identite)) return creer(identite);
      const t = creer(identite);
      const b = document.createElement("button");
      b.type = "button";
      b.className = "b-epingle";
      b.addEventListener("click", (e) => {
        e.stopPropagation();
        basculerEpingle(identite);
      });
      b.addEventListener("dblclick", (e) => e.stopPropagation());
      t.el.addEventListener("dblclick", () => basculerEpingle(identite));
      t.el.appendChild(b);
      t.bEpingle = b;
      majBoutonEpingle(t, identite);
      // A late frame of someone who left must not bring their tile back.
      if (L14.partis.has(base(identite)) && etat.tuiles.get(identite) === t) {
        t.el.remove();
        etat.tuiles.delete(identite);
        disposer();
      }
      return t;
    };
  })(tuile);

  function tuilePrincipale() {
    if (L14.epingle !== null && etat.tuiles.has(L14.epingle)) return L14.epingle;
    if (L14.vue !== "orateur" || etat.tuiles.size < 2) return null;
    const ids = [...etat.tuiles.keys()];
    const ecran = ids.find((id) => id.endsWith(ECRAN));
    if (ecran !== undefined) return ecran;
    if (L14.orateur !== null && etat.tuiles.has(L14.orateur)) return L14.orateur;
    const distant = ids.find((id) => id !== "moi");
    return distant === undefined ? null : distant;
  }

  disposer = (function (galerie) {
    return function () {
      const grille = $("grille");
      const principale = tuilePrincipale();
      for (const [id, t] of etat.tuiles) {
        t.el.classList.toggle("principale", id === principale);
        t.el.classList.toggle("epinglee", id === L14.epingle);
        t.el.style.gridRow = "";
        t.el.style.gridColumn = "";
        t.el.style.height = "";
        t.el.style.width = "";
        majBoutonEpingle(t, id);
      }
      grille.classList.toggle("vue-orateur", principale !== null);
      if (principale === null) {
        grille.style.gridTemplateRows = "";
        galerie();
        return;
      }
      const W = grille.clientWidth - 16;
      const H = grille.clientHeight - 16;
      const k = etat.tuiles.size - 1;
      const grande = etat.tuiles.get(principale);
      grande.el.style.gridColumn = "1";
      // A pinned tile alone has no strip beside it: it takes the whole grid.
      if (k === 0) {
        grille.style.gridTemplateColumns = `${Math.floor(Math.max(160, W))}px`;
        grille.style.gridTemplateRows = `${Math.floor(Math.max(0, H))}px`;
        grande.el.style.gridRow = "1";
        return;
      }
      const hauteurRangee = (H - (k - 1) * 8) / k;
      const lP = Math.floor(Math.min((Math.max(54, Math.min(140, hauteurRangee)) * 16) / 9, Math.max(110, W * 0.22)));
      const hP = Math.floor((lP * 9) / 16);
      const lG = Math.floor(Math.max(160, Math.min(W - lP - 8, (H * 16) / 9)));
      grille.style.gridTemplateColumns = `${lG}px ${lP}px`;
      grille.style.gridTemplateRows = `repeat(${k}, ${Math.floor(Math.max(hP, hauteurRangee))}px)`;
      grande.el.style.gridRow = `1 / ${k + 1}`;
      let rangee = 1;
      for (const [id, t] of etat.tuiles) {
        if (id === principale) continue;
        t.el.style.gridColumn = "2";
        t.el.style.gridRow = String(rangee);
        t.el.style.height = hP + "px";
        t.el.style.width = lP + "px";
        rangee += 1;
      }
    };
  })(disposer);

  // The pin is this user's own choice: nothing is sent.
  Orvel.epingler = function (id) {
    L14.epingle = id || null;
    disposer();
    majPresents();
    const nom = L14.epingle === null ? null : nomDeTuile(L14.epingle).replace(" (vous)", "");
    noter("epingle", nom);
    if (nom !== null) toastBase(traduire("Vidéo épinglée pour vous : ") + nom);
  };

  surParticipants = (function (appliquer) {
    return function (liste) {
      const ids = new Set(elementsParticipants(liste).map((p) => p.identite));
      for (const id of L14.presents) if (!ids.has(id)) L14.partis.add(id);
      for (const id of ids) L14.partis.delete(id);
      L14.presents = ids;
      if (L14.epingle !== null && L14.epingle !== "moi" && !ids.has(base(L14.epingle))) L14.epingle = null;
      appliquer(liste);
    };
  })(surParticipants);

  // The main tile follows a new speaker at most once every 2 s, so that two people talking in turn
  // do not make it flicker.
  listen("niveau", (e) => {
    const c = e && e.payload;
    const id = c && typeof c.identite === "string" ? c.identite : "";
    if (id === "" || id === "moi" || !(Number(c.niveau) >= 0.05) || id === L14.orateur || !etat.tuiles.has(id)) return;
    const maintenant = performance.now();
    if (L14.orateur !== null && maintenant - L14.basculeA < 2000) return;
    L14.orateur = id;
    L14.basculeA = maintenant;
    if (L14.vue === "orateur" && L14.epingle === null) disposer();
  });

  // ---- View button ----

  function majBoutonVue() {
    const b = $("b-vue");
    const orateur = L14.vue === "orateur";
    // The word is a node of its own, so that the language layer also finds it in the first markup.
    b.replaceChildren(orateur ? "▦ " : "▣ ", traduire(orateur ? "Galerie" : "Orateur"));
    b.title = traduire(
      orateur
        ? "Passer en vue galerie (toutes les vidéos à la même taille)"
        : "Passer en vue orateur (la personne qui parle en grand)"
    );
  }

  $("b-vue").addEventListener("click", () => {
    L14.vue = L14.vue === "orateur" ? "galerie" : "orateur";
    pref.ecrire("vue", L14.vue);
    majBoutonVue();
    disposer();
    noter("vue", L14.vue);
  });
  majBoutonVue();

  // ---- Hand queue ----

  Object.assign(L14, { mains: new Map(), maMain: 0, ordre: [], plusLongue: 0 });

  ouvrirAppel = (function (ouvrir) {
    return function (titre) {
      L14.mains = new Map();
      L14.maMain = 0;
      L14.ordre = [];
      L14.plusLongue = 0;
      return ouvrir(titre);
    };
  })(ouvrirAppel);

  const nomSansVous = (id) => String(etat.noms.get(id) ?? id).replace(" (vous)", "");

  // Hands in the order they went up, the same on every screen as far as the clocks agree.
  function rangerMains() {
    const file = [...L14.mains].map(([id, depuis]) => ({ id, depuis, nom: nomSansVous(id) }));
    if (etat.main) file.push({ id: "moi", depuis: L14.maMain || Date.now(), nom: nomSansVous("moi") });
    file.sort((a, b) => a.depuis - b.depuis || a.nom.localeCompare(b.nom));
    L14.ordre = file.map((m) => m.id);
    for (const [id, t] of etat.tuiles) {
      const rang = L14.ordre.indexOf(id);
      if (rang < 0) delete t.el.dataset.rang;
      else t.el.dataset.rang = String(rang + 1);
    }
    if (file.length >= L14.plusLongue) {
      L14.plusLongue = file.length;
      noter("mains_ordre", file.map((m) => m.nom));
    }
  }
  L14.rangerMains = rangerMains;

  function dessinerMains() {
    $("nb-mains").textContent = " (" + L14.ordre.length + ")";
    $("bloc-mains").hidden = L14.ordre.length === 0;
    $("liste-mains").replaceChildren(
      ...L14.ordre.map((id, i) => {
        const boutons = [];
        if (id === "moi") boutons.push(["Baisser", "second", () => leverMain(false)]);
        else if (etat.hote) boutons.push(["Baisser", "second", () => moderer("baisser_main", id)]);
        const rangee = ligne(i + 1 + ". ✋ " + String(etat.noms.get(id) ?? id), "", boutons);
        rangee.classList.add("ligne-main");
        return rangee;
      })
    );
  }

  majPresents = (function (dessiner) {
    return function () {
      dessiner();
      if (!etat.main) L14.maMain = 0;
      rangerMains();
      dessinerMains();
    };
  })(majPresents);

  leverMain = (function (lever) {
    return async function (levee) {
      await lever(levee);
      L14.maMain = etat.main ? L14.maMain || Date.now() : 0;
      majPresents();
    };
  })(leverMain);

  // Older programs send no time (0 or 1): their hand takes the time this screen first saw it.
  surParticipants = (function (appliquer) {
    return function (liste) {
      appliquer(liste);
      const maintenant = Date.now();
      const mains = new Map();
      for (const p of elementsParticipants(liste)) {
        if (p.main !== true) continue;
        const depuis = Number(p.main_depuis);
        mains.set(p.identite, depuis > 1 ? depuis : L14.mains.get(p.identite) ?? maintenant);
      }
      L14.mains = mains;
      rangerMains();
      dessinerMains();
    };
  })(surParticipants);
})();

// Conference tools shared through the organisation's server: polls, notes, a countdown, muting
// everyone and attendance.
(function () {
  const L14 = Orvel.l14;
  const traduire = (t) => (typeof Orvel.traduire === "function" ? Orvel.traduire(t) : t);
  const dansLaReunion = () => !$("appel").hidden && Boolean(etat.participant);
  const texteErreur = (e) => (typeof erreurClaire === "function" ? erreurClaire(e) : String(e && e.message ? e.message : e));
  const arret = (e) => [401, 403, 404].includes(statutErreur(e));
  const deux = (n) => String(n).padStart(2, "0");
  const heureCourte = (iso) => {
    const d = new Date(iso);
    return Number.isNaN(d.getTime()) ? "" : d.toLocaleTimeString("fr-CA", { hour: "2-digit", minute: "2-digit" });
  };

  function vider() {
    Object.assign(L14, {
      minFin: null,
      finAnnoncee: false,
      sondages: [],
      vus: new Set(),
      empreinte: "",
      coupes: 0,
      notes: { version: -1, texte: "", sale: false, conflit: false },
    });
    L14.recues = null;
  }
  L14.decalage = 0;
  L14.sortie = null;
  vider();

  function bouton(texte, cls, action) {
    const b = el("button", cls, texte);
    b.type = "button";
    if (action) b.addEventListener("click", action);
    return b;
  }

  // ---- Elements ----

  const compteARebours = el("span", "minuterie14");
  compteARebours.id = "minuterie14";
  compteARebours.setAttribute("role", "timer");
  compteARebours.hidden = true;
  $("minuteur").after(compteARebours);

  const ongletSondages = bouton(traduire("Sondages"), "", () => ouvrirCote("sondages"));
  ongletSondages.id = "o-sondages";
  const pastille = el("span", "pastille-o", "●");
  pastille.hidden = true;
  pastille.setAttribute("aria-hidden", "true");
  ongletSondages.appendChild(pastille);
  const ongletNotes = bouton(traduire("Notes"), "", () => ouvrirCote("notes"));
  ongletNotes.id = "o-notes";
  $("fermer-cote").before(ongletSondages, ongletNotes);

  const panneauSondages = el("div", "p-cote p-sondages");
  panneauSondages.id = "p-sondages";
  panneauSondages.hidden = true;
  const nouveau = bouton("+ " + traduire("Nouveau sondage"), "second", () => {
    $("sondage-form").hidden = false;
    dessinerSondages();
    $("sondage-question").focus();
  });
  nouveau.id = "b-nouveau-sondage";
  const formulaire = el("form", "sondage-form");
  formulaire.id = "sondage-form";
  formulaire.hidden = true;
  const question = document.createElement("input");
  question.id = "sondage-question";
  question.type = "text";
  question.maxLength = 300;
  question.placeholder = traduire("Question (ex. Quel jour pour la démo ?)");
  question.setAttribute("aria-label", traduire("Question du sondage"));
  question.autocomplete = "off";
  const zoneOptions = el("div", "sondage-options");
  zoneOptions.id = "sondage-options";
  const caseAnonyme = document.createElement("input");
  caseAnonyme.id = "sondage-anonyme";
  caseAnonyme.type = "checkbox";
  caseAnonyme.checked = true;
  const etiquetteAnonyme = el("label", "case");
  etiquetteAnonyme.append(caseAnonyme, traduire("Réponses anonymes"));
  const lancer = el("button", "principal", traduire("Lancer le sondage"));
  lancer.type = "submit";
  const boutonsForm = el("div", "boutons");
  boutonsForm.append(
    bouton("+ " + traduire("Réponse"), "second", () => {
      if (zoneOptions.children.length < 10) ajouterOption().focus();
    }),
    bouton(traduire("Annuler"), "second", () => {
      formulaire.hidden = true;
      dessinerSondages();
    }),
    lancer
  );
  formulaire.append(question, zoneOptions, etiquetteAnonyme, boutonsForm);
  const listeSondages = el("div", "liste-sondages");
  listeSondages.id = "liste-sondages";
  panneauSondages.append(nouveau, formulaire, listeSondages);

  function ajouterOption() {
    const champ = document.createElement("input");
    champ.type = "text";
    champ.maxLength = 120;
    champ.autocomplete = "off";
    champ.placeholder = traduire("Réponse") + " " + (zoneOptions.children.length + 1);
    zoneOptions.appendChild(champ);
    return champ;
  }

  function viderFormulaire() {
    question.value = "";
    zoneOptions.replaceChildren();
    ajouterOption();
    ajouterOption();
  }
  viderFormulaire();

  const panneauNotes = el("div", "p-cote p-notes");
  panneauNotes.id = "p-notes";
  panneauNotes.hidden = true;
  // The visual editor takes this place once every script has run; without it the area stays empty.
  const PLACEHOLDER_NOTES = "Notes de la réunion — visibles et modifiables par tous les participants";
  let editeur = el("div", "notes-texte");
  editeur.id = "notes-texte";
  const boiteConflit = el("div", "notes-conflit");
  boiteConflit.id = "notes-conflit";
  boiteConflit.setAttribute("role", "alert");
  boiteConflit.hidden = true;
  const statutNotes = el("div", "notes-statut");
  statutNotes.id = "notes-statut";
  statutNotes.setAttribute("aria-live", "polite");
  panneauNotes.append(
    el("p", "aide", traduire("Ordre du jour, décisions, actions : tout le monde peut écrire. Enregistré tout seul.")),
    editeur,
    boiteConflit,
    statutNotes
  );
  $("cote").append(panneauSondages, panneauNotes);

  const blocHote = el("div", "outils-hote");
  blocHote.id = "outils-hote";
  blocHote.hidden = true;
  for (const [id, texte, action] of [
    ["b-couper-tout", "🔇 " + traduire("Couper tout le monde"), () => couperTout(true)],
    ["b-minuterie", "⏳ " + traduire("Minuterie"), () => ouvrirMinuterie()],
    ["b-rapport", "📋 " + traduire("Rapport de présence"), () => Orvel.rapportPresence(etat.code, etat.participant)],
  ]) {
    const b = bouton(texte, "second", action);
    b.id = id;
    blocHote.appendChild(b);
  }
  $("p-participants").prepend(blocHote);

  const boutonOutils = el("button", "rond");
  boutonOutils.id = "b-outils";
  boutonOutils.type = "button";
  boutonOutils.title = traduire("Sondages et notes");
  const icone = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  icone.setAttribute("class", "icone");
  icone.setAttribute("viewBox", "0 0 24 24");
  icone.setAttribute("aria-hidden", "true");
  const trace = document.createElementNS("http://www.w3.org/2000/svg", "path");
  trace.setAttribute("d", "M4 20V10h4v10zm6 0V4h4v16zm6 0v-7h4v7z");
  icone.appendChild(trace);
  boutonOutils.append(icone, el("span", "", traduire("Sondages")));
  boutonOutils.addEventListener("click", () => {
    const montre = !$("cote").hidden && (!panneauSondages.hidden || !panneauNotes.hidden);
    if (montre) fermerCote();
    else ouvrirCote("sondages");
  });
  $("b-participants").after(boutonOutils);

  const dlgMinuterie = el("dialog", "dialogue");
  dlgMinuterie.id = "dlg-minuterie";
  const champAutre = document.createElement("input");
  champAutre.id = "minuterie-autre";
  champAutre.type = "number";
  champAutre.min = "1";
  champAutre.max = "240";
  const etiquetteAutre = el("label", "", traduire("Autre durée (minutes)") + " ");
  etiquetteAutre.appendChild(champAutre);
  const grilleMinutes = el("div", "minutes-choix");
  for (const m of [1, 2, 5, 10, 15, 30]) grilleMinutes.appendChild(bouton(m + " min", "second", () => choisirMinutes(m)));
  const boutonsMinuterie = el("div", "boutons");
  boutonsMinuterie.append(
    bouton(traduire("Arrêter la minuterie"), "second", () => choisirMinutes(0)),
    bouton(traduire("Annuler"), "second", () => dlgMinuterie.close()),
    bouton(traduire("Lancer"), "principal", () => {
      const m = Number(champAutre.value);
      if (!(m > 0 && m <= 240)) {
        toast(traduire("Entre 1 et 240 minutes."));
        return;
      }
      choisirMinutes(m);
    })
  );
  dlgMinuterie.append(
    el("h2", "", traduire("Minuterie de la réunion")),
    el("p", "aide", traduire("Un compte à rebours visible de tous, en haut de l'écran.")),
    grilleMinutes,
    etiquetteAutre,
    boutonsMinuterie
  );
  $("appel").appendChild(dlgMinuterie);

  const dlgPresence = el("dialog", "dialogue large");
  dlgPresence.id = "dlg-presence";
  document.body.appendChild(dlgPresence);

  let minuterieNotes = null;
  // Made once every script has run, so that the editor layer is there whatever the order.
  function prendreEditeur() {
    if (typeof Orvel.creerEditeur !== "function") return;
    const nouvel = Orvel.creerEditeur(undefined, "notes-texte", traduire(PLACEHOLDER_NOTES));
    if (!nouvel) return;
    nouvel.classList.add("notes-texte");
    editeur.replaceWith(nouvel);
    editeur = nouvel;
    editeur.addEventListener("input", () => {
      L14.notes.sale = true;
      statutNotes.textContent = traduire("Modification…");
      clearTimeout(minuterieNotes);
      minuterieNotes = setTimeout(() => sauverNotes(), 1200);
    });
    editeur.addEventListener("blur", () => {
      if (L14.notes.sale) sauverNotes();
    });
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", prendreEditeur, { once: true });
  else prendreEditeur();

  // ---- Entering and leaving ----

  Orvel.surAppel = (function (base) {
    return function (dedans, titre) {
      const r = base(dedans, titre);
      if (dedans) {
        vider();
        clearTimeout(minuterieNotes);
        editeur.value = "";
        statutNotes.textContent = "";
        boiteConflit.hidden = true;
        formulaire.hidden = true;
        pastille.hidden = true;
        dessinerSondages();
        // The join sets the conference's secret right after the screen opens.
        setTimeout(() => {
          if (!dansLaReunion()) return;
          const g = etat.generation;
          L14.sortie = { code: etat.code, participant: etat.participant };
          boucleOutils(g);
          battement(g, etat.code, etat.participant);
          automate(g);
        }, 0);
      } else if (L14.sortie) {
        const sortie = L14.sortie;
        L14.sortie = null;
        partir(sortie);
      }
      return r;
    };
  })(Orvel.surAppel);

  // Unsaved notes go out with the conference just left, before the leaving heartbeat.
  async function partir(sortie) {
    clearTimeout(minuterieNotes);
    if (L14.notes.sale) await sauverNotes({ force: true, vers: sortie });
    try {
      await api("POST", cheminReunion(sortie.code, "/presence"), { sortie: true }, sortie.participant);
    } catch (_) {
      // Leaving goes on whatever the server says.
    }
  }

  // ---- Shared state ----

  async function boucleOutils(g) {
    let echecs = 0;
    while (etat.generation === g && dansLaReunion()) {
      let v = null;
      try {
        const vu = L14.empreinte ? "&vu=" + encodeURIComponent(L14.empreinte) : "";
        v = await api("GET", cheminReunion(etat.code, "/outils?attente=25" + vu), undefined, etat.participant);
      } catch (e) {
        if (arret(e)) return;
      }
      if (etat.generation !== g) return;
      // A failure, or an answer that is no state and would be asked for again at once, without end.
      if (!v || typeof v !== "object") {
        echecs += 1;
        await pause(Math.min(15000, 1000 * 2 ** echecs));
        continue;
      }
      echecs = 0;
      if (v.empreinte !== L14.empreinte) {
        L14.empreinte = String(v.empreinte ?? "");
        appliquer(v);
      }
    }
  }

  async function relire() {
    if (!dansLaReunion()) return;
    const g = etat.generation;
    try {
      const v = await api("GET", cheminReunion(etat.code, "/outils"), undefined, etat.participant);
      if (etat.generation !== g || !v || typeof v !== "object") return;
      L14.empreinte = String(v.empreinte ?? "");
      appliquer(v);
    } catch (_) {
      // The long-poll brings the state anyway.
    }
  }

  function appliquer(v) {
    if (!v || typeof v !== "object") return;
    const serveur = Date.parse(v.maintenant);
    if (!Number.isNaN(serveur)) L14.decalage = serveur - Date.now();

    const fin = typeof v.minuterie_fin === "string" ? Date.parse(v.minuterie_fin) : NaN;
    const minFin = Number.isNaN(fin) ? null : fin;
    if (minFin !== L14.minFin) {
      L14.minFin = minFin;
      L14.finAnnoncee = false;
      noter("minuterie_vue", minFin === null ? null : Math.max(0, Math.round((minFin - Date.now() - L14.decalage) / 1000)));
      majCompteARebours();
    }

    const sondages = (Array.isArray(v.sondages) ? v.sondages : []).filter((s) => s && typeof s === "object");
    const avant = new Set(L14.sondages.map((s) => s.id));
    const nouveaux = sondages.filter((s) => s.ouvert === true && !avant.has(s.id) && !L14.vus.has(s.id));
    L14.sondages = sondages;
    const cache = $("cote").hidden || panneauSondages.hidden;
    for (const s of nouveaux) {
      if (cache) {
        toastBase("📊 " + traduire("Nouveau sondage : ") + String(s.question ?? ""));
        pastille.hidden = false;
      }
      noter("sondage_vu", String(s.question ?? ""));
      L14.vus.add(s.id);
    }
    if (sondages.length) {
      noter("sondage_resultats", sondages[0].compte ?? []);
      noter("sondage_votants", sondages[0].votants ?? []);
    }
    dessinerSondages();

    if (v.notes && typeof v.notes === "object") fusionnerNotes(v.notes);
  }
  L14.appliquer = appliquer;
  L14.ranger = function () {
    majPresents();
    disposer();
  };

  // ---- Countdown and timer ----

  function majCompteARebours() {
    if (L14.minFin === null || $("appel").hidden) {
      compteARebours.hidden = true;
      return;
    }
    const reste = Math.max(0, Math.round((L14.minFin - (Date.now() + L14.decalage)) / 1000));
    compteARebours.textContent =
      "⏳ " + deux(Math.floor(reste / 60)) + ":" + deux(reste % 60) + (reste === 0 ? " · " + traduire("Temps écoulé") : "");
    compteARebours.classList.toggle("proche", reste >= 1 && reste <= 60);
    compteARebours.classList.toggle("ecoulee", reste === 0);
    compteARebours.hidden = false;
    if (reste === 0 && !L14.finAnnoncee) {
      L14.finAnnoncee = true;
      toastBase("⏳ " + traduire("Temps écoulé"));
    }
  }
  setInterval(majCompteARebours, 500);

  function ouvrirMinuterie() {
    champAutre.value = "";
    if (!dlgMinuterie.open) dlgMinuterie.showModal();
  }

  function choisirMinutes(minutes) {
    dlgMinuterie.close();
    reglerMinuterie(minutes);
  }

  async function reglerMinuterie(minutes) {
    try {
      await api("POST", cheminReunion(etat.code, "/minuterie"), { minutes }, etat.participant);
    } catch (e) {
      toast(e);
      return;
    }
    noter("minuterie_reglee", minutes);
    relire();
  }

  // ---- Mute everyone ----

  async function couperTout(demander) {
    if (demander && !confirm(traduire("Couper le micro de tous les participants ? Chacun pourra le rallumer."))) return;
    let r;
    try {
      r = await api("POST", cheminReunion(etat.code, "/couper-tout"), {}, etat.participant);
    } catch (e) {
      toast(e);
      noter("couper_tout_erreur", String(e && e.message ? e.message : e));
      return;
    }
    const n = Number(r && r.coupes) || 0;
    toastBase(n + " " + traduire(n > 1 ? "micros coupés" : "micro coupé"));
    noter("couper_tout", r ?? null);
  }

  listen("micro_coupe", () => {
    L14.coupes += 1;
    if (etat.test.lot14 !== "participant") return;
    const g = etat.generation;
    setTimeout(() => {
      if (etat.generation === g && !etat.micro) $("b-micro").click();
    }, 2000);
  });

  // ---- Polls ----

  function dessinerSondages() {
    const hote = Boolean(etat.hote);
    if (!hote) formulaire.hidden = true;
    nouveau.hidden = !hote || !formulaire.hidden;
    if (!L14.sondages.length) {
      listeSondages.replaceChildren(
        el(
          "p",
          "aide",
          traduire(
            hote
              ? "Aucun sondage. Lancez-en un : chacun répond en un clic, les résultats s'affichent en direct."
              : "Aucun sondage pour l'instant."
          )
        )
      );
      return;
    }
    listeSondages.replaceChildren(...[...L14.sondages].reverse().map((s) => carteSondage(s, hote)));
  }

  function carteSondage(s, hote) {
    const ouvert = s.ouvert === true;
    const carte = el("div", ouvert ? "sondage" : "sondage ferme");
    const total = Number(s.total) || 0;
    carte.append(
      el("b", "sondage-question", String(s.question ?? "")),
      el(
        "div",
        "sondage-etat",
        traduire(ouvert ? "En cours" : "Terminé") +
          " · " +
          traduire(s.anonyme === true ? "anonyme" : "nominatif") +
          " · " +
          total +
          " " +
          traduire(total > 1 ? "réponses" : "réponse")
      )
    );
    const options = Array.isArray(s.options) ? s.options : [];
    const compte = Array.isArray(s.compte) ? s.compte : [];
    const votants = Array.isArray(s.votants) ? s.votants : [];
    options.forEach((texte, i) => {
      const n = Number(compte[i]) || 0;
      const pourcent = total > 0 ? Math.round((n * 100) / total) : 0;
      const mien = s.mon_choix === i;
      const choix = bouton("", mien ? "sondage-choix choisi" : "sondage-choix", () => voter(s, i));
      choix.disabled = !ouvert;
      choix.setAttribute("aria-pressed", String(mien));
      const barre = el("span", "sondage-barre");
      barre.style.width = pourcent + "%";
      choix.append(barre, el("span", "sondage-texte", (mien ? "✓ " : "") + String(texte)), el("span", "sondage-pct", pourcent + " % (" + n + ")"));
      carte.appendChild(choix);
      const noms = Array.isArray(votants[i]) ? votants[i] : [];
      if (noms.length) carte.appendChild(el("div", "sondage-votants", noms.map(String).join(", ")));
    });
    if (hote && ouvert) carte.appendChild(bouton(traduire("Terminer le sondage"), "second", () => fermerSondage(s)));
    return carte;
  }

  async function lancerSondage(texte, reponses, anonyme) {
    const options = reponses.map((r) => r.trim()).filter(Boolean);
    if (texte.trim() === "" || options.length < 2) {
      toast(traduire("Une question et au moins deux réponses."));
      return;
    }
    let r;
    try {
      r = await api("POST", cheminReunion(etat.code, "/sondages"), { question: texte, options, anonyme }, etat.participant);
    } catch (e) {
      toastBase(traduire("Sondage non créé : ") + texteErreur(e));
      return;
    }
    if (r && r.id !== undefined) L14.vus.add(r.id);
    viderFormulaire();
    formulaire.hidden = true;
    dessinerSondages();
    noter("sondage_cree", texte);
    relire();
  }

  formulaire.addEventListener("submit", (e) => {
    e.preventDefault();
    lancerSondage(question.value, [...zoneOptions.querySelectorAll("input")].map((c) => c.value), caseAnonyme.checked);
  });

  async function voter(s, choix) {
    try {
      await api("POST", cheminReunion(etat.code, "/sondages/" + encodeURIComponent(s.id) + "/reponse"), { choix }, etat.participant);
    } catch (e) {
      toast(e);
      return;
    }
    noter("sondage_vote", { id: s.id, choix });
    relire();
  }

  async function fermerSondage(s) {
    try {
      await api("POST", cheminReunion(etat.code, "/sondages/" + encodeURIComponent(s.id) + "/fermer"), {}, etat.participant);
    } catch (e) {
      toast(e);
      return;
    }
    relire();
  }

  // ---- Shared notes ----

  // `vers`: the conference just left, whose code and secret the save takes past the call's end.
  async function sauverNotes({ force = false, vers = null } = {}) {
    if (!vers && !dansLaReunion()) return;
    if (!force && !L14.notes.sale) return;
    clearTimeout(minuterieNotes);
    const cible = vers ?? { code: etat.code, participant: etat.participant };
    const texte = editeur.value;
    const version = Math.max(0, L14.notes.version);
    const g = etat.generation;
    try {
      const r = await api("POST", cheminReunion(cible.code, "/notes"), { texte, version }, cible.participant);
      if (vers || etat.generation !== g) return;
      L14.notes.version = Number(r && r.version);
      L14.notes.texte = texte;
      L14.notes.conflit = false;
      boiteConflit.hidden = true;
      if (editeur.value === texte) L14.notes.sale = false;
      statutNotes.textContent = traduire("Enregistré");
      noter("notes_envoyees", texte);
    } catch (e) {
      if (vers || etat.generation !== g) return;
      if (statutErreur(e) === 409) {
        L14.notes.conflit = true;
        relire();
      } else {
        statutNotes.textContent = traduire("Non enregistré : ") + texteErreur(e);
      }
    }
  }

  function prendreRecues(n) {
    L14.notes.version = n.version;
    L14.notes.texte = n.texte;
  }

  // With unsaved edits, received notes never become the kept version: the next save then gets a
  // 409 and the person chooses, so nobody's text is replaced without them seeing it.
  function fusionnerNotes(brut) {
    const n = {
      version: Number(brut.version),
      texte: typeof brut.texte === "string" ? brut.texte : "",
      maj_par: typeof brut.maj_par === "string" && brut.maj_par !== "" ? brut.maj_par : null,
      maj_le: brut.maj_le ?? null,
    };
    if (n.version === L14.notes.version) return;
    if (L14.notes.sale) {
      L14.recues = n;
      boiteConflit.replaceChildren(
        el("p", "", (n.maj_par ?? traduire("Quelqu'un")) + " " + traduire("a modifié les notes en même temps.")),
        bouton(traduire("Garder mes notes"), "principal", () => {
          prendreRecues(n);
          L14.notes.conflit = false;
          boiteConflit.hidden = true;
          sauverNotes({ force: true });
        }),
        bouton(traduire("Prendre les siennes"), "second", () => {
          L14.notes.sale = false;
          L14.notes.version = -1;
          fusionnerNotes(L14.recues ?? n);
        })
      );
      if (L14.notes.conflit) boiteConflit.hidden = false;
      return;
    }
    prendreRecues(n);
    L14.notes.conflit = false;
    L14.recues = null;
    if (editeur.value !== n.texte) editeur.value = n.texte;
    boiteConflit.hidden = true;
    const quand = n.maj_le ? heureCourte(n.maj_le) : "";
    statutNotes.textContent = traduire("Modifié par ") + (n.maj_par ?? traduire("Quelqu'un")) + (quand ? " · " + quand : "");
    if (n.texte !== "") noter("notes_recues", n.texte);
  }

  // ---- Attendance ----

  async function battement(g, code, participant) {
    while (etat.generation === g && dansLaReunion()) {
      try {
        await api("POST", cheminReunion(code, "/presence"), {}, participant);
      } catch (e) {
        if (arret(e)) return;
      }
      await pause(15000);
    }
  }

  function duree(secondes) {
    const s = Math.max(0, Math.round(Number(secondes) || 0));
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    if (h > 0) return h + " h " + deux(m);
    if (m > 0) return m + " min " + deux(s % 60) + " s";
    return s + " s";
  }

  async function exporterPresence(code, participant, titre) {
    try {
      const chemin = await invoke("telecharger_fichier", {
        serveur: etat.serveur,
        chemin: "/api/v1/reunions/" + encodeURIComponent(code) + "/rapport-presence?format=csv",
        nom: "Présence " + (titre || code) + ".csv",
        session: (etat.session && etat.session.jeton) || null,
        participant: participant || null,
      });
      toastBase(traduire("Enregistré dans Téléchargements : ") + chemin);
    } catch (e) {
      toast(e);
    }
  }

  Orvel.rapportPresence = async function (code, participant, donnees) {
    const titre = el("h2", "", traduire("Rapport de présence"));
    const fermer = () => bouton(traduire("Fermer"), "second", () => dlgPresence.close());
    dlgPresence.replaceChildren(titre, el("p", "aide", traduire("Chargement…")));
    if (!dlgPresence.open) dlgPresence.showModal();
    let r = donnees;
    if (r === undefined) {
      try {
        r = await api("GET", cheminReunion(code, "/rapport-presence"), undefined, participant || null);
      } catch (e) {
        const boutons = el("div", "boutons");
        boutons.appendChild(fermer());
        dlgPresence.replaceChildren(titre, el("p", "erreur", texteErreur(e)), boutons);
        return;
      }
    }
    const rapport = r && typeof r === "object" ? r : {};
    const gens = (Array.isArray(rapport.participants) ? rapport.participants : []).filter((p) => p && typeof p === "object");
    const titreReunion = typeof rapport.titre === "string" && rapport.titre !== "" ? rapport.titre : null;
    if (titreReunion) titre.textContent = traduire("Rapport de présence") + " — " + titreReunion;
    const resume = el(
      "p",
      "aide",
      gens.length + " " + traduire(gens.length > 1 ? "participants" : "participant") + " · " + traduire("entrées et sorties notées par l'application")
    );
    let corps;
    if (gens.length) {
      corps = el("table", "tableau-presence");
      const tete = document.createElement("tr");
      for (const c of ["Nom", "Rôle", "Entrée", "Sortie", "Durée", "Passages"]) tete.appendChild(el("th", "", traduire(c)));
      corps.appendChild(tete);
      for (const p of gens) {
        const rangee = document.createElement("tr");
        for (const v of [
          String(p.nom ?? "") + (p.invite === true ? " · " + traduire("invité") : ""),
          traduire(libelleRole(p.role) || "participant"),
          heureCourte(p.premiere_entree),
          heureCourte(p.derniere_sortie),
          duree(p.duree_s),
          String(Number(p.passages) || 0),
        ]) {
          rangee.appendChild(el("td", "", v));
        }
        corps.appendChild(rangee);
      }
    } else {
      corps = el("p", "aide", traduire("Personne n'est encore entré."));
    }
    const boutons = el("div", "boutons");
    boutons.append(
      bouton(traduire("Actualiser"), "second", () => Orvel.rapportPresence(code, participant)),
      bouton(traduire("Exporter (CSV)"), "second", () => exporterPresence(code, participant, titreReunion)),
      fermer()
    );
    dlgPresence.replaceChildren(titre, resume, corps, boutons);
    noter(
      "rapport",
      gens.map((p) => ({ nom: String(p.nom ?? ""), duree_s: Number(p.duree_s) || 0, passages: Number(p.passages) || 0 }))
    );
  };

  // ---- Side panel tabs and the organiser block ----

  ouvrirCote = (function (base) {
    const ONGLETS = [
      ["chat", "o-chat", "p-chat"],
      ["participants", "o-participants", "p-participants"],
      ["sondages", "o-sondages", "p-sondages"],
      ["notes", "o-notes", "p-notes"],
    ];
    return function (onglet) {
      if (onglet !== "sondages" && onglet !== "notes") {
        for (const [, o, p] of ONGLETS.slice(2)) {
          $(o).classList.remove("actif");
          $(p).hidden = true;
        }
        return base(onglet);
      }
      $("cote").hidden = false;
      for (const [nom, o, p] of ONGLETS) {
        $(o).classList.toggle("actif", nom === onglet);
        $(p).hidden = nom !== onglet;
      }
      if (onglet === "sondages") {
        pastille.hidden = true;
        for (const s of L14.sondages) L14.vus.add(s.id);
      }
      disposer();
    };
  })(ouvrirCote);

  majPresents = (function (base) {
    return function () {
      base();
      blocHote.hidden = !etat.hote;
      dessinerSondages();
    };
  })(majPresents);

  // ---- Two-participant automation ----

  function automate(g) {
    const role = etat.test.lot14;
    if (role === "organisateur") automateOrganisateur(g);
    else if (role === "participant") automateParticipant(g);
  }

  async function automateOrganisateur(g) {
    const actif = () => etat.generation === g;
    const depart = Date.now();
    const jusqua = (ms) => pause(Math.max(0, depart + ms - Date.now()));
    (async () => {
      await jusqua(6000);
      while (actif() && etat.mains.size === 0) await pause(500);
      await pause(1000);
      if (actif() && !etat.main && typeof leverMain === "function") leverMain(true);
    })();
    (async () => {
      await jusqua(22000);
      if (actif()) couperTout(false);
      await jusqua(36000);
      if (actif()) Orvel.rapportPresence(etat.code, etat.participant);
    })();

    await jusqua(1000);
    let distant;
    while (actif()) {
      distant = [...etat.tuiles.keys()].find((id) => id !== "moi" && !id.endsWith("#ecran"));
      if (distant !== undefined) break;
      await pause(400);
    }
    if (!actif()) return;
    Orvel.epingler(distant);
    const epingle = Date.now();
    const apres = (ms) => pause(Math.max(0, epingle + ms - Date.now()));
    await apres(1000);
    if (!actif()) return;
    reglerMinuterie(5);
    await apres(1500);
    if (!actif()) return;
    const tuiles = [...etat.tuiles.values()];
    const principale = tuiles.find((t) => t.el.classList.contains("principale"));
    const largeur = (t) => t.el.getBoundingClientRect().width;
    const autres = tuiles.filter((t) => t !== principale).map(largeur);
    noter("principale", principale && principale === etat.tuiles.get(distant) ? nomDeTuile(distant) : null);
    noter("principale_large", Boolean(principale) && autres.length > 0 && largeur(principale) > 2 * Math.min(...autres));
    await apres(2000);
    if (!actif()) return;
    lancerSondage("Quel jour pour la démo ?", ["Lundi", "Mardi"], false);
    await apres(3000);
    if (!actif()) return;
    ouvrirCote("notes");
    editeur.value = "Décisions :\n\n- **démo** mardi";
    editeur.dispatchEvent(new Event("input", { bubbles: true }));
    await apres(6000);
    if (actif()) ouvrirParticipants();
  }

  async function automateParticipant(g) {
    const actif = () => etat.generation === g;
    await pause(2000);
    let ouvert;
    while (actif()) {
      ouvert = L14.sondages.find((s) => s.ouvert === true);
      if (ouvert) break;
      await pause(400);
    }
    if (!actif()) return;
    ouvrirCote("sondages");
    await pause(800);
    if (actif()) voter(ouvert, 1);
  }
})();
