"use strict";
// Calendar and scheduling views: the day, week and month grids, the page's time-zone arithmetic,
// the scheduling form, the details of one occurrence, reminders and the recordings card.

// ---- State and date helpers --------------------------------------------------------------------

const JOUR_MS = 86400000;
const HEURE_PX = 48;
const MODES_CAL = ["jour", "semaine", "mois"];

const cal = {
  mode: MODES_CAL.includes(pref.lire("cal-mode", "")) ? pref.lire("cal-mode", "") : "semaine",
  ref: new Date(),
  occ: [],
  edition: null,
  invites: [],
  annuaire: [],
  detail: null,
};

function fmt(options) {
  return new Intl.DateTimeFormat(document.documentElement.lang === "en" ? "en-CA" : "fr-CA", options);
}

function hm(d) {
  return fmt({ hour: "2-digit", minute: "2-digit" }).format(d);
}

function isoUtc(d) {
  return new Date(d).toISOString().replace(/\.\d{3}Z$/, "Z");
}

function debutJour(d) {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
}

function ajouterJours(d, n) {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
}

function lundi(d) {
  return ajouterJours(d, -((d.getDay() + 6) % 7));
}

function memeJour(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// ---- Time zones (Intl is the only source of zone rules) ----------------------------------------

const FUSEAU_LOCAL = (function () {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "America/Toronto";
  } catch (_) {
    return "America/Toronto";
  }
})();

function fuseauConnu(tz) {
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: tz });
    return typeof tz === "string" && tz !== "";
  } catch (_) {
    return false;
  }
}

function champsDans(instant, tz, locale, secondes) {
  const options = { timeZone: tz, hourCycle: "h23", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" };
  if (secondes) options.second = "2-digit";
  const c = {};
  for (const p of new Intl.DateTimeFormat(locale, options).formatToParts(new Date(instant))) c[p.type] = p.value;
  return c;
}

// The zone's offset from UTC at that instant, in ms (positive east of Greenwich). The fields are
// read to the second, so the instant is taken to the second too.
function decalage(instant, tz) {
  const t = Math.floor(new Date(instant).getTime() / 1000) * 1000;
  const c = champsDans(t, tz, "en-US", true);
  return Date.UTC(Number(c.year), Number(c.month) - 1, Number(c.day), Number(c.hour), Number(c.minute), Number(c.second)) - t;
}

// Wall-clock date "AAAA-MM-JJ" and time "HH:MM" in `tz` → UTC instant (ms). The second pass uses
// the offset found at the first estimate, which settles skipped and repeated wall times.
function versUtc(date, heure, tz) {
  const [a, m, j] = String(date).split("-").map(Number);
  const [h, mi] = String(heure).split(":").map(Number);
  const naif = Date.UTC(a, m - 1, j, h, mi);
  const t = naif - decalage(naif, tz);
  return naif - decalage(t, tz);
}
Orvel.versUtc = versUtc;

function versMural(instant, tz) {
  const c = champsDans(instant, tz, "en-CA", false);
  return [c.year + "-" + c.month + "-" + c.day, c.hour + ":" + c.minute];
}

const FUSEAUX_FAVORIS = ["America/Toronto", "America/Montreal", "America/Vancouver", "America/Halifax", "America/New_York", "Europe/Paris", "Europe/Brussels", "UTC"];

function listeFuseaux() {
  let tous = [];
  try {
    tous = typeof Intl.supportedValuesOf === "function" ? Intl.supportedValuesOf("timeZone") : [];
  } catch (_) {
    tous = [];
  }
  return [...new Set([FUSEAU_LOCAL, ...FUSEAUX_FAVORIS, ...tous])];
}

function optionFuseau(nom) {
  const o = document.createElement("option");
  o.value = nom;
  o.textContent = nom.replace(/_/g, " ");
  return o;
}

$("cf-fuseau").replaceChildren(...listeFuseaux().map(optionFuseau));

// ---- Ranges and loading ------------------------------------------------------------------------

function plage() {
  if (cal.mode === "jour") {
    const de = debutJour(cal.ref);
    return [de, ajouterJours(de, 1)];
  }
  if (cal.mode === "mois") {
    const de = lundi(new Date(cal.ref.getFullYear(), cal.ref.getMonth(), 1));
    return [de, ajouterJours(de, 42)];
  }
  const de = lundi(cal.ref);
  return [de, ajouterJours(de, 7)];
}

function titreCalendrier(de, a) {
  if (cal.mode === "mois") return fmt({ month: "long", year: "numeric" }).format(cal.ref);
  if (cal.mode === "jour") return fmt({ weekday: "long", day: "numeric", month: "long", year: "numeric" }).format(de);
  return fmt({ day: "numeric", month: "short" }).format(de) + " – " + fmt({ day: "numeric", month: "short", year: "numeric" }).format(ajouterJours(a, -1));
}

// Only the newest load draws; the grid drawn last and whether its scroll was set.
let generationCal = 0;
let vueDessinee = null;

async function chargerCalendrier() {
  const compte = connecte();
  $("cal-hors-ligne").hidden = compte;
  $("cal-nouvelle").disabled = !compte;
  for (const b of $("cal-modes").querySelectorAll("button[data-mode]")) b.classList.toggle("actif", b.dataset.mode === cal.mode);
  const [de, a] = plage();
  $("cal-titre").textContent = titreCalendrier(de, a);
  cal.occ = [];
  // A new range shows its own empty grid while it loads, never the previous range's blocks.
  if (vueDessinee !== cal.mode + "@" + de.getTime()) dessiner(de, a);
  const generation = ++generationCal;
  if (compte) {
    try {
      const r = await api("GET", "/api/v1/evenements?de=" + isoUtc(de) + "&a=" + isoUtc(a));
      if (generation !== generationCal) return;
      cal.occ = Array.isArray(r) ? r.filter((o) => o && typeof o === "object") : [];
    } catch (e) {
      if (generation !== generationCal) return;
      toast(e);
    }
  }
  dessiner(de, a);
}

Orvel.surCalendrier = function () {
  return chargerCalendrier();
};

// ---- Drawing -----------------------------------------------------------------------------------

// Minutes on the wall clock from the day's midnight: on a daylight-saving day the 09:00 row still
// holds what starts at 09:00.
function minutesMurales(d) {
  return d.getHours() * 60 + d.getMinutes() + d.getSeconds() / 60;
}

// Blocks of one day: [{o, d, f, colonne}] and the number of columns the day uses.
function disposerJour(occurrences, jour) {
  const minuit = debutJour(jour);
  const demain = ajouterJours(minuit, 1);
  const blocs = [];
  for (const o of occurrences) {
    const debut = new Date(o.debut);
    const fin = new Date(o.fin);
    if (!(debut < demain && fin > minuit)) continue;
    const d = debut < minuit ? 0 : minutesMurales(debut);
    const f = fin >= demain ? 1440 : minutesMurales(fin);
    blocs.push({ o, d, f });
  }
  blocs.sort((x, y) => x.d - y.d);
  const fins = [];
  for (const b of blocs) {
    let k = fins.findIndex((fin) => fin <= b.d);
    if (k < 0) {
      k = fins.length;
      fins.push(0);
    }
    b.colonne = k;
    fins[k] = b.f;
  }
  return { blocs, colonnes: fins.length };
}

function geometrie(d, f, colonne, colonnes) {
  return {
    top: (d / 60) * HEURE_PX,
    height: Math.max(18, ((f - d) / 60) * HEURE_PX - 2),
    left: (colonne / colonnes) * 100,
    width: 100 / colonnes,
  };
}

function bloc(o, compact, minutes) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "cal-ev";
  if (o.ma_reponse === "refuse") b.classList.add("refuse");
  if (o.ma_reponse === "sans_reponse") b.classList.add("a-repondre");
  if (compact) b.classList.add("compact");
  else if (minutes < 45) b.classList.add("court");
  const debut = new Date(o.debut);
  const fin = new Date(o.fin);
  const titre = String(o.titre ?? "");
  b.title = titre + "\n" + hm(debut) + " – " + hm(fin) + (o.organisateur_nom ? "\n" + o.organisateur_nom : "");
  const t = el("span", "cal-ev-titre", (o.recurrent ? "↻ " : "") + titre);
  const h = el("span", "cal-ev-heure", compact ? hm(debut) : hm(debut) + " – " + hm(fin));
  if (compact) b.append(h, t);
  else b.append(t, h);
  b.addEventListener("click", (e) => {
    e.stopPropagation();
    ouvrirDetail(o);
  });
  b.addEventListener("dblclick", (e) => e.stopPropagation());
  return b;
}

function dessiner(de, a) {
  const grille = $("cal-grille");
  const cle = cal.mode + "@" + de.getTime();
  const ancien = grille.querySelector(".cal-corps");
  const defilement = ancien ? ancien.scrollTop : 0;
  if (cal.mode === "mois") dessinerMois(grille, de);
  else dessinerJours(grille, de, cal.mode === "jour" ? 1 : 7);
  const corps = grille.querySelector(".cal-corps");
  // The first draw and a new range or mode start at 07:00; a redraw keeps where the user scrolled.
  if (corps) corps.scrollTop = vueDessinee === cle ? defilement : 7 * HEURE_PX;
  vueDessinee = cle;
}

let clicMois = null;

function dessinerMois(grille, de) {
  const mois = el("div", "cal-mois");
  for (let i = 0; i < 7; i += 1) mois.appendChild(el("div", "cal-mois-tete", fmt({ weekday: "short" }).format(ajouterJours(de, i))));
  const aujourdhui = new Date();
  for (let i = 0; i < 42; i += 1) {
    const jour = ajouterJours(de, i);
    const cellule = el("div", "cal-case");
    if (jour.getMonth() !== cal.ref.getMonth()) cellule.classList.add("autre");
    if (memeJour(jour, aujourdhui)) cellule.classList.add("aujourdhui");
    cellule.appendChild(el("span", "cal-num", String(jour.getDate())));
    const du = cal.occ.filter((o) => memeJour(new Date(o.debut), jour));
    for (const o of du.slice(0, 3)) cellule.appendChild(bloc(o, true));
    if (du.length > 3) cellule.appendChild(el("span", "cal-plus", "+ " + (du.length - 3)));
    // A double-click must not first switch to the day view: the single click waits for it.
    cellule.addEventListener("click", () => {
      clearTimeout(clicMois);
      clicMois = setTimeout(() => {
        cal.ref = jour;
        cal.mode = "jour";
        chargerCalendrier();
      }, 250);
    });
    cellule.addEventListener("dblclick", () => {
      clearTimeout(clicMois);
      Orvel.nouvelleReunion(new Date(jour.getFullYear(), jour.getMonth(), jour.getDate(), 9, 0));
    });
    mois.appendChild(cellule);
  }
  grille.replaceChildren(mois);
}

function dessinerJours(grille, de, n) {
  const tete = el("div", "cal-tete");
  tete.style.setProperty("--jours", String(n));
  tete.appendChild(el("div", "cal-coin"));
  const aujourdhui = new Date();
  const jours = Array.from({ length: n }, (_, i) => ajouterJours(de, i));
  for (const jour of jours) {
    const t = el("div", "cal-jour-tete");
    if (memeJour(jour, aujourdhui)) t.classList.add("aujourdhui");
    t.append(el("span", "", fmt({ weekday: "short" }).format(jour) + " "), el("b", "", String(jour.getDate())));
    tete.appendChild(t);
  }
  const corps = el("div", "cal-corps");
  const lignes = el("div", "cal-lignes");
  lignes.style.setProperty("--jours", String(n));
  lignes.style.height = 24 * HEURE_PX + "px";
  const heures = el("div", "cal-heures");
  for (let h = 0; h < 24; h += 1) {
    const rangee = el("div", "cal-heure", h === 0 ? "" : String(h).padStart(2, "0") + ":00");
    rangee.style.height = HEURE_PX + "px";
    heures.appendChild(rangee);
  }
  lignes.appendChild(heures);
  for (const jour of jours) {
    const colonne = el("div", "cal-colonne");
    const { blocs, colonnes } = disposerJour(cal.occ, jour);
    for (const b of blocs) {
      const g = geometrie(b.d, b.f, b.colonne, colonnes);
      const e = bloc(b.o, false, b.f - b.d);
      e.style.top = g.top + "px";
      e.style.height = g.height + "px";
      e.style.left = g.left + "%";
      e.style.width = "calc(" + g.width + "% - 4px)";
      colonne.appendChild(e);
    }
    if (memeJour(jour, aujourdhui)) {
      const ligneMaintenant = el("div", "cal-maintenant");
      ligneMaintenant.style.top = (minutesMurales(aujourdhui) / 60) * HEURE_PX + "px";
      colonne.appendChild(ligneMaintenant);
    }
    colonne.addEventListener("dblclick", (e) => {
      const y = e.clientY - colonne.getBoundingClientRect().top;
      const minutes = Math.floor((y / HEURE_PX) * 2) * 30;
      Orvel.nouvelleReunion(new Date(jour.getFullYear(), jour.getMonth(), jour.getDate(), 0, minutes));
    });
    lignes.appendChild(colonne);
  }
  corps.appendChild(lignes);
  grille.replaceChildren(tete, corps);
}

// ---- Navigation --------------------------------------------------------------------------------

for (const b of $("cal-modes").querySelectorAll("button[data-mode]")) {
  b.addEventListener("click", () => {
    cal.mode = b.dataset.mode;
    pref.ecrire("cal-mode", cal.mode);
    chargerCalendrier();
  });
}

$("cal-aujourdhui").addEventListener("click", () => {
  cal.ref = new Date();
  chargerCalendrier();
});

function deplacer(sens) {
  const r = cal.ref;
  if (cal.mode === "jour") cal.ref = ajouterJours(r, sens);
  else if (cal.mode === "semaine") cal.ref = ajouterJours(r, 7 * sens);
  else cal.ref = new Date(r.getFullYear(), r.getMonth() + sens, 1);
  chargerCalendrier();
}
$("cal-prec").addEventListener("click", () => deplacer(-1));
$("cal-suiv").addEventListener("click", () => deplacer(1));
$("cal-nouvelle").addEventListener("click", () => Orvel.nouvelleReunion());

// The now line moves without a request.
setInterval(() => {
  if ($("vue-calendrier").hidden || cal.mode === "mois") return;
  const [de, a] = plage();
  dessiner(de, a);
}, 60000);

// ---- Scheduling form ---------------------------------------------------------------------------

const FORME_COURRIEL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// Now rounded up to the next half hour of the local clock; an exact half hour stays.
function prochaineDemiHeure(maintenant) {
  const d = new Date(maintenant);
  const m = d.getMinutes();
  if (m % 30 === 0 && d.getSeconds() === 0 && d.getMilliseconds() === 0) return d;
  d.setMinutes(m - (m % 30) + 30, 0, 0);
  return d;
}

function cases() {
  return [...$("cf-jours").querySelectorAll("input[type=checkbox]")];
}

// Form fields from a rule (null: no repetition).
function appliquerRegle(r) {
  for (const c of cases()) c.checked = Boolean(r && Array.isArray(r.jours) && r.jours.includes(Number(c.value)));
  let repetition = "";
  if (r) {
    const ouvrables = r.frequence === "hebdomadaire" && r.intervalle === 1 && JSON.stringify(r.jours) === "[1,2,3,4,5]";
    repetition = ouvrables ? "ouvrables" : String(r.frequence ?? "");
  }
  $("cf-repetition").value = repetition;
  $("cf-intervalle").value = String(r ? r.intervalle : 1);
  $("cf-fin").value = r && r.nombre ? "nombre" : r && r.fin_le ? "date" : "jamais";
  $("cf-fin-date").value = (r && r.fin_le) || "";
  $("cf-fin-nombre").value = String((r && r.nombre) || 10);
}

// The rule the form describes (null: no repetition).
function regleDuFormulaire() {
  const repetition = $("cf-repetition").value;
  if (repetition === "") return null;
  const fin = $("cf-fin").value;
  const finLe = fin === "date" && $("cf-fin-date").value ? $("cf-fin-date").value : null;
  const compte = Number($("cf-fin-nombre").value);
  const nombre = fin === "nombre" ? (Number.isFinite(compte) && $("cf-fin-nombre").value !== "" ? Math.max(1, Math.trunc(compte)) : 1) : null;
  if (repetition === "ouvrables") return { frequence: "hebdomadaire", intervalle: 1, jours: [1, 2, 3, 4, 5], fin_le: finLe, nombre };
  const n = Number($("cf-intervalle").value);
  return {
    frequence: repetition,
    intervalle: Number.isFinite(n) && $("cf-intervalle").value !== "" ? Math.max(1, Math.trunc(n)) : 1,
    jours: cases().filter((c) => c.checked).map((c) => Number(c.value)),
    fin_le: finLe,
    nombre,
  };
}

function majRepetition() {
  const repetition = $("cf-repetition").value;
  const fin = $("cf-fin").value;
  $("cf-l-intervalle").hidden = repetition === "" || repetition === "ouvrables";
  $("cf-l-fin").hidden = repetition === "";
  $("cf-jours").hidden = repetition !== "hebdomadaire";
  $("cf-l-fin-valeur").hidden = repetition === "" || fin === "jamais";
  $("cf-l-fin-date").hidden = fin !== "date";
  $("cf-l-fin-nombre").hidden = fin !== "nombre";
  if (repetition === "hebdomadaire" && !cases().some((c) => c.checked) && $("cf-date").value) {
    const [a, m, j] = $("cf-date").value.split("-").map(Number);
    const jour = ((new Date(a, m - 1, j).getDay() + 6) % 7) + 1;
    const c = cases().find((x) => Number(x.value) === jour);
    if (c) c.checked = true;
  }
}
$("cf-repetition").addEventListener("change", majRepetition);
$("cf-fin").addEventListener("change", majRepetition);

function dessinerPuces() {
  const zone = $("cf-puces");
  const saisie = $("cf-invite");
  for (const p of [...zone.querySelectorAll(".puce")]) p.remove();
  cal.invites.forEach((inv) => {
    const p = el("span", "puce" + (inv.compte_id ? "" : " externe"), inv.nom || inv.courriel);
    p.title = inv.courriel || "";
    const x = el("button", "fermer", "×");
    x.type = "button";
    x.title = "Retirer";
    x.addEventListener("click", () => {
      cal.invites = cal.invites.filter((i) => i !== inv);
      dessinerPuces();
    });
    p.appendChild(x);
    zone.insertBefore(p, saisie);
  });
}

function ajouterInvite(inv) {
  const courriel = String(inv.courriel ?? "").toLowerCase();
  const deja = cal.invites.some(
    (i) => (inv.compte_id && i.compte_id === inv.compte_id) || (courriel !== "" && String(i.courriel ?? "").toLowerCase() === courriel)
  );
  if (!deja) {
    cal.invites.push(inv);
    dessinerPuces();
  }
  $("cf-invite").value = "";
  $("cf-suggestions").hidden = true;
}

function suggerer() {
  const boite = $("cf-suggestions");
  const f = $("cf-invite").value.trim().toLowerCase();
  const boutons = [];
  if (f !== "") {
    const moi = moiId();
    const trouves = cal.annuaire
      .filter((p) => p && p.id !== moi && (String(p.nom ?? "") + " " + String(p.courriel ?? "")).toLowerCase().includes(f))
      .slice(0, 6);
    for (const p of trouves) {
      const b = el("button", "suggestion", String(p.nom ?? "") + " — " + String(p.courriel ?? "") + (p.fonction ? " · " + p.fonction : ""));
      b.type = "button";
      b.addEventListener("click", () => ajouterInvite({ compte_id: p.id, nom: p.nom, courriel: p.courriel }));
      boutons.push(b);
    }
    if (FORME_COURRIEL.test(f) && !cal.annuaire.some((p) => p && String(p.courriel ?? "").toLowerCase() === f)) {
      const b = el("button", "suggestion", "Inviter " + f + " (externe)");
      b.type = "button";
      b.addEventListener("click", () => ajouterInvite({ courriel: f }));
      boutons.push(b);
    }
  }
  boite.replaceChildren(...boutons);
  boite.hidden = boutons.length === 0;
}
$("cf-invite").addEventListener("input", suggerer);
$("cf-invite").addEventListener("keydown", (e) => {
  if (e.key === "Enter" || e.key === "," || e.key === ";") {
    e.preventDefault();
    const premier = $("cf-suggestions").querySelector("button");
    if (!$("cf-suggestions").hidden && premier) premier.click();
  } else if (e.key === "Backspace" && $("cf-invite").value === "" && cal.invites.length) {
    cal.invites.pop();
    dessinerPuces();
  }
});

function choisirOption(select, valeur, libelle) {
  if (![...select.options].some((o) => o.value === valeur)) {
    const o = document.createElement("option");
    o.value = valeur;
    o.textContent = libelle;
    select.appendChild(o);
  }
  select.value = valeur;
}

Orvel.nouvelleReunion = async function (debut, existant) {
  if (!connecte()) {
    toast("Connectez-vous pour planifier une réunion.");
    return;
  }
  const fuseau = existant ? String(existant.fuseau ?? "") : FUSEAU_LOCAL;
  if (!fuseauConnu(fuseau)) {
    toast("Fuseau horaire inconnu : " + fuseau);
    return;
  }
  try {
    const r = await api("GET", "/api/v1/annuaire");
    cal.annuaire = Array.isArray(r) ? r : [];
  } catch (_) {
    cal.annuaire = [];
  }
  cal.edition = existant || null;
  afficherErreur("", "cf-erreur");
  $("cal-form-titre").textContent = existant ? "Modifier la réunion" : "Nouvelle réunion";
  choisirOption($("cf-fuseau"), fuseau, fuseau);
  const instant = existant ? new Date(existant.debut) : debut ? new Date(debut) : prochaineDemiHeure(Date.now());
  const [date, heure] = versMural(instant, fuseau);
  $("cf-date").value = date;
  $("cf-heure").value = heure;
  $("cf-titre").value = existant ? String(existant.titre ?? "") : "";
  $("cf-description").value = existant ? String(existant.description ?? "") : "";
  const duree = existant && Number.isInteger(existant.duree_min) ? existant.duree_min : 30;
  choisirOption($("cf-duree"), String(duree), duree + " min");
  appliquerRegle(existant ? existant.recurrence || null : null);
  cal.invites = existant && Array.isArray(existant.invites)
    ? existant.invites.map((i) => ({ compte_id: i.compte_id ?? null, nom: i.nom, courriel: i.courriel }))
    : [];
  $("cf-invite").value = "";
  $("cf-suggestions").hidden = true;
  dessinerPuces();
  majRepetition();
  $("cf-envoyer").checked = true;
  const dialogue = $("cal-dialogue");
  if (!dialogue.open) dialogue.showModal();
  $("cf-titre").focus();
};

$("cf-annuler").addEventListener("click", () => $("cal-dialogue").close());

function inviteTape() {
  const t = $("cf-invite").value.trim().toLowerCase();
  if (FORME_COURRIEL.test(t)) ajouterInvite({ courriel: t });
}

function corpsFormulaire() {
  const fuseau = $("cf-fuseau").value;
  return {
    titre: $("cf-titre").value.trim(),
    description: $("cf-description").value,
    debut: isoUtc(versUtc($("cf-date").value, $("cf-heure").value, fuseau)),
    duree_min: Number($("cf-duree").value),
    fuseau,
    recurrence: regleDuFormulaire(),
    invites: cal.invites.map((i) => (i.compte_id ? { compte_id: i.compte_id } : { courriel: i.courriel, nom: i.nom ?? null })),
    envoyer: $("cf-envoyer").checked,
  };
}

$("cal-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  // An end "Le…" without its day would store an endless series nobody asked for.
  if ($("cf-repetition").value !== "" && $("cf-fin").value === "date" && !$("cf-fin-date").value) {
    afficherErreur("Indiquez le dernier jour de la répétition.", "cf-erreur");
    return;
  }
  inviteTape();
  const corps = corpsFormulaire();
  const edition = cal.edition;
  const bouton = $("cf-enregistrer");
  bouton.disabled = true;
  try {
    const r = edition
      ? await api("PUT", "/api/v1/evenements/" + encodeURIComponent(edition.id), corps)
      : await api("POST", "/api/v1/evenements", corps);
    $("cal-dialogue").close();
    noter("evenement_enregistre", r && r.id);
    if (edition) toast("Réunion modifiée.");
    else toast("Réunion planifiée" + (corps.envoyer && corps.invites.length ? ", invitations envoyées." : "."));
    if (r && r.debut) cal.ref = new Date(r.debut);
    chargerCalendrier();
    chargerProchaines(true);
  } catch (err) {
    afficherErreur(err, "cf-erreur");
  } finally {
    bouton.disabled = false;
  }
});

// ---- Details of one occurrence -----------------------------------------------------------------

const LIBELLES_REPONSE = { accepte: "✔ accepte", provisoire: "? provisoire", refuse: "✘ refuse", sans_reponse: "sans réponse" };

function majusculeDebut(t) {
  return t ? t[0].toUpperCase() + t.slice(1) : t;
}

async function ouvrirDetail(o) {
  let d;
  try {
    d = await api("GET", "/api/v1/evenements/" + encodeURIComponent(o.evenement_id));
  } catch (e) {
    toast(e);
    return;
  }
  cal.detail = { o, d };
  const debut = new Date(o.debut);
  $("cd-titre").textContent = String(d.titre ?? "");
  $("cd-quand").textContent =
    majusculeDebut(fmt({ weekday: "long", day: "numeric", month: "long", year: "numeric" }).format(debut)) + ", " + hm(debut) + " – " + hm(new Date(o.fin));
  $("cd-repetition").textContent = d.recurrence_libelle ? "↻ " + d.recurrence_libelle + " (" + d.fuseau + ")" : "";
  $("cd-organisateur").textContent = "Organisateur : " + String(d.organisateur_nom ?? "");
  $("cd-description").textContent = String(d.description ?? "");
  $("cd-lien").value = String(d.lien ?? "");
  const invites = Array.isArray(d.invites) ? d.invites : [];
  const rangees = invites.map((i) => {
    const reponse = Object.hasOwn(LIBELLES_REPONSE, i.reponse) ? LIBELLES_REPONSE[i.reponse] : String(i.reponse ?? "");
    return ligne(i.nom || i.courriel, (i.compte_id ? "" : "externe · ") + reponse);
  });
  $("cd-invites").replaceChildren(...(rangees.length ? rangees : [ligne("Aucun invité")]));
  $("cd-reponse").hidden = !d.ma_reponse;
  for (const b of $("cd-reponse").querySelectorAll("button[data-reponse]")) b.classList.toggle("actif", b.dataset.reponse === d.ma_reponse);
  $("cd-modifier").hidden = d.est_organisateur !== true;
  $("cd-annuler").hidden = d.est_organisateur !== true;
  $("cd-annuler-occ").hidden = !(d.est_organisateur === true && d.recurrence);
  const dialogue = $("cal-detail");
  if (!dialogue.open) dialogue.showModal();
}

$("cd-fermer").addEventListener("click", () => $("cal-detail").close());
$("cd-copier").addEventListener("click", () => copier($("cd-lien").value));

for (const b of $("cd-reponse").querySelectorAll("button[data-reponse]")) {
  b.addEventListener("click", async () => {
    if (!cal.detail) return;
    try {
      await api("POST", "/api/v1/evenements/" + encodeURIComponent(cal.detail.d.id) + "/reponse", { reponse: b.dataset.reponse });
      $("cal-detail").close();
      chargerCalendrier();
    } catch (e) {
      toast(e);
    }
  });
}

$("cd-rejoindre").addEventListener("click", () => {
  if (!cal.detail) return;
  $("cal-detail").close();
  rejoindre(String(cal.detail.d.lien ?? ""));
});

$("cd-modifier").addEventListener("click", () => {
  if (!cal.detail) return;
  $("cal-detail").close();
  Orvel.nouvelleReunion(undefined, cal.detail.d);
});

async function annulerDetail(occurrence) {
  if (!cal.detail) return;
  const { o, d } = cal.detail;
  const question = occurrence
    ? "Annuler la réunion du " + fmt({ day: "numeric", month: "long" }).format(new Date(o.debut)) + " ? Les invités seront prévenus."
    : "Annuler « " + d.titre + " »" + (d.recurrence ? " et toutes ses occurrences" : "") + " ? Les invités seront prévenus.";
  if (!window.confirm(question)) return;
  const chemin = "/api/v1/evenements/" + encodeURIComponent(d.id) + (occurrence ? "?occurrence=" + encodeURIComponent(o.debut) : "");
  try {
    await api("DELETE", chemin);
    $("cal-detail").close();
    toast("Réunion annulée.");
    chargerCalendrier();
    chargerProchaines(true);
  } catch (e) {
    toast(e);
  }
}
$("cd-annuler").addEventListener("click", () => annulerDetail(false));
$("cd-annuler-occ").addEventListener("click", () => annulerDetail(true));

// The file always ends in ".ics", whatever the server proposes, so the server never chooses the
// kind of file written in the user's Downloads.
function nomIcs(nom) {
  const base = String(nom ?? "").trim().replace(/\.[^./\\]*$/, "");
  return (base || "invitation") + ".ics";
}

$("cd-ics").addEventListener("click", async () => {
  if (!cal.detail) return;
  try {
    const r = await api("GET", "/api/v1/evenements/" + encodeURIComponent(cal.detail.d.id) + "/ics");
    const chemin = await invoke("enregistrer_fichier", { nom: nomIcs(r && r.nom), contenu: String((r && r.contenu) ?? "") });
    toastBase("Invitation enregistrée : " + chemin);
  } catch (e) {
    toast(e);
  }
});

// ---- Reminders ---------------------------------------------------------------------------------

let prochaines = [];
let chargeesLe = 0;
const rappeles = new Set();
let rappelsLances = false;
let rappelCible = null;

async function chargerProchaines(forcer) {
  if (!connecte()) {
    prochaines = [];
    return;
  }
  const maintenant = Date.now();
  if (!forcer && maintenant - chargeesLe < 300000) return;
  try {
    const r = await api("GET", "/api/v1/evenements?de=" + isoUtc(maintenant - 3600000) + "&a=" + isoUtc(maintenant + JOUR_MS));
    prochaines = Array.isArray(r) ? r.filter((o) => o && typeof o === "object") : [];
    chargeesLe = maintenant;
  } catch (_) {
    // Kept as it was; its age is not renewed, so the next check asks again.
  }
}

function montrerRappel(texte, o) {
  rappelCible = o;
  $("br-texte").textContent = texte;
  $("bandeau-rappel").hidden = false;
}

function enAppelVisible() {
  const appel = $("appel");
  return Boolean(appel) && !appel.hidden;
}

async function verifierRappels() {
  await chargerProchaines(false);
  const minutes = Number(pref.lire("rappel", "5"));
  const avance = (Number.isFinite(minutes) ? minutes : 5) * 60000;
  const maintenant = Date.now();
  for (const o of prochaines) {
    if (o.ma_reponse === "refuse") continue;
    const s = Date.parse(o.debut);
    if (!Number.isFinite(s)) continue;
    const cle = o.evenement_id + "@" + o.debut;
    const titre = String(o.titre ?? "");
    if (avance > 0 && s - avance <= maintenant && maintenant < s && !rappeles.has(cle + ":r")) {
      rappeles.add(cle + ":r");
      const m = Math.max(1, Math.round((s - maintenant) / 60000));
      const texte = "« " + titre + " » commence dans " + m + " min";
      montrerRappel(texte, o);
      Orvel.notifier("reunions", "Rappel de réunion", texte, { memeSiActive: !enAppelVisible() });
    }
    if (s <= maintenant && maintenant < s + 300000 && !rappeles.has(cle + ":d") && !enAppelVisible()) {
      rappeles.add(cle + ":d");
      montrerRappel("« " + titre + " » commence maintenant", o);
      Orvel.notifier("reunions", "La réunion commence", titre, { memeSiActive: true });
    }
  }
}

Orvel.demarrerRappels = async function () {
  const premier = !rappelsLances;
  rappelsLances = true;
  if (premier) setInterval(verifierRappels, 20000);
  await chargerProchaines(true);
  await verifierRappels();
};

$("br-rejoindre").addEventListener("click", () => {
  $("bandeau-rappel").hidden = true;
  if (rappelCible) rejoindre(String(rappelCible.lien ?? ""));
});
$("br-fermer").addEventListener("click", () => {
  $("bandeau-rappel").hidden = true;
});

// ---- Recordings card ---------------------------------------------------------------------------

// The Réunions view's message line, written as it is: a success carries a path, and a failure
// comes already made readable behind its prefix.
function messageReunions(texte) {
  const zone = $("erreur");
  zone.textContent = texte;
  zone.hidden = false;
}

// The saved name is built from the code and id, never from the shown title, wherever it is downloaded.
function telechargerEnregistrementServeur(r) {
  return invoke("telecharger_enregistrement", {
    serveur: etat.serveur,
    session: (etat.session && etat.session.jeton) || "",
    id: r.id,
    nom: "Orvel-Soriel-" + String(r.code ?? "") + "-" + r.id,
  });
}

async function chargerEnregistrements() {
  if (!etat.session) return;
  let liste;
  try {
    liste = await api("GET", "/api/v1/enregistrements");
  } catch (e) {
    console.warn("enregistrements :", e);
    return;
  }
  const rangees = (Array.isArray(liste) ? liste : [])
    .filter((r) => r && typeof r === "object")
    .slice(0, 10)
    .map((r) => {
      const code = String(r.code ?? "");
      const titre = typeof r.titre === "string" && r.titre !== "" ? r.titre : "Réunion " + code;
      let sous = new Date(r.demarre_le).toLocaleString("fr-FR", { dateStyle: "short", timeStyle: "short" });
      if (r.duree_s) sous += " · " + Math.round(r.duree_s / 60) + " min";
      else if (r.statut === "en_cours") sous += " · en cours";
      const boutons = [];
      if (r.statut === "termine") {
        boutons.push([
          "Télécharger",
          "second",
          async () => {
            try {
              const chemin = await telechargerEnregistrementServeur(r);
              messageReunions("Enregistrement téléchargé : " + chemin);
            } catch (e) {
              messageReunions("Téléchargement impossible : " + (typeof erreurClaire === "function" ? erreurClaire(e) : String(e)));
            }
          },
        ]);
      }
      return ligne(titre, sous, boutons);
    });
  const vide = el("p", "aide", "Aucun enregistrement.");
  $("liste-enreg").replaceChildren(...(rangees.length ? rangees : [vide]));
}
