"use strict";
// The three tables of the translation script, read from its source as written.
const acorn = require("acorn");
const { SOURCE_I18N } = require("./page-i18n.js");

function lireTables(source = SOURCE_I18N) {
  const arbre = acorn.parse(source, { ecmaVersion: "latest" });
  const tables = {};
  const paires = (tableau) => tableau.elements.map((p) => p.elements.map((e) => e.value));
  (function chercher(n) {
    if (!n || typeof n.type !== "string") return;
    if (n.type === "VariableDeclarator" && ["EN", "ERREURS"].includes(n.id.name)) {
      tables[n.id.name] = paires(n.init.arguments[0]);
    } else if (n.type === "VariableDeclarator" && n.id.name === "MOTIFS") {
      tables.MOTIFS = paires(n.init.callee.object);
    }
    for (const v of Object.values(n)) {
      if (Array.isArray(v)) v.forEach(chercher);
      else if (v && typeof v.type === "string") chercher(v);
    }
  })(arbre);
  return tables;
}

module.exports = { lireTables };
