"use strict";
// Finds the French texts that the page shows: the text nodes and translated attributes of the
// markup, and the display texts of the scripts (literals, and texts the scripts assemble from
// literals and variable parts). Used to check that the English interface has no French left.
const { JSDOM } = require("jsdom");
const acorn = require("acorn");

const ATTRS = ["placeholder", "title", "aria-label", "data-placeholder"];

// Stand-ins for the variable parts of assembled texts: a count or a name, or nothing.
const VARIABLES = ["3", ""];

// A literal that reads as a label or a sentence rather than as code. Lower-case ASCII words alone
// ("hidden", "petit lien", "hors_ligne", "orvel-soriel.") are taken for code: class lists, ids,
// event names, storage keys.
function ressembleTexte(t) {
  const s = t.trim();
  if (!/\p{L}/u.test(s)) return false;
  if (/[<>{}]/.test(s)) return false;
  if (/^(?:[a-z]+:\/\/|mailto:|data:|blob:|\/|\.\/|#|\.[\w-])/.test(s)) return false;
  if (/^[a-z0-9_\-. :]+$/.test(s)) return false;
  return /[^\x00-\x7f]/.test(s) || /\s/.test(s) || /[.:?!]$/.test(s) || /^\p{Lu}\p{Ll}/u.test(s);
}

// The markup: every text node and translated attribute the layer would look at.
function textesDuBalisage(html, fichier) {
  const { document } = new JSDOM(html).window;
  const textes = [];
  const ajouter = (texte, noeud) => textes.push({ texte, fichier, ou: chemin(noeud), mode: "entier" });
  const parcourir = (n) => {
    if (n.nodeType === 3) {
      if (n.data.trim()) ajouter(n.data.trim(), n.parentNode);
      return;
    }
    if (n.nodeType === 11) {
      for (const c of n.childNodes) parcourir(c);
      return;
    }
    if (n.nodeType !== 1 || n.localName === "script" || n.localName === "style") return;
    for (const a of ATTRS) if (n.hasAttribute(a)) ajouter(n.getAttribute(a), n);
    if (n.localName === "textarea" || n.hasAttribute("contenteditable")) return;
    if (n.localName === "template") parcourir(n.content);
    for (const c of n.childNodes) parcourir(c);
  };
  parcourir(document.body);
  // Single letters are key names or signs ("E" of Ctrl+E, "x").
  return textes.filter((t) => /\p{L}.*\p{L}/su.test(t.texte));
}

function chemin(n) {
  const parts = [];
  for (let e = n; e && e.nodeType === 1 && parts.length < 3; e = e.parentNode) {
    parts.unshift(e.localName + (e.id ? "#" + e.id : ""));
  }
  return parts.join(" > ");
}

// Calls whose string arguments are code: selectors, event and attribute names, storage keys,
// command names and their payloads, log notes, string operations, locales.
const APPELS_CODE = new Set([
  "querySelector", "querySelectorAll", "getElementById", "getElementsByClassName",
  "getElementsByTagName", "closest", "matches", "addEventListener", "removeEventListener",
  "dispatchEvent", "getAttribute", "hasAttribute", "removeAttribute", "toggleAttribute",
  "createElement", "createElementNS", "invoke", "listen", "lire", "ecrire", "getItem", "setItem",
  "removeItem", "noter", "log", "warn", "error", "info", "debug", "RegExp", "test", "exec", "match",
  "matchAll", "split", "replace", "replaceAll", "startsWith", "endsWith", "includes", "indexOf",
  "lastIndexOf", "padStart", "padEnd", "join", "localeCompare", "toLocaleDateString",
  "toLocaleTimeString", "toLocaleString", "DateTimeFormat", "NumberFormat", "RelativeTimeFormat",
  "Collator", "PluralRules", "setProperty", "getPropertyValue", "removeProperty", "api", "fetch",
  "postMessage", "Event", "CustomEvent", "KeyboardEvent", "MouseEvent", "matchMedia", "add",
  "remove", "toggle", "contains", "supports", "has", "get", "set", "delete", "montrerVue", "$",
  "Blob", "File", "encodeURIComponent", "decodeURIComponent", "parse", "stringify", "definirTheme",
]);
// Properties whose assigned values are code.
const PROPRIETES_CODE = new Set([
  "className", "id", "type", "name", "value", "src", "href", "htmlFor", "cssText", "lang", "dir",
  "rel", "target", "accept", "autocomplete", "inputMode", "key", "code", "role", "download",
  "hash", "search", "pathname", "protocol", "display", "cursor", "innerHTML", "font",
]);
const COMPARAISONS = new Set(["===", "!==", "==", "!=", "in", "instanceof"]);

function nomAppele(callee) {
  if (callee.type === "Identifier") return callee.name;
  if (callee.type === "MemberExpression" && !callee.computed) return callee.property.name;
  return null;
}

const estTraduire = (nom) => nom === "traduire" || nom === "T";

function estExpressionTexte(n) {
  return (n.type === "Literal" && typeof n.value === "string") || n.type === "TemplateLiteral" ||
    (n.type === "BinaryExpression" && n.operator === "+") || n.type === "ConditionalExpression" ||
    (n.type === "LogicalExpression");
}

// Where a text expression stands decides whether it is shown: "code", "exact" (a piece passed
// through the translation service, looked up as is) or "entier" (a whole shown text).
function contexte(racine, parents) {
  let enfant = racine;
  for (let i = parents.length - 1; i >= 0; i--) {
    const p = parents[i];
    switch (p.type) {
      case "ArrayExpression": case "ObjectExpression": case "SpreadElement": case "ParenthesizedExpression":
        enfant = p;
        continue;
      case "Property":
        if (p.key === enfant) return "code";
        enfant = p;
        continue;
      case "MemberExpression":
        return p.property === enfant ? "code" : "entier";
      case "MethodDefinition": case "PropertyDefinition":
        return p.key === enfant ? "code" : "entier";
      case "BinaryExpression":
        return COMPARAISONS.has(p.operator) ? "code" : "entier";
      case "SwitchCase":
        return "code";
      case "ExpressionStatement":
        return p.directive !== undefined ? "code" : "entier";
      case "AssignmentExpression": {
        const g = p.left;
        if (p.right !== enfant || g.type !== "MemberExpression") return "entier";
        if (!g.computed && PROPRIETES_CODE.has(g.property.name)) return "code";
        if (g.computed) return "code";
        const o = g.object;
        if (o.type === "MemberExpression" && !o.computed && ["style", "dataset"].includes(o.property.name)) return "code";
        return "entier";
      }
      case "CallExpression": case "NewExpression": {
        if (p.callee === enfant) return "code";
        const nom = nomAppele(p.callee);
        const rang = p.arguments.indexOf(enfant);
        if (estTraduire(nom)) return "exact";
        if (nom === "setAttribute") {
          const a = p.arguments[0];
          return rang === 1 && a && a.type === "Literal" && ATTRS.includes(a.value) ? "entier" : "code";
        }
        if (nom === "el") return rang >= 2 ? "entier" : "code";
        return APPELS_CODE.has(nom) ? "code" : "entier";
      }
      default:
        return "entier";
    }
  }
  return "entier";
}

// The texts an expression can produce: a list of alternatives (each a whole text the page may
// show), each given as variants over the stand-ins for its variable parts, and the literal
// pieces it is made of.
function alternatives(n, limite = 64) {
  const produit = (as, bs) => {
    const r = [];
    for (const a of as) for (const b of bs) {
      r.push({
        variantes: a.variantes.flatMap((x) => b.variantes.map((y) => x + y)).slice(0, limite),
        pieces: a.pieces.concat(b.pieces),
      });
    }
    return r.slice(0, limite);
  };
  const variable = [{ variantes: VARIABLES, pieces: [] }];
  if (n.type === "Literal") return typeof n.value === "string" ? [{ variantes: [n.value], pieces: [n.value] }] : variable;
  if (n.type === "TemplateLiteral") {
    let r = [{ variantes: [n.quasis[0].value.cooked], pieces: [n.quasis[0].value.cooked] }];
    n.expressions.forEach((e, i) => {
      const q = n.quasis[i + 1].value.cooked;
      r = produit(produit(r, alternatives(e, limite)), [{ variantes: [q], pieces: [q] }]);
    });
    return r;
  }
  if (n.type === "BinaryExpression" && n.operator === "+") return produit(alternatives(n.left, limite), alternatives(n.right, limite));
  if (n.type === "ConditionalExpression") return alternatives(n.consequent, limite).concat(alternatives(n.alternate, limite));
  if (n.type === "LogicalExpression") return alternatives(n.left, limite).concat(alternatives(n.right, limite));
  if (n.type === "ParenthesizedExpression") return alternatives(n.expression, limite);
  // A piece already passed through the translation service, or any other value.
  return variable;
}

// Every node of the tree with its parents, in source order.
function parcourirArbre(n, parents, rappel) {
  rappel(n, parents);
  parents.push(n);
  for (const cle of Object.keys(n)) {
    if (cle === "type" || cle === "start" || cle === "end" || cle === "loc") continue;
    const v = n[cle];
    if (Array.isArray(v)) { for (const e of v) if (e && typeof e.type === "string") parcourirArbre(e, parents, rappel); }
    else if (v && typeof v.type === "string") parcourirArbre(v, parents, rappel);
  }
  parents.pop();
}

function textesDuScript(source, fichier) {
  const arbre = acorn.parse(source, { ecmaVersion: "latest", sourceType: "script", locations: true });
  const textes = [];
  parcourirArbre(arbre, [], (n, parents) => {
    if (!estExpressionTexte(n)) return;
    const parent = parents[parents.length - 1];
    // A part of a larger text expression is judged with it.
    if (parent && (estExpressionTexte(parent) || parent.type === "TemplateLiteral")) return;
    if (n.type === "LogicalExpression" && !contientLitteral(n)) return;
    const mode = contexte(n, parents);
    if (mode === "code") return;
    for (const alt of alternatives(n)) {
      if (!alt.pieces.some(ressembleTexte)) continue;
      textes.push({
        texte: alt.variantes[0],
        variantes: alt.variantes,
        fichier,
        ou: "ligne " + n.loc.start.line,
        mode,
      });
    }
  });
  return textes;
}

function contientLitteral(n) {
  let oui = false;
  parcourirArbre(n, [], (m) => { if (m.type === "Literal" && typeof m.value === "string") oui = true; });
  return oui;
}

module.exports = { textesDuBalisage, textesDuScript, ressembleTexte };
