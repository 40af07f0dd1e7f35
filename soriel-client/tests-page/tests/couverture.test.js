"use strict";
// Every French text that the page's markup and scripts show must be a key of the dictionary or
// match one of its patterns, so that the English interface has no French left. A page text added
// without its English fails here, with the file and place of each text that has none.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { UI, pageAnglaise } = require("../i18n/page-i18n.js");
const { lireTables } = require("../i18n/dictionnaire.js");
const { textesDuBalisage, textesDuScript } = require("../i18n/textes-page.js");

// Shown as they are in both languages, or never shown.
const SANS_TRADUCTION = [
  "Orvel Soriel", "Orvel Zoror", // names
  /^\(\d+\) Orvel Soriel$/, // the window title with the unread count
  "Ctrl", // key name, the same in English
  /^\d+(?:,\d)? (?:o|Ko|Mo)$/, // readable file sizes keep the units the size helper writes
  "connexion refusée", // looked for in error texts by the connectivity code
  /^[A-Z][A-Za-z_-]*(?:\/[A-Za-z_-]+)+$/, // time-zone names, the same in every language
  /^\p{Extended_Pictographic}\S* [^·]+(?: · \S+ [^·]+){9,}$/u, // the emoji list: its search words are French in both languages
];
const sansTraduction = (t) => SANS_TRADUCTION.some((s) => (typeof s === "string" ? s === t : s.test(t)));

// Keys whose English is the French itself ("Audio") look untranslated; read them from the table.
const clesDuDictionnaire = () => new Set(lireTables().EN.map(([fr]) => fr));

async function verificateur() {
  const w = await pageAnglaise();
  const cles = clesDuDictionnaire();
  const traduit = (t) => sansTraduction(t) || cles.has(t) || w.Orvel.traduire(t) !== t;
  return (texte) => (texte.variantes || [texte.texte]).some((v) => traduit(texte.mode === "exact" ? v : v.trim()));
}

function sansAnglais(textes, couvert) {
  return textes.filter((t) => !couvert(t)).map((t) => `${t.fichier} (${t.ou}): ${JSON.stringify(t.texte)}`);
}

test("the page texts are found in markup and scripts, and those without English are named", async () => {
  const couvert = await verificateur();
  const html = `
    <p>Réunions</p><p>  Pas une clé  </p><p>✕</p><p>42</p><p>Orvel Soriel</p>
    <button title="Fermer" aria-label="Bouton inconnu">x</button>
    <input placeholder="Votre nom" value="Valeur française"><img alt="Texte alternatif">
    <textarea>Tapé par l'usager</textarea><div contenteditable="true">Saisie libre</div>
    <template><span>Gabarit oublié</span></template><script>"Code"</script>
    <table class="raccourcis"><tr><td><kbd>Maj</kbd>+<kbd>Entrée</kbd></td><td>Nouvelle ligne dans un message</td></tr></table>`;
  const script = `
    "use strict";
    const b = el("button", "petit lien", "Rejoindre");
    el("p", "", "Texte sans anglais");
    b.title = "Couper le micro";
    b.className = "Pas du texte";
    b.setAttribute("aria-label", "Étiquette oubliée");
    b.setAttribute("data-vue", "Réglages inconnus");
    if (e.key === "Escape" || mode === "Très spécial") fermer();
    switch (x) { case "Cas français": break; }
    toast("Profil enregistré.");
    toast("Connexion impossible : " + e);
    toast(\`\${n} personnes écrivent…\`);
    toast(n + " personnes lisent…");
    afficherErreur(ok ? "Réunion modifiée." : "Réunion presque modifiée.");
    confirm(Orvel.traduire("Quitter l'équipe « ") + nom + Orvel.traduire(" » ?"));
    alert(Orvel.traduire("Supprimer l'équipe ") + nom);
    alerte(T("Nouveau sondage : ") + q);
    x.textContent = "Modifié par " + nom;
    x.textContent = nom + (modifie ? " · modifié" : "");
    x.textContent = nom + (modifie ? " · retouché" : "");
    invoke("notifier", { titre: "Nouveau message de quelqu'un", corps: t });
    noter("Étape française");
    document.querySelector(".Classe Étrange");
    pref.lire("Clé étrange", "1");
    api("/api/v1/reunions", { method: "POST", body: { titre: "Réunion du lundi" } });
    const etiquettes = { disponible: "Disponible", hors: "Nulle part ailleurs" };
    const d = date.toLocaleDateString("fr-CA", { weekday: "long" });
    throw new Error("Erreur sans anglais.");`;
  const textes = [...textesDuBalisage(html, "index.html"), ...textesDuScript(script, "essai.js")];
  assert.deepEqual(sansAnglais(textes, couvert).map((l) => l.replace(/ \(.*?\)/, "")), [
    'index.html: "Pas une clé"',
    'index.html: "Bouton inconnu"',
    'index.html: "Gabarit oublié"',
    'essai.js: "Texte sans anglais"',
    'essai.js: "Étiquette oubliée"',
    'essai.js: "3 personnes lisent…"',
    'essai.js: "Réunion presque modifiée."',
    'essai.js: "Supprimer l\'équipe "',
    'essai.js: "Modifié par 3"',
    'essai.js: "3 · retouché"',
    'essai.js: "Nulle part ailleurs"',
    'essai.js: "Erreur sans anglais."',
  ]);
});

test("every French text of the page's markup and scripts has its English", async () => {
  const couvert = await verificateur();
  const fichiers = fs.readdirSync(UI).filter((f) => f === "index.html" || (f.endsWith(".js") && f !== "i18n.js"));
  const textes = fichiers.flatMap((f) => {
    const source = fs.readFileSync(path.join(UI, f), "utf8");
    return f.endsWith(".html") ? textesDuBalisage(source, f) : textesDuScript(source, f);
  });
  const manquants = sansAnglais(textes, couvert);
  assert.deepEqual(manquants, [],
    "Texts shown in French with no English: add each to the dictionary of ui/i18n.js (or a pattern " +
    "for texts with a variable part, or pass assembled pieces through Orvel.traduire):\n" +
    manquants.join("\n"));
});
