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
})();
