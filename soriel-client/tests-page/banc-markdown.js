'use strict';
// Prints how long the Markdown renderer and the plain-text form take on 100 KB hostile messages.
// The page script runs on V8 with a minimal document that only records the nodes, so the figures
// are the renderer's own work (what hostile input could blow up), not a DOM implementation's.
const fs = require('node:fs');
const path = require('node:path');

class Noeud {
  constructor(balise) {
    this.tagName = balise;
    this.childNodes = [];
    this.className = '';
  }

  appendChild(n) {
    this.childNodes.push(n);
    return n;
  }

  addEventListener() {}

  setAttribute() {}

  set textContent(t) {
    this.childNodes = [{ nodeType: 3, nodeValue: t }];
  }
}

const document = {
  createElement: (b) => new Noeud(b.toUpperCase()),
  createTextNode: (t) => ({ nodeType: 3, nodeValue: t }),
  createDocumentFragment: () => new Noeud('#fragment'),
};
const Orvel = {};
const code = fs.readFileSync(path.join(__dirname, '..', 'ui', 'lot12.js'), 'utf8');
// The script runs alone, without the page's earlier scripts: the names they define (helpers it
// replaces, their shared state) are inert stand-ins that take any use.
const inerte = new Proxy(function () {}, {
  get: (cible, cle) => (cle === Symbol.toPrimitive ? () => '' : inerte),
  set: () => true,
  apply: () => inerte,
  construct: () => inerte,
});
// What the script does with the document when it loads (listeners) is inert as well.
const documentEssai = new Proxy(document, { get: (cible, cle) => (cle in cible ? cible[cle] : inerte) });
const portee = new Proxy({ document: documentEssai, Orvel }, {
  has: (cible, cle) => typeof cle === 'string' && !(cle in globalThis),
  get: (cible, cle) => (cle in cible || typeof cle !== 'string' ? cible[cle] : inerte),
  set: (cible, cle, valeur) => {
    cible[cle] = valeur;
    return true;
  },
});
new Function('portee', `with (portee) { (function () {\n${code}\n})(); }`)(portee);

const TAILLE = 100 * 1024;
// Messages reach the page through JSON, as flat strings; a repeated string would be a rope.
const repeter = (motif) => JSON.parse(JSON.stringify(motif.repeat(Math.ceil(TAILLE / motif.length)).slice(0, TAILLE)));
const CAS = {
  'marques imbriquées': repeter('**~~_*`[x](http://a '),
  'étoiles seules': repeter('*'),
  'soulignés seuls': repeter('_'),
  'gras non fermés': repeter('**a '),
  'italiques alternés': repeter('*a.*b '),
  'liens non fermés': repeter('[a](http://x'),
  'adresses ponctuées': repeter('http://.... '),
  'code non fermé': repeter('`a '),
  'mélange de marques': repeter('**[_x_](https://a.b/**c** ~~d `e` *f* http://g.h). '),
  'lignes de liste': repeter('- **a** _b_\n'),
};
const cpu = () => {
  const c = process.cpuUsage();
  return (c.user + c.system) / 1000;
};

console.log('Markdown, 100 Ko par message, meilleur de 5 (temps processeur)');
let pire = 0;
for (const [nom, texte] of Object.entries(CAS)) {
  let md = Infinity;
  let plat = Infinity;
  for (let tour = 0; tour < 5; tour += 1) {
    const t0 = cpu();
    Orvel.md(texte, { mentions: ['@Ana Lopes'], moi: 'Ana Lopes' });
    const t1 = cpu();
    Orvel.mdTexte(texte);
    const t2 = cpu();
    md = Math.min(md, t1 - t0);
    plat = Math.min(plat, t2 - t1);
  }
  pire = Math.max(pire, md);
  console.log(`  ${nom.padEnd(20)} rendu ${md.toFixed(1).padStart(6)} ms   texte brut ${plat.toFixed(1).padStart(6)} ms`);
}
console.log(`  pire rendu : ${pire.toFixed(1)} ms`);
