"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { creerPage, attendreChargement, tour, pageAnglaise } = require("../i18n/page-i18n.js");

// English fixed for the interface's telling texts; every other entry follows their manner.
const FIXES = [
  ["Réunions", "Meetings"],
  ["Discussion", "Chat"],
  ["Conversation", "Chat"],
  ["Réglages", "Settings"],
  ["Transcrits", "Transcripts"],
  ["Salle d'attente", "Lobby"],
  ["Courriel", "Email"],
  ["Compte rendu", "Minutes"],
  ["Sous-titres", "Captions"],
  ["Retranscrire", "Transcribe"],
  ["Personnel Orvel : connexion", "Orvel staff: sign in"],
  ["Disponible", "Available"],
  ["Occupé", "Busy"],
  ["Absent", "Away"],
  ["Apparaître hors ligne", "Appear offline"],
  ["Maj", "Shift"],
  ["Échap", "Esc"],
  ["Barré (Ctrl+Maj+X)", "Strikethrough (Ctrl+Shift+X)"],
  ["Message trop long (4 000 caractères au plus).", "Message too long (4,000 characters at most)."],
  ["Joindre des fichiers (50 Mo au plus)", "Attach files (50 MB max)"],
  ["Vidéo épinglée pour vous : ", "Video pinned for you: "],
  ["Quitter l'équipe « ", "Leave team “"],
  [" » ?", "”?"],
  ["Jours ouvrables (lun.–ven.)", "Weekdays (Mon–Fri)"],
  ["Français", "Français"],
  ["English", "English"],
  ["· admin", "· admin"],
  ["Confidentialité (Loi 25)", "Privacy (Quebec Law 25)"],
  ["Chercher un émoji (ex. merci, fête)", "Search emoji (French keywords, e.g. merci, fête)"],
  ["Prénom Nom", "First Last"],
  ["à jour", "up to date"],
  ["téléchargement de la mise à jour…", "downloading the update…"],
  ["mise à jour prête", "update ready"],
  ["vérification impossible", "check failed"],
  ["Serveur Orvel Soriel injoignable : vérifiez votre connexion Internet. Nouvel essai automatique.",
    "Orvel Soriel server unreachable: check your Internet connection. Retrying automatically."],
  ["📌 Épingler", "📌 Pin"],
  ["✔ accepte", "✔ accepted"],
  ["? provisoire", "? tentative"],
  ["✘ refuse", "✘ declined"],
  ["Enregistrer", "Save"],
  ["Enregistrer la réunion", "Record meeting"],
  ["oui", "yes"],
  ["Retirer", "Remove"],
  ["Retirer ", "Remove "],
  // Server error texts, bare and in the page's sentence form.
  ["courriel ou mot de passe incorrect", "wrong email or password"],
  ["réunion introuvable ou expirée", "meeting not found or expired"],
  ["10 caractères minimum", "10 characters minimum"],
  ["fichier trop gros (50 Mo au plus)", "file too large (50 MB max)"],
  ["plage de dates invalide (62 jours au plus)", "invalid date range (62 days at most)"],
  ["durée : 5 minutes à 24 heures", "duration: 5 minutes to 24 hours"],
  ["trop de requêtes depuis votre adresse, réessayez dans une minute",
    "too many requests from your address, try again in a minute"],
  ["le canal Général ne se renomme pas", "the General channel cannot be renamed"],
  ["réservé à l'organisateur", "organizer only"],
  ["adresse refusée", "address refused"],
  ["courriel invalide", "invalid email"],
  ["Courriel invalide.", "Invalid email."],
  ["Courriel invalide", "Invalid email"],
  ["courriel invalide.", "invalid email."],
  ["10 caractères minimum.", "10 characters minimum."],
  ["Réservé à l'organisateur.", "Organizer only."],
  // Patterns: groups translated one level, names and counts kept.
  ["Marie est en train d'écrire…", "Marie is typing…"],
  ["Marie et Paul écrivent…", "Marie and Paul are typing…"],
  ["3 personnes écrivent…", "3 people are typing…"],
  ["Connexion impossible : courriel ou mot de passe incorrect", "Sign-in failed: wrong email or password"],
  ["Connexion impossible : Courriel invalide.", "Sign-in failed: Invalid email."],
  ["Connexion impossible : délai dépassé", "Sign-in failed: délai dépassé"],
  ["Connexion impossible : connexion non chiffrée refusée : les identifiants ne partent qu'en https (ou vers cette machine)",
    "Sign-in failed: unencrypted connection refused: credentials are sent only over https (or to this machine)"],
  ["Compte créé pour Léa. Mot de passe provisoire à lui transmettre : x7-Kp",
    "Account created for Léa. Temporary password to give them: x7-Kp"],
  ["Écran de Marie", "Marie's screen"],
  ["Annuler « Point hebdo » et toutes ses occurrences ?", "Cancel “Point hebdo” and all its occurrences?"],
  ["Annuler « Point hebdo » et toutes ses occurrences ? Les invités seront prévenus.",
    "Cancel “Point hebdo” and all its occurrences? Les invités seront prévenus."],
  ["« Point hebdo » commence dans 5 min", "“Point hebdo” starts in 5 min"],
  ["Réunion planifiée, invitations envoyées.", "Meeting scheduled, invitations sent."],
  ["Réunion planifiée pour demain, invitations envoyées.", "Meeting scheduled pour demain, invitations sent."],
  ["Vu par Marie, Paul", "Seen by Marie, Paul"],
  ["Vu", "Seen"],
  ["Aucun résultat pour « budget »", "No results for “budget”."],
  ["Aucun résultat pour « budget ».", "No results for “budget”."],
  ["12 répliques", "12 lines"],
  ["1 message sera envoyé au retour de la connexion.", "1 message(s) will be sent when the connection is back."],
  ["Hors ligne : reconnexion au serveur Orvel Soriel… 4 messages seront envoyés au retour de la connexion.",
    "Offline: reconnecting to the Orvel Soriel server… 4 message(s) will be sent when the connection is back."],
  ["Bonjour · modifié", "Bonjour · edited"],
  ["oui · modifié", "yes · edited"],
  ["rapport.pdf — envoi…", "rapport.pdf — uploading…"],
  // The first matching pattern wins, and a captured group is never matched against them again.
  ["Vu · modifié", "Vu · edited"],
  ["Vu par Marie · modifié", "Seen by Marie · modifié"],
  // "$" in a captured name is text, not a reference.
  ["Vu par $2 et $& $1", "Seen by $2 et $& $1"],
];

// Texts that stay French: not keys, other case, extra words, or names of the platform's properties.
const INCHANGES = [
  "Enregistrer tout", "enregistrer", "Réunions ", "constructor", "toString", "__proto__",
  "hasOwnProperty", "valueOf", "Enregistrer la réunion maintenant", "", ".", "Bonjour",
];

test("the dictionary answers the fixed English, errors in both forms and the patterns", async () => {
  const w = await pageAnglaise();
  for (const [fr, en] of FIXES) assert.equal(w.Orvel.traduire(fr), en, JSON.stringify(fr));
  for (const t of INCHANGES) assert.equal(w.Orvel.traduire(t), t, JSON.stringify(t));
  assert.equal(w.Orvel.traduire(null), null);
  assert.equal(w.Orvel.traduire(42), 42);
});

test("nothing is translated before English is applied, nor with another stored choice", async () => {
  // Top-level code of the later scripts runs before the document is loaded.
  const w = creerPage({ corps: "<p>Réunions</p>", langue: "en", apres:
    "window.vu = [Orvel.traduire('Réunions'), new Date(0).toLocaleDateString('fr-CA', {timeZone: 'UTC'})];" });
  assert.deepEqual(Array.from(w.vu), ["Réunions", new Date(0).toLocaleDateString("fr-CA", { timeZone: "UTC" })]);
  await attendreChargement(w);
  assert.equal(w.document.querySelector("p").textContent, "Meetings");
  assert.equal(w.document.documentElement.lang, "en");

  for (const langue of [undefined, "fr", "EN", "en "]) {
    const p = creerPage({ corps: "<p>Réunions</p>", langue });
    await attendreChargement(p);
    assert.equal(p.document.querySelector("p").textContent, "Réunions", String(langue));
    assert.equal(p.Orvel.traduire("Réunions"), "Réunions");
    assert.equal(p.document.documentElement.lang, "fr");
  }
});

test("the script creates the namespace object or reuses the one there", async () => {
  const w = creerPage();
  assert.equal(typeof w.Orvel.traduire, "function");
  assert.equal(typeof w.Orvel.langue, "function");
  const { JSDOM } = require("jsdom");
  const { SOURCE_I18N } = require("../i18n/page-i18n.js");
  const d = new JSDOM("<body></body>", { runScripts: "outside-only" });
  d.window.Orvel = { deja: 1 };
  d.window.eval(SOURCE_I18N);
  assert.equal(d.window.Orvel.deja, 1);
  assert.equal(typeof d.window.Orvel.traduire, "function");
});

test("the first walk translates whole texts and the four attributes, keeping white space", async () => {
  const w = await pageAnglaise(`
    <p id="a">
      Enregistrer  </p>
    <p id="b">Enregistrer la réunion</p>
    <p id="c">Enregistrer tout</p>
    <p id="d">Cliquez <b>Rejoindre</b> ici</p>
    <input id="e" placeholder="Votre nom" title="Code ou lien" aria-label="Rechercher" value="Réunions">
    <div id="f" data-placeholder="Écrire un message" title="Pas une clé"></div>
    <img id="g" alt="Réunions" title="Fermer">
    <textarea id="h" placeholder="Tapez un message">oui</textarea>
    <div id="i" contenteditable="true" title="Tapez un message">oui<span>non</span></div>
    <div contenteditable="true"><div contenteditable="false">oui</div></div>
    <select><option value="en">English</option><option value="Réunions">Réunions</option></select>`);
  const $ = (s) => w.document.querySelector(s);
  assert.equal($("#a").textContent, "\n      Save  ");
  assert.equal($("#b").textContent, "Record meeting");
  assert.equal($("#c").textContent, "Enregistrer tout");
  assert.equal($("#d").innerHTML, "Cliquez <b>Join</b> ici");
  assert.equal($("#e").getAttribute("placeholder"), "Your name");
  assert.equal($("#e").getAttribute("data-fr-placeholder"), "Votre nom");
  assert.equal($("#e").getAttribute("title"), "Code or link");
  assert.equal($("#e").getAttribute("aria-label"), "Search");
  assert.equal($("#e").getAttribute("data-fr-aria-label"), "Rechercher");
  assert.equal($("#e").value, "Réunions");
  assert.equal($("#e").getAttribute("value"), "Réunions");
  assert.equal($("#f").getAttribute("data-placeholder"), "Write a message");
  assert.equal($("#f").getAttribute("data-fr-data-placeholder"), "Écrire un message");
  assert.equal($("#f").getAttribute("title"), "Pas une clé");
  assert.equal($("#f").getAttribute("data-fr-title"), "Pas une clé");
  assert.equal($("#g").getAttribute("alt"), "Réunions");
  assert.equal($("#g").getAttribute("title"), "Close");
  // What the user types is never translated; the editing element's own attributes are.
  assert.equal($("#h").textContent, "oui");
  assert.equal($("#h").getAttribute("placeholder"), "Type a message");
  assert.equal($("#i").innerHTML, "oui<span>non</span>");
  assert.equal($("#i").getAttribute("title"), "Type a message");
  assert.equal($("[contenteditable=false]").textContent, "oui");
  assert.deepEqual([...w.document.querySelectorAll("option")].map((o) => [o.value, o.textContent]),
    [["en", "English"], ["Réunions", "Meetings"]]);
  // Only the body is walked.
  assert.equal(w.document.title, "Orvel Soriel");
});

test("script and style contents and the head are left alone", async () => {
  const w = creerPage({ langue: "en", tete: "<title>Réunions</title><meta name='x' content='Réunions'>",
    corps: "<style>/* Réunions */</style><template>Réunions</template><!--Réunions--><p>Réunions</p>" });
  await attendreChargement(w);
  assert.equal(w.document.title, "Réunions");
  assert.equal(w.document.querySelector("style").textContent, "/* Réunions */");
  assert.equal(w.document.querySelector("p").textContent, "Meetings");
  assert.ok(w.document.body.innerHTML.includes("<!--Réunions-->"));
  assert.ok(w.document.querySelectorAll("script")[1].textContent === "");
});

test("the observer translates what the page adds later", async () => {
  const w = await pageAnglaise('<div id="zone"></div><textarea id="t"></textarea>');
  const d = w.document;
  const zone = d.getElementById("zone");

  // A chat message whose whole text is a key is shown in English; names stay.
  const msg = d.createElement("div");
  msg.innerHTML = '<span class="auteur">Marie</span><p>oui</p><button title="Plus d\'actions">⋯</button>';
  zone.append(msg);
  const compteur = d.createElement("span");
  compteur.textContent = "3 personnes écrivent…";
  zone.append(compteur, d.createTextNode("  Vu  "));
  d.getElementById("t").append(d.createTextNode("oui"));
  await tour(w);
  assert.equal(msg.querySelector("p").textContent, "yes");
  assert.equal(msg.querySelector(".auteur").textContent, "Marie");
  assert.equal(msg.querySelector("button").title, "More actions");
  assert.equal(compteur.textContent, "3 people are typing…");
  assert.equal(zone.lastChild.data, "  Seen  ");
  assert.equal(d.getElementById("t").value, "oui");

  // The page changes a text by replacing it: the new node is seen.
  compteur.textContent = "Hors ligne";
  await tour(w);
  assert.equal(compteur.textContent, "Offline");
  // Edits inside an existing text node are not watched.
  compteur.firstChild.data = "Prêt";
  await tour(w);
  assert.equal(compteur.textContent, "Prêt");
});

test("the observer follows the page's French attributes and never feeds on its own writes", async () => {
  const w = await pageAnglaise('<input id="e" placeholder="Votre nom"><button id="b" title="Fermer">x</button>');
  const e = w.document.getElementById("e");
  const b = w.document.getElementById("b");
  const vus = [];
  new w.MutationObserver((l) => vus.push(...l)).observe(w.document.body, { attributes: true, subtree: true });

  e.setAttribute("placeholder", "Tapez un message");
  await tour(w);
  await tour(w);
  assert.equal(e.getAttribute("placeholder"), "Type a message");
  assert.equal(e.getAttribute("data-fr-placeholder"), "Tapez un message");
  // One page write, one source update, one English write, then quiet.
  assert.deepEqual(vus.map((r) => r.attributeName), ["placeholder", "data-fr-placeholder", "placeholder"]);

  // A new French text that is no key becomes the source and is shown as is.
  e.setAttribute("placeholder", "Pas une clé");
  await tour(w);
  assert.equal(e.getAttribute("placeholder"), "Pas une clé");
  assert.equal(e.getAttribute("data-fr-placeholder"), "Pas une clé");

  // Removed: nothing is restored.
  b.removeAttribute("title");
  await tour(w);
  assert.equal(b.hasAttribute("title"), false);
  assert.equal(b.getAttribute("data-fr-title"), "Fermer");

  // Added later on an element already seen.
  b.setAttribute("title", "Rechercher");
  b.setAttribute("aria-label", "Ouvrir les réglages");
  await tour(w);
  assert.equal(b.title, "Search");
  assert.equal(b.getAttribute("aria-label"), "Open settings");
  assert.equal(b.getAttribute("data-fr-aria-label"), "Ouvrir les réglages");
});

test("a translated element cloned or changed while detached keeps the page's newer French", async () => {
  const w = await pageAnglaise('<div id="zone"><button id="m" title="Fermer">Retour</button></div>');
  const d = w.document;
  const m = d.getElementById("m");
  const copie = m.cloneNode(true);
  copie.setAttribute("title", "Rechercher");
  copie.textContent = "Ouvrir";
  m.remove();
  m.setAttribute("title", "Copier");
  m.firstChild.data = "Annuler";
  d.getElementById("zone").append(copie, m);
  await tour(w);
  assert.equal(copie.title, "Search");
  assert.equal(copie.getAttribute("data-fr-title"), "Rechercher");
  assert.equal(copie.textContent, "Open");
  assert.equal(m.title, "Copy");
  assert.equal(m.textContent, "Cancel");
});

test("switching back to French restores every text and attribute the layer has seen", async () => {
  const w = await pageAnglaise('<p id="p">  Réunions </p><input id="e" placeholder="Votre nom"><p id="q">Pas une clé</p>');
  const d = w.document;
  assert.equal(d.getElementById("p").textContent, "  Meetings ");
  w.Orvel.langue("fr");
  assert.equal(d.documentElement.lang, "fr");
  assert.equal(d.getElementById("p").textContent, "  Réunions ");
  assert.equal(d.getElementById("e").placeholder, "Votre nom");
  assert.equal(d.getElementById("q").textContent, "Pas une clé");
  assert.equal(w.Orvel.traduire("Réunions"), "Réunions");
  // While French, the observer does nothing.
  const n = d.createElement("p");
  n.textContent = "Aide";
  d.body.append(n);
  await tour(w);
  assert.equal(n.textContent, "Aide");
  // English again: the document is walked again.
  w.Orvel.langue("en");
  assert.equal(d.getElementById("p").textContent, "  Meetings ");
  assert.equal(n.textContent, "Help");
  assert.equal(d.getElementById("e").placeholder, "Your name");
});

test("the date methods answer in en-CA for French or absent locales once English is on", async () => {
  const w = await pageAnglaise();
  const D = w.Date;
  const date = new D(Date.UTC(2025, 2, 14, 17, 5));
  const opts = { timeZone: "UTC", weekday: "long", day: "numeric", month: "long", hour: "2-digit", minute: "2-digit" };
  // Compared with the same engine's own output, as ICU data differ between versions.
  const attendu = (m, l, o) => Date.prototype[m].call(new Date(date.getTime()), l, o);
  for (const m of ["toLocaleDateString", "toLocaleTimeString", "toLocaleString"]) {
    assert.equal(date[m]("fr-CA", opts), attendu(m, "en-CA", opts), m);
    assert.equal(date[m]("fr-FR", opts), attendu(m, "en-CA", opts), m);
    assert.equal(date[m]("FR-ca", opts), attendu(m, "en-CA", opts), m);
    assert.equal(date[m](undefined, opts), attendu(m, "en-CA", opts), m);
    assert.equal(date[m](), attendu(m, "en-CA"), m);
    assert.equal(date[m]("en-US", opts), attendu(m, "en-US", opts), m);
    assert.equal(date[m]("de-DE", opts), attendu(m, "de-DE", opts), m);
  }
  assert.notEqual(attendu("toLocaleDateString", "fr-CA", opts), attendu("toLocaleDateString", "en-CA", opts));
  w.Orvel.langue("fr");
  assert.equal(date.toLocaleDateString("fr-CA", opts), attendu("toLocaleDateString", "fr-CA", opts));
});
