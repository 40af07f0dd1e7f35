'use strict';
// Restricted Markdown: rendering into nodes, the one-line plain form, pasted HTML, opening links.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, vider } = require('../page');
const { referenceEnLigne } = require('./markdown-reference');

const AUTORISES = new Set(['DIV', 'BR', 'PRE', 'CODE', 'BLOCKQUOTE', 'UL', 'OL', 'LI', 'A', 'STRONG', 'S', 'EM', 'SPAN']);

// A small tree notation: p(...) for div.md-p, a(href, ...) for links, text as JSON strings.
function arbre(noeud) {
  const enfants = [];
  let texte = null;
  for (const e of noeud.childNodes) {
    if (e.nodeType === 3) {
      texte = (texte ?? '') + e.nodeValue;
      continue;
    }
    if (texte !== null) enfants.push(JSON.stringify(texte));
    texte = null;
    assert.ok(AUTORISES.has(e.tagName), `élément non autorisé : ${e.tagName}`);
    let nom = e.tagName.toLowerCase();
    if (e.className === 'md-p') nom = 'p';
    else if (e.className) nom += '.' + e.className.split(' ').join('.');
    if (e.tagName === 'OL') nom += `[${e.start}]`;
    const dedans = arbre(e);
    if (e.tagName === 'A') enfants.push(`${nom}(${e.getAttribute('href')}${dedans ? ', ' + dedans : ''})`);
    else enfants.push(`${nom}(${dedans})`);
  }
  if (texte !== null) enfants.push(JSON.stringify(texte));
  return enfants.join(', ');
}

// A repeatable pseudo-random sequence in [0, 1), and texts of up to `max` pieces drawn from it.
function suiteHasard(graine) {
  return () => {
    graine = (graine * 1103515245 + 12345) & 0x7fffffff;
    return graine / 0x7fffffff;
  };
}
function texteAuHasard(hasard, morceaux, max) {
  let texte = '';
  const longueur = 1 + Math.floor(hasard() * max);
  for (let i = 0; i < longueur; i += 1) texte += morceaux[Math.floor(hasard() * morceaux.length)];
  return texte;
}

let page;
test.before(async () => {
  page = await ouvrirPage({ reponses: { ouvrir_lien: (a) => (a.url.includes('refus') ? Promise.reject('refusé') : null) } });
});
test.after(() => page.fermer());

const rendu = (texte, options) => {
  const d = page.document.createElement('div');
  d.appendChild(page.window.Orvel.md(texte, options));
  return arbre(d);
};
const TF = '```';

test('render cases', () => {
  const cas = [
    ['a **b** c', 'p("a ", strong("b"), " c")'],
    ['** b **', 'p("** b **")'],
    ['`**x**`', 'p(code.md-code("**x**"))'],
    ['voir https://ex.org/a.', 'p("voir ", a.md-lien(https://ex.org/a, "https://ex.org/a"), ".")'],
    ['(https://ex.org)', 'p("(", a.md-lien(https://ex.org, "https://ex.org"), ")")'],
    ['http://a', 'p("http://a")'],
    ['HTTPS://EX.ORG', 'p("HTTPS://EX.ORG")'],
    ['xhttps://ex.org', 'p("xhttps://ex.org")'],
    ['[site](ftp://x)', 'p("[site](ftp://x)")'],
    ['[x](javascript:alert(1))', 'p("[x](javascript:alert(1))")'],
    ['[écrire](mailto:a@b.c)', 'p(a.md-lien(mailto:a@b.c, "écrire"))'],
    ['[voir https://a.org](https://b.org)', 'p(a.md-lien(https://b.org, "voir https://a.org"))'],
    ['[**g**](https://x.org)', 'p(a.md-lien(https://x.org, strong("g")))'],
    ['[a](https://x.org/a_(b))', 'p(a.md-lien(https://x.org/a_(b, "a"), ")")'],
    ['snake_case_name', 'p("snake_case_name")'],
    ['2*3*4', 'p("2*3*4")'],
    ['_mot_ _été_ a *b* c', 'p(em("mot"), " ", em("été"), " a ", em("b"), " c")'],
    ['**gras *it* gras**', 'p(strong("gras ", em("it"), " gras"))'],
    ['~~barré~~ ~~ x~~', 'p(s("barré"), " ~~ x~~")'],
    ['`a` et `b`', 'p(code.md-code("a"), " et ", code.md-code("b"))'],
    ['<b>b</b><script>x()</script>', 'p("<b>b</b><script>x()</script>")'],
    ['ligne1\nligne2\n\nligne3', 'p("ligne1", br(), "ligne2"), p("ligne3")'],
    ['a\r\nb\rc', 'p("a", br(), "b", br(), "c")'],
    ['> cité\n> - point', 'blockquote.md-citation("cité", br(), "- point")'],
    ['>sans espace', 'blockquote.md-citation("sans espace")'],
    ['>  deux', 'blockquote.md-citation(" deux")'],
    ['- un\n* deux\n• trois', 'ul.md-liste(li("un"), li("deux"), li("trois"))'],
    ['3. a\n7. b', 'ol.md-liste[3](li("a"), li("b"))'],
    ['1) un', 'ol.md-liste[1](li("un"))'],
    ['1. a\n- b', 'ol.md-liste[1](li("a")), ul.md-liste(li("b"))'],
    ['1. a\n\n2. b', 'ol.md-liste[1](li("a")), ol.md-liste[2](li("b"))'],
    ['12345. x', 'p("12345. x")'],
    ['-item', 'p("-item")'],
    ['#### x', 'p("#### x")'],
    ['#titre', 'p("#titre")'],
    ['  # x', 'p("  # x")'],
    ['# Titre **g**', 'div.md-titre.md-t1("Titre ", strong("g"))'],
    ['### t', 'div.md-titre.md-t3("t")'],
    [TF, 'pre.md-bloc(code())'],
    [`${TF}js\nlet a;\n${TF}`, 'pre.md-bloc(code("let a;"))'],
    [`${TF}\ncode non fermé`, 'pre.md-bloc(code("code non fermé"))'],
    [`${TF}y${TF}\ntexte`, 'pre.md-bloc(code("texte"))'],
    ['  indenté', 'p("  indenté")'],
    ['- ', 'ul.md-liste(li())'],
    ['', ''],
  ];
  for (const [entree, attendu] of cas) assert.equal(rendu(entree), attendu, JSON.stringify(entree));
  assert.equal(rendu(null), '');
  assert.equal(rendu(undefined), '');
});

test('mentions, in the order given, with the own name marked', () => {
  const m = ['@Marie Tremblay'];
  assert.equal(rendu('@Marie Tremblay salut', { mentions: m, moi: 'Marie Tremblay' }), 'p(span.mention.moi("@Marie Tremblay"), " salut")');
  assert.equal(rendu('@Marie Tremblay salut', { mentions: m, moi: 'Paul Roy' }), 'p(span.mention("@Marie Tremblay"), " salut")');
  assert.equal(rendu('@Marie Tremblay salut'), 'p("@Marie Tremblay salut")');
  assert.equal(rendu('@Marie Tremblay', { mentions: ['@Marie', '@Marie Tremblay'] }), 'p(span.mention("@Marie"), " Tremblay")');
  // Characters with a meaning in patterns are taken as typed.
  assert.equal(rendu('a @A.B+ b @AxB', { mentions: ['@A.B+'] }), 'p("a ", span.mention("@A.B+"), " b @AxB")');
});

// The scanner finds marks through tables instead of running every pattern on the rest of the line;
// it must give exactly what the patterns give, on any text.
test('inline scanning agrees with the literal patterns on random texts', () => {
  const w = page.window;
  const morceaux = ['*', '*', '_', '_', '~', '~', '`', '[', ']', '(', ')', ' ', 'a', 'é', '1', '.', 'http://',
    'https://', 'mailto:', 'x.y', '@Ana', '@A', '\u00a0', '»', '𝒜', '<', '"'];
  const hasard = suiteHasard(12345);
  for (let essai = 0; essai < 3000; essai += 1) {
    const texte = texteAuHasard(hasard, morceaux, 40);
    const mentions = hasard() < 0.5 ? ['@Ana', '@A'] : [];
    const attendu = page.document.createElement('div');
    referenceEnLigne(page.document, attendu, texte, mentions, 'Ana');
    const obtenu = page.document.createElement('div');
    const reglages = { mentions: w.mdMotifMentions(mentions), moi: 'Ana' };
    w.mdEnLigne(obtenu, w.mdTables(texte, reglages.mentions), 0, texte.length, reglages);
    assert.equal(arbre(obtenu).replace(/a\.md-lien/g, 'a'), arbre(attendu), JSON.stringify(texte));
  }
});

test('links open in the system browser only when safe', async () => {
  const w = page.window;
  const d = page.document.createElement('div');
  d.appendChild(w.Orvel.md('[doc](https://ex.org/d) http://ex.org/x'));
  const liens = d.querySelectorAll('a');
  assert.equal(liens[0].rel, 'noopener noreferrer');
  assert.equal(liens[0].title, 'https://ex.org/d');
  const avant = page.appelsDe('ouvrir_lien').length;
  const clic = new w.MouseEvent('click', { bubbles: true, cancelable: true });
  let remonte = false;
  d.addEventListener('click', () => { remonte = true; });
  liens[0].dispatchEvent(clic);
  assert.ok(clic.defaultPrevented);
  assert.equal(remonte, false);
  await vider();
  assert.deepEqual(page.appelsDe('ouvrir_lien').slice(avant).map((a) => a.args.url), ['https://ex.org/d']);
  assert.deepEqual(page.appelsDe('noter_test').at(-1).args, { cle: 'lien_ouvert', valeur: 'https://ex.org/d' });

  const ouverts = [];
  w.open = (...a) => ouverts.push(a);
  for (const dangereux of ['javascript:alert(1)', 'https://a b', 'https://a\u0007b', 'file:///etc/passwd', 'HTTPS://x\n']) {
    w.Orvel.ouvrirLien(dangereux);
  }
  w.Orvel.ouvrirLien('MAILTO:a@b.c');
  await vider();
  assert.deepEqual(page.appelsDe('ouvrir_lien').slice(avant + 1).map((a) => a.args.url), ['MAILTO:a@b.c']);
  // When the native side cannot open it, the page falls back to a new window.
  w.Orvel.ouvrirLien('https://refus.example');
  await vider();
  assert.deepEqual(ouverts, [['https://refus.example', '_blank', 'noopener']]);
});

test('mdTexte, one plain line', () => {
  const t = page.window.Orvel.mdTexte;
  const cas = [
    ['> **Bonjour** [site](target)\n- point', 'Bonjour site point'],
    [`${TF}\ncode\n${TF}`, 'code'],
    ['1. un\n2. deux', '1. un 2. deux'],
    ['## Titre', 'Titre'],
    ['_a_ et *b*', 'a et b'],
    ['[x](ftp://y)', 'x'],
    ['~~x~~ `y` snake_case', 'x y snake_case'],
    ['  a  \n\n  b\t c ', 'a b\t c'],
  ];
  for (const [entree, attendu] of cas) assert.equal(t(entree), attendu, JSON.stringify(entree));
  assert.equal(t(null), '');
  assert.equal(t(undefined), '');
});

// The plain form removes some marks by hand rather than with backtracking patterns; it must agree
// with those patterns on any text.
test('mdTexte agrees with the literal replacements on random texts', () => {
  const reference = (t) => {
    let s = t.split(TF).join('');
    s = s.replace(/\[([^\]\n]+)\]\([^)\s]+\)/g, '$1');
    s = s.replace(/\*\*([^\n]*?)\*\*/g, '$1').replace(/~~([^\n]*?)~~/g, '$1');
    s = s.replace(/(^|[^\w*])\*([^*\n]+)\*/g, '$1$2').replace(/(^|[^\p{L}\p{N}_])_([^_\n]+)_/gu, '$1$2');
    s = s.replace(/`([^`\n]+)`/g, '$1');
    s = s.replace(/^\s*(?:>|[-*•]|#{1,3})\s?/gm, '');
    return s.replace(/\s+/g, (b) => (b.includes('\n') ? ' ' : b)).trim();
  };
  const morceaux = ['*', '_', '~', '`', '[', ']', '(', ')', ' ', '\n', '\n', 'a', '>', '-', '#', '•', 'x)', '\t', '1.'];
  const hasard = suiteHasard(777);
  for (let essai = 0; essai < 3000; essai += 1) {
    const texte = texteAuHasard(hasard, morceaux, 30);
    assert.equal(page.window.Orvel.mdTexte(texte), reference(texte), JSON.stringify(texte));
  }
});

test('htmlVersMd, pasted HTML to Markdown', () => {
  const h = page.window.Orvel.htmlVersMd;
  const cas = [
    ['<p><b>Gras </b>et <i>it</i></p>', '**Gras** et _it_'],
    ['<a href="https://x.org">site</a>', '[site](https://x.org)'],
    ['<a href="https://x.org">https://x.org</a>', 'https://x.org'],
    ['<a href="javascript:alert(1)">clic</a>', 'clic'],
    ['<a href="https://x.org" onclick="vol()"><img src=x onerror="vol()">photo</a>', '[photo](https://x.org)'],
    ['<ul><li>a<ul><li>b</li></ul></li></ul>', '- a\n- b'],
    ['<ol><li>x</li><li>y</li></ol>', '1. x\n2. y'],
    ['<pre><code>let a = 1;\n</code></pre>', `${TF}\nlet a = 1;\n${TF}`],
    ['<h2>Titre</h2>', '## Titre'],
    ['<blockquote>a<br>b</blockquote>', '> a\n> b'],
    ['<span style="font-weight:700">x</span>', '**x**'],
    ['<span style="FONT-STYLE: italic; text-decoration: line-through">x</span>', '~~_x_~~'],
    ['<p>a&nbsp;b</p>', 'a b'],
    ['<p>a</p><p>b</p>', 'a\n\nb'],
    ['<script>alert(1)</script><style>p{}</style><p>ok <code>x</code></p>', 'ok `x`'],
    ['<b> </b>x', 'x'],
    ['', ''],
  ];
  for (const [entree, attendu] of cas) assert.equal(h(entree), attendu, entree);
});

test('a rich paste needs formatting and no file', () => {
  const r = page.window.Orvel.collageRiche;
  assert.equal(r('<p>a <span>b</span></p>', false), false);
  assert.equal(r('<P><STRONG>a</STRONG></P>', false), true);
  assert.equal(r('<span style="font-weight: bold">a</span>', false), true);
  assert.equal(r('<b>a</b>', true), false);
  assert.equal(r('<body>abbr <br></body>', false), false);
});
