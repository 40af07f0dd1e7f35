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
    const etat = { discussion: disc.ouverte, racine, reponses: [] };
    L13.panneau = etat;
    panneau.hidden = false;
    L13.fil.classList.add("avec-panneau");
    auteurFil.textContent = "· " + String(racine.auteur ?? "");
    const cle = cleRendu(moiId(), etat.discussion, racine.id);
    if (textesRendus.has(cle)) {
      poserTexteFil(textesRendus.get(cle));
      textesRendus.delete(cle);
    }
    dessinerPanneauFil(true);
    marquerActif();
    if (focus) texteFil.focus();
    let l;
    try {
      l = await api("GET", "/api/v1/discussions/" + encodeURIComponent(etat.discussion) + "/messages?fil=" + encodeURIComponent(racine.id));
    } catch (e) {
      if (L13.panneau === etat) toast(e);
      return;
    }
    if (L13.panneau !== etat) return;
    etat.reponses = Array.isArray(l) ? l.filter((m) => m && typeof m === "object") : [];
    dessinerPanneauFil(true);
    noter("fil_ouvert", { racine: racine.id, reponses: etat.reponses.length });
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
    const etat = L13.panneau;
    if (!etat) return;
    if (etat.discussion !== disc.ouverte) {
      fermerPanneauFil();
      return;
    }
    const id = etat.racine.id;
    const chargee = disc.messages.find((m) => m.id === id);
    if (chargee) etat.racine = chargee;
    // The chat's own updates carry new replies, edits and reactions: they win over the thread's load.
    const parId = new Map(etat.reponses.map((m) => [m.id, m]));
    for (const m of disc.messages) if (m.fil_de === id) parId.set(m.id, m);
    const reponses = [...parId.values()].sort((a, b) => a.id - b.id);
    const attente = disc.enAttente.filter((p) => p.discussion === etat.discussion && p.fil_de === id);
    const enBas = listeFil.scrollHeight - listeFil.scrollTop - listeFil.clientHeight < 60;
    racineFil.replaceChildren(messageFil(etat.racine, true));
    const noeuds = [...reponses.map((m) => messageFil(m, false)), ...attente.map((p) => messageFil(p, false))];
    listeFil.replaceChildren(...(noeuds.length ? noeuds : [el("p", "disc-doux fil-vide", "Aucune réponse pour l'instant.")]));
    if (eclair !== null) {
      const b = listeFil.querySelector(`.fil-msg[data-id="${eclair}"]`);
      if (b) b.classList.add("eclair");
    }
    if (versLeBas || enBas) listeFil.scrollTop = listeFil.scrollHeight;
  }
  Orvel.dessinerPanneauFil = dessinerPanneauFil;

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
      for (const b of bloc.querySelectorAll(".disc-actions button")) if (ACTIONS_INTERDITES.test(b.title)) b.remove();
    }
  }
  Orvel.decorerRobots = decorerRobots;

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
    const mentions = [...L13.mentionsFil].filter(([, nom]) => texte.includes("@" + nom)).map(([id]) => id);
    L13.mentionsFil = new Map();
    mentionsFil.hidden = true;
    const compte = etat.session && etat.session.compte;
    const p = {
      discussion: ouvert.discussion,
      texte,
      client_id: crypto.randomUUID(),
      auteur_id: moiId(),
      auteur: compte ? String(compte.nom ?? "") : "",
      envoye_le: new Date().toISOString(),
      etat: "attente",
      fil_de: ouvert.racine.id,
      mentions,
      genre: "texte",
    };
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
    const etat = L13.panneau;
    if (etat && etat.discussion === p.discussion && etat.racine.id === p.fil_de && moiId() === p.auteur_id) {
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
    const etat = L13.panneau;
    let entrees = [];
    if (mot !== null && etat) {
      const d = disc.liste.find((x) => x.id === etat.discussion);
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
