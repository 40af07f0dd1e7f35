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
  const dialogue = (nom) => (typeof Orvel[nom] === "function" ? Orvel[nom] : null);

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
    const creer = dialogue("dialogueCreerEquipe");
    $("eq-nouvelle").hidden = !creer;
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
      const canal = dialogue("dialogueCanal");
      if (canal) tete.appendChild(boutonAction("+", "Nouveau canal", () => canal(equipe)));
      const gerer = dialogue("dialogueEquipe");
      if (gerer) tete.appendChild(boutonAction("⚙", "Gérer l'équipe", () => gerer(equipe)));
      bloc.appendChild(tete);
      if (!repliee) for (const k of canaux) bloc.appendChild(itemCanal(k));
      blocs.push(bloc);
    }
    $("eq-arbre").replaceChildren(...blocs);
  }
  Orvel.dessinerEquipes = dessinerEquipes;
  $("eq-filtre").addEventListener("input", dessinerEquipes);
  $("eq-nouvelle").addEventListener("click", () => {
    const creer = dialogue("dialogueCreerEquipe");
    if (creer) creer();
  });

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
    const gerer = dialogue("dialogueGererCanal");
    const e = gerer && disc.ouverte !== null ? equipeDe(disc.ouverte) : null;
    if (e) gerer(e.equipe, e.canal);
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
    gererCanal.hidden = !oui || !dialogue("dialogueGererCanal");
    $("disc-epingler-fil").classList.toggle("cache-canal", oui);
    const saisie = $("disc-texte");
    const texte = oui ? SAISIE_CANAL : SAISIE_CHAT;
    saisie.setAttribute("placeholder", texte);
    saisie.setAttribute("aria-label", texte);
    if (!oui) choisirOngletCanal("publications");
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
        try {
          const l = await api("GET", "/api/v1/discussions");
          if (Array.isArray(l)) {
            disc.liste = l;
            dessinerFils();
          }
        } catch (_) {
          // The opening goes on with the list as it was.
        }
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
