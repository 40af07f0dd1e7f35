'use strict';
// The style sheet: every theme variable with its value in each theme, and no colour named outside
// the variable blocks.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const CSS = fs.readFileSync(path.join(__dirname, '..', '..', 'ui', 'style.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');

// name, light value, dark value ("=" for the same in both themes).
const THEMES = `
bleu #0046a0 #2f6fd6 | bleu-fonce #00346f #2560bd | sur-bleu #fff #fff | lien #0046a0 #8cb4ff
bleu-clair #e8eef8 #23324a | selection #dfe7f5 #2c3d5c | fond #f5f6f8 #1b1d22 | carte #fff #25282f
surface #fafbfc #202329 | rail #ebedf1 #16181c | champ #fff #1f2228 | bulle #f0f2f6 #2f333b
bulle-moi #e3ebfa #26375a | bulle-moi-bord #cfdcf3 #34497a | citation rgba(0,70,160,.06) rgba(140,180,255,.08)
code-fond #eef1f5 #1a1c21 | code-bord #d5dbe4 #3a3e48 | texte #1b2333 #e6e8ec | doux #5b6577 #a9b0bd
doux-fort #4a5466 #c0c6d0 | bord #e1e5ec #3a3e48 | bord-champ #c3cad6 #535967 | entete #0046a0 #16233a
sur-entete #fff #fff | entete-champ rgba(255,255,255,.18) rgba(255,255,255,.1) | entete-champ-texte #e8eef8 #c9d3e3
avatar-fond #fff #2f6fd6 | avatar-texte #0046a0 #fff | rouge #c4314b = | rouge-fonce #a82a40 = | sur-rouge #fff =
danger #b3263f #ff8a9b | vert #33c26a = | succes #1f7a3a #6fd08f | succes-fond #eef7ee #1d3324
succes-bord #b9e0b9 #2f5a3c | alerte-fond #fff3dc #3d3220 | orange #b45309 #f0a04b | orange-vif #f59e0b #f59e0b
mention-fond #fde68a #5c4a12 | mention-texte #6b4200 #ffe08a | violet #6d3fc0 #6d3fc0 | violet-vif #8b5cf6 #9b74f7
violet-surligne rgba(139,92,246,.15) rgba(139,92,246,.22) | p-dispo #33c26a = | p-occupe #c4314b = | p-absent #f2a33a =
p-gris #8a8f99 = | p-hors-bureau #8b5cf6 #9b74f7 | absence-fond #f3eefe #2a2340 | absence-bord #c9b6f5 #5b46a0
dispo-libre #e7f3ea #21342a | dispo-occupe #4f74c4 #5f86d9 | hl-fond #8a1f1f = | ok-fond #1f6b3a =
focus #2f6fd6 #8cb4ff | focus-contraste #ffbf00 = | ombre-legere rgba(0,0,0,.04) rgba(0,0,0,.3)
ombre rgba(0,0,0,.18) rgba(0,0,0,.5) | ombre-forte rgba(0,0,0,.3) rgba(0,0,0,.6)
anneau rgba(0,70,160,.5) rgba(140,180,255,.5) | anneau-0 rgba(0,70,160,0) rgba(140,180,255,0)
document-fond #fff = | defil #b9c0cc #4a505c | l-intervenant 30% 74%`;

const APPEL = `appel #1f1f23 | appel-haut #18181b | tuile #2c2c31 | rond #2f2f35 | rond-survol #3c3c44
appel-texte #fff | appel-doux #c3c3cb | appel-alerte #f4c76b | muet #ff8f9f | etiquette rgba(0,0,0,.6)
video-fond #000 | rond-coupe-fond #fff | rond-coupe-texte #18181b | ok-vif #7fd69b | st-fond rgba(0,0,0,.72)
violet-texte #c4b5fd | retr-fond #1f1640 | retr-texte #fff | appel-defil #55555e`;

const CONTRASTE = { doux: ['#2b3240', '#d6dae2'], bord: ['#6b7385', '#9aa3b5'], 'bord-champ': ['#6b7385', '#9aa3b5'], bleu: ['#003a85', '#2a64c2'], lien: ['#003a85', '#b3cdff'] };

const entrees = (texte) => texte.split(/[|\n]/).map((e) => e.trim().split(/\s+/)).filter((e) => e[0]);

// The declarations of the first rule whose selector is exactly `selecteur`.
function variables(selecteur) {
  const echappe = selecteur.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const m = new RegExp(`(^|\\})\\s*${echappe}\\s*\\{([^}]*)\\}`).exec(CSS);
  assert.ok(m, `rule ${selecteur}`);
  const vars = new Map();
  for (const [, nom, valeur] of m[2].matchAll(/--([\w-]+)\s*:\s*([^;]+);/g)) vars.set(nom, valeur.replace(/\s+/g, ''));
  return vars;
}

test('every theme variable has its light value on :root and its dark value under data-theme sombre', () => {
  const clair = variables(':root');
  const sombre = variables('html[data-theme="sombre"]');
  const themes = entrees(THEMES);
  assert.equal(themes.length, 65);
  for (const [nom, c, s] of themes) {
    assert.equal(clair.get(nom), c, `--${nom} (light)`);
    assert.equal(sombre.get(nom) ?? clair.get(nom), s === '=' ? c : s, `--${nom} (dark)`);
  }
  const appel = entrees(APPEL);
  assert.equal(appel.length, 19);
  for (const [nom, v] of appel) {
    assert.equal(clair.get(nom), v, `--${nom}`);
    assert.equal(sombre.has(nom), false, `--${nom} stays dark in both themes`);
  }
  const connus = new Set([...themes, ...appel].map((e) => e[0]));
  assert.deepEqual([...clair.keys(), ...sombre.keys()].filter((n) => !connus.has(n)), [], 'no variable beyond the table');
});

test('high contrast overrides five variables in each theme', () => {
  const clair = variables('html.contraste');
  const sombre = variables('html.contraste[data-theme="sombre"]');
  assert.deepEqual(Object.fromEntries(clair), Object.fromEntries(Object.entries(CONTRASTE).map(([n, [c]]) => [n, c])));
  assert.deepEqual(Object.fromEntries(sombre), Object.fromEntries(Object.entries(CONTRASTE).map(([n, [, s]]) => [n, s])));
});

test('no colour is named outside the variable declarations, and hidden always wins', () => {
  const sansVariables = CSS.replace(/--[\w-]+\s*:[^;]+;/g, '');
  const couleurs = sansVariables.match(/#[0-9a-f]{3,8}\b|rgba?\(|hsla?\(|\b(?:white|black|red|blue|green|gray|grey)\b(?!-)/gi) || [];
  assert.deepEqual(couleurs, []);
  assert.match(CSS, /\[hidden\]\s*\{\s*display:\s*none\s*!important;\s*\}/);
});

// Splits `texte` at `separateurs` found outside parentheses; keeps the separators when asked.
function decouper(texte, separateurs, garder) {
  const parts = [''];
  let profondeur = 0;
  for (const c of texte) {
    if (c === '(') profondeur += 1;
    if (c === ')') profondeur -= 1;
    if (profondeur === 0 && separateurs.includes(c)) {
      if (garder) parts.push(c);
      parts.push('');
    } else parts[parts.length - 1] += c;
  }
  return parts.map((x) => x.trim()).filter(Boolean);
}

// A sibling combinator whose subject can be any element marks every block of the chat history as
// depending on its neighbour, and the web view then restyles the whole history at each page
// prepended to it. A subject that names a type, class, id or attribute cannot be a history block;
// one that may be must leave the history's slices and their children out explicitly. The slices
// take no position rule either: the web view restyles the whole slice after a prepended one.
test('no sibling combinator or position rule can reach the slices or the blocks of the chat history', () => {
  const fautifs = [];
  const POSITION = ':(?:first|last|nth|only)-';
  const tranches = [
    new RegExp(`\\.disc-messages\\s*>\\s*[^\\s>+~]*${POSITION}`),
    new RegExp(`\\.disc-tranche[^\\s>+~]*${POSITION}`),
    /\.disc-tranche\s*[+~]/,
  ];
  for (const [, prelude] of CSS.matchAll(/([^{}]+)\{/g)) {
    if (prelude.trim().startsWith('@')) continue;
    for (const selecteur of decouper(prelude, ',')) {
      if (tranches.some((r) => r.test(selecteur))) fautifs.push(selecteur);
      const morceaux = decouper(selecteur.replace(/\s*([>+~])\s*/g, ' $1 '), ' >+~', true);
      const sujet = morceaux.at(-1);
      if (!['+', '~'].includes(morceaux.at(-2))) continue;
      let nu = sujet;
      while (/\([^()]*\)/.test(nu)) nu = nu.replace(/\([^()]*\)/g, '');
      const nomme = /^[a-z]|[.#[]/i.test(nu.replace(/::?[\w-]+/g, ''));
      if (!nomme && !sujet.includes(':not(.disc-tranche, .disc-tranche > *)')) fautifs.push(selecteur);
    }
  }
  assert.deepEqual(fautifs, []);
});
