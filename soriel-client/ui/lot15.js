"use strict";
// Status duration, out-of-office and profile card; availability, time-slot polls, calendar
// subscription.
(function () {
  const T = (t) => (typeof Orvel.traduire === "function" ? Orvel.traduire(t) : t);
  const L15 = { sondages: [], dispoGen: 0, sondage: false, sondageOuvert: null, autre: null };
  Orvel.l15 = L15;

  const H_DEBUT = 7;
  const H_FIN = 20;
  const PORTEE_H = H_FIN - H_DEBUT;
  const DELAI_DISPO = 350;
  const RANGEES_MAX = 5;

  const lang = () => (document.documentElement.lang === "en" ? "en-CA" : "fr-CA");
  const heure = (iso) => new Date(iso).toLocaleTimeString(lang(), { hour: "2-digit", minute: "2-digit" });
  const jourCourt = (d) => new Date(d).toLocaleDateString(lang(), { weekday: "short", day: "numeric", month: "short" });
  function finLisible(iso) {
    const d = new Date(iso);
    return d.toDateString() === new Date().toDateString() ? heure(d) : jourCourt(d) + " " + heure(d);
  }
  const deux = (n) => String(n).padStart(2, "0");

  function bouton(classe, texte, action, titre) {
    const b = el("button", classe, texte);
    b.type = "button";
    if (titre) b.title = titre;
    if (action) b.addEventListener("click", action);
    return b;
  }

  // Dates "AAAA-MM-JJ" move by calendar days.
  function jourPlus(date, n) {
    const [a, m, j] = date.split("-").map(Number);
    const d = new Date(Date.UTC(a, m - 1, j + n));
    return d.getUTCFullYear() + "-" + deux(d.getUTCMonth() + 1) + "-" + deux(d.getUTCDate());
  }

  // ---- Markup added to the form and the calendar bar ----

  const dispo = el("div", "cf-dispo");
  dispo.id = "cf-dispo";
  dispo.hidden = true;
  $("cf-suggestions").after(dispo);

  const ligneSondage = el("label", "case cf-l-sondage");
  ligneSondage.id = "cf-l-sondage";
  const caseSondage = el("input");
  caseSondage.type = "checkbox";
  caseSondage.id = "cf-sondage";
  ligneSondage.append(caseSondage, " ", T("Proposer plusieurs créneaux aux invités (sondage) : la réunion sera créée sur le créneau retenu"));
  const boiteCreneaux = el("div", "cf-creneaux");
  boiteCreneaux.id = "cf-creneaux";
  boiteCreneaux.hidden = true;
  const rangees = el("div", "cf-rangees");
  const ajouterCreneau = bouton("second petit-lien", "+ " + T("Ajouter un créneau"), () => ajouterRangee());
  ajouterCreneau.id = "cf-ajouter-creneau";
  boiteCreneaux.append(el("p", "aide", "Créneau 1 : la date et l'heure ci-dessus. Jusqu'à 6 créneaux."), rangees, ajouterCreneau);
  $("cf-fuseau").closest("label").after(ligneSondage, boiteCreneaux);

  const boutonSondages = bouton("second", "🗳 " + T("Sondages"), () => ouvrirSondages());
  boutonSondages.id = "cal-sondages";
  const badge = el("b", "disc-badge");
  badge.id = "badge-sondages";
  badge.hidden = true;
  boutonSondages.appendChild(badge);
  const boutonAbonner = bouton("second", "🔗 " + T("S'abonner"), () => Orvel.ouvrirAbonnement(), "Voir vos réunions Orvel Soriel dans Outlook ou Google Agenda");
  boutonAbonner.id = "cal-abonner";
  $("cal-nouvelle").before(boutonSondages, boutonAbonner);

  function dialogue(id) {
    const d = el("dialog", "dialogue large");
    d.id = id;
    document.body.appendChild(d);
    return d;
  }
  const dlgSondages = dialogue("sondages-dialogue");
  const dlgAbonnement = dialogue("abonnement-dialogue");
  const montrer = (d) => {
    if (!d.open) d.showModal();
  };

  // ---- Chosen slots ----

  function creneauxDuFormulaire() {
    const fuseau = $("cf-fuseau").value;
    const liste = [];
    if ($("cf-date").value && $("cf-heure").value) liste.push(versUtc($("cf-date").value, $("cf-heure").value, fuseau));
    if (L15.sondage) {
      for (const r of rangees.children) {
        const [d, h] = r.querySelectorAll("input");
        if (d.value && h.value) liste.push(versUtc(d.value, h.value, fuseau));
      }
    }
    return liste;
  }

  // ---- Availability ----

  let minuterieDispo = null;
  function planifierDispo() {
    clearTimeout(minuterieDispo);
    minuterieDispo = setTimeout(rafraichirDispo, DELAI_DISPO);
  }

  // Place on the 07:00–20:00 track of a wall-clock time in the form's zone.
  function position(instant, fuseau) {
    const [, hhmm] = versMural(instant, fuseau);
    const [h, m] = hhmm.split(":").map(Number);
    return Math.min(1, Math.max(0, (h + m / 60 - H_DEBUT) / PORTEE_H));
  }

  const chevauche = (debut, fin, de, a) => debut < a && fin > de;

  function libre(compte, creneaux, dureeMs) {
    return creneaux.every((c) => {
      const fin = c + dureeMs;
      if ((compte.occupe || []).some((o) => chevauche(Date.parse(o.debut), Date.parse(o.fin), c, fin))) return false;
      const abs = compte.absence;
      if (abs && chevauche(Date.parse(abs.debut), abs.fin ? Date.parse(abs.fin) : Infinity, c, fin)) return false;
      return true;
    });
  }

  async function rafraichirDispo() {
    if (!connecte() || !$("cal-dialogue").open) return;
    const date = $("cf-date").value;
    const fuseau = $("cf-fuseau").value;
    if (!date) {
      dispo.hidden = true;
      return;
    }
    const creneaux = creneauxDuFormulaire();
    // Every day that holds a chosen slot is asked for, each up to its own next local midnight.
    const jours = [date, ...creneaux.map((c) => versMural(c, fuseau)[0])].sort();
    const de = versUtc(jours[0], "00:00", fuseau);
    const a = versUtc(jourPlus(jours[jours.length - 1], 1), "00:00", fuseau);
    const comptes = [moiId(), ...cal.invites.filter((i) => i.compte_id).map((i) => i.compte_id)];
    const generation = ++L15.dispoGen;
    let reponse;
    try {
      reponse = await api("POST", "/api/v1/disponibilites", { comptes, de: isoUtc(de), a: isoUtc(a) });
    } catch (_) {
      if (generation === L15.dispoGen) dispo.hidden = true;
      return;
    }
    if (generation !== L15.dispoGen) return;
    dessinerDispo(Array.isArray(reponse) ? reponse : [], creneaux, date, fuseau);
  }

  function dessinerDispo(liste, creneaux, date, fuseau) {
    const jourDe = versUtc(date, "00:00", fuseau);
    const jourA = versUtc(jourPlus(date, 1), "00:00", fuseau);
    const dureeMs = Number($("cf-duree").value) * 60000;
    // A period is cut at the edges of the form's day, so one across midnight draws its own part.
    const bornes = (debut, fin) => [debut <= jourDe ? 0 : position(debut, fuseau), fin >= jourA ? 1 : position(fin, fuseau)];
    const titre = el("div", "dispo-titre");
    titre.append(el("b", "", T("Disponibilités")), el("span", "aide", " " + T("(libre / occupé, sans le détail des réunions des autres ; cliquez sur une ligne pour choisir l'heure)")));
    const echelle = el("div", "dispo-rangee dispo-echelle");
    const graduations = el("div", "dispo-graduations");
    for (let h = H_DEBUT; h < H_FIN; h += 2) {
      const g = el("span", "", h + " h");
      g.style.left = ((h - H_DEBUT) / PORTEE_H) * 100 + "%";
      graduations.appendChild(g);
    }
    echelle.append(el("span"), graduations, el("span"));
    const lignes = [];
    let occupes = 0;
    for (const compte of liste) {
      if (!compte || typeof compte !== "object") continue;
      const moi = compte.compte_id === moiId();
      const nom = moi ? T("Vous") : String(compte.nom ?? "");
      const estLibre = libre(compte, creneaux, dureeMs);
      if (!estLibre) occupes += 1;
      const piste = el("div", "dispo-piste");
      piste.setAttribute("aria-label", nom + " : " + T(estLibre ? "libre" : "occupé") + " " + T("au créneau choisi"));
      const barre = (classe, g, d, titreBarre) => {
        if (d - g <= 0) return;
        const b = el("span", classe);
        b.style.left = g * 100 + "%";
        b.style.width = (d - g) * 100 + "%";
        if (titreBarre) b.title = titreBarre;
        piste.appendChild(b);
      };
      const abs = compte.absence;
      if (abs) {
        const debut = Date.parse(abs.debut);
        const fin = abs.fin ? Date.parse(abs.fin) : Infinity;
        if (chevauche(debut, fin, jourDe, jourA)) barre("dispo-absence", ...bornes(debut, fin), T("Absent du bureau"));
      }
      for (const o of compte.occupe || []) {
        const debut = Date.parse(o.debut);
        const fin = Date.parse(o.fin);
        if (!chevauche(debut, fin, jourDe, jourA)) continue;
        barre("dispo-occupe" + (o.provisoire ? " provisoire" : ""), ...bornes(debut, fin), heure(o.debut) + " – " + heure(o.fin) + (o.provisoire ? " (" + T("provisoire") + ")" : ""));
      }
      for (const c of creneaux) {
        if (versMural(c, fuseau)[0] !== date) continue;
        const g = position(c, fuseau);
        const s = el("span", "dispo-creneau");
        s.style.left = g * 100 + "%";
        s.style.width = Math.max(0.6, (position(c + dureeMs, fuseau) - g) * 100) + "%";
        piste.appendChild(s);
      }
      piste.addEventListener("click", (e) => {
        const rect = piste.getBoundingClientRect();
        const part = rect.width > 0 ? (e.clientX - rect.left) / rect.width : 0;
        const minutes = Math.round(((H_DEBUT + Math.min(1, Math.max(0, part)) * PORTEE_H) * 60) / 15) * 15;
        $("cf-heure").value = deux(Math.floor(minutes / 60)) + ":" + deux(minutes % 60);
        planifierDispo();
      });
      const etatCase = el("span", estLibre ? "libre" : "occupe", (estLibre ? "✓ " : "✕ ") + T(estLibre ? "libre" : "occupé"));
      const rangee = el("div", "dispo-rangee");
      rangee.append(el("span", "dispo-nom", nom), piste, etatCase);
      lignes.push(rangee);
    }
    const contenu = [titre, echelle, ...lignes];
    if (lignes.length > 1) {
      contenu.push(el("p", "aide", occupes ? occupes + " " + T("personne(s) occupée(s) au créneau choisi.") : T("Tout le monde est libre au créneau choisi.")));
    }
    dispo.replaceChildren(...contenu);
    dispo.hidden = false;
  }

  for (const id of ["cf-date", "cf-heure", "cf-duree", "cf-fuseau"]) {
    $(id).addEventListener("change", planifierDispo);
    $(id).addEventListener("input", planifierDispo);
  }

  dessinerPuces = (function (base) {
    return function (...a) {
      const r = base(...a);
      planifierDispo();
      return r;
    };
  })(dessinerPuces);

  // ---- Poll mode of the form ----

  function numeroter() {
    [...rangees.children].forEach((r, i) => {
      r.querySelector(".cf-numero").textContent = T("Créneau") + " " + (i + 2) + " ";
    });
    ajouterCreneau.hidden = rangees.children.length >= RANGEES_MAX;
  }

  function ajouterRangee() {
    if (rangees.children.length >= RANGEES_MAX) return;
    const r = el("div", "cf-rangee");
    const date = el("input");
    date.type = "date";
    date.required = L15.sondage;
    date.value = $("cf-date").value ? jourPlus($("cf-date").value, rangees.children.length + 1) : "";
    const h = el("input");
    h.type = "time";
    h.step = "300";
    h.required = L15.sondage;
    h.value = $("cf-heure").value || "10:00";
    const libelleHeure = el("label", "", T("Heure") + " ");
    libelleHeure.appendChild(h);
    r.append(el("span", "cf-numero"), date, libelleHeure, bouton("fermer", "×", () => {
      r.remove();
      numeroter();
      planifierDispo();
    }, "Retirer ce créneau"));
    for (const champ of [date, h]) champ.addEventListener("change", planifierDispo);
    rangees.appendChild(r);
    numeroter();
    planifierDispo();
  }

  function modeSondage(actif) {
    L15.sondage = actif;
    caseSondage.checked = actif;
    boiteCreneaux.hidden = !actif;
    $("cf-l-repetition").hidden = actif;
    if (actif) {
      $("cf-repetition").value = "";
      majRepetition();
      if (rangees.children.length === 0) ajouterRangee();
    }
    // Hidden rows must not block the form's own saving with a check nobody can see.
    for (const champ of rangees.querySelectorAll("input")) champ.required = actif;
    $("cf-enregistrer").textContent = T(actif ? "Envoyer le sondage" : "Enregistrer");
    const libelleEnvoi = $("cf-envoyer").parentElement;
    libelleEnvoi.lastChild.textContent = (actif ? " " : "") + T(actif ? "Envoyer le lien de vote par courriel aux invités" : "Envoyer les invitations par courriel (avec fichier .ics)");
    planifierDispo();
  }
  caseSondage.addEventListener("change", () => modeSondage(caseSondage.checked));

  Orvel.nouvelleReunion = (function (base) {
    return async function (debut, existant) {
      rangees.replaceChildren();
      numeroter();
      await base(debut, existant);
      modeSondage(false);
      ligneSondage.hidden = Boolean(existant);
      planifierDispo();
    };
  })(Orvel.nouvelleReunion);

  // Runs before the form's own listener and stops the event, so a poll is never also saved as a
  // conference.
  document.addEventListener(
    "submit",
    async (e) => {
      if (e.target.id !== "cal-form" || !L15.sondage) return;
      e.preventDefault();
      e.stopPropagation();
      const tape = $("cf-invite").value.trim().toLowerCase();
      if (/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(tape)) ajouterInvite({ courriel: tape });
      const corps = {
        titre: $("cf-titre").value.trim(),
        description: $("cf-description").value,
        duree_min: Number($("cf-duree").value),
        fuseau: $("cf-fuseau").value,
        propositions: creneauxDuFormulaire().map(isoUtc),
        invites: cal.invites.map((i) => (i.compte_id ? { compte_id: i.compte_id } : { courriel: i.courriel, nom: i.nom ?? null })),
        envoyer: $("cf-envoyer").checked,
      };
      try {
        const r = await api("POST", "/api/v1/creneaux", corps);
        $("cal-dialogue").close();
        noter("sondage_creneaux_cree", r && r.id);
        toast("Sondage envoyé : vous choisirez le créneau quand les invités auront répondu.");
        await chargerSondages();
        if (r && r.id !== undefined) ouvrirSondages(r.id);
      } catch (err) {
        afficherErreur(err, "cf-erreur");
      }
    },
    true
  );

  // ---- Poll list and one poll ----

  const STATUTS = { ouvert: "ouvert", retenu: "créneau retenu", annule: "annulé" };
  const statutLisible = (s) => T(Object.hasOwn(STATUTS, s) ? STATUTS[s] : String(s ?? ""));

  async function chargerSondages() {
    if (!connecte()) return;
    try {
      const r = await api("GET", "/api/v1/creneaux");
      L15.sondages = Array.isArray(r) ? r.filter((s) => s && typeof s === "object") : [];
    } catch (_) {
      return;
    }
    const n = L15.sondages.filter((s) => s.statut === "ouvert" && !s.est_organisateur && !s.a_vote).length;
    badge.textContent = String(n);
    badge.hidden = n === 0;
  }
  Orvel.chargerSondages = chargerSondages;
  setInterval(chargerSondages, 120000);

  Orvel.surCalendrier = (function (base) {
    return function (...a) {
      chargerSondages();
      return base(...a);
    };
  })(Orvel.surCalendrier);

  function ligneErreur() {
    const p = el("p", "erreur");
    p.hidden = true;
    return p;
  }
  const montrerErreur = (p, e) => {
    p.textContent = typeof erreurClaire === "function" ? erreurClaire(e) : String(e);
    p.hidden = false;
  };

  function dessinerListe() {
    const contenu = [el("h2", "", T("Sondages de créneaux"))];
    if (!L15.sondages.length) contenu.push(el("p", "aide", T("Aucun sondage. Pour en créer un : « + Nouvelle réunion », puis « Proposer plusieurs créneaux ».")));
    for (const s of L15.sondages) {
      const qui = s.est_organisateur ? "vous organisez" : s.a_vote ? "vous avez répondu" : "à vous de répondre";
      const b = bouton("sondage-element", "", () => ouvrirSondages(s.id));
      b.append(el("b", "", String(s.titre ?? "")), el("span", "aide", " · " + statutLisible(s.statut) + " · " + s.reponses + "/" + s.invites + " " + T("réponses") + " · " + T(qui)));
      contenu.push(b);
    }
    contenu.push(el("div", "boutons"));
    contenu.at(-1).appendChild(bouton("second", T("Fermer"), () => dlgSondages.close()));
    dlgSondages.replaceChildren(...contenu);
  }

  async function ouvrirSondages(id) {
    if (id === undefined) {
      await chargerSondages();
      dessinerListe();
      montrer(dlgSondages);
      return;
    }
    let s;
    try {
      s = await api("GET", "/api/v1/creneaux/" + encodeURIComponent(id));
    } catch (e) {
      toast(e);
      return;
    }
    dessinerSondage(s);
    montrer(dlgSondages);
  }
  Orvel.ouvrirSondages = ouvrirSondages;

  // Every column with the highest score above 0 is among the best, ties included.
  function meilleures(propositions) {
    const score = (p) => 2 * (Number(p.oui) || 0) + (Number(p.si_besoin) || 0);
    const haut = Math.max(0, ...propositions.map(score));
    return new Set(haut > 0 ? propositions.filter((p) => score(p) === haut).map((p) => p.id) : []);
  }

  const LIBELLES_VOTE = { non: "– " + T("non"), oui: "✓ " + T("oui"), si_besoin: "~ " + T("si besoin") };
  const SUIVANT = { non: "oui", oui: "si_besoin", si_besoin: "non" };

  function dessinerSondage(s) {
    const ouvert = s.statut === "ouvert";
    const propositions = Array.isArray(s.propositions) ? s.propositions : [];
    const invites = Array.isArray(s.invites) ? s.invites : [];
    const meilleur = meilleures(propositions);
    const erreur = ligneErreur();
    const moi = invites.find((i) => i.id === s.mon_invite_id);
    const mesVotes = {};
    for (const p of propositions) mesVotes[p.id] = (moi && moi.votes && moi.votes[String(p.id)]) || "non";

    const infos = [T("Organisé par") + " " + String(s.organisateur_nom ?? ""), s.duree_min + " min", statutLisible(s.statut)];
    if (s.fuseau !== FUSEAU_LOCAL) infos.push(T("heures affichées dans votre fuseau"));
    const contenu = [el("h2", "", String(s.titre ?? "")), el("p", "aide", infos.join(" · "))];
    if (s.description) contenu.push(el("p", "sondage-description", String(s.description)));

    const table = el("table", "sondage-table");
    const tete = el("tr");
    tete.appendChild(el("th"));
    for (const p of propositions) {
      const th = el("th", meilleur.has(p.id) ? "meilleur" : "");
      th.append(
        el("div", "", new Date(p.debut).toLocaleString(lang(), { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" })),
        el("div", "aide", "✓ " + p.oui + " · ~ " + p.si_besoin)
      );
      if (s.est_organisateur && ouvert) th.appendChild(bouton("principal petit", T("Retenir"), () => retenir(s, p)));
      tete.appendChild(th);
    }
    table.appendChild(tete);
    for (const i of invites) {
      const estMoi = moi && i.id === moi.id;
      const tr = el("tr", estMoi ? "moi" : "");
      tr.appendChild(el("td", "", (estMoi ? T("Vous") : String(i.nom ?? "")) + (i.a_vote ? "" : " (" + T("pas encore répondu") + ")")));
      for (const p of propositions) {
        const td = el("td", meilleur.has(p.id) ? "meilleur" : "");
        if (estMoi && ouvert) {
          const b = bouton("vote " + mesVotes[p.id], LIBELLES_VOTE[mesVotes[p.id]], () => {
            mesVotes[p.id] = SUIVANT[mesVotes[p.id]];
            b.className = "vote " + mesVotes[p.id];
            b.textContent = LIBELLES_VOTE[mesVotes[p.id]];
          }, "Changer ma réponse pour ce créneau");
          td.appendChild(b);
        } else {
          const v = i.votes && i.votes[String(p.id)];
          td.textContent = i.a_vote ? LIBELLES_VOTE[v === "oui" || v === "si_besoin" ? v : "non"] : "·";
          td.classList.add(i.a_vote ? (v === "oui" || v === "si_besoin" ? v : "non") : "vide");
        }
        tr.appendChild(td);
      }
      table.appendChild(tr);
    }
    contenu.push(table, erreur);

    const actions = el("div", "boutons");
    actions.appendChild(bouton("second", T("Retour"), () => ouvrirSondages()));
    if (s.est_organisateur && ouvert) {
      actions.appendChild(
        bouton("second", T("Annuler le sondage"), async () => {
          if (!window.confirm("Annuler ce sondage ? Les invités ne pourront plus répondre.")) return;
          try {
            await api("DELETE", "/api/v1/creneaux/" + encodeURIComponent(s.id));
            toast("Sondage annulé.");
            ouvrirSondages(s.id);
          } catch (e) {
            montrerErreur(erreur, e);
          }
        })
      );
    }
    if (moi && ouvert) {
      actions.appendChild(
        bouton("principal", T("Enregistrer mes réponses"), async () => {
          const choix = {};
          for (const [id, v] of Object.entries(mesVotes)) if (v !== "non") choix[id] = v;
          try {
            await api("POST", "/api/v1/creneaux/" + encodeURIComponent(s.id) + "/vote", { choix });
            toast("Réponses enregistrées.");
            await chargerSondages();
            ouvrirSondages(s.id);
          } catch (e) {
            montrerErreur(erreur, e);
          }
        })
      );
    }
    if (s.evenement_id) {
      actions.appendChild(
        bouton("second", T("Voir la réunion"), () => {
          dlgSondages.close();
          montrerVue("calendrier");
        })
      );
    }
    contenu.push(actions);
    dlgSondages.replaceChildren(...contenu);
  }

  async function retenir(s, p) {
    if (!window.confirm("Retenir ce créneau ? La réunion est créée et les invitations partent par courriel.")) return;
    try {
      const r = await api("POST", "/api/v1/creneaux/" + encodeURIComponent(s.id) + "/retenir", { proposition_id: p.id, envoyer: true });
      toast("Réunion planifiée, invitations envoyées.");
      if (r && r.debut) cal.ref = new Date(r.debut);
      chargerCalendrier();
      ouvrirSondages(s.id);
    } catch (e) {
      toast(e);
    }
  }

  // ---- Calendar subscription ----

  // The address is shown only here, from the answer that made it: never stored anywhere.
  Orvel.ouvrirAbonnement = async function (url) {
    let actif = Boolean(url);
    if (!url) {
      try {
        const r = await api("GET", "/api/v1/moi/ics");
        actif = Boolean(r && r.actif === true);
      } catch (_) {
        actif = false;
      }
    }
    const erreur = ligneErreur();
    const contenu = [
      el("h2", "", T("Voir mes réunions dans Outlook ou Google Agenda")),
      el("p", "aide", T("Une adresse secrète, en lecture seule, donne vos réunions Orvel Soriel (organisées et acceptées, sans les refusées). Outlook et Google la relisent d'eux-mêmes, en général toutes les quelques heures.")),
    ];
    if (url) {
      const champ = el("input", "ics-url");
      champ.id = "ics-url";
      champ.type = "text";
      champ.readOnly = true;
      champ.value = url;
      champ.setAttribute("aria-label", T("Adresse d'abonnement"));
      const copie = bouton("second", T("Copier"), async () => {
        if (await copier(champ.value)) copie.textContent = T("Copié");
      });
      const ligneUrl = el("div", "lien-cree");
      ligneUrl.append(champ, copie);
      contenu.push(ligneUrl, el("p", "aide", T("Gardez cette adresse pour vous : qui la connaît voit vos réunions. Elle ne sera plus affichée ; vous pourrez en créer une nouvelle.")));
    } else if (actif) {
      contenu.push(el("p", "", "✓ " + T("Une adresse d'abonnement est active. Pour la revoir, créez-en une nouvelle (l'ancienne cesse aussitôt de marcher).")));
    }
    const etapes = el("ul", "aide");
    etapes.append(
      el("li", "", T("Outlook (bureau ou Web) : Calendrier → Ajouter un calendrier → « S'abonner à partir du web » → coller l'adresse.")),
      el("li", "", T("Google Agenda (Web) : Autres agendas → « + » → « À partir de l'URL » → coller l'adresse."))
    );
    contenu.push(etapes, erreur);
    const actions = el("div", "boutons");
    if (actif) {
      actions.appendChild(
        bouton("second", T("Désactiver"), async () => {
          try {
            await api("DELETE", "/api/v1/moi/ics");
            toast("Adresse d'abonnement désactivée.");
            Orvel.ouvrirAbonnement();
          } catch (e) {
            montrerErreur(erreur, e);
          }
        })
      );
    }
    actions.appendChild(
      bouton("principal", T(actif ? "Nouvelle adresse" : "Créer mon adresse"), async () => {
        if (actif && !window.confirm("Créer une nouvelle adresse ? L'ancienne cessera de marcher dans Outlook ou Google.")) return;
        try {
          const r = await api("POST", "/api/v1/moi/ics", {});
          Orvel.ouvrirAbonnement(String((r && r.url) ?? ""));
        } catch (e) {
          montrerErreur(erreur, e);
        }
      })
    );
    actions.appendChild(bouton("second", T("Fermer"), () => dlgAbonnement.close()));
    contenu.push(actions);
    dlgAbonnement.replaceChildren(...contenu);
    montrer(dlgAbonnement);
  };

  // Closing forgets the address: the next opening asks the server again.
  dlgAbonnement.addEventListener("close", () => dlgAbonnement.replaceChildren());
  // ---- Status duration ----

  const menu = $("menu-statut");
  const DUREES = [
    ["", "jusqu'à ce que je le change"],
    ["30", "30 minutes"],
    ["60", "1 heure"],
    ["120", "2 heures"],
    ["jour", "aujourd'hui"],
    ["semaine", "cette semaine"],
  ];
  const choixDuree = el("select");
  choixDuree.id = "ms-duree";
  for (const [valeur, texte] of DUREES) {
    const o = el("option", "", T(texte));
    o.value = valeur;
    choixDuree.appendChild(o);
  }
  const ligneDuree = el("label", "ms-duree", T("Pendant") + " ");
  ligneDuree.appendChild(choixDuree);
  menu.querySelector("[data-presence]").before(ligneDuree);
  const ligneJusqua = el("p", "aide ms-jusqua");
  ligneJusqua.id = "ms-jusqua";
  ligneJusqua.hidden = true;
  $("ms-message").before(ligneJusqua);
  const boutonAbsence = bouton("lien", "", () => {
    menu.hidden = true;
    Orvel.ouvrirAbsence();
  });
  boutonAbsence.id = "ms-absence";
  $("ms-reglages").before(boutonAbsence);

  // An ISO instant, or "" for no end.
  function finDuree(valeur) {
    if (!valeur) return "";
    const d = new Date();
    if (valeur === "jour" || valeur === "semaine") {
      if (valeur === "semaine") d.setDate(d.getDate() + ((7 - d.getDay()) % 7));
      d.setHours(23, 59, 0, 0);
    } else {
      d.setTime(d.getTime() + Number(valeur) * 60000);
    }
    return d.toISOString();
  }

  Orvel.choisirPresence = function (p, jusqua) {
    const ndd = p === "ne_pas_deranger";
    pref.ecrire("n-ndd", ndd ? "1" : "0");
    const boite = $("n-ndd");
    if (boite) boite.checked = ndd;
    const fin = typeof jusqua === "string" ? jusqua : p === "disponible" ? "" : finDuree(choixDuree.value);
    choixDuree.value = "";
    return Orvel.signeDeVie({ presence: p, jusqua: fin });
  };

  dessinerMaPresence = (function (base) {
    return function () {
      base();
      const jusqua = Orvel.presence.jusqua;
      ligneJusqua.hidden = !jusqua;
      const avatar = $("avatar-bouton");
      if (jusqua) {
        ligneJusqua.textContent = T("Jusqu'à") + " " + finLisible(jusqua);
        // The drawing above rewrites the tooltip; one left as it was already carries the end (a
        // status message may itself hold an arrow, so the text is not searched for one).
        if (avatar && avatar.title !== avatar.dataset.titreAvecFin) {
          avatar.title += " → " + finLisible(jusqua);
          avatar.dataset.titreAvecFin = avatar.title;
        }
      }
      const actif = Boolean(Orvel.profil && Orvel.profil.absence_message);
      boutonAbsence.textContent = "🌴 " + T(actif ? "Message d'absence (actif)" : "Message d'absence…");
    };
  })(dessinerMaPresence);
  dessinerMaPresence();

  // ---- Out-of-office dialog ----

  document.body.insertAdjacentHTML(
    "beforeend",
    `<dialog id="abs-dialogue" class="dialogue abs-dialogue">
  <form id="abs-form" method="dialog">
    <h2>Message d'absence</h2>
    <p class="aide">Affiché aux collègues dans vos discussions et sur votre carte de profil, avec la pastille violette « Absent du bureau ».</p>
    <textarea id="abs-message" rows="3" maxlength="500" required placeholder="En congé jusqu'au 24. Pour une urgence : …" aria-label="Message d'absence"></textarea>
    <div class="cf-ligne"><label>Début <input id="abs-debut-d" type="date" required></label><label>à <input id="abs-debut-h" type="time" step="900" required></label></div>
    <label class="case"><input id="abs-sans-fin" type="checkbox">Sans date de fin (jusqu'à ce que je le retire)</label>
    <div id="abs-l-fin" class="cf-ligne"><label>Fin <input id="abs-fin-d" type="date"></label><label>à <input id="abs-fin-h" type="time" step="900"></label></div>
    <label class="case"><input id="abs-auto" type="checkbox">Répondre automatiquement aux messages directs (une fois par jour et par discussion)</label>
    <p id="abs-erreur" class="erreur" hidden></p>
    <div class="boutons">
      <button id="abs-retirer" class="second danger" type="button">Retirer le message</button>
      <button id="abs-annuler" class="second" type="button">Annuler</button>
      <button id="abs-enregistrer" class="principal" type="submit">Enregistrer</button>
    </div>
  </form>
</dialog>`
  );
  const dlgAbsence = $("abs-dialogue");
  const erreurAbsence = $("abs-erreur");
  const dateLocale = (d) => d.getFullYear() + "-" + deux(d.getMonth() + 1) + "-" + deux(d.getDate());
  const heureLocale = (d) => deux(d.getHours()) + ":" + deux(d.getMinutes());
  // A local date and time as an instant; an empty time is midnight.
  function instantLocal(date, h) {
    const [a, m, j] = date.split("-").map(Number);
    const [hh, mm] = (h || "00:00").split(":").map(Number);
    return new Date(a, m - 1, j, hh, mm).toISOString();
  }
  const majFin = () => {
    $("abs-l-fin").hidden = $("abs-sans-fin").checked;
  };
  $("abs-sans-fin").addEventListener("change", majFin);
  const montrerErreurAbsence = (e) => {
    erreurAbsence.textContent = typeof Orvel.erreurClaire === "function" ? Orvel.erreurClaire(e) : String(e);
    erreurAbsence.hidden = false;
  };

  Orvel.ouvrirAbsence = function () {
    if (!connecte()) return;
    const profil = Orvel.profil || {};
    let debut = profil.absence_debut ? new Date(profil.absence_debut) : new Date();
    if (!profil.absence_debut) debut.setMinutes(debut.getMinutes() - (debut.getMinutes() % 15), 0, 0);
    const fin = profil.absence_fin ? new Date(profil.absence_fin) : new Date(debut.getFullYear(), debut.getMonth(), debut.getDate() + 1, 9, 0);
    $("abs-message").value = profil.absence_message || "";
    $("abs-debut-d").value = dateLocale(debut);
    $("abs-debut-h").value = heureLocale(debut);
    $("abs-fin-d").value = dateLocale(fin);
    $("abs-fin-h").value = heureLocale(fin);
    $("abs-sans-fin").checked = Boolean(profil.absence_debut && !profil.absence_fin);
    majFin();
    $("abs-auto").checked = profil.absence_reponse_auto === true;
    $("abs-retirer").hidden = !profil.absence_message;
    erreurAbsence.hidden = true;
    if (!dlgAbsence.open) dlgAbsence.showModal();
    $("abs-message").focus();
  };

  async function apresAbsence(r, texte) {
    if (r && typeof r === "object") Orvel.profil = r;
    dlgAbsence.close();
    toast(texte);
    await Orvel.signeDeVie();
  }

  $("abs-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const sansFin = $("abs-sans-fin").checked;
    // Without this the end could not be made an instant and nothing would be sent or said.
    if (!sansFin && !$("abs-fin-d").value) {
      montrerErreurAbsence("Indiquez la date de fin, ou cochez « Sans date de fin ».");
      return;
    }
    const corps = {
      message: $("abs-message").value.trim(),
      debut: instantLocal($("abs-debut-d").value, $("abs-debut-h").value),
      fin: sansFin ? null : instantLocal($("abs-fin-d").value, $("abs-fin-h").value),
      reponse_auto: $("abs-auto").checked,
    };
    try {
      await apresAbsence(await api("PUT", "/api/v1/moi/absence", corps), "Message d'absence enregistré.");
    } catch (err) {
      montrerErreurAbsence(err);
    }
  });
  $("abs-retirer").addEventListener("click", async () => {
    try {
      await apresAbsence(await api("DELETE", "/api/v1/moi/absence"), "Message d'absence retiré.");
    } catch (err) {
      montrerErreurAbsence(err);
    }
  });
  $("abs-annuler").addEventListener("click", () => dlgAbsence.close());

  // ---- One-to-one banner and profile card ----

  function texteAbsence(c) {
    if (!c.absence_message) return "";
    if (c.absence_en_cours) {
      return c.absence_fin ? T("absent(e) du bureau jusqu'au") + " " + jourCourt(c.absence_fin) + " " + heure(c.absence_fin) : T("absent(e) du bureau");
    }
    let t = T("sera absent(e) à partir du") + " " + jourCourt(c.absence_debut) + " " + heure(c.absence_debut);
    if (c.absence_fin) t += " " + T("jusqu'au") + " " + jourCourt(c.absence_fin);
    return t;
  }

  const banniere = el("div", "disc-absence");
  banniere.id = "disc-absence";
  banniere.setAttribute("role", "status");
  banniere.hidden = true;
  $("disc-messages").before(banniere);

  function dessinerBanniere(c) {
    const nom = String(c.nom ?? "");
    const absence = texteAbsence(c);
    if (absence) {
      banniere.replaceChildren(el("b", "", "🌴 " + nom + " " + absence), document.createTextNode(" — " + String(c.absence_message)));
    } else if (c.presence === "ne_pas_deranger" && c.presence_jusqua) {
      banniere.replaceChildren(document.createTextNode("⛔ " + nom + " : " + T("Ne pas déranger jusqu'à") + " " + finLisible(c.presence_jusqua)));
    } else if (c.presence === "en_reunion" && c.agenda_jusqua) {
      banniere.replaceChildren(document.createTextNode("📅 " + nom + " " + T("est en réunion jusqu'à") + " " + finLisible(c.agenda_jusqua)));
    } else {
      banniere.hidden = true;
      return;
    }
    banniere.hidden = false;
  }

  const carte = (id) => api("GET", "/api/v1/comptes/" + encodeURIComponent(id) + "/carte");

  ouvrirDiscussion = (function (base) {
    return async function (id) {
      const resultat = await base(id);
      const d = disc.liste.find((x) => x.id === id);
      const moi = moiId();
      const autre = d && !d.groupe && !d.canal ? (Array.isArray(d.membres) ? d.membres : []).find((m) => m && m.id !== moi) : null;
      L15.autre = autre ? autre.id : null;
      banniere.hidden = true;
      if (autre) {
        try {
          const c = await carte(autre.id);
          if (disc.ouverte === id && c && typeof c === "object") dessinerBanniere(c);
        } catch (_) {
          // No banner without the card.
        }
      }
      return resultat;
    };
  })(ouvrirDiscussion);

  for (const id of ["disc-avatar", "disc-nom"]) {
    const cible = $(id);
    cible.classList.add("cliquable");
    cible.title = T("Voir la carte de profil");
    cible.addEventListener("click", () => {
      if (L15.autre !== null) Orvel.ouvrirCarte(L15.autre);
    });
  }

  const dlgCarte = el("dialog", "dialogue carte-profil");
  dlgCarte.id = "carte-profil";
  document.body.appendChild(dlgCarte);

  Orvel.ouvrirCarte = async function (id) {
    let c;
    try {
      c = await carte(id);
    } catch (e) {
      toast(e);
      return;
    }
    if (!c || typeof c !== "object") return;
    const presence = typeof c.presence === "string" && c.presence ? c.presence : "hors_ligne";
    const avatar = el("span", "avatar carte-avatar", initiales(c.nom));
    const point = el("i", "pastille-presence " + presence);
    avatar.appendChild(point);
    if (c.photo_version) {
      Orvel.photo(c.id, c.photo_version)
        .then((data) => poserPhoto(avatar, data))
        .catch(() => {});
    }
    const identite = el("div", "carte-identite");
    identite.append(el("b", "", String(c.nom ?? "")), el("div", "aide", [c.fonction, c.courriel].filter(Boolean).map(String).join(" · ")));
    const tete = el("div", "carte-tete");
    tete.append(avatar, identite);
    let ligne = T(Orvel.libellePresence(presence));
    if (c.presence_jusqua) ligne += " — " + T("jusqu'à") + " " + finLisible(c.presence_jusqua);
    if (presence === "en_reunion" && c.agenda_jusqua) ligne += " — " + T("jusqu'à") + " " + finLisible(c.agenda_jusqua);
    const contenu = [tete, el("p", "carte-presence", ligne)];
    if (c.message) contenu.push(el("p", "carte-message", "« " + String(c.message) + " »"));
    const absence = texteAbsence(c);
    if (absence) {
      const bloc = el("div", "carte-absence");
      bloc.append(el("b", "", "🌴 " + absence), el("p", "", String(c.absence_message)));
      contenu.push(bloc);
    }
    const actions = el("div", "boutons");
    actions.appendChild(bouton("second", T("Fermer"), () => dlgCarte.close()));
    contenu.push(actions);
    dlgCarte.replaceChildren(...contenu);
    if (!dlgCarte.open) dlgCarte.showModal();
  };
})();
