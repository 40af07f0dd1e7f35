"use strict";
// The real page, started with English chosen: every text the layer knows is shown in English, in
// every view of the start-up document (hidden ones included), and what the page adds later too.
const test = require("node:test");
const assert = require("node:assert/strict");
const { ouvrirPage, vider } = require("../page");

const ATTRS = ["placeholder", "title", "aria-label", "data-placeholder"];
const ANGLAIS = { "orvel-soriel.langue": "en" };

// Text nodes and translated attributes of the body, in document order.
function textes(document) {
  const r = [];
  const parcourir = (n) => {
    if (n.nodeType === 3) return void r.push(n.data);
    if (n.nodeType !== 1 || n.localName === "script") return;
    for (const a of ATTRS) if (n.hasAttribute(a)) r.push(`@${a}=${n.getAttribute(a)}`);
    for (const c of n.childNodes) parcourir(c);
  };
  parcourir(document.body);
  return r;
}

test("the page started in English shows the English of every known text of its views", async () => {
  const fr = await ouvrirPage();
  const en = await ouvrirPage({ stockage: ANGLAIS });
  await vider();
  assert.equal(fr.document.documentElement.lang, "fr");
  assert.equal(en.document.documentElement.lang, "en");
  // The French page's own service answers French: ask the English page for the expected text.
  const traduire = (t) => en.window.Orvel.traduire(t);
  const attendus = textes(fr.document).map((t) => {
    if (t.startsWith("@")) {
      const [nom, ...v] = t.slice(1).split("=");
      return `@${nom}=${traduire(v.join("="))}`;
    }
    const coeur = t.trim();
    return coeur ? t.replace(coeur, () => traduire(coeur)) : t;
  });
  assert.deepEqual(textes(en.document), attendus);
  // And the rail reads in English.
  const rail = [...en.document.querySelectorAll(".rail .onglet")].map((b) => b.textContent.trim());
  assert.ok(rail.includes("Meetings") && rail.includes("Chat") && rail.includes("Settings"), rail.join(", "));
  assert.ok(!rail.some((t) => t !== traduire(t)), rail.join(", "));
  assert.deepEqual(fr.erreurs, []);
  assert.deepEqual(en.erreurs, []);
});

test("texts the page shows later are in English", async () => {
  const p = await ouvrirPage({ stockage: ANGLAIS });
  p.window.toast("Profil enregistré.");
  p.window.afficherErreur("Courriel invalide.");
  await vider();
  assert.equal(p.document.getElementById("toast").textContent, "Profile saved.");
  assert.equal(p.document.getElementById("erreur").textContent, "Invalid email.");
});
