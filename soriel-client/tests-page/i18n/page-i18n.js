"use strict";
// Loads the page's translation script into jsdom the way the real page does: the script stands at
// the end of the body, before the other scripts, with the stored language set beforehand.
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");

const UI = path.join(__dirname, "..", "..", "ui");
const SOURCE_I18N = fs.readFileSync(path.join(UI, "i18n.js"), "utf8");

// jsdom has no isContentEditable; the web view's rule: the nearest contenteditable ancestor decides.
function ajouterContentEditable(w) {
  Object.defineProperty(w.HTMLElement.prototype, "isContentEditable", {
    configurable: true,
    get() {
      const porteur = this.closest("[contenteditable]");
      return porteur !== null && porteur.getAttribute("contenteditable") !== "false";
    },
  });
}

// corps: HTML of the body; langue: stored choice (undefined = none); apres: script source run
// after the translation script at the page's top level.
function creerPage({ corps = "", langue, apres = "", tete = "<title>Orvel Soriel</title>" } = {}) {
  const html = `<!DOCTYPE html><html lang="fr"><head>${tete}</head><body>${corps}` +
    `<script>${SOURCE_I18N}</script><script>${apres}</script></body></html>`;
  const dom = new JSDOM(html, {
    url: "https://orvel.test/",
    runScripts: "dangerously",
    beforeParse(w) {
      if (langue !== undefined) w.localStorage.setItem("orvel-soriel.langue", langue);
      ajouterContentEditable(w);
    },
  });
  return dom.window;
}

// Resolves once DOMContentLoaded has run and the observer has had its turn.
function attendreChargement(w) {
  return new Promise((fin) => {
    const suite = () => w.setTimeout(fin, 0);
    if (w.document.readyState === "loading") w.document.addEventListener("DOMContentLoaded", suite);
    else suite();
  });
}

// Mutation observer callbacks run as microtasks; a macrotask turn lets every queued one run.
function tour(w) {
  return new Promise((fin) => w.setTimeout(fin, 0));
}

async function pageAnglaise(corps = "") {
  const w = creerPage({ corps, langue: "en" });
  await attendreChargement(w);
  return w;
}

module.exports = { UI, SOURCE_I18N, creerPage, attendreChargement, tour, pageAnglaise };
