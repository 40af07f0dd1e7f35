'use strict';
// Outside text through the page, as an attacker would write it: messages rendered from Markdown and
// HTML pasted into the composer. Whatever comes in, no script, handler, style or unsafe link comes
// out. Generated cases (fast-check, fixed seeds so that a run is repeatable; a failure prints the
// smallest case found).
const test = require('node:test');
const assert = require('node:assert/strict');
const fc = require('fast-check');
const { ouvrirPage } = require('../page');

const ELEMENTS = new Set(['DIV', 'BR', 'PRE', 'CODE', 'BLOCKQUOTE', 'UL', 'OL', 'LI', 'A', 'STRONG', 'S', 'EM', 'SPAN']);
const ATTRIBUTS = new Set(['class', 'href', 'rel', 'start', 'title']);
const SCHEMAS_SURS = new Set(['https:', 'http:', 'mailto:']);

// Why a rendered tree is unsafe, or null.
function defaut(racine) {
  for (const e of racine.querySelectorAll('*')) {
    if (!ELEMENTS.has(e.tagName)) return `élément ${e.tagName}`;
    for (const a of e.attributes) if (!ATTRIBUTS.has(a.name)) return `attribut ${a.name} sur ${e.tagName}`;
    if (e.tagName === 'A') {
      // What a browser takes for the scheme: the letters before the first ":", blanks and
      // controls in front ignored.
      const href = e.getAttribute('href') ?? '';
      const schema = /^[\u0000-\u0020]*([a-z][a-z0-9+.-]*:)/i.exec(href)?.[1]?.toLowerCase();
      if (!SCHEMAS_SURS.has(schema)) return `lien ${JSON.stringify(href)}`;
      if (e.rel !== 'noopener noreferrer') return 'lien sans noopener';
    } else if (e.hasAttribute('href')) {
      return `href sur ${e.tagName}`;
    }
  }
  return null;
}

// Pieces that mean something to Markdown, to HTML or to a URL parser, and hostile payloads.
const MORCEAUX = [
  '*', '**', '_', '~~', '`', '```', '[', ']', '(', ')', '](', '> ', '- ', '1. ', '# ', '\n', '\n\n', ' ', '\t', '\r',
  'https://', 'http://', 'mailto:', 'javascript:', 'JaVaScRiPt:', 'data:text/html,', 'vbscript:', 'file:///',
  'ex.org', '/a?b=1#c', '"', "'", '<', '>', '&', '&lt;', '&#106;', '\u0000', '\u200b', '\u2028', 'é', '𝒜',
  '<script>alert(1)</script>', '<img src=x onerror=alert(1)>', '" onmouseover="alert(1)', '<a href="javascript:x">',
  '@Ana', 'x', 'mot',
];
const texteHostile = fc.array(fc.oneof(fc.constantFrom(...MORCEAUX), fc.string({ maxLength: 4 })), { maxLength: 40 })
  .map((morceaux) => morceaux.join(''));

// Pasted HTML: nested elements of what editors, browsers and attackers put on the clipboard.
const BALISES = ['p', 'b', 'strong', 'i', 'em', 's', 'del', 'span', 'div', 'ul', 'ol', 'li', 'pre', 'code', 'h1', 'h2',
  'h3', 'blockquote', 'a', 'img', 'script', 'style', 'iframe', 'table', 'td', 'svg', 'br'];
const ATTRIBUTS_COLLES = fc.constantFrom(
  '', ' href="https://ex.org/a"', ' href="javascript:alert(1)"', ' href=" JAVASCRIPT:alert(1)"', ' href="data:text/html,x"',
  ' href="mailto:a@b.c"', ' href="//ex.org"', ' onclick="vol()"', ' onerror="vol()" src="x"',
  ' style="font-weight:700"', ' style="font-style: italic; text-decoration: line-through"', ' style="background:url(javascript:x)"',
);
const { html: htmlColle } = fc.letrec((soi) => ({
  html: fc.array(soi('noeud'), { maxLength: 5 }).map((n) => n.join('')),
  noeud: fc.oneof(
    { depthSize: 'small', withCrossShrink: true },
    texteHostile.map((t) => t.replace(/[<>]/g, (c) => (c === '<' ? '&lt;' : '&gt;'))),
    fc.tuple(fc.constantFrom(...BALISES), ATTRIBUTS_COLLES, soi('html')).map(([b, a, dedans]) => `<${b}${a}>${dedans}</${b}>`),
  ),
}));

let page;
test.before(async () => {
  page = await ouvrirPage();
});
test.after(() => page.fermer());

function rendre(texte, options) {
  const d = page.document.createElement('div');
  d.appendChild(page.window.Orvel.md(texte, options));
  return d;
}

test('Markdown from anyone renders to safe elements and links only', () => {
  fc.assert(
    fc.property(texteHostile, fc.boolean(), (texte, mentions) => {
      const d = rendre(texte, mentions ? { mentions: ['@Ana'], moi: 'Ana' } : undefined);
      assert.equal(defaut(d), null, JSON.stringify(texte));
      // Nothing of the text is lost as markup: what shows is text.
      assert.equal(d.querySelector('script, img, iframe, style'), null);
    }),
    { seed: 31, numRuns: 1500 },
  );
});

test('pasted HTML becomes Markdown that renders safely', () => {
  const w = page.window;
  fc.assert(
    fc.property(htmlColle, (html) => {
      const md = w.Orvel.htmlVersMd(html);
      assert.equal(typeof md, 'string');
      assert.equal(defaut(rendre(md)), null, `${JSON.stringify(html)} → ${JSON.stringify(md)}`);
      w.Orvel.collageRiche(html, false);
    }),
    { seed: 32, numRuns: 300 },
  );
});

test('the plain form of any text (previews, notifications) is one line', () => {
  fc.assert(
    fc.property(texteHostile, (texte) => {
      const ligne = page.window.Orvel.mdTexte(texte);
      assert.equal(typeof ligne, 'string');
      assert.ok(!ligne.includes('\n'), JSON.stringify(texte));
    }),
    { seed: 33, numRuns: 1500 },
  );
});
