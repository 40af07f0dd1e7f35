"use strict";
// Teams and channels. A channel is a chat of the list that carries `canal`; the Équipes view shows
// them in a tree, and the one open-chat panel moves between the Discussion and Équipes views.
(function () {
  const CLE_REPLIEES = "equipes-repliees";
  const VIDE_DISCUSSION = "Choisissez une discussion ou démarrez-en une.";
  const VIDE_EQUIPES = "Choisissez un canal, ou créez une équipe.";
  const SAISIE_CHAT = "Tapez un message — @ pour mentionner";
  const SAISIE_CANAL = "Nouvelle publication — @canal pour prévenir tout le canal";

  // The editor may have made this record first: its selection must survive.
  const L13 = Orvel.L13 || {};
  Object.assign(L13, {
    equipes: [],
    signature: "",
    dernier: { equipes: null, discussion: null },
    sansReouverture: false,
    ouvertures: 0,
    ongletCanal: "publications",
    fil: document.querySelector(".disc-fil"),
    panneau: null,
    mentionsFil: new Map(),
  });
  if (!("plage" in L13)) L13.plage = null;
  Orvel.L13 = L13;
  window.L13 = L13;

  let repliees = new Set();
  try {
    const l = JSON.parse(pref.lire(CLE_REPLIEES, "[]"));
    if (Array.isArray(l)) repliees = new Set(l);
  } catch (_) {
    // A damaged value counts as nothing collapsed.
  }
  // While the chat view draws its list without the channels, the badges wait for the whole list.
  let sansCanaux = false;

  const estCanal = (d) => Boolean(d && d.canal);
  const visible = (id) => {
    const v = $(id);
    return Boolean(v) && !v.hidden;
  };
  const aBadge = (badge, n) => {
    badge.hidden = n === 0;
    badge.textContent = n > 99 ? "99+" : String(n);
  };

  function canalOuvert() {
    const d = discussionOuverte();
    return estCanal(d) ? d : null;
  }
  Orvel.canalOuvert = canalOuvert;

  // The team and channel records of a channel's chat id.
  function equipeDe(id) {
    for (const equipe of L13.equipes) {
      const canal = (equipe.canaux || []).find((k) => k.discussion_id === id);
      if (canal) return { equipe, canal };
    }
    return null;
  }
  Orvel.equipeDe = equipeDe;

  // ---- Asking for channels ----

  const MESSAGES = /^\/api\/v1\/discussions\/(\d+)\/messages\?(?:apres=0|avant=\d+)$/;
  api = (function (base) {
    return function (methode, chemin, ...reste) {
      if (methode === "GET" && typeof chemin === "string") {
        if (chemin === "/api/v1/discussions") chemin += "?canaux=true";
        else if (chemin.startsWith("/api/v1/discussions/attendre?")) chemin += "&canaux=true";
        else {
          const m = MESSAGES.exec(chemin);
          if (m && estCanal(disc.liste.find((d) => d.id === Number(m[1])))) chemin += "&racines=true";
        }
      }
      return base(methode, chemin, ...reste);
    };
  })(api);

  // ---- Teams ----

  async function chargerEquipes() {
    if (!connecte()) {
      L13.equipes = [];
      dessinerEquipes();
      return;
    }
    let l;
    try {
      l = await api("GET", "/api/v1/equipes");
    } catch (_) {
      return;
    }
    if (!connecte()) return;
    L13.equipes = Array.isArray(l) ? l : [];
    dessinerEquipes();
    if (canalOuvert()) decorerEntete();
  }
  Orvel.chargerEquipes = chargerEquipes;

  function signature() {
    return disc.liste
      .filter(estCanal)
      .map((d) => [d.id, d.canal.nom, d.canal.equipe].join(":"))
      .join("|");
  }

  dessinerFils = (function (base) {
    return function () {
      const tout = disc.liste;
      disc.liste = tout.filter((d) => !estCanal(d));
      sansCanaux = true;
      try {
        base();
      } finally {
        sansCanaux = false;
        disc.liste = tout;
      }
      const s = signature();
      if (s !== L13.signature) {
        L13.signature = s;
        chargerEquipes();
      } else {
        dessinerEquipes();
      }
      majBadgeDiscussion();
    };
  })(dessinerFils);

  // → the sum of both badges.
  function compterBadges() {
    const discussionVue = vueDiscussionVisible();
    const equipesVue = visible("vue-equipes");
    let chats = 0;
    let canaux = 0;
    for (const d of disc.liste) {
      const n = Number(d.non_lus) > 0 ? Number(d.non_lus) : 0;
      if (estCanal(d)) {
        if ((equipesVue && d.id === disc.ouverte) || d.sourdine) continue;
        canaux += n;
      } else if (!(discussionVue && d.id === disc.ouverte)) {
        chats += n;
      }
    }
    aBadge($("badge-discussion"), chats);
    aBadge($("badge-equipes"), canaux);
    return chats + canaux;
  }

  // Notifications compare counts with those of the last whole list: a list drawn without its
  // channels would make each unread channel notify again when they come back.
  majBadgeDiscussion = function () {
    if (sansCanaux) return;
    const n = compterBadges();
    if (typeof Orvel.surNonLus === "function") Orvel.surNonLus(n);
  };

  function basculer(equipe) {
    if (repliees.has(equipe.id)) repliees.delete(equipe.id);
    else repliees.add(equipe.id);
    pref.ecrire(CLE_REPLIEES, JSON.stringify([...repliees]));
    dessinerEquipes();
  }

  function boutonAction(texte, titre, action) {
    const b = el("button", "eq-action", texte);
    b.type = "button";
    b.title = titre;
    b.addEventListener("click", action);
    return b;
  }

  function itemCanal(k) {
    const d = disc.liste.find((x) => x.id === k.discussion_id);
    const ouvert = k.discussion_id === disc.ouverte;
    const nonLus = d && !ouvert && Number(d.non_lus) > 0 ? Number(d.non_lus) : 0;
    const item = el("button", "disc-item eq-canal");
    item.type = "button";
    item.dataset.id = String(k.discussion_id);
    if (ouvert) item.classList.add("actif");
    if (nonLus) item.classList.add("non-lu");
    const nom = el("span", "disc-nom", "# " + String(k.nom ?? ""));
    if (k.prive) {
      const m = el("span", "disc-marque", " 🔒");
      m.title = "Canal privé";
      nom.appendChild(m);
    }
    if (d && d.sourdine) {
      const m = el("span", "disc-marque", " 🔕");
      m.title = "Notifications coupées";
      nom.appendChild(m);
    }
    item.appendChild(nom);
    if (nonLus) item.appendChild(el("b", "disc-pastille", nonLus > 99 ? "99+" : String(nonLus)));
    item.addEventListener("click", () => ouvrirDiscussion(k.discussion_id));
    return item;
  }

  function dessinerEquipes() {
    const filtre = $("eq-filtre").value.trim().toLowerCase();
    const signe = connecte();
    $("eq-nouvelle").disabled = !signe;
    $("eq-hors-ligne").hidden = signe;
    $("eq-vide").hidden = !signe || L13.equipes.length > 0;
    const blocs = [];
    for (const equipe of signe ? L13.equipes : []) {
      const tous = Array.isArray(equipe.canaux) ? equipe.canaux : [];
      const parNom = !filtre || String(equipe.nom ?? "").toLowerCase().includes(filtre);
      const canaux = parNom ? tous : tous.filter((k) => String(k.nom ?? "").toLowerCase().includes(filtre));
      if (!canaux.length) continue;
      const repliee = !filtre && repliees.has(equipe.id);
      const bloc = el("div", "eq-equipe");
      bloc.dataset.id = String(equipe.id);
      const tete = el("div", "eq-tete");
      const nom = el("button", "eq-nom");
      nom.type = "button";
      nom.setAttribute("aria-expanded", String(!repliee));
      nom.append(el("span", "eq-fleche", "›"), el("span", "avatar eq-avatar", initiales(equipe.nom)), el("span", "eq-nom-texte", String(equipe.nom ?? "")));
      nom.addEventListener("click", () => basculer(equipe));
      tete.appendChild(nom);
      tete.append(boutonAction("+", "Nouveau canal", () => dialogueCanal(equipe)), boutonAction("⚙", "Gérer l'équipe", () => dialogueEquipe(equipe)));
      bloc.appendChild(tete);
      if (!repliee) for (const k of canaux) bloc.appendChild(itemCanal(k));
      blocs.push(bloc);
    }
    $("eq-arbre").replaceChildren(...blocs);
  }
  Orvel.dessinerEquipes = dessinerEquipes;
  $("eq-filtre").addEventListener("input", dessinerEquipes);
  $("eq-nouvelle").addEventListener("click", () => dialogueCreerEquipe());

  // ---- The open-chat panel between the two views ----

  // The chat dialogs serve both views: they leave the Discussion view.
  for (const enfant of [...$("vue-discussion").children]) {
    if (!enfant.classList.contains("disc-liste") && enfant !== L13.fil) document.body.appendChild(enfant);
  }

  function placerFil(vue) {
    const equipes = vue === "equipes";
    const cible = $(equipes ? "vue-equipes" : "vue-discussion");
    if (L13.fil.parentNode !== cible) cible.appendChild(L13.fil);
    $("disc-vide").textContent = equipes ? VIDE_EQUIPES : VIDE_DISCUSSION;
  }
  Orvel.placerFil = placerFil;

  // Tabs and the manage button of a channel's header.
  const tete = document.querySelector("#disc-ouverte .disc-tete");
  const onglets = el("div", "can-onglets");
  onglets.id = "can-onglets";
  onglets.setAttribute("role", "tablist");
  onglets.hidden = true;
  for (const [cle, texte] of [["publications", "Publications"], ["fichiers", "Fichiers"]]) {
    const b = el("button", "can-onglet", texte);
    b.type = "button";
    b.dataset.onglet = cle;
    b.setAttribute("role", "tab");
    b.addEventListener("click", () => choisirOngletCanal(cle));
    onglets.appendChild(b);
  }
  tete.querySelector(".disc-titre").after(onglets);
  const gererCanal = el("button", "disc-tete-bouton", "⚙");
  gererCanal.id = "can-gerer";
  gererCanal.type = "button";
  gererCanal.title = "Gérer le canal";
  gererCanal.setAttribute("aria-label", "Gérer le canal");
  gererCanal.hidden = true;
  gererCanal.addEventListener("click", () => {
    const e = disc.ouverte !== null ? equipeDe(disc.ouverte) : null;
    if (e) dialogueGererCanal(e.equipe, e.canal);
  });
  tete.appendChild(gererCanal);
  const fichiers = el("div", "can-fichiers");
  fichiers.id = "can-fichiers";
  fichiers.hidden = true;
  $("disc-messages").after(fichiers);

  const CACHES_FICHIERS = ["disc-form", "disc-outils", "disc-ecrit", "disc-epingles"];

  function choisirOngletCanal(onglet) {
    L13.ongletCanal = onglet === "fichiers" ? "fichiers" : "publications";
    const surFichiers = L13.ongletCanal === "fichiers";
    for (const b of onglets.children) {
      const choisi = b.dataset.onglet === L13.ongletCanal;
      b.classList.toggle("actif", choisi);
      b.setAttribute("aria-selected", String(choisi));
    }
    fichiers.hidden = !surFichiers;
    $("disc-messages").hidden = surFichiers;
    for (const id of CACHES_FICHIERS) $(id).classList.toggle("cache-fichiers", surFichiers);
    if (surFichiers && typeof Orvel.chargerFichiersCanal === "function") Orvel.chargerFichiersCanal();
  }
  Orvel.choisirOngletCanal = choisirOngletCanal;

  function modeCanal(oui) {
    L13.fil.classList.toggle("mode-canal", oui);
    // The Files tab comes with the channel's file list.
    onglets.hidden = !oui || typeof Orvel.chargerFichiersCanal !== "function";
    gererCanal.hidden = !oui;
    $("disc-epingler-fil").classList.toggle("cache-canal", oui);
    const saisie = $("disc-texte");
    const texte = oui ? SAISIE_CANAL : SAISIE_CHAT;
    saisie.setAttribute("placeholder", texte);
    // The rich editor shows this one.
    saisie.setAttribute("data-placeholder", texte);
    saisie.setAttribute("aria-label", texte);
    // Each opening starts on the posts: the Files tab of the channel left must not stay on show.
    choisirOngletCanal("publications");
  }
  Orvel.modeCanal = modeCanal;

  function decorerEntete() {
    const d = canalOuvert();
    if (!d) return;
    const e = equipeDe(d.id);
    const avatar = $("disc-avatar");
    poserPhoto(avatar, null);
    avatar.textContent = "#";
    $("disc-nom").textContent = String(d.canal.nom ?? "");
    const n = Array.isArray(d.membres) ? d.membres.length : 0;
    const parts = [String(d.canal.equipe ?? "")];
    if (d.canal.prive) parts.push("Canal privé");
    parts.push(n + (n === 1 ? " membre" : " membres"));
    const ligne = $("disc-membres");
    ligne.textContent = parts.join(" · ");
    const description = e && e.canal.description ? String(e.canal.description) : "";
    if (description) ligne.title = description;
    else ligne.removeAttribute("title");
  }
  Orvel.decorerEntete = decorerEntete;

  function fermerPanneau() {
    if (typeof Orvel.fermerPanneauFil === "function") Orvel.fermerPanneauFil();
  }

  function fermerOuverte() {
    fermerPanneau();
    disc.ouverte = null;
    disc.messages = [];
    $("disc-vide").hidden = false;
    $("disc-ouverte").hidden = true;
    modeCanal(false);
    dessinerMessages(true);
  }
  Orvel.fermerOuverte = fermerOuverte;

  const vueDe = (d) => (estCanal(d) ? "equipes" : "discussion");

  montrerVue = (function (base) {
    return function (vue) {
      const partagee = vue === "equipes" || vue === "discussion";
      if (partagee) {
        const d = discussionOuverte();
        if (disc.ouverte !== null && (d ? vueDe(d) : "discussion") !== vue) fermerOuverte();
        placerFil(vue);
      }
      base(vue);
      $("vue-equipes").hidden = vue !== "equipes";
      if (vue === "equipes") {
        const contenu = document.querySelector(".contenu");
        if (contenu) contenu.classList.add("plein");
        chargerEquipes();
        if (canalOuvert()) marquerLu();
      }
      if (partagee && disc.ouverte === null && !L13.sansReouverture) {
        const dernier = L13.dernier[vue];
        if (dernier !== null && disc.liste.some((d) => d.id === dernier)) ouvrirDiscussion(dernier);
      }
      // Only the figures: the list may not be loaded yet, and notifications wait for it.
      compterBadges();
    };
  })(montrerVue);

  ouvrirDiscussion = (function (base) {
    return async function (id) {
      let d = disc.liste.find((x) => x.id === id);
      if (!estCanal(d) && (equipeDe(id) || !d)) {
        // A failure leaves the list as it was, and the opening goes on.
        await rechargerListe(false);
        d = disc.liste.find((x) => x.id === id);
      }
      const canal = estCanal(d) || Boolean(equipeDe(id));
      const vue = canal ? "equipes" : "discussion";
      L13.dernier[vue] = id;
      const autre = canal ? "discussion" : "equipes";
      const onglet = document.querySelector(`.onglet[data-vue="${autre}"]`);
      if (onglet && onglet.classList.contains("actif")) {
        L13.sansReouverture = true;
        try {
          montrerVue(vue);
        } finally {
          L13.sansReouverture = false;
        }
      }
      placerFil(vue);
      fermerPanneau();
      modeCanal(canal);
      L13.ouvertures += 1;
      const ouverture = L13.ouvertures;
      const attente = base(id);
      if (canal) decorerEntete();
      await attente;
      if (ouverture !== L13.ouvertures || disc.ouverte !== id) return;
      if (canal) {
        decorerEntete();
        dessinerEquipes();
        noter("canal_ouvert", { id, publications: disc.messages.filter((m) => !m.fil_de).length });
      }
    };
  })(ouvrirDiscussion);

  lireSuite = (function (base) {
    return async function (...a) {
      await base(...a);
      if (canalOuvert() && visible("vue-equipes") && document.hasFocus()) marquerLu();
    };
  })(lireSuite);

  // ---- Team and channel dialogs ----
  // One modal whose form is rebuilt for each use. `tourDialogue` moves at each build and close,
  // so an answer that comes back after the dialog changed draws nothing.

  const NOM_EQUIPE_MAX = 80;
  const NOM_CANAL_MAX = 50;
  const DESCRIPTION_MAX = 500;
  const NOM_WEBHOOK_MAX = 60;
  const PROPRIETAIRE = "proprietaire";
  const dlgEquipe = $("eq-dialogue");
  const formEquipe = $("eq-form");
  let tourDialogue = 0;

  formEquipe.addEventListener("submit", (e) => e.preventDefault());
  // Escape closes the dialog without our help: the form, and a webhook address in it, go too.
  dlgEquipe.addEventListener("close", () => {
    // The event comes a task later: the dialog may have been opened again meanwhile.
    if (dlgEquipe.open) return;
    tourDialogue += 1;
    formEquipe.replaceChildren();
  });

  function remplirDialogue(titre, ...contenu) {
    tourDialogue += 1;
    formEquipe.replaceChildren(el("h2", "", titre), ...contenu);
    if (!dlgEquipe.open) dlgEquipe.showModal();
    return tourDialogue;
  }

  function fermerDialogue() {
    tourDialogue += 1;
    formEquipe.replaceChildren();
    if (dlgEquipe.open) dlgEquipe.close();
  }

  function bouton(texte, classe, action) {
    const b = el("button", classe, texte);
    b.type = "button";
    b.addEventListener("click", action);
    return b;
  }

  function boutons(...liste) {
    const rangee = el("div", "boutons");
    rangee.append(...liste);
    return rangee;
  }

  function champ(libelle, valeur, max, long) {
    const etiquette = el("label", "", libelle);
    const saisie = el(long ? "textarea" : "input");
    if (long) saisie.rows = 2;
    else {
      saisie.type = "text";
      saisie.autocomplete = "off";
    }
    saisie.maxLength = max;
    saisie.value = String(valeur ?? "");
    etiquette.appendChild(saisie);
    return { etiquette, saisie };
  }

  // Runs one change with its button held; a failure shows its text and gives the button back.
  async function changer(b, travail) {
    if (b) b.disabled = true;
    try {
      await travail();
    } catch (e) {
      toast(e);
      if (b) b.disabled = false;
    }
  }

  // `equipesEnSuite`: the caller loads the teams itself, so the redraw must not load them too.
  async function rechargerListe(equipesEnSuite) {
    try {
      const l = await api("GET", "/api/v1/discussions");
      if (!Array.isArray(l)) return;
      disc.liste = l;
      if (equipesEnSuite) L13.signature = signature();
      dessinerFils();
    } catch (_) {
      // The list stays as it was.
    }
  }

  async function apresChangement(message) {
    toast(message);
    await rechargerListe(true);
    await chargerEquipes();
  }
  Orvel.apresChangement = apresChangement;

  async function annuaire() {
    try {
      const l = await api("GET", "/api/v1/annuaire");
      return Array.isArray(l) ? l : [];
    } catch (_) {
      return [];
    }
  }

  function choixPersonnes(personnes) {
    const bloc = el("div", "eq-choix");
    const filtre = el("input");
    filtre.type = "search";
    filtre.placeholder = "Filtrer les personnes";
    filtre.autocomplete = "off";
    const liste = el("div", "eq-choix-liste");
    if (!personnes.length) liste.appendChild(el("p", "disc-doux", "Personne à ajouter."));
    for (const p of personnes) {
      const etiquette = el("label", "case");
      const c = el("input");
      c.type = "checkbox";
      c.value = String(p.id);
      etiquette.append(c, el("span", "", String(p.nom ?? "") + (p.fonction ? " · " + p.fonction : "")));
      liste.appendChild(etiquette);
    }
    filtre.addEventListener("input", () => {
      const t = filtre.value.trim().toLowerCase();
      for (const etiquette of liste.querySelectorAll("label")) etiquette.hidden = !etiquette.textContent.toLowerCase().includes(t);
    });
    bloc.append(filtre, liste);
    return { bloc, ids: () => [...liste.querySelectorAll("input:checked")].map((c) => Number(c.value)) };
  }

  function rangeeMembre(m, ...fin) {
    const rangee = el("div", "eq-membre");
    const moi = m.id === moiId();
    rangee.append(el("span", "avatar eq-membre-avatar", initiales(m.nom)), el("span", "eq-membre-nom", String(m.nom ?? "") + (moi ? " (vous)" : "")), ...fin);
    return rangee;
  }

  async function detailsEquipe(equipe) {
    return api("GET", "/api/v1/equipes/" + encodeURIComponent(equipe.id));
  }

  // The team's details, or null once the failure has been shown.
  async function detailsOuAvis(equipe) {
    try {
      return await detailsEquipe(equipe);
    } catch (e) {
      toast(e);
      return null;
    }
  }

  const estDansEquipe = (equipe) => disc.ouverte !== null && equipeDe(disc.ouverte) && equipeDe(disc.ouverte).equipe.id === equipe.id;

  async function dialogueCreerEquipe() {
    const personnes = (await annuaire()).filter((p) => p.id !== moiId());
    const nom = champ("Nom de l'équipe", "", NOM_EQUIPE_MAX);
    const description = champ("Description (facultatif)", "", DESCRIPTION_MAX, true);
    const choix = choixPersonnes(personnes);
    const creer = bouton("Créer", "principal", () => {
      if (!nom.saisie.value.trim()) {
        nom.saisie.focus();
        return;
      }
      return changer(creer, async () => {
        const e = await api("POST", "/api/v1/equipes", { nom: nom.saisie.value.trim(), description: description.saisie.value.trim(), membres: choix.ids() });
        fermerDialogue();
        noter("equipe_creee", e.id);
        await apresChangement("Équipe créée avec son canal Général.");
        const premier = Array.isArray(e.canaux) && e.canaux[0];
        if (premier) await ouvrirDiscussion(premier.discussion_id);
      });
    });
    remplirDialogue("Créer une équipe", nom.etiquette, description.etiquette, el("div", "eq-sous-titre", "Membres"), choix.bloc, boutons(bouton("Annuler", "second", fermerDialogue), creer));
    nom.saisie.focus();
  }

  async function dialogueEquipe(equipe) {
    const d = await detailsOuAvis(equipe);
    if (!d) return;
    const chemin = "/api/v1/equipes/" + encodeURIComponent(equipe.id);
    const proprietaire = d.role === PROPRIETAIRE;
    const membres = Array.isArray(d.liste_membres) ? d.liste_membres : [];
    const moi = moiId();
    const contenu = [];
    const refaire = () => dialogueEquipe(equipe);

    if (proprietaire) {
      const nom = champ("Nom de l'équipe", d.nom, NOM_EQUIPE_MAX);
      const description = champ("Description", d.description, DESCRIPTION_MAX, true);
      const enregistrer = bouton("Enregistrer", "principal", () => {
        if (!nom.saisie.value.trim()) {
          nom.saisie.focus();
          return;
        }
        return changer(enregistrer, async () => {
          await api("POST", chemin + "/modifier", { nom: nom.saisie.value.trim(), description: description.saisie.value.trim() });
          await apresChangement("Équipe mise à jour.");
          await refaire();
        });
      });
      contenu.push(nom.etiquette, description.etiquette, boutons(enregistrer));
    } else if (d.description) {
      contenu.push(el("p", "eq-description", String(d.description)));
    }

    contenu.push(el("div", "eq-sous-titre", "Membres (" + membres.length + ")"));
    const liste = el("div", "eq-membres");
    for (const m of membres) {
      const fin = [];
      if (proprietaire) {
        const role = el("select", "eq-role");
        role.setAttribute("aria-label", "Rôle de " + String(m.nom ?? ""));
        for (const [valeur, texte] of [[PROPRIETAIRE, "Propriétaire"], ["membre", "Membre"]]) {
          const o = el("option", "", texte);
          o.value = valeur;
          role.appendChild(o);
        }
        role.value = m.role === PROPRIETAIRE ? PROPRIETAIRE : "membre";
        role.addEventListener("change", async () => {
          const choisi = role.value;
          try {
            await api("POST", chemin + "/membres", { role: { compte: m.id, role: choisi } });
          } catch (e) {
            role.value = m.role === PROPRIETAIRE ? PROPRIETAIRE : "membre";
            toast(e);
            return;
          }
          m.role = choisi;
          await apresChangement("Rôle mis à jour.");
          // Giving up my own ownership takes my rights with it.
          if (m.id === moi) await refaire();
        });
        fin.push(role);
        if (m.id !== moi) {
          const retirer = bouton("Retirer", "petit danger", () => {
            if (!window.confirm("Retirer " + String(m.nom ?? "") + " de l'équipe ? Il ou elle perd l'accès à tous ses canaux.")) return;
            return changer(retirer, async () => {
              await api("POST", chemin + "/membres", { retirer: [m.id] });
              await apresChangement("Membre retiré.");
              await refaire();
            });
          });
          fin.push(retirer);
        }
      } else {
        fin.push(el("span", "eq-role disc-doux", m.role === PROPRIETAIRE ? "Propriétaire" : "Membre"));
      }
      liste.appendChild(rangeeMembre(m, ...fin));
    }
    contenu.push(liste);

    if (proprietaire) {
      const dedans = new Set(membres.map((m) => m.id));
      const choix = choixPersonnes((await annuaire()).filter((p) => !dedans.has(p.id)));
      const ajouter = bouton("Ajouter", "principal", () => {
        const ids = choix.ids();
        if (!ids.length) return;
        return changer(ajouter, async () => {
          await api("POST", chemin + "/membres", { ajouter: ids });
          await apresChangement(ids.length === 1 ? "Membre ajouté." : "Membres ajoutés.");
          await refaire();
        });
      });
      contenu.push(el("div", "eq-sous-titre", "Ajouter des membres"), choix.bloc, boutons(ajouter));
    }

    const bas = [bouton("Nouveau canal", "second", () => dialogueCanal(equipe))];
    const quitter = bouton("Quitter l'équipe", "second", () => {
      if (!window.confirm("Quitter l'équipe « " + String(d.nom ?? "") + " » ?")) return;
      return changer(quitter, async () => {
        await api("POST", chemin + "/membres", { retirer: [moi] });
        fermerDialogue();
        if (estDansEquipe(equipe)) fermerOuverte();
        await apresChangement("Vous avez quitté l'équipe.");
      });
    });
    bas.push(quitter);
    if (proprietaire) {
      const supprimer = bouton("Supprimer l'équipe", "principal danger", () => {
        if (!window.confirm("Supprimer l'équipe « " + String(d.nom ?? "") + " » et tous ses canaux, publications et fichiers ? Action définitive.")) return;
        return changer(supprimer, async () => {
          await api("POST", chemin + "/supprimer");
          fermerDialogue();
          if (estDansEquipe(equipe)) fermerOuverte();
          await apresChangement("Équipe supprimée.");
        });
      });
      bas.push(supprimer);
    }
    bas.push(bouton("Fermer", "second", fermerDialogue));
    contenu.push(boutons(...bas));
    remplirDialogue(String(d.nom ?? ""), ...contenu);
  }

  async function dialogueCanal(equipe) {
    const d = await detailsOuAvis(equipe);
    if (!d) return;
    const moi = moiId();
    const nom = champ("Nom du canal", "", NOM_CANAL_MAX);
    const description = champ("Description (facultatif)", "", DESCRIPTION_MAX, true);
    const prive = el("input");
    prive.type = "checkbox";
    const etiquette = el("label", "case eq-prive");
    etiquette.append(prive, el("span", "", "Canal privé : seulement les personnes choisies"));
    const choix = choixPersonnes((Array.isArray(d.liste_membres) ? d.liste_membres : []).filter((m) => m.id !== moi));
    choix.bloc.hidden = true;
    prive.addEventListener("change", () => {
      choix.bloc.hidden = !prive.checked;
    });
    const creer = bouton("Créer", "principal", () => {
      if (!nom.saisie.value.trim()) {
        nom.saisie.focus();
        return;
      }
      return changer(creer, async () => {
        const k = await api("POST", "/api/v1/equipes/" + encodeURIComponent(equipe.id) + "/canaux", {
          nom: nom.saisie.value.trim(),
          description: description.saisie.value.trim(),
          prive: prive.checked,
          membres: prive.checked ? choix.ids() : [],
        });
        fermerDialogue();
        noter("canal_cree", k.id);
        await apresChangement("Canal créé.");
        await ouvrirDiscussion(k.discussion_id);
      });
    });
    remplirDialogue("Nouveau canal dans " + String(d.nom ?? equipe.nom ?? ""), nom.etiquette, description.etiquette, etiquette, choix.bloc, boutons(bouton("Annuler", "second", fermerDialogue), creer));
    nom.saisie.focus();
  }

  async function dialogueGererCanal(equipe, canal) {
    const moi = moiId();
    const droit = equipe.role === PROPRIETAIRE || canal.cree_par === moi;
    const chemin = "/api/v1/canaux/" + encodeURIComponent(canal.id);
    const chat = disc.liste.find((x) => x.id === canal.discussion_id);
    const refaire = async () => {
      // The records of the reloaded teams, when the channel is still mine.
      const e = equipeDe(canal.discussion_id);
      if (e) await dialogueGererCanal(e.equipe, e.canal);
      else fermerDialogue();
    };
    const fermerCanal = () => {
      fermerDialogue();
      if (disc.ouverte === canal.discussion_id) fermerOuverte();
    };
    let dansEquipe = [];
    if (droit && canal.prive) {
      try {
        const d = await detailsEquipe(equipe);
        dansEquipe = Array.isArray(d.liste_membres) ? d.liste_membres : [];
      } catch (_) {
        // Nobody to add then; the rest of the dialog stands.
      }
    }
    const webhooks = await sectionWebhooks(canal, droit);

    const sous = [String(equipe.nom ?? "")];
    if (canal.prive) sous.push("Canal privé");
    if (canal.general) sous.push("Canal général");
    const contenu = [el("p", "disc-doux eq-sous-ligne", sous.join(" · "))];

    if (droit) {
      const nom = champ("Nom du canal", canal.nom, NOM_CANAL_MAX);
      nom.saisie.disabled = Boolean(canal.general);
      const description = champ("Description", canal.description, DESCRIPTION_MAX, true);
      const enregistrer = bouton("Enregistrer", "principal", () => {
        if (!canal.general && !nom.saisie.value.trim()) {
          nom.saisie.focus();
          return;
        }
        const corps = canal.general ? { description: description.saisie.value.trim() } : { nom: nom.saisie.value.trim(), description: description.saisie.value.trim() };
        return changer(enregistrer, async () => {
          await api("POST", chemin + "/modifier", corps);
          await apresChangement("Canal mis à jour.");
          decorerEntete();
          enregistrer.disabled = false;
        });
      });
      contenu.push(nom.etiquette, description.etiquette, boutons(enregistrer));
    } else if (canal.description) {
      contenu.push(el("p", "eq-description", String(canal.description)));
    }

    if (canal.prive) {
      const membres = chat && Array.isArray(chat.membres) ? chat.membres : [];
      contenu.push(el("div", "eq-sous-titre", "Membres du canal (" + membres.length + ")"));
      const liste = el("div", "eq-membres");
      for (const m of membres) {
        const fin = [];
        if (droit && m.id !== moi) {
          const retirer = bouton("Retirer", "petit danger", () =>
            changer(retirer, async () => {
              await api("POST", chemin + "/membres", { retirer: [m.id] });
              await apresChangement("Membre retiré du canal.");
              await refaire();
            }),
          );
          fin.push(retirer);
        }
        liste.appendChild(rangeeMembre(m, ...fin));
      }
      contenu.push(liste);
      if (droit) {
        const dedans = new Set(membres.map((m) => m.id));
        const choix = choixPersonnes(dansEquipe.filter((m) => !dedans.has(m.id)));
        const ajouter = bouton("Ajouter au canal", "principal", () => {
          const ids = choix.ids();
          if (!ids.length) return;
          return changer(ajouter, async () => {
            await api("POST", chemin + "/membres", { ajouter: ids });
            await apresChangement("Membres ajoutés au canal.");
            await refaire();
          });
        });
        contenu.push(choix.bloc, boutons(ajouter));
      }
    }

    contenu.push(...webhooks);

    const bas = [];
    if (canal.prive) {
      const quitter = bouton("Quitter le canal", "second", () => {
        if (!window.confirm("Quitter le canal privé « " + String(canal.nom ?? "") + " » ?")) return;
        return changer(quitter, async () => {
          await api("POST", chemin + "/membres", { retirer: [moi] });
          fermerCanal();
          await apresChangement("Vous avez quitté le canal.");
        });
      });
      bas.push(quitter);
    }
    if (droit && !canal.general) {
      const supprimer = bouton("Supprimer le canal", "principal danger", () => {
        if (!window.confirm("Supprimer le canal « " + String(canal.nom ?? "") + " » avec ses publications et fichiers ? Action définitive.")) return;
        return changer(supprimer, async () => {
          await api("POST", chemin + "/supprimer");
          fermerCanal();
          await apresChangement("Canal supprimé.");
        });
      });
      bas.push(supprimer);
    }
    bas.push(bouton("Fermer", "second", fermerDialogue));
    contenu.push(boutons(...bas));
    remplirDialogue("# " + String(canal.nom ?? ""), ...contenu);
  }
  Orvel.dialogueGererCanal = dialogueGererCanal;

  // ---- Incoming webhooks of a channel ----
  // The secret address is shown once, in the open dialog only: it is never stored, logged or noted.

  const EXEMPLE_WEBHOOK = (url) =>
    'curl -X POST -H "Content-Type: application/json" \\\n  -d \'{"title":"Sauvegarde","text":"Terminée **sans erreur**"}\' \\\n  ' + url;

  async function lignesWebhooks(canal, droit, chemin) {
    let l;
    try {
      l = await api("GET", chemin);
    } catch (e) {
      return [el("p", "erreur", erreurClaire(e))];
    }
    if (!Array.isArray(l) || !l.length) return [el("p", "disc-doux", "Aucun webhook sur ce canal.")];
    return l.map((w) => {
      const rangee = el("div", "eq-webhook");
      const texte = el("span", "eq-webhook-nom", "🤖 " + String(w.nom ?? ""));
      const par = String(w.cree_par ?? "");
      const detail = w.utilise_le
        ? "créé par " + par + " · dernier envoi " + new Date(w.utilise_le).toLocaleDateString("fr-CA", { day: "numeric", month: "short" })
        : "créé par " + par + " · jamais utilisé";
      rangee.append(texte, el("small", "disc-doux", detail));
      if (droit) {
        const supprimer = bouton("Supprimer", "petit danger", () => {
          if (!window.confirm("Supprimer le webhook « " + String(w.nom ?? "") + " » ? Son adresse cessera de fonctionner.")) return;
          return changer(supprimer, async () => {
            await api("POST", chemin + "/" + encodeURIComponent(w.id) + "/supprimer");
            toast("Webhook supprimé.");
            const e = equipeDe(canal.discussion_id);
            if (e) await dialogueGererCanal(e.equipe, e.canal);
          });
        });
        rangee.appendChild(supprimer);
      }
      return rangee;
    });
  }

  async function sectionWebhooks(canal, droit) {
    const chemin = "/api/v1/canaux/" + encodeURIComponent(canal.id) + "/webhooks";
    const liste = el("div", "eq-webhooks");
    liste.replaceChildren(...(await lignesWebhooks(canal, droit, chemin)));
    const section = [
      el("div", "eq-sous-titre", "Webhooks entrants"),
      el("p", "disc-doux", "Un service externe (supervision, CI, formulaire…) publie dans ce canal en appelant une adresse secrète."),
      liste,
    ];
    if (!droit) return section;
    const nom = champ("Nouveau webhook", "", NOM_WEBHOOK_MAX);
    nom.saisie.placeholder = "Nom affiché (ex. Supervision)";
    const resultat = el("div", "eq-webhook-resultat");
    resultat.hidden = true;
    const creer = bouton("Créer le webhook", "principal", () => {
      if (!nom.saisie.value.trim()) {
        nom.saisie.focus();
        return;
      }
      const tour = tourDialogue;
      return changer(creer, async () => {
        const r = await api("POST", chemin, { nom: nom.saisie.value.trim() });
        creer.disabled = false;
        if (tour !== tourDialogue) return;
        nom.saisie.value = "";
        noter("webhook_cree", r.id);
        montrerAdresse(resultat, String(r.url ?? ""));
        const lignes = await lignesWebhooks(canal, droit, chemin);
        if (tour === tourDialogue) liste.replaceChildren(...lignes);
      });
    });
    section.push(nom.etiquette, boutons(creer), resultat);
    return section;
  }

  function montrerAdresse(zone, url) {
    const adresse = el("input", "eq-webhook-url");
    adresse.id = "wh-url";
    adresse.type = "text";
    adresse.readOnly = true;
    adresse.value = url;
    adresse.setAttribute("aria-label", "Adresse du webhook");
    const copie = bouton("Copier", "second", async () => {
      adresse.select();
      if (await copier(url)) toast("Adresse copiée.");
    });
    const exemple = el("pre", "md-bloc eq-exemple", EXEMPLE_WEBHOOK(url));
    const ligneAdresse = el("div", "eq-webhook-adresse");
    ligneAdresse.append(adresse, copie);
    zone.replaceChildren(
      el("p", "eq-alerte", "Copiez cette adresse maintenant : elle ne sera plus jamais affichée. Qui la connaît peut publier dans le canal."),
      ligneAdresse,
      el("p", "", "Exemple d'appel :"),
      exemple,
    );
    zone.hidden = false;
    adresse.select();
  }

  // ---- Activity items and search results about a channel ----
  // They open in Équipes, and that view must not re-open its last channel on the way there.
  montrerVueDe = (function (base) {
    return function (id) {
      if (!estCanal(disc.liste.find((d) => d.id === id)) && !equipeDe(id)) return base(id);
      L13.sansReouverture = true;
      try {
        montrerVue("equipes");
      } finally {
        L13.sansReouverture = false;
      }
    };
  })(montrerVueDe);

  // The wrapper above is in place before the start-up's first request, so the chat list and the
  // long-poll already ask for channels: only the teams wait for an account.
  const depart = setInterval(() => {
    if (!connecte()) return;
    clearInterval(depart);
    chargerEquipes();
  }, 700);

  modeCanal(false);
  dessinerEquipes();
})();

// ---- Channel posts and their threads ----
// In a channel the main list holds the posts; the replies of a post open in a side panel. Replies
// travel through the chat send queue like any message, so a closed server or a restart loses none.
(function () {
  const L13 = Orvel.L13;
  const TOUS = [
    { id: 0, nom: "canal", aide: "prévient tout le canal" },
    { id: 0, nom: "équipe", aide: "prévient tous les membres" },
  ];
  const ACTIONS_INTERDITES = /modifier|supprimer|edit|delete/i;
  const FORME_JOUR_FICHIER = { day: "numeric", month: "short" };
  const ECLAIR_MS = 1800;

  const estReponse = (m) => Boolean(m) && m.fil_de !== undefined && m.fil_de !== null;
  const canal = () => Orvel.canalOuvert();

  const panneau = el("aside", "fil-panneau");
  panneau.id = "fil-panneau";
  panneau.hidden = true;
  panneau.setAttribute("aria-label", "Fil de réponses");
  const tete = el("div", "fil-tete");
  const auteurFil = el("span", "fil-auteur");
  const fermer = el("button", "fil-fermer", "×");
  fermer.type = "button";
  fermer.title = "Fermer le fil";
  fermer.addEventListener("click", () => fermerPanneauFil());
  tete.append(el("b", "", "Fil de réponses"), auteurFil, fermer);
  const racineFil = el("div", "fil-racine");
  racineFil.id = "fil-racine";
  const listeFil = el("div", "fil-liste");
  listeFil.id = "fil-liste";
  const mentionsFil = el("div", "disc-mentions fil-mentions");
  mentionsFil.id = "fil-mentions";
  mentionsFil.hidden = true;
  const formFil = document.createElement("form");
  formFil.id = "fil-form";
  formFil.className = "disc-saisie fil-saisie";
  const texteFil = Orvel.creerEditeur(null, "fil-texte", "Répondre dans le fil — @canal pour prévenir tout le canal");
  const repondre = el("button", "principal", "Répondre");
  repondre.type = "submit";
  formFil.append(texteFil, repondre);
  panneau.append(tete, racineFil, listeFil, mentionsFil, formFil);
  L13.fil.appendChild(panneau);

  // The reply to flash once it is drawn in the panel.
  let eclair = null;
  // Refused replies' texts waiting for their thread to open, by author, chat and post.
  const textesRendus = new Map();
  const cleRendu = (auteur, discussion, racine) => auteur + ":" + discussion + ":" + racine;

  function poserTexteFil(texte) {
    const actuel = String(texteFil.value || "");
    texteFil.value = actuel.trim() === "" ? texte : texte + "\n" + actuel;
  }

  function marquerActif() {
    const id = L13.panneau ? String(L13.panneau.racine.id) : null;
    for (const b of $("disc-messages").querySelectorAll(".disc-msg")) b.classList.toggle("fil-actif", id !== null && b.dataset.id === id);
  }

  // ---- The panel ----

  async function ouvrirPanneauFil(racine, focus) {
    const ouvert = { discussion: disc.ouverte, racine, reponses: [] };
    L13.panneau = ouvert;
    panneau.hidden = false;
    L13.fil.classList.add("avec-panneau");
    auteurFil.textContent = "· " + String(racine.auteur ?? "");
    const cle = cleRendu(moiId(), ouvert.discussion, racine.id);
    if (textesRendus.has(cle)) {
      poserTexteFil(textesRendus.get(cle));
      textesRendus.delete(cle);
    }
    dessinerPanneauFil(true);
    marquerActif();
    if (focus) texteFil.focus();
    let l;
    try {
      l = await api("GET", "/api/v1/discussions/" + encodeURIComponent(ouvert.discussion) + "/messages?fil=" + encodeURIComponent(racine.id));
    } catch (e) {
      if (L13.panneau === ouvert) toast(e);
      return;
    }
    if (L13.panneau !== ouvert) return;
    ouvert.reponses = Array.isArray(l) ? l.filter((m) => m && typeof m === "object") : [];
    dessinerPanneauFil(true);
    noter("fil_ouvert", { racine: racine.id, reponses: ouvert.reponses.length });
  }
  Orvel.ouvrirPanneauFil = ouvrirPanneauFil;

  function fermerPanneauFil() {
    L13.panneau = null;
    panneau.hidden = true;
    mentionsFil.hidden = true;
    L13.fil.classList.remove("avec-panneau");
    for (const b of document.querySelectorAll(".fil-actif")) b.classList.remove("fil-actif");
  }
  Orvel.fermerPanneauFil = fermerPanneauFil;

  function rangeeReactions(m, racine) {
    const moi = moiId();
    const rangee = el("div", "disc-reactions");
    for (const r of Array.isArray(m.reactions) ? m.reactions : []) {
      const comptes = Array.isArray(r.comptes) ? r.comptes : [];
      const b = el("button", comptes.includes(moi) ? "mienne" : "", r.emoji + " " + comptes.length);
      b.type = "button";
      b.addEventListener("click", () => reagirMessage(m, r.emoji));
      rangee.appendChild(b);
    }
    if (!racine) {
      const b = el("button", "fil-reagir", "👍");
      b.type = "button";
      b.title = "Réagir";
      b.addEventListener("click", () => reagirMessage(m, "👍"));
      rangee.appendChild(b);
    }
    return rangee.children.length ? rangee : null;
  }

  function messageFil(m, racine) {
    const moi = moiId();
    const enAttente = m.etat === "attente" || m.etat === "echec";
    const bloc = el("div", "fil-msg");
    if (racine) bloc.classList.add("racine");
    if (m.robot) bloc.classList.add("robot");
    if (enAttente) bloc.classList.add(m.etat);
    if (Array.isArray(m.mentions) && m.mentions.includes(moi)) bloc.classList.add("me-mentionne");
    if (!enAttente) bloc.dataset.id = String(m.id);
    const modifie = m.modifie && !m.supprime ? Orvel.traduire("  · modifié") : "";
    bloc.appendChild(el("div", "fil-meta", (m.robot ? "🤖 " : "") + String(m.auteur ?? "") + "  " + heureMessage(m.envoye_le) + modifie));
    const bulle = el("div", "fil-bulle");
    if (m.supprime) {
      bulle.classList.add("supprime");
      bulle.textContent = "Ce message a été supprimé";
    } else {
      bulle.appendChild(texteAvecMentions(m.texte, m.mentions));
      if (!enAttente) for (const p of Array.isArray(m.pieces) ? m.pieces : []) bulle.appendChild(puce(p));
    }
    bloc.appendChild(bulle);
    if (!enAttente && !m.supprime) {
      const rangee = rangeeReactions(m, racine);
      if (rangee) bloc.appendChild(rangee);
    }
    if (m.etat === "echec") bloc.appendChild(el("div", "disc-etat", "Non envoyé — nouvel essai automatique"));
    return bloc;
  }

  function dessinerPanneauFil(versLeBas) {
    const ouvert = L13.panneau;
    if (!ouvert) return;
    if (ouvert.discussion !== disc.ouverte) {
      fermerPanneauFil();
      return;
    }
    const id = ouvert.racine.id;
    const chargee = disc.messages.find((m) => m.id === id);
    if (chargee) ouvert.racine = chargee;
    // The chat's own updates carry new replies, edits and reactions: they win over the thread's load.
    const parId = new Map(ouvert.reponses.map((m) => [m.id, m]));
    for (const m of disc.messages) if (m.fil_de === id) parId.set(m.id, m);
    const reponses = [...parId.values()].sort((a, b) => a.id - b.id);
    const attente = disc.enAttente.filter((p) => p.discussion === ouvert.discussion && p.fil_de === id);
    const enBas = listeFil.scrollHeight - listeFil.scrollTop - listeFil.clientHeight < 60;
    racineFil.replaceChildren(messageFil(ouvert.racine, true));
    const noeuds = [...reponses.map((m) => messageFil(m, false)), ...attente.map((p) => messageFil(p, false))];
    listeFil.replaceChildren(...(noeuds.length ? noeuds : [el("p", "disc-doux fil-vide", "Aucune réponse pour l'instant.")]));
    if (eclair !== null) {
      const b = listeFil.querySelector(`.fil-msg[data-id="${eclair}"]`);
      if (b) b.classList.add("eclair");
    }
    if (versLeBas || enBas) listeFil.scrollTop = listeFil.scrollHeight;
  }
  Orvel.dessinerPanneauFil = dessinerPanneauFil;

  // A thread belongs to what was on screen: any change of view closes it.
  montrerVue = (function (base) {
    return function (...a) {
      fermerPanneauFil();
      return base(...a);
    };
  })(montrerVue);

  // ---- Posts ----

  function resume(m) {
    const rangee = el("div", "fil-resume");
    const n = Number(m.reponses) > 0 ? Number(m.reponses) : 0;
    if (n) {
      let texte = n === 1 ? "1 réponse" : n + " réponses";
      const noms = Array.isArray(m.repondants) ? m.repondants.map((x) => premierMot(x)).filter(Boolean) : [];
      if (noms.length) texte += " · " + noms.join(", ");
      const b = el("button", "fil-compte", texte);
      b.type = "button";
      b.addEventListener("click", () => ouvrirPanneauFil(m, false));
      rangee.appendChild(b);
    }
    const b = el("button", "fil-repondre", "↩ Répondre");
    b.type = "button";
    b.title = "Répondre dans le fil";
    b.addEventListener("click", () => ouvrirPanneauFil(m, true));
    rangee.appendChild(b);
    return rangee;
  }

  // Blocks kept between drawings get their summary again only when the post's thread changed.
  function resumes() {
    for (const { m, bloc } of rendu.blocs.values()) {
      if (!bloc || m.supprime || (m.genre ?? "texte") !== "texte") continue;
      const signature = JSON.stringify([m.reponses || 0, m.repondants || []]);
      if (bloc.dataset.fil === signature && bloc.querySelector(":scope > .fil-resume")) continue;
      bloc.dataset.fil = signature;
      const ancien = bloc.querySelector(":scope > .fil-resume");
      if (ancien) ancien.replaceWith(resume(m));
      else bloc.appendChild(resume(m));
    }
  }

  // A webhook message is nobody's: no "mine" side, no edit or delete.
  function decorerRobots() {
    for (const { m, bloc } of rendu.blocs.values()) {
      if (!m.robot || !bloc || bloc.dataset.robot) continue;
      bloc.dataset.robot = "1";
      bloc.classList.add("robot");
      bloc.classList.remove("moi");
      const meta = bloc.querySelector(".disc-meta");
      if (meta) {
        // Marks added after the text (pinned, saved) stay.
        const texte = document.createTextNode("🤖 " + String(m.auteur ?? "") + "  " + heureMessage(m.envoye_le));
        if (meta.firstChild && meta.firstChild.nodeType === 3) meta.firstChild.replaceWith(texte);
        else meta.prepend(texte);
        texte.after(el("span", "robot-etiquette", "Webhook"));
      }
    }
  }
  Orvel.decorerRobots = decorerRobots;

  actionsMessage = (function (base) {
    return function (m) {
      const barre = base(m);
      if (m.robot) for (const b of barre.querySelectorAll("button")) if (ACTIONS_INTERDITES.test(b.title)) b.remove();
      return barre;
    };
  })(actionsMessage);

  dessinerMessages = (function (base) {
    return function (versLeBas) {
      if (!canal()) {
        base(versLeBas);
        decorerRobots();
        if (L13.panneau) dessinerPanneauFil(false);
        return;
      }
      const messages = disc.messages;
      const attente = disc.enAttente;
      disc.messages = messages.filter((m) => !estReponse(m));
      disc.enAttente = attente.filter((p) => !estReponse(p));
      try {
        base(versLeBas);
      } finally {
        disc.messages = messages;
        disc.enAttente = attente;
      }
      resumes();
      marquerActif();
      decorerRobots();
      dessinerPanneauFil(false);
    };
  })(dessinerMessages);

  // ---- Going to a thread reply ----

  async function trouverMessage(discussion, id) {
    const m = disc.messages.find((x) => x.id === id);
    if (m) return m;
    try {
      const l = await api("GET", "/api/v1/discussions/" + encodeURIComponent(discussion) + "/messages?message=" + encodeURIComponent(id));
      return Array.isArray(l) && l[0] && typeof l[0] === "object" ? l[0] : null;
    } catch (_) {
      return null;
    }
  }

  allerAuMessage = (function (base) {
    return async function (id, ...reste) {
      const dessine = [...$("disc-messages").querySelectorAll(".disc-msg")].some((b) => b.dataset.id === String(id));
      if (!canal() || dessine) return base(id, ...reste);
      const discussion = disc.ouverte;
      const m = await trouverMessage(discussion, Number(id));
      if (disc.ouverte !== discussion) return;
      if (estReponse(m)) {
        const racine = await trouverMessage(discussion, m.fil_de);
        if (disc.ouverte !== discussion) return;
        if (racine) {
          eclair = m.id;
          setTimeout(() => {
            if (eclair !== m.id) return;
            eclair = null;
            for (const b of listeFil.querySelectorAll(".eclair")) b.classList.remove("eclair");
          }, ECLAIR_MS);
          await ouvrirPanneauFil(racine, false);
          const b = listeFil.querySelector(`.fil-msg[data-id="${m.id}"]`);
          if (b) b.scrollIntoView({ behavior: "smooth", block: "center" });
          return;
        }
      }
      return base(id, ...reste);
    };
  })(allerAuMessage);

  // ---- Sending a reply ----

  function envoyerFil() {
    const ouvert = L13.panneau;
    if (!ouvert) return;
    const texte = texteFil.value.trim();
    if (!texte) return;
    if (texte.length > TEXTE_MAX) {
      toast("Message trop long (4 000 caractères au plus).");
      return;
    }
    texteFil.value = "";
    const p = nouvelEnvoi(ouvert.discussion, texte, L13.mentionsFil, { fil_de: ouvert.racine.id });
    L13.mentionsFil = new Map();
    mentionsFil.hidden = true;
    disc.enAttente.push(p);
    dessinerPanneauFil(true);
    envoyerEnAttente(p);
  }
  formFil.addEventListener("submit", (e) => {
    e.preventDefault();
    envoyerFil();
  });

  Orvel.surEnvoye = (p, m) => {
    if (!estReponse(p)) return;
    if (m && typeof m === "object") noter("fil_envoye", m.id);
    // The post's reply count comes with the chat's next changes.
    if (disc.ouverte === p.discussion) lireSuite();
  };

  Orvel.rendreReponse = (p) => {
    const ouvert = L13.panneau;
    if (ouvert && ouvert.discussion === p.discussion && ouvert.racine.id === p.fil_de && moiId() === p.auteur_id) {
      poserTexteFil(p.texte);
      return;
    }
    const cle = cleRendu(p.auteur_id, p.discussion, p.fil_de);
    textesRendus.set(cle, textesRendus.has(cle) ? textesRendus.get(cle) + "\n" + p.texte : p.texte);
  };

  // ---- Mentions ----

  // The channel-wide entries matching a typed word; "equipe" without its accent finds "équipe".
  function tousPour(bas) {
    const l = TOUS.filter((x) => x.nom.startsWith(bas));
    if (bas && "equipe".startsWith(bas) && !l.includes(TOUS[1])) l.push(TOUS[1]);
    return l;
  }

  function choisirFil(x) {
    const mot = motCourant(texteFil);
    if (mot === null) return;
    const nom = String(x.nom ?? "");
    remplacerMot(mot, nom);
    if (x.id !== 0) L13.mentionsFil.set(x.id, nom);
    mentionsFil.hidden = true;
    texteFil.focus();
    noter("fil_mention_choisie", nom);
  }

  function majMentionsFil() {
    const mot = motCourant(texteFil);
    const ouvert = L13.panneau;
    let entrees = [];
    if (mot !== null && ouvert) {
      const d = disc.liste.find((x) => x.id === ouvert.discussion);
      entrees = membresMentionnables(d && Array.isArray(d.membres) ? d.membres : [], mot.filtre);
      if (canal()) entrees = entrees.concat(tousPour(mot.filtre));
    }
    mentionsFil.replaceChildren(...entrees.map((x, i) => boutonMention(x, i === 0, choisirFil)));
    mentionsFil.hidden = entrees.length === 0;
  }

  texteFil.addEventListener("input", majMentionsFil);
  texteFil.addEventListener("blur", () => setTimeout(() => (mentionsFil.hidden = true), 150));
  texteFil.addEventListener("keydown", (e) => {
    if (toucheMentions(e, mentionsFil)) return;
    if (e.key === "Escape") {
      e.preventDefault();
      fermerPanneauFil();
      $("disc-texte").focus();
      return;
    }
    if (entreeEnvoie(e, texteFil)) {
      e.preventDefault();
      formFil.requestSubmit();
    }
  }, true);

  majMentions = (function (base) {
    return function (...a) {
      base(...a);
      const mot = motCourant();
      if (mot === null || !canal()) return;
      const entrees = tousPour(mot.filtre);
      if (!entrees.length) return;
      const boite = $("disc-mentions");
      const premier = !boite.querySelector(".actif");
      boite.append(...entrees.map((x, i) => boutonMention(x, premier && i === 0, choisirMention)));
      boite.hidden = false;
    };
  })(majMentions);

  // ---- The Files tab ----

  async function chargerFichiersCanal() {
    const boite = $("can-fichiers");
    const id = disc.ouverte;
    const ouverture = L13.ouvertures;
    const encore = () => disc.ouverte === id && L13.ouvertures === ouverture;
    boite.replaceChildren(el("p", "disc-doux", "Chargement…"));
    let l;
    try {
      l = await api("GET", "/api/v1/fichiers");
    } catch (e) {
      if (encore()) boite.replaceChildren(el("p", "disc-erreur", Orvel.erreurClaire(e)));
      return;
    }
    if (!encore()) return;
    const fichiers = (Array.isArray(l) ? l : []).filter((f) => f && f.discussion_id === id);
    if (!fichiers.length) {
      boite.replaceChildren(el("p", "can-fichiers-vide", "Aucun fichier partagé dans ce canal. Glissez un fichier dans une publication pour le partager."));
    } else {
      boite.replaceChildren(
        ...fichiers.map((f) => {
          const ligne = el("div", "can-fichier");
          ligne.append(puce(f), el("span", "disc-doux", String(f.auteur ?? "") + " · " + formater(new Date(f.cree_le), FORME_JOUR_FICHIER)));
          return ligne;
        })
      );
    }
    noter("canal_fichiers", fichiers.length);
  }
  Orvel.chargerFichiersCanal = chargerFichiersCanal;
})();
