"use strict";
// Rich text, message editor and message actions of the chats.

// ---- Restricted Markdown: rendering, plain text, rich paste ----
// Every message body goes through here. The renderer only creates elements and text nodes, and
// runs in time close to linear in the text: each mark kind is found through tables built once per
// line, so hostile input (long runs of marks, unclosed links, deep nesting) cannot make it crawl,
// and nesting is walked with an explicit stack, never with recursion.

const MD_FENCE = "```";
const MD_LABEL_MAX = 300;
// JavaScript's \s, as single UTF-16 units.
const MD_BLANCS = new Set([9, 10, 11, 12, 13, 32, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff]);
const MD_FIN_URL_EXCLUS = new Set([..."\"<>.,;:!?)]'»"].map(c => c.charCodeAt(0)));
const MD_LETTRE_CHIFFRE = /^[\p{L}\p{N}_]$/u;
const RE_COLLAGE_RICHE = /<(b|strong|i|em|s|del|strike|a|ul|ol|li|pre|code|blockquote|h[1-3])[\s>]|font-weight|font-style/i;

function mdBlanc(code) { return code <= 32 ? code === 32 || (code >= 9 && code <= 13) : code >= 0xa0 && MD_BLANCS.has(code); }
function mdMotAscii(code) {
  return (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || code === 95;
}

// A target counts as safe when it starts with an allowed scheme and holds no control character
// nor white space.
function lienSur(url) {
  return typeof url === "string" && /^(https?:\/\/|mailto:)/i.test(url) && !/[\u0000-\u001f\s]/.test(url);
}

// The code point that ends just before index i, and the one that starts at i.
function mdPointAvant(s, i) {
  if (i <= 0) return "";
  const c = s.charCodeAt(i - 1);
  if (c >= 0xdc00 && c <= 0xdfff && i >= 2) {
    const h = s.charCodeAt(i - 2);
    if (h >= 0xd800 && h <= 0xdbff) return s.slice(i - 2, i);
  }
  return s[i - 1];
}
function mdPointA(s, i) {
  if (i >= s.length) return "";
  const cp = s.codePointAt(i);
  return String.fromCodePoint(cp);
}

// First index k < nombre in the sorted array with a[k] >= v (nombre when none).
function mdPremierAuMoins(a, v, nombre = a.length) {
  let bas = 0, haut = nombre;
  while (bas < haut) {
    const m = (bas + haut) >> 1;
    if (a[m] < v) bas = m + 1; else haut = m;
  }
  return bas;
}

// The escaped alternatives of the mention texts, in the order given.
function mdMotifMentions(mentions) {
  const textes = (Array.isArray(mentions) ? mentions : []).filter(t => typeof t === "string" && t !== "");
  if (!textes.length) return null;
  const alternatives = textes.map(t => t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  return {
    re: new RegExp("(?:" + alternatives.join("|") + ")", "y"),
    max: Math.max(...textes.map(t => t.length)),
    premiers: new Set(textes.map(t => t[0])),
  };
}

// Tables of the whole text, built once per rendering: for every mark kind, the sorted starts of its
// matches (with their ends) as the whole text sees them. Every scanned line or item is a range of
// that text; ends never decrease as starts grow, so the first match inside any range is found by a
// binary search, and only the range's two edges need a second look.
// The tables' arrays are kept from one rendering to the next: a long message would otherwise
// allocate megabytes each time it is drawn. Rendering never runs inside another, so one set serves.
const MD_TAMPONS = [];
function mdTampon(k, taille, valeur) {
  if (!MD_TAMPONS[k] || MD_TAMPONS[k].length < taille) MD_TAMPONS[k] = new Int32Array(Math.max(taille, 1024) * 2);
  const a = MD_TAMPONS[k];
  if (valeur !== undefined) a.fill(valeur, 0, taille);
  return a;
}

function mdTables(s, mentions) {
  const n = s.length;
  let tampon = 0;
  const prochain = (car) => {
    const a = mdTampon(tampon++, n + 2, -1);
    const code = car.charCodeAt(0);
    for (let i = n - 1; i >= 0; i--) a[i] = s.charCodeAt(i) === code ? i : a[i + 1];
    return a;
  };
  const finCible = mdTampon(tampon++, n + 1);   // end of a run of [^\s)]
  const finUrl = mdTampon(tampon++, n + 1);     // end of a run of [^\s<>"]
  finCible[n] = n;
  finUrl[n] = n;
  for (let i = n - 1; i >= 0; i--) {
    const c = s.charCodeAt(i);
    finCible[i] = (mdBlanc(c) || c === 41) ? i : finCible[i + 1];
    finUrl[i] = (mdBlanc(c) || c === 60 || c === 62 || c === 34) ? i : finUrl[i + 1];
  }
  const bonneFin = mdTampon(tampon++, n + 1);   // last index <= i that may end an address
  for (let i = 0; i < n; i++) {
    const c = s.charCodeAt(i);
    bonneFin[i] = (!mdBlanc(c) && !MD_FIN_URL_EXCLUS.has(c)) ? i : (i ? bonneFin[i - 1] : -1);
  }
  // Closing double marks: the first c >= k with the mark at c, c+1 and no white space before c.
  const fermeture = (car) => {
    const a = mdTampon(tampon++, n + 2, -1);
    const code = car.charCodeAt(0);
    for (let i = n - 2; i >= 1; i--)
      a[i] = (s.charCodeAt(i) === code && s.charCodeAt(i + 1) === code && !mdBlanc(s.charCodeAt(i - 1))) ? i : a[i + 1];
    return a;
  };
  // One shape for every table object: the hot paths read it constantly.
  const t = {
    s, n, mentions, finCible, finUrl, bonneFin,
    apostrophe: prochain("`"), crochet: prochain("]"), etoile: prochain("*"), souligne: prochain("_"),
    fermeGras: fermeture("*"), fermeBarre: fermeture("~"),
    listes: null, arretsMention: null,
  };
  t.listes = mdListes(t);
  return t;
}

// The end of each kind's match at i within [.., fin) (-1 for none); `debut` is true when i is where
// the scanned range starts (nothing before it counts).
function mdFinCode(t, i) {
  const c = t.apostrophe[i + 1];
  return c > i + 1 ? c + 1 : -1;
}

function mdFinLien(t, i) {
  const s = t.s;
  const j = t.crochet[i + 1];
  if (j === -1 || j - i - 1 < 1 || j - i - 1 > MD_LABEL_MAX || s[j + 1] !== "(") return -1;
  const k = j + 2;
  const schema = s.startsWith("https://", k) ? 8 : s.startsWith("http://", k) ? 7 : s.startsWith("mailto:", k) ? 7 : 0;
  if (!schema) return -1;
  const r = t.finCible[k + schema];
  return r > k + schema && s[r] === ")" ? r + 1 : -1;
}

function mdFinUrl(t, i, debut, fin) {
  const s = t.s;
  const schema = s.startsWith("https://", i) ? 8 : s.startsWith("http://", i) ? 7 : 0;
  if (!schema || (!debut && mdMotAscii(s.charCodeAt(i - 1)))) return -1;
  const bout = Math.min(t.finUrl[i + schema], fin);
  if (bout <= i + schema) return -1;
  const q = t.bonneFin[bout - 1];
  return q >= i + schema + 1 ? q + 1 : -1;
}

function mdFinDouble(t, i, fermeture) {
  if (i + 2 >= t.n || mdBlanc(t.s.charCodeAt(i + 2))) return -1;
  const c = fermeture[i + 3];
  return c === -1 ? -1 : c + 2;
}
function mdFinGras(t, i) { return mdFinDouble(t, i, t.fermeGras); }
function mdFinBarre(t, i) { return mdFinDouble(t, i, t.fermeBarre); }

function mdFinEtoile(t, i, debut, fin) {
  const s = t.s;
  const avant = debut ? 32 : s.charCodeAt(i - 1);
  if (!debut && (mdMotAscii(avant) || avant === 42)) return -1;
  if (i + 1 >= fin || mdBlanc(s.charCodeAt(i + 1)) || s.charCodeAt(i + 1) === 42) return -1;
  const c = t.etoile[i + 1];
  if (c === -1 || c >= fin || mdBlanc(s.charCodeAt(c - 1))) return -1;
  if (c + 1 < fin && (mdMotAscii(s.charCodeAt(c + 1)) || s.charCodeAt(c + 1) === 42)) return -1;
  return c + 1;
}

function mdFinSouligne(t, i, debut, fin) {
  const s = t.s;
  if (!debut && MD_LETTRE_CHIFFRE.test(mdPointAvant(s, i))) return -1;
  if (i + 1 >= fin || mdBlanc(s.charCodeAt(i + 1)) || s.charCodeAt(i + 1) === 95) return -1;
  const c = t.souligne[i + 1];
  if (c === -1 || c >= fin || mdBlanc(s.charCodeAt(c - 1))) return -1;
  if (c + 1 < fin && MD_LETTRE_CHIFFRE.test(mdPointA(s, c + 1))) return -1;
  return c + 1;
}

// The mark kinds in their order of priority. The kinds that look before their start (`contexte`)
// are looked at again where a range starts, `commenceA` telling whether they may start there.
const MD_SORTES = [
  { nom: "code", fin: mdFinCode },
  { nom: "lien", fin: mdFinLien },
  { nom: "url", fin: mdFinUrl, contexte: true, commenceA: (t, p) => t.s.startsWith("http", p) },
  { nom: "gras", fin: mdFinGras },
  { nom: "barre", fin: mdFinBarre },
  { nom: "italiqueEtoile", fin: mdFinEtoile, contexte: true, commenceA: (t, p) => t.s[p] === "*", fermant: "*" },
  { nom: "italiqueSouligne", fin: mdFinSouligne, contexte: true, commenceA: (t, p) => t.s[p] === "_", fermant: "_" },
];

// The matches of every kind as the whole text sees them, in the order of MD_SORTES. One loop per
// kind, each calling its own end function, so that none of them goes through a shared call site.
function mdListes(t) {
  const s = t.s, n = t.n;
  // Pooled arrays as the tables: ten thousands of pushes per long message are not free.
  const listes = MD_SORTES.map((_, k) => ({ debuts: mdTampon(20 + 2 * k, n), fins: mdTampon(21 + 2 * k, n), nombre: 0 }));
  const garder = (l, i, fin) => {
    if (fin !== -1) {
      l.debuts[l.nombre] = i;
      l.fins[l.nombre++] = fin;
    }
  };
  for (let i = t.apostrophe[0]; i !== -1; i = t.apostrophe[i + 1]) garder(listes[0], i, mdFinCode(t, i));
  for (let i = s.indexOf("["); i !== -1; i = s.indexOf("[", i + 1)) garder(listes[1], i, mdFinLien(t, i));
  for (let i = s.indexOf("http"); i !== -1; i = s.indexOf("http", i + 1)) garder(listes[2], i, mdFinUrl(t, i, i === 0, n));
  for (let i = s.indexOf("**"); i !== -1; i = s.indexOf("**", i + 1)) garder(listes[3], i, mdFinGras(t, i));
  for (let i = s.indexOf("~~"); i !== -1; i = s.indexOf("~~", i + 1)) garder(listes[4], i, mdFinBarre(t, i));
  for (let i = t.etoile[0]; i !== -1; i = t.etoile[i + 1]) garder(listes[5], i, mdFinEtoile(t, i, i === 0, n));
  for (let i = t.souligne[0]; i !== -1; i = t.souligne[i + 1]) garder(listes[6], i, mdFinSouligne(t, i, i === 0, n));
  return listes;
}

// The mention at i within [.., fin), or -1.
function mdFinMention(t, i, fin) {
  const m = t.mentions;
  m.re.lastIndex = 0;
  const r = m.re.exec(t.s.slice(i, Math.min(fin, i + m.max)));
  return r ? i + r[0].length : -1;
}

// The first match in [p, fin) of every kind: {sorte, debut, fin} of the earliest, the kind earlier
// in the list winning a tie; the mention pattern comes last.
function mdPremiereMarque(t, p, fin) {
  let sorteMeilleure = null, debutMeilleur = fin, finMeilleure = -1;
  for (let q = 0; q < MD_SORTES.length && debutMeilleur > p; q++) {
    const sorte = MD_SORTES[q];
    const liste = t.listes[q];
    // At p itself nothing precedes: look again with that context.
    if (sorte.contexte && sorte.commenceA(t, p)) {
      const bout = sorte.fin(t, p, true, fin);
      if (bout !== -1 && bout <= fin) { sorteMeilleure = sorte.nom; debutMeilleur = p; finMeilleure = bout; break; }
    }
    // The first match the whole text sees from p on; a match that it saw end beyond the range may
    // still end inside it for the kinds whose end depends on what follows.
    const k = mdPremierAuMoins(liste.debuts, sorte.contexte ? p + 1 : p, liste.nombre);
    if (k < liste.nombre && liste.debuts[k] < debutMeilleur) {
      const i = liste.debuts[k];
      const bout = liste.fins[k] <= fin ? liste.fins[k] : sorte.fin(t, i, false, fin);
      if (bout !== -1 && bout <= fin) { sorteMeilleure = sorte.nom; debutMeilleur = i; finMeilleure = bout; }
    }
    // A closing mark right at the end of the range: nothing follows it there.
    if (sorte.fermant && fin - 1 > p && t.s[fin - 1] === sorte.fermant) {
      const ouvre = t.s.lastIndexOf(sorte.fermant, fin - 2);
      if (ouvre > p && ouvre < debutMeilleur) {
        const bout = sorte.fin(t, ouvre, false, fin);
        if (bout !== -1) { sorteMeilleure = sorte.nom; debutMeilleur = ouvre; finMeilleure = bout; }
      }
    }
  }
  if (t.mentions && debutMeilleur > p) {
    const arrets = t.arretsMention || (t.arretsMention = mdDebutsMentions(t));
    for (let k = mdPremierAuMoins(arrets, p); k < arrets.length && arrets[k] < debutMeilleur; k++) {
      const bout = mdFinMention(t, arrets[k], fin);
      if (bout !== -1) { sorteMeilleure = "mention"; debutMeilleur = arrets[k]; finMeilleure = bout; break; }
    }
  }
  return sorteMeilleure ? { sorte: sorteMeilleure, debut: debutMeilleur, fin: finMeilleure } : null;
}

function mdDebutsMentions(t) {
  const debuts = [];
  for (let i = 0; i < t.n; i++)
    if (t.mentions.premiers.has(t.s[i]) && mdFinMention(t, i, t.n) !== -1) debuts.push(i);
  return debuts;
}

function mdLien(cible) {
  const a = document.createElement("a");
  a.className = "md-lien";
  a.href = cible;
  a.title = cible;
  a.rel = "noopener noreferrer";
  a.addEventListener("click", (e) => {
    e.preventDefault();
    e.stopPropagation();
    Orvel.ouvrirLien(cible);
  });
  return a;
}

// Scans the range [debut, fin) of the tables' text for inline marks into `parent`.
function mdEnLigne(parent, t, debut, fin, reglages) {
  const texte = t.s;
  const pile = [{ parent, p: debut, fin, liensCoupes: false }];
  while (pile.length) {
    const cadre = pile[pile.length - 1];
    if (cadre.p >= cadre.fin) { pile.pop(); continue; }
    const m = mdPremiereMarque(t, cadre.p, cadre.fin);
    if (!m) {
      cadre.parent.appendChild(document.createTextNode(texte.slice(cadre.p, cadre.fin)));
      pile.pop();
      continue;
    }
    if (m.debut > cadre.p) cadre.parent.appendChild(document.createTextNode(texte.slice(cadre.p, m.debut)));
    cadre.p = m.fin;
    const brut = texte.slice(m.debut, m.fin);
    let noeud, dedans = null;
    switch (m.sorte) {
      case "code":
        noeud = document.createElement("code");
        noeud.className = "md-code";
        noeud.textContent = brut.slice(1, -1);
        break;
      case "lien": {
        const fermant = texte.indexOf("]", m.debut + 1);
        if (cadre.liensCoupes) {
          noeud = document.createElement("span");
          noeud.textContent = texte.slice(m.debut + 1, fermant);
        } else {
          noeud = mdLien(texte.slice(fermant + 2, m.fin - 1));
          dedans = { debut: m.debut + 1, fin: fermant, liensCoupes: true };
        }
        break;
      }
      case "url":
        if (cadre.liensCoupes) noeud = document.createTextNode(brut);
        else {
          noeud = mdLien(brut);
          noeud.textContent = brut;
        }
        break;
      case "mention":
        noeud = document.createElement("span");
        noeud.className = brut === "@" + reglages.moi ? "mention moi" : "mention";
        noeud.textContent = brut;
        break;
      default: {
        const balise = { gras: "strong", barre: "s", italiqueEtoile: "em", italiqueSouligne: "em" }[m.sorte];
        const marque = m.sorte === "gras" || m.sorte === "barre" ? 2 : 1;
        noeud = document.createElement(balise);
        dedans = { debut: m.debut + marque, fin: m.fin - marque, liensCoupes: cadre.liensCoupes };
      }
    }
    cadre.parent.appendChild(noeud);
    if (dedans) pile.push({ parent: noeud, p: dedans.debut, fin: dedans.fin, liensCoupes: dedans.liensCoupes });
  }
}

Orvel.md = function (texte, options) {
  const fragment = document.createDocumentFragment();
  if (texte === null || texte === undefined) return fragment;
  const reglages = {
    mentions: mdMotifMentions(options && options.mentions),
    moi: (options && typeof options.moi === "string") ? options.moi : "",
  };
  const tout = String(texte).replace(/\r\n?/g, "\n");
  const t = mdTables(tout, reglages.mentions);
  const lignes = tout.split("\n");
  const debuts = [];
  for (let i = 0, d = 0; i < lignes.length; d += lignes[i].length + 1, i++) debuts.push(d);
  // Every scanned text is the end of a line: its range in the whole text.
  const scanner = (parent, i, reste) => {
    const fin = debuts[i] + lignes[i].length;
    mdEnLigne(parent, t, fin - reste.length, fin, reglages);
  };
  const element = (balise, classe) => {
    const e = document.createElement(balise);
    e.className = classe;
    return e;
  };
  let paragraphe = [];
  const vider = () => {
    if (!paragraphe.length) return;
    const p = element("div", "md-p");
    paragraphe.forEach((i, k) => {
      if (k) p.appendChild(document.createElement("br"));
      scanner(p, i, lignes[i]);
    });
    fragment.appendChild(p);
    paragraphe = [];
  };
  const PUCE = /^\s*[-*•]\s+/, NUMERO = /^\s*(\d{1,4})[.)]\s+/, CITATION = /^\s*>/;
  for (let i = 0; i < lignes.length; i++) {
    const ligne = lignes[i];
    let m;
    if (ligne.trim().startsWith(MD_FENCE)) {
      vider();
      const code = [];
      for (i++; i < lignes.length && lignes[i].trim() !== MD_FENCE; i++) code.push(lignes[i]);
      const pre = element("pre", "md-bloc");
      pre.appendChild(document.createElement("code")).textContent = code.join("\n");
      fragment.appendChild(pre);
    } else if (CITATION.test(ligne)) {
      vider();
      const q = element("blockquote", "md-citation");
      for (let k = 0; i < lignes.length && CITATION.test(lignes[i]); i++, k++) {
        if (k) q.appendChild(document.createElement("br"));
        scanner(q, i, lignes[i].replace(/^\s*>\s?/, ""));
      }
      i--;
      fragment.appendChild(q);
    } else if (PUCE.test(ligne) || NUMERO.test(ligne)) {
      vider();
      const motif = PUCE.test(ligne) ? PUCE : NUMERO;
      const liste = element(motif === PUCE ? "ul" : "ol", "md-liste");
      if (motif === NUMERO) liste.start = parseInt(NUMERO.exec(ligne)[1], 10);
      for (; i < lignes.length && motif.test(lignes[i]); i++)
        scanner(liste.appendChild(document.createElement("li")), i, lignes[i].replace(motif, ""));
      i--;
      fragment.appendChild(liste);
    } else if ((m = /^(#{1,3})\s+(.+)$/.exec(ligne))) {
      vider();
      const titre = element("div", "md-titre md-t" + m[1].length);
      scanner(titre, i, m[2]);
      fragment.appendChild(titre);
    } else if (/^\s*$/.test(ligne)) {
      vider();
    } else {
      paragraphe.push(i);
    }
  }
  vider();
  return fragment;
};

// ---- plain text ----

// [label](target) with any target and label, each replaced by its label, left to right.
function mdSansLiens(s) {
  let sortie = "", depuis = 0, i = 0;
  const n = s.length;
  const finCible = new Int32Array(n + 1);
  finCible[n] = n;
  for (let k = n - 1; k >= 0; k--) finCible[k] = (s[k] === ")" || mdBlanc(s.charCodeAt(k))) ? k : finCible[k + 1];
  const crochet = new Int32Array(n + 1).fill(-1), ligne = new Int32Array(n + 1).fill(n);
  for (let k = n - 1; k >= 0; k--) {
    crochet[k] = s[k] === "]" ? k : crochet[k + 1];
    ligne[k] = s[k] === "\n" ? k : ligne[k + 1];
  }
  while ((i = s.indexOf("[", i)) !== -1) {
    const j = crochet[i + 1];
    const bon = j > i + 1 && ligne[i + 1] > j && s[j + 1] === "(" && finCible[j + 2] > j + 2 && s[finCible[j + 2]] === ")";
    if (!bon) { i++; continue; }
    sortie += s.slice(depuis, i) + s.slice(i + 1, j);
    depuis = i = finCible[j + 2] + 1;
  }
  return sortie + s.slice(depuis);
}

// Markers at the start of any line (the multi-line `^\s*(?:>|[-*•]|#{1,3})\s?`); the white space
// before a marker may span lines, as that pattern's does.
function mdSansMarqueurs(s) {
  const n = s.length;
  const apresBlancs = new Int32Array(n + 1);
  apresBlancs[n] = n;
  for (let k = n - 1; k >= 0; k--) apresBlancs[k] = mdBlanc(s.charCodeAt(k)) ? apresBlancs[k + 1] : k;
  // The first line start at or after x.
  const ligneSuivante = (x) => {
    if (x > n) return -1;
    if (x === 0 || s[x - 1] === "\n") return x;
    const nl = s.indexOf("\n", x);
    return nl === -1 ? -1 : nl + 1;
  };
  let sortie = "", depuis = 0;
  for (let debut = 0; debut !== -1;) {
    const k = apresBlancs[debut];
    let fin = -1;
    if (k < n && ">-*•".includes(s[k])) fin = k + 1;
    else if (k < n && s[k] === "#") {
      fin = k + 1;
      while (fin < n && fin < k + 3 && s[fin] === "#") fin++;
    }
    if (fin === -1) {
      debut = ligneSuivante(debut + 1);
      continue;
    }
    if (fin < n && mdBlanc(s.charCodeAt(fin))) fin++;
    sortie += s.slice(depuis, debut);
    depuis = fin;
    debut = ligneSuivante(fin);
  }
  return sortie + s.slice(depuis);
}

Orvel.mdTexte = function (texte) {
  if (texte === null || texte === undefined) return "";
  let s = String(texte).split(MD_FENCE).join("");
  s = mdSansLiens(s);
  s = s.replace(/\*\*([^\n]*?)\*\*/g, "$1").replace(/~~([^\n]*?)~~/g, "$1");
  s = s.replace(/(^|[^\w*])\*([^*\n]+)\*/g, "$1$2").replace(/(^|[^\p{L}\p{N}_])_([^_\n]+)_/gu, "$1$2");
  s = s.replace(/`([^`\n]+)`/g, "$1");
  s = mdSansMarqueurs(s);
  return s.replace(/\s+/g, (blanc) => (blanc.includes("\n") ? " " : blanc)).trim();
};

// ---- rich paste ----

function mdEnvelopper(x, marque) {
  const t = x.trim();
  if (!t) return x;
  return marque + t + marque + (/ $/.test(x) ? " " : "");
}

// A paste is converted only when its HTML carries formatting and no file comes with it.
Orvel.collageRiche = function (html, avecFichiers) {
  return !avecFichiers && typeof html === "string" && RE_COLLAGE_RICHE.test(html);
};

// Trailing spaces and tabs of every line, removed without a backtracking pattern.
function mdSansBlancsFinLigne(s) {
  return s.split("\n").map((l) => {
    let fin = l.length;
    while (fin && (l[fin - 1] === " " || l[fin - 1] === "\t")) fin--;
    return l.slice(0, fin);
  }).join("\n");
}

Orvel.htmlVersMd = function (html) {
  const doc = new DOMParser().parseFromString(String(html ?? ""), "text/html");
  if (!doc.body) return "";
  // Post-order walk with an explicit stack: a deeply nested paste cannot exhaust the call stack.
  const nouveau = (noeud, liste) => ({
    noeud,
    enfants: liste ? [...noeud.children].filter((c) => c.tagName === "LI") : noeud.childNodes,
    k: 0, parties: [], liste,
  });
  const pile = [nouveau(doc.body, false)];
  let resultat = "";
  while (pile.length) {
    const cadre = pile[pile.length - 1];
    if (cadre.k < cadre.enfants.length) {
      const enfant = cadre.enfants[cadre.k++];
      if (cadre.liste) {
        pile.push(Object.assign(nouveau(enfant, false), { item: true }));
      } else if (enfant.nodeType === 3) {
        cadre.parties.push(enfant.nodeValue.replace(/\s+/g, " "));
      } else if (enfant.nodeType === 1 && !MD_HTML_IGNORES.has(enfant.tagName)) {
        const direct = mdHtmlDirect(enfant);
        if (direct !== null) cadre.parties.push(direct);
        else pile.push(nouveau(enfant, enfant.tagName === "UL" || enfant.tagName === "OL"));
      }
      continue;
    }
    pile.pop();
    const texte = cadre.item ? cadre.parties.join("").trim() : mdHtmlFin(cadre.noeud, cadre.parties);
    if (pile.length) pile[pile.length - 1].parties.push(texte);
    else resultat = texte;
  }
  return mdSansBlancsFinLigne(resultat.replace(/\u00a0/g, " ")).replace(/\n{3,}/g, "\n\n").trim();
};

const MD_HTML_IGNORES = new Set(["SCRIPT", "STYLE", "HEAD", "TITLE", "META"]);
const MD_HTML_MARQUES = { B: "**", STRONG: "**", I: "_", EM: "_", S: "~~", DEL: "~~", STRIKE: "~~" };
const MD_HTML_BLOCS = new Set(["P", "DIV", "TR", "LI"]);

// Elements converted from their text alone.
function mdHtmlDirect(e) {
  switch (e.tagName) {
    case "BR": return "\n";
    case "CODE": return "`" + e.textContent + "`";
    case "PRE": return "\n" + MD_FENCE + "\n" + e.textContent.replace(/\n$/, "") + "\n" + MD_FENCE + "\n";
    default: return null;
  }
}

// An element once its children are converted (`parties`; list items for a list).
function mdHtmlFin(e, parties) {
  const x = parties.join("");
  const balise = e.tagName;
  if (balise === "UL" || balise === "OL")
    return "\n" + parties.map((t, k) => (balise === "UL" ? "- " : (k + 1) + ". ") + t).join("\n") + "\n";
  if (MD_HTML_MARQUES[balise]) return mdEnvelopper(x, MD_HTML_MARQUES[balise]);
  if (balise === "A") {
    const t = x.trim();
    const h = e.getAttribute("href") || "";
    if (!lienSur(h)) return t;
    return t && t !== h ? "[" + t + "](" + h + ")" : h;
  }
  if (balise === "BLOCKQUOTE") return "\n" + x.trim().split("\n").map((l) => "> " + l).join("\n") + "\n";
  if (/^H[1-3]$/.test(balise)) return "\n" + "#".repeat(+balise[1]) + " " + x.trim() + "\n";
  if (MD_HTML_BLOCS.has(balise)) return "\n" + x.trim() + "\n";
  if (balise === "SPAN") {
    const style = (e.getAttribute("style") || "").toLowerCase();
    let r = x;
    if (/font-weight\s*:\s*(bold|[6-9]00)/.test(style)) r = mdEnvelopper(r, "**");
    if (/font-style\s*:\s*italic/.test(style)) r = mdEnvelopper(r, "_");
    if (style.includes("line-through")) r = mdEnvelopper(r, "~~");
    return r;
  }
  return x;
}

// ---- links ----

Orvel.ouvrirLien = function (url) {
  if (!lienSur(url)) return;
  invoke("ouvrir_lien", { url }).catch(() => window.open(url, "_blank", "noopener"));
  noter("lien_ouvert", url);
};

// ---- chat message bodies ----

// Markdown with the open chat's mentioned members highlighted. Longer names are tried first, so
// that "@Marie" never takes the start of "@Marie Tremblay".
texteAvecMentions = function (texte, mentions) {
  const ids = new Set(Array.isArray(mentions) ? mentions : []);
  const noms = membresOuverte()
    .filter((m) => m && ids.has(m.id) && m.nom)
    .map((m) => "@" + m.nom)
    .sort((a, b) => b.length - a.length);
  const compte = etat.session && etat.session.compte;
  return Orvel.md(texte, { mentions: noms, moi: compte && compte.nom ? String(compte.nom) : "" });
};

// ---- Account long-poll ----
// One request held by the server carries the account's list, typing, Activity count and ringing
// calls. A loop belongs to the generation and the account it started with: a newer loop, a
// sign-out or another account ends it, and an answer that comes back after that is dropped.

// The account of the running loop: a loop left over from the previous account never serves the new one.
let compteAttente = 0;

async function lancerAttenteDiscussions() {
  if (disc.boucle && disc.boucleGen === disc.generation && disc.boucleL8 && compteAttente === moiId()) return;
  disc.boucle = true;
  disc.boucleL8 = true;
  disc.generation += 1;
  const generation = disc.generation;
  disc.boucleGen = generation;
  const compte = moiId();
  compteAttente = compte;
  const courante = () => disc.generation === generation && compte !== 0 && moiId() === compte;
  let premier = true;
  while (courante()) {
    let r;
    try {
      r = await api("GET", "/api/v1/discussions/attendre?jeton=" + (L8.jeton ? encodeURIComponent(L8.jeton) : "-"));
    } catch (_) {
      if (!courante()) break;
      await pause(3000);
      continue;
    }
    if (!courante()) break;
    // An answer without a token is not the long-poll's (a server or proxy answering at once):
    // asking again straight away would spin.
    if (!r || typeof r !== "object" || typeof r.jeton !== "string") {
      await pause(3000);
      continue;
    }
    const change = r.jeton !== L8.jeton;
    L8.jeton = r.jeton;
    if (Number.isInteger(r.dernier) && r.dernier > (disc.dernierId || 0)) disc.dernierId = r.dernier;
    if (Array.isArray(r.discussions)) disc.liste = r.discussions;
    if (typeof Orvel.surSaisie === "function") Orvel.surSaisie(Array.isArray(r.saisie) ? r.saisie : []);
    dessinerFils();
    if (typeof surActivite === "function") surActivite(r.activite_non_lues, premier);
    if (typeof surAppelsEntrants === "function") surAppelsEntrants(Array.isArray(r.appels) ? r.appels : []);
    if (change && !premier) {
      noter("disc_nouveau", r.dernier);
      // The next request waits until the open chat has caught up.
      if (disc.ouverte) {
        try {
          await lireSuite();
        } catch (_) {
          // The next change fetches again from the same revision.
        }
      }
    }
    premier = false;
  }
  if (disc.generation === generation) {
    disc.boucle = false;
    disc.boucleL8 = false;
  }
}

// ---- Message actions and the composer ----

const QUICK = ["👍", "❤️", "😂", "😮", "😢", "🎉"];
const REACTIONS_MENU = [...QUICK, "👏", "🙏", "✅", "👀"];
L8.reponse = null;
L8.edition = null;
L8.pieces = [];
L8.mentions = new Map();

function cheminMessage(discussion, id, action) {
  return "/api/v1/discussions/" + encodeURIComponent(discussion) + "/messages/" + encodeURIComponent(id) + "/" + action;
}

// POSTs an action on a message of the open chat and draws the answered message.
async function agirSurMessage(m, action, corps, note) {
  const id = disc.ouverte;
  try {
    const r = await api("POST", cheminMessage(id, m.id, action), corps);
    if (disc.ouverte === id) {
      fusionner([r]);
      dessinerMessages(false);
    }
    noter(note[0], note[1]);
    return true;
  } catch (e) {
    toast(e);
    return false;
  }
}

function actionsMessage(m) {
  // A call notice has no action bar.
  if (m.genre === "appel") return document.createDocumentFragment();
  const barre = el("div", "disc-actions");
  const bouton = (texte, titre, action) => {
    const b = el("button", "", texte);
    b.type = "button";
    b.title = titre;
    b.addEventListener("click", (e) => {
      e.stopPropagation();
      action(b);
    });
    barre.appendChild(b);
  };
  for (const emoji of QUICK.slice(0, 3)) bouton(emoji, "Réagir " + emoji, () => reagirMessage(m, emoji));
  bouton("😊", "Autres réactions", (b) => menuReactions(m, b));
  bouton("↩", "Répondre", () => repondreA(m));
  if (m.auteur_id === moiId() && (m.genre ?? "texte") === "texte") {
    bouton("✎", "Modifier", () => modifierMessage(m));
    bouton("🗑", "Supprimer", () => supprimerMessage(m));
  }
  return barre;
}

function menuReactions(m, ancre) {
  const menu = $("disc-menu-reac");
  menu.replaceChildren(
    ...REACTIONS_MENU.map((emoji) => {
      const b = el("button", "", emoji);
      b.type = "button";
      b.title = "Réagir " + emoji;
      b.addEventListener("click", (e) => {
        e.stopPropagation();
        menu.hidden = true;
        reagirMessage(m, emoji);
      });
      return b;
    })
  );
  const r = ancre.getBoundingClientRect();
  menu.style.top = Math.max(8, r.top - 46) + "px";
  menu.style.left = Math.max(8, r.left - 120) + "px";
  menu.hidden = false;
}

document.addEventListener("click", (e) => {
  const menu = $("disc-menu-reac");
  if (menu && !menu.hidden && !menu.contains(e.target)) menu.hidden = true;
});

function reagirMessage(m, emoji) {
  return agirSurMessage(m, "reaction", { emoji }, ["disc_reaction", { id: m.id, emoji }]);
}

function repondreA(m) {
  annulerEdition();
  L8.reponse = m;
  const texte = m.texte ? String(m.texte) : "pièce jointe";
  $("disc-reponse-texte").textContent = String(m.auteur ?? "") + " : " + [...texte].slice(0, 140).join("");
  $("disc-reponse").hidden = false;
  $("disc-texte").focus();
}

function annulerReponse() {
  L8.reponse = null;
  if (!L8.edition) $("disc-reponse").hidden = true;
}

function modifierMessage(m) {
  annulerReponse();
  L8.edition = m;
  const barre = $("disc-reponse");
  $("disc-reponse-texte").textContent = "Modification du message";
  barre.classList.add("edition");
  barre.hidden = false;
  const champ = $("disc-texte");
  champ.value = String(m.texte ?? "");
  champ.focus();
}

function annulerEdition() {
  if (L8.edition) {
    L8.edition = null;
    $("disc-texte").value = "";
  }
  const barre = $("disc-reponse");
  barre.classList.remove("edition");
  if (!L8.reponse) barre.hidden = true;
}

async function supprimerMessage(m) {
  if (!confirm("Supprimer ce message pour tout le monde ?")) return;
  await agirSurMessage(m, "supprimer", undefined, ["disc_supprime", m.id]);
}

// ---- Attachments ----

function dessinerPiecesEnAttente() {
  const boite = $("disc-pieces");
  boite.replaceChildren(
    ...L8.pieces.map((p) => {
      const envoi = p.id === undefined || p.id === null;
      const puceAttente = el("span", envoi ? "puce-attente envoi" : "puce-attente",
        iconeFichier(p.type_mime, p.nom) + " " + String(p.nom ?? "") + (envoi ? " …" : ""));
      const retirer = el("button", "", "×");
      retirer.type = "button";
      retirer.title = "Retirer";
      // An upload under way goes on; its file is no longer part of the message.
      retirer.addEventListener("click", () => {
        L8.pieces = L8.pieces.filter((x) => x !== p);
        dessinerPiecesEnAttente();
      });
      puceAttente.appendChild(retirer);
      return puceAttente;
    })
  );
  boite.hidden = L8.pieces.length === 0;
}

async function ajouterFichiers(liste) {
  const id = disc.ouverte;
  if (id === null) return;
  for (const fichier of [...liste]) {
    const puceAttente = { nom: fichier.name, type_mime: fichier.type };
    L8.pieces.push(puceAttente);
    dessinerPiecesEnAttente();
    try {
      const r = await televerser(fichier, "/api/v1/fichiers?discussion=" + encodeURIComponent(id));
      Object.assign(puceAttente, r);
      noter("piece_televersee", r.id);
    } catch (e) {
      L8.pieces = L8.pieces.filter((x) => x !== puceAttente);
      toastBase(fichier.name + " : " + erreurClaire(e));
    }
    dessinerPiecesEnAttente();
  }
}

$("disc-joindre").addEventListener("change", () => {
  const champ = $("disc-joindre");
  const fichiers = [...(champ.files || [])];
  // Emptied so that the same file can be chosen again.
  champ.value = "";
  if (fichiers.length) ajouterFichiers(fichiers);
});

$("disc-messages").addEventListener("dragover", (e) => {
  if (disc.ouverte === null) return;
  e.preventDefault();
});

$("disc-messages").addEventListener("drop", (e) => {
  if (disc.ouverte === null) return;
  e.preventDefault();
  const fichiers = e.dataTransfer && e.dataTransfer.files;
  if (fichiers && fichiers.length) ajouterFichiers(fichiers);
});

// ---- Emoji picker ----
// A local list searchable by French words, recent choices first; nothing of it leaves the machine.

// Each section: its name and its entries, "emoji label" separated by " · ".
const EMOJIS_SAISIE = [
  ["Smileys", "😀 sourire · 😃 content · 😄 rire · 😁 grand sourire · 😆 mort de rire · 😅 sueur ouf · 😂 larmes rire · 🤣 rouler rire · 🙂 léger sourire · 😉 clin d'oeil · 😊 rougir gentil · 😇 ange · 🥰 amoureux · 😍 coeur yeux · 😘 bisou · 😋 miam · 😛 langue · 😜 taquin · 🤪 fou · 🤗 câlin · 🤭 oups · 🤫 chut · 🤔 réfléchir · 🤨 sourcil doute · 😐 neutre · 😑 blasé · 😶 sans voix · 🙄 yeux au ciel · 😏 narquois · 😬 grimace · 😌 soulagé · 😔 pensif · 😪 fatigué · 😴 dormir · 😷 malade masque · 🤒 fièvre · 🤧 éternuer · 🥵 chaud · 🥶 froid · 😵 étourdi · 🤯 explosion tête · 🤠 cowboy · 🥳 fête · 😎 lunettes cool · 🤓 intello · 🧐 monocle · 😕 confus · 😟 inquiet · 🙁 triste léger · 😮 surpris · 😯 étonné · 😲 stupéfait · 😳 gêné · 🥺 supplier · 😦 bouche bée · 😨 peur · 😰 anxieux · 😥 déçu · 😢 pleurer · 😭 sanglots · 😱 crier peur · 😖 contrarié · 😣 persévérer · 😞 déçu · 😓 sueur · 😩 épuisé · 😫 las · 🥱 bâiller · 😤 fier colère · 😡 en colère · 😠 fâché · 🤬 jurer · 😈 diable · 💀 crâne · 💩 caca · 🤡 clown · 👻 fantôme · 🤖 robot"],
  ["Gestes", "👍 pouce oui · 👎 pouce non · 👌 ok parfait · ✌️ victoire paix · 🤞 croiser doigts · 🤟 je t'aime · 🤘 rock · 🤙 appelle-moi · 👈 gauche · 👉 droite · 👆 haut · 👇 bas · ☝️ index · ✋ main stop · 🤚 dos main · 🖐️ main ouverte · 🖖 vulcain · 👋 salut coucou · 🤝 poignée de main accord · 🙏 merci prier · ✍️ écrire · 💪 force muscle · 👏 applaudir bravo · 🙌 hourra · 👐 mains ouvertes · 🤲 paumes · 🫶 coeur mains · 👀 yeux regarder · 🧠 cerveau · 🗣️ parler · 👤 personne · 👥 groupe équipe"],
  ["Cœurs", "❤️ coeur rouge amour · 🧡 coeur orange · 💛 coeur jaune · 💚 coeur vert · 💙 coeur bleu · 💜 coeur violet · 🖤 coeur noir · 🤍 coeur blanc · 💔 coeur brisé · ❣️ exclamation coeur · 💕 deux coeurs · 💖 coeur étincelant · 💯 cent pour cent · 💥 boum · 💫 étourdi · 💬 bulle message · 💭 pensée · 💤 dodo"],
  ["Travail", "✅ fait validé · ☑️ coché · ✔️ coche · ❌ croix non · ❎ croix · ⚠️ attention · 🚨 alerte urgent · ⛔ interdit · 🚫 refusé · ❓ question · ❗ exclamation important · ⭐ étoile · 🌟 brillant · ✨ étincelles · 🔥 feu · ⚡ éclair rapide · 🎉 fête bravo · 🎊 confettis · 🏆 trophée · 🥇 médaille or · 🎯 cible objectif · 🚀 fusée lancement · 📌 punaise épingler · 📎 trombone pièce jointe · 📝 note écrire · 📄 document · 📁 dossier · 🗂️ classeur · 📅 calendrier date · ⏰ réveil heure · ⏳ sablier attente · ⌛ temps · 📞 téléphone appel · 📧 courriel · 📨 message · 📢 annonce · 🔔 cloche notification · 🔕 silence · 🔒 cadenas sécurité · 🔑 clé · 🛠️ outils réparer · 🔧 clé réparer · ⚙️ réglages · 💻 ordinateur · 🖥️ écran serveur · 🖨️ imprimante · 📱 téléphone portable · 💾 disquette sauvegarder · ☁️ nuage cloud · 🌐 internet web · 📊 graphique · 📈 hausse · 📉 baisse · 💰 argent · 💶 euro · 🧾 facture reçu · 🐛 bug · ☕ café pause · 🍕 pizza · 🍻 bières · 🎂 gâteau anniversaire · 🎁 cadeau"],
  ["Symboles", "➡️ flèche droite · ⬅️ flèche gauche · ⬆️ flèche haut · ⬇️ flèche bas · 🔄 recharger cycle · 🔁 répéter · ➕ plus · ➖ moins · ✖️ multiplier · 🟢 vert rond · 🟡 jaune rond · 🔴 rouge rond · 🔵 bleu rond · ⚪ blanc rond · ⚫ noir rond · 🟥 carré rouge · 🟩 carré vert · 🆗 ok · 🆕 nouveau · 🆘 sos aide · ℹ️ information · 🇫🇷 france · 🇨🇦 canada québec"],
].map(([nom, entrees]) => ({
  nom,
  emojis: entrees.split(" · ").map((e) => {
    const blanc = e.indexOf(" ");
    return { emoji: e.slice(0, blanc), libelle: e.slice(blanc + 1) };
  }),
}));

const CLE_EMOJIS_RECENTS = "orvel-soriel.emojis-recents";
const EMOJIS_RECENTS_MAX = 16;
let rappelEmojis = null;

function emojisRecents() {
  try {
    const l = JSON.parse(localStorage.getItem(CLE_EMOJIS_RECENTS));
    return Array.isArray(l) ? l.filter((e) => typeof e === "string" && e !== "").slice(0, EMOJIS_RECENTS_MAX) : [];
  } catch (_) {
    return [];
  }
}

function retenirEmoji(emoji) {
  const l = [emoji, ...emojisRecents().filter((e) => e !== emoji)].slice(0, EMOJIS_RECENTS_MAX);
  try {
    localStorage.setItem(CLE_EMOJIS_RECENTS, JSON.stringify(l));
  } catch (_) {
    // Storage full or refused: the choice still goes through.
  }
}

function libelleEmoji(emoji) {
  for (const s of EMOJIS_SAISIE) {
    const e = s.emojis.find((x) => x.emoji === emoji);
    if (e) return e.libelle;
  }
  return emoji;
}

function choisirEmoji(emoji) {
  retenirEmoji(emoji);
  const rappel = rappelEmojis;
  fermerEmojis();
  if (rappel) rappel(emoji);
}

function dessinerEmojis() {
  const filtre = $("emo-filtre").value.trim().toLowerCase();
  const sections = [];
  const recents = filtre ? [] : emojisRecents();
  if (recents.length) sections.push({ nom: "Récents", emojis: recents.map((emoji) => ({ emoji, libelle: libelleEmoji(emoji) })) });
  for (const s of EMOJIS_SAISIE) {
    const emojis = filtre ? s.emojis.filter((e) => e.libelle.includes(filtre)) : s.emojis;
    if (emojis.length) sections.push({ nom: s.nom, emojis });
  }
  const grille = $("emo-grille");
  if (!sections.length) {
    grille.replaceChildren(el("div", "disc-doux", "Aucun émoji trouvé."));
    return;
  }
  const noeuds = [];
  for (const s of sections) {
    const ligne = el("div", "emo-ligne");
    for (const e of s.emojis) {
      const b = el("button", "", e.emoji);
      b.type = "button";
      b.title = e.libelle;
      b.setAttribute("aria-label", e.libelle);
      b.addEventListener("click", () => choisirEmoji(e.emoji));
      ligne.appendChild(b);
    }
    noeuds.push(el("div", "emo-section", s.nom), ligne);
  }
  grille.replaceChildren(...noeuds);
}

Orvel.ouvrirEmojis = function (ancre, rappel) {
  rappelEmojis = rappel;
  const panneau = $("disc-emojis");
  $("emo-filtre").value = "";
  dessinerEmojis();
  panneau.hidden = false;
  const a = ancre.getBoundingClientRect();
  const largeur = panneau.offsetWidth, hauteur = panneau.offsetHeight;
  const gauche = Math.max(8, Math.min(a.left - 20, window.innerWidth - 8 - largeur));
  const dessus = a.top - 8 - hauteur;
  const haut = dessus > 8 ? dessus : Math.min(a.bottom + 8, window.innerHeight - 8 - hauteur);
  panneau.style.left = gauche + "px";
  panneau.style.top = haut + "px";
  $("emo-filtre").focus();
};

function fermerEmojis() {
  rappelEmojis = null;
  $("disc-emojis").hidden = true;
}

$("emo-filtre").addEventListener("input", () => dessinerEmojis());
$("emo-filtre").addEventListener("keydown", (e) => {
  if (e.key === "Escape") {
    e.preventDefault();
    e.stopPropagation();
    fermerEmojis();
    $("disc-texte").focus();
  } else if (e.key === "Enter") {
    e.preventDefault();
    const premier = $("emo-grille").querySelector(".emo-ligne button");
    if (premier) premier.click();
  }
});
document.addEventListener("mousedown", (e) => {
  const panneau = $("disc-emojis");
  if (panneau.hidden || panneau.contains(e.target)) return;
  if (e.target instanceof Element && e.target.closest(".outil")) return;
  fermerEmojis();
});

menuReactions = (function (base) {
  return function (m, ancre) {
    base(m, ancre);
    const menu = $("disc-menu-reac");
    const plus = el("button", "", "＋");
    plus.type = "button";
    plus.title = "Plus d'émojis";
    plus.setAttribute("aria-label", "Plus d'émojis");
    plus.addEventListener("click", (e) => {
      e.stopPropagation();
      menu.hidden = true;
      Orvel.ouvrirEmojis(ancre, (emoji) => reagirMessage(m, emoji));
    });
    menu.appendChild(plus);
  };
})(menuReactions);

// ---- Visual editor ----
// Text stored as restricted Markdown is typed in editors that show the formats, never the marks.
// The formats are applied by the web view's own editing commands; `value` reads and writes Markdown.

const ZWSP = "\u200b";
// Stands for a space that the conversion must not fold into the one before it (private use).
const ESPACE_GARDEE = "\ue000";
// The last editor that held a selection, and that selection, so that the bar and the emoji
// picker act where the user was typing after the focus moved.
Orvel.L13 = Orvel.L13 || {};
if (!("plage" in Orvel.L13)) Orvel.L13.plage = null;

function elementDe(noeud) {
  if (!noeud) return null;
  return noeud.nodeType === 1 ? noeud : noeud.parentElement;
}

function editeurDe(noeud) {
  const e = elementDe(noeud);
  return e ? e.closest(".editeur") : null;
}

// The nearest element matching `selecteur` around the selection's anchor, inside `editeur` only.
function autourDuCurseur(editeur, selecteur) {
  const sel = document.getSelection();
  const e = elementDe(sel && sel.anchorNode);
  const trouve = e && e.closest(selecteur);
  return trouve && editeur.contains(trouve) ? trouve : null;
}

function placerCurseur(noeud, position) {
  const r = document.createRange();
  r.setStart(noeud, position);
  r.collapse(true);
  const sel = document.getSelection();
  sel.removeAllRanges();
  sel.addRange(r);
}

// At the end of the last text, inside its elements, so that the tools see the formats around it.
function curseurALaFin(racine) {
  let n = racine;
  while (n.lastChild && n.lastChild.nodeName !== "BR") n = n.lastChild;
  if (n.nodeType === 3) placerCurseur(n, n.length);
  else placerCurseur(n, n.lastChild ? n.childNodes.length - 1 : 0);
}

function curseurApres(noeud) {
  const r = document.createRange();
  r.setStartAfter(noeud);
  r.collapse(true);
  const sel = document.getSelection();
  sel.removeAllRanges();
  sel.addRange(r);
}

Orvel.versMd = function (editeur) {
  const clone = editeur.cloneNode(true);
  for (const pre of clone.querySelectorAll("pre")) {
    for (const br of pre.querySelectorAll("br")) br.replaceWith("\n");
    for (const bloc of pre.querySelectorAll("div, p")) bloc.replaceWith(...(bloc.previousSibling ? ["\n"] : []), ...bloc.childNodes);
  }
  // Line breaks typed as characters (the editor keeps white space as typed) are lines too.
  const marcheur = document.createTreeWalker(clone, NodeFilter.SHOW_TEXT);
  const textes = [];
  for (let n = marcheur.nextNode(); n; n = marcheur.nextNode()) textes.push(n);
  for (const n of textes) {
    n.data = n.data.replaceAll(ZWSP, "");
    if (n.parentElement.closest("pre")) continue;
    // The editor shows spaces as typed, and so does a message: a run of them is kept through the
    // conversion, which would make it one space.
    if (n.data.includes("  ")) n.data = n.data.replace(/ {2,}/g, (r) => " " + ESPACE_GARDEE.repeat(r.length - 1));
    if (n.data.includes("\n")) {
      const morceaux = n.data.split("\n");
      n.replaceWith(...morceaux.flatMap((m, k) => (k ? [document.createElement("br"), m] : [m])));
    }
  }
  // An inline code left empty is no content.
  for (const code of clone.querySelectorAll("code")) if (!code.closest("pre") && code.textContent === "") code.remove();
  lignesEnSauts(clone);
  const md = Orvel.htmlVersMd(clone.innerHTML).replaceAll(ZWSP, "");
  return md.includes(ESPACE_GARDEE) ? mdSansBlancsFinLigne(md.replaceAll(ESPACE_GARDEE, " ")).trim() : md.trim();
};

// Lines of an editor are `div` (or `p`) blocks: each becomes its content followed by one line
// break, and two paragraphs in a row keep the blank line between them. Read as blocks, every line
// typed with Enter would come back with a blank line before it.
const BLOCS_MARQUES = new Set(["UL", "OL", "PRE", "BLOCKQUOTE", "H1", "H2", "H3"]);

function lignesEnSauts(racine) {
  const estElement = (n, balises) => Boolean(n) && n.nodeType === 1 && balises.has(n.tagName);
  const LIGNES = new Set(["DIV", "P"]);
  const paragraphe = (n) => estElement(n, LIGNES) && n.classList.contains("md-p");
  const lignes = [...racine.querySelectorAll("div, p")].filter((d) => !d.closest("pre"));
  const entreParagraphes = new Set(lignes.filter((d) => paragraphe(d) && paragraphe(d.nextSibling)));
  // Innermost and last first: a line's siblings before it are still lines, those after it are
  // already content.
  for (const d of lignes.reverse()) {
    // A break that ends a line with something before it draws no line of its own.
    if (d.lastChild && d.lastChild.nodeName === "BR" && d.lastChild.previousSibling) d.lastChild.remove();
    const avant = d.previousSibling, apres = d.nextSibling;
    const morceaux = [];
    if (avant && avant.nodeName !== "BR" && !estElement(avant, BLOCS_MARQUES) && !estElement(avant, LIGNES)) {
      morceaux.push(document.createElement("br"));
    }
    morceaux.push(...d.childNodes);
    if (apres && !estElement(apres, BLOCS_MARQUES)) {
      morceaux.push(document.createElement("br"));
      if (entreParagraphes.has(d)) morceaux.push(document.createElement("br"));
    }
    d.replaceWith(...morceaux);
  }
}

function remplirEditeur(editeur, texte) {
  editeur.replaceChildren();
  const t = String(texte ?? "");
  if (t) {
    const f = Orvel.md(t);
    // Links inside an editor never open.
    for (const a of f.querySelectorAll("a")) a.replaceWith(a.cloneNode(true));
    editeur.appendChild(f);
  }
  if (document.activeElement === editeur) curseurALaFin(editeur);
}

function editeurCourant() {
  const actif = document.activeElement;
  if (actif && actif.classList && actif.classList.contains("editeur")) return actif;
  const p = Orvel.L13.plage;
  if (p && p.editeur && p.editeur.isConnected && !p.editeur.closest("[hidden]")) return p.editeur;
  return $("disc-texte");
}

function restaurer(editeur) {
  const sel = document.getSelection();
  if (!(sel.rangeCount && editeur.contains(sel.anchorNode))) {
    const p = Orvel.L13.plage;
    if (p && p.editeur === editeur && p.range && editeur.contains(p.range.startContainer)) {
      sel.removeAllRanges();
      sel.addRange(p.range.cloneRange());
    } else curseurALaFin(editeur);
  }
  editeur.focus();
}

function modifie(editeur) {
  editeur.dispatchEvent(new Event("input", { bubbles: true }));
  editeur.focus();
  majEtatsOutils();
}

function etatCommande(commande) {
  try {
    return document.queryCommandState(commande) === true;
  } catch (_) {
    return false;
  }
}

function majEtatsOutils() {
  const sel = document.getSelection();
  if (!sel || editeurDe(sel.anchorNode) !== $("disc-texte")) return;
  for (const [classe, commande] of [["gras", "bold"], ["italique", "italic"], ["barre", "strikeThrough"]]) {
    const b = document.querySelector("#disc-outils .outil." + classe);
    if (b) b.classList.toggle("actif", etatCommande(commande));
  }
}

document.addEventListener("selectionchange", () => {
  const sel = document.getSelection();
  if (!sel || !sel.rangeCount) return;
  const editeur = editeurDe(sel.anchorNode);
  if (!editeur) return;
  Orvel.L13.plage = { editeur, range: sel.getRangeAt(0).cloneRange() };
  majEtatsOutils();
});

function codeEnLigne(editeur) {
  const sel = document.getSelection();
  const code = autourDuCurseur(editeur, "code");
  if (code && !code.closest("pre")) {
    const texte = document.createTextNode(code.textContent.replaceAll(ZWSP, ""));
    code.replaceWith(texte);
    placerCurseur(texte, texte.length);
    return;
  }
  const r = sel.getRangeAt(0);
  const choisi = r.toString();
  r.deleteContents();
  const nouveau = document.createElement("code");
  nouveau.className = "md-code";
  nouveau.textContent = choisi || ZWSP;
  // A character outside the code, so that the caret can stand after it.
  const apres = document.createTextNode(ZWSP);
  r.insertNode(apres);
  r.insertNode(nouveau);
  if (choisi) placerCurseur(apres, 1);
  else placerCurseur(nouveau.firstChild, nouveau.firstChild.length);
}

function entourer(marque) {
  const editeur = editeurCourant();
  restaurer(editeur);
  if (marque === "`") codeEnLigne(editeur);
  else document.execCommand({ "**": "bold", _: "italic", "~~": "strikeThrough" }[marque]);
  modifie(editeur);
}

function blocCode() {
  const editeur = editeurCourant();
  restaurer(editeur);
  const pre = autourDuCurseur(editeur, "pre");
  if (pre) {
    const ligne = document.createElement("div");
    ligne.textContent = pre.textContent.replaceAll(ZWSP, "");
    if (!ligne.textContent) ligne.appendChild(document.createElement("br"));
    pre.replaceWith(ligne);
    curseurALaFin(ligne);
  } else {
    const sel = document.getSelection();
    const choisi = sel.toString();
    const r = sel.getRangeAt(0);
    r.deleteContents();
    const bloc = document.createElement("pre");
    bloc.className = "md-bloc";
    bloc.textContent = choisi || ZWSP;
    // A line to go on typing after the block.
    const suite = document.createElement("div");
    suite.appendChild(document.createElement("br"));
    r.insertNode(suite);
    r.insertNode(bloc);
    placerCurseur(bloc.firstChild, bloc.firstChild.length);
  }
  modifie(editeur);
}

function prefixerLignes(prefixe) {
  const editeur = editeurCourant();
  restaurer(editeur);
  if (prefixe === "- ") document.execCommand("insertUnorderedList");
  else if (prefixe === "> ") {
    const citation = autourDuCurseur(editeur, "blockquote");
    // The engine's block command only puts a line inside the quote: the quote is taken apart here.
    if (citation) {
      const ligne = document.createElement("div");
      ligne.append(...citation.childNodes);
      citation.replaceWith(ligne);
      curseurALaFin(ligne);
    } else document.execCommand("formatBlock", false, "blockquote");
  } else document.execCommand("insertOrderedList");
  modifie(editeur);
}

function insererLien() {
  const editeur = editeurCourant();
  restaurer(editeur);
  const sel = document.getSelection();
  const copie = sel.getRangeAt(0).cloneRange();
  const reponse = window.prompt("Adresse du lien (https://…)", "https://");
  sel.removeAllRanges();
  sel.addRange(copie);
  editeur.focus();
  const adresse = String(reponse ?? "").trim();
  if (!adresse || adresse === "https://") return;
  if (!lienSur(adresse)) {
    toast("Adresse invalide : elle doit commencer par https:// ou mailto:");
    return;
  }
  if (!copie.collapsed) document.execCommand("createLink", false, adresse);
  else {
    const a = document.createElement("a");
    a.className = "md-lien";
    a.href = adresse;
    a.textContent = adresse;
    const espace = document.createTextNode(" ");
    copie.insertNode(espace);
    copie.insertNode(a);
    placerCurseur(espace, 1);
  }
  modifie(editeur);
}

function insererEmoji(emoji) {
  const editeur = editeurCourant();
  restaurer(editeur);
  document.execCommand("insertText", false, emoji);
  modifie(editeur);
}

// Markdown rendered in place of the selection: a single paragraph goes in inline.
function insererRendu(editeur, md) {
  const f = Orvel.md(md);
  for (const a of f.querySelectorAll("a")) a.replaceWith(a.cloneNode(true));
  const seul = f.childNodes.length === 1 && f.firstChild.classList.contains("md-p");
  const contenu = document.createDocumentFragment();
  contenu.append(...(seul ? f.firstChild.childNodes : f.childNodes));
  const dernier = contenu.lastChild;
  const sel = document.getSelection();
  if (!(sel.rangeCount && editeur.contains(sel.anchorNode))) curseurALaFin(editeur);
  const r = sel.getRangeAt(0);
  r.deleteContents();
  r.insertNode(contenu);
  if (dernier) curseurApres(dernier);
  editeur.dispatchEvent(new Event("input", { bubbles: true }));
}

// Files are taken only by the main composer of an open chat; elsewhere they are ignored.
function prendFichiers(editeur, fichiers) {
  if (editeur === $("disc-texte") && disc.ouverte !== null) ajouterFichiers(fichiers);
}

function coller(editeur, e) {
  e.preventDefault();
  const donnees = e.clipboardData;
  if (!donnees) return;
  if (donnees.files && donnees.files.length) {
    prendFichiers(editeur, [...donnees.files]);
    return;
  }
  const html = donnees.getData("text/html");
  if (Orvel.collageRiche(html, false)) {
    const md = Orvel.htmlVersMd(html);
    if (md) {
      insererRendu(editeur, md);
      noter("collage_riche", md.length);
      return;
    }
  }
  const texte = donnees.getData("text/plain");
  if (texte) document.execCommand("insertText", false, texte);
}

// Enter sends, unless Shift is held, an input method is composing, or the caret is in a list
// item or a code block without Ctrl or Meta (there it makes a new item or line).
function entreeEnvoie(e, editeur) {
  if (e.key !== "Enter" || e.shiftKey || e.isComposing || e.keyCode === 229) return false;
  if (e.ctrlKey || e.metaKey) return true;
  const ici = editeur || e.currentTarget;
  return !autourDuCurseur(ici, "li") && !autourDuCurseur(ici, "pre");
}

const RACCOURCIS = { b: () => entourer("**"), i: () => entourer("_"), k: () => insererLien() };

Orvel.creerEditeur = function (ancien, id, placeholder) {
  const editeur = document.createElement("div");
  editeur.id = id;
  editeur.className = "editeur";
  editeur.contentEditable = "true";
  editeur.setAttribute("role", "textbox");
  editeur.setAttribute("aria-multiline", "true");
  editeur.spellcheck = true;
  const texte = placeholder ??
    (ancien ? ancien.getAttribute("data-fr-placeholder") ?? ancien.getAttribute("placeholder") : null) ?? "";
  editeur.setAttribute("data-placeholder", texte);
  editeur.setAttribute("aria-label", texte);
  Object.defineProperty(editeur, "value", {
    get: () => Orvel.versMd(editeur),
    set: (v) => remplirEditeur(editeur, v),
  });
  editeur.addEventListener("input", () => {
    // Emptied for good, so that the placeholder shows again.
    if (editeur.textContent.replaceAll(ZWSP, "") === "" && !editeur.querySelector("img, li, code, pre")) editeur.replaceChildren();
  });
  editeur.addEventListener("focus", () => {
    const sel = document.getSelection();
    if (!(sel.rangeCount && editeur.contains(sel.anchorNode))) curseurALaFin(editeur);
  });
  editeur.addEventListener("paste", (e) => coller(editeur, e));
  // Files are taken by the drop below (or ignored there), never inserted by the engine.
  editeur.addEventListener("dragover", (e) => {
    if (e.dataTransfer && [...e.dataTransfer.types].includes("Files")) e.preventDefault();
  });
  editeur.addEventListener("drop", (e) => {
    e.preventDefault();
    const donnees = e.dataTransfer;
    if (!donnees) return;
    if (donnees.files && donnees.files.length) {
      prendFichiers(editeur, [...donnees.files]);
      return;
    }
    const texte = donnees.getData("text/plain");
    if (texte) {
      restaurer(editeur);
      document.execCommand("insertText", false, texte);
    }
  });
  editeur.addEventListener("keydown", (e) => {
    if (!e.ctrlKey || e.altKey) return;
    const touche = e.key.toLowerCase();
    if (touche === "u") e.preventDefault();
    else if (touche === "x" && e.shiftKey) {
      e.preventDefault();
      entourer("~~");
    } else if (!e.shiftKey && RACCOURCIS[touche]) {
      e.preventDefault();
      RACCOURCIS[touche]();
    }
  });
  if (ancien) ancien.replaceWith(editeur);
  return editeur;
};

// The formatting bar of the composer.
const OUTILS = [
  ["B", "Gras (Ctrl+B)", () => entourer("**"), "gras"],
  ["I", "Italique (Ctrl+I)", () => entourer("_"), "italique"],
  ["S", "Barré (Ctrl+Maj+X)", () => entourer("~~"), "barre"],
  ["</>", "Code", () => entourer("`")],
  ["{ }", "Bloc de code", () => blocCode()],
  ["•", "Liste à puces", () => prefixerLignes("- ")],
  ["1.", "Liste numérotée", () => prefixerLignes((n) => n + ". ")],
  ["«»", "Citation", () => prefixerLignes("> ")],
  ["🔗", "Lien (Ctrl+K)", () => insererLien()],
  ["😊", "Émojis", (b) => Orvel.ouvrirEmojis(b, (emoji) => insererEmoji(emoji))],
];

(function () {
  const barre = $("disc-outils");
  for (const [texte, titre, operation, classe] of OUTILS) {
    const b = el("button", classe ? "outil " + classe : "outil", texte);
    b.type = "button";
    b.title = titre;
    b.setAttribute("aria-label", titre);
    // The editor keeps its selection.
    b.addEventListener("mousedown", (e) => e.preventDefault());
    b.addEventListener("click", () => {
      if (disc.ouverte !== null) operation(b);
    });
    barre.appendChild(b);
  }
  barre.appendChild(el("span", "disc-doux outils-aide", "Maj+Entrée : nouvelle ligne"));
})();

// ---- The composer ----

const composeur = Orvel.creerEditeur($("disc-texte"), "disc-texte");

// My newest message that can still be edited from the composer: a text of mine, not deleted, not
// posted by a webhook and not a thread reply.
function monDernierMessage() {
  const moi = moiId();
  for (let i = disc.messages.length - 1; i >= 0; i -= 1) {
    const m = disc.messages[i];
    if (m.auteur_id === moi && !m.supprime && (m.genre ?? "texte") === "texte" && !m.robot && !m.fil_de) return m;
  }
  return null;
}

// Keys of a box while its mention list is shown; true when the key was the list's.
function toucheMentions(e, liste) {
  const k = e.key;
  if (liste.hidden || !(k === "ArrowDown" || k === "ArrowUp" || k === "Enter" || k === "Tab" || k === "Escape")) return false;
  e.preventDefault();
  e.stopImmediatePropagation();
  const entrees = [...liste.querySelectorAll("button")];
  const i = Math.max(0, entrees.findIndex((b) => b.classList.contains("actif")));
  if (k === "Escape") liste.hidden = true;
  else if (k === "Enter" || k === "Tab") {
    // Chosen as a press of the entry would.
    if (entrees[i]) entrees[i].dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
  } else if (entrees.length) {
    const j = (i + (k === "ArrowDown" ? 1 : entrees.length - 1)) % entrees.length;
    entrees.forEach((b, n) => b.classList.toggle("actif", n === j));
    entrees[j].scrollIntoView({ block: "nearest" });
  }
  return true;
}

composeur.addEventListener("keydown", (e) => {
  if (toucheMentions(e, $("disc-mentions"))) return;
  if (e.key === "Escape" && (L8.reponse || L8.edition)) {
    e.preventDefault();
    annulerReponse();
    annulerEdition();
    return;
  }
  if (e.key === "ArrowUp" && !e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey && composeur.value.trim() === "") {
    const m = monDernierMessage();
    if (m) {
      e.preventDefault();
      modifierMessage(m);
    }
    return;
  }
  if (entreeEnvoie(e, composeur)) {
    e.preventDefault();
    $("disc-form").requestSubmit();
  }
}, true);

modifierMessage = (function (base) {
  return function (m) {
    base(m);
    curseurALaFin($("disc-texte"));
  };
})(modifierMessage);

// ---- Mentions ----

// The word typed after "@" right before the caret in a box (the composer unless given):
// {noeud, debut, fin, filtre}, or null.
function motCourant(champ = $("disc-texte")) {
  const sel = document.getSelection();
  if (!sel || !sel.rangeCount || !sel.isCollapsed) return null;
  const noeud = sel.anchorNode;
  if (!noeud || noeud.nodeType !== 3 || !champ.contains(noeud)) return null;
  const fin = sel.anchorOffset;
  const m = /(?:^|[\s\u00a0])@([^\s\u00a0@]{0,30})$/.exec(noeud.data.slice(0, fin));
  if (!m) return null;
  return { noeud, debut: fin - m[1].length - 1, fin, filtre: m[1].toLowerCase() };
}

// The members other than me whose name, or a word of it, begins with the typed text: 8 at most.
function membresMentionnables(membres, bas) {
  const moi = moiId();
  return membres
    .filter((x) => {
      const nom = String(x.nom ?? "").toLowerCase();
      return x.id !== moi && (nom.startsWith(bas) || nom.split(/\s+/).some((w) => w.startsWith(bas)));
    })
    .slice(0, 8);
}

function majMentions() {
  const boite = $("disc-mentions");
  const mot = motCourant();
  let candidats = [];
  if (mot !== null) {
    candidats = membresMentionnables(membresOuverte(), mot.filtre);
  }
  boite.replaceChildren(...candidats.map((x, i) => boutonMention(x, i === 0, choisirMention)));
  boite.hidden = candidats.length === 0;
}

// One entry of a mention list; an entry with help text warns a whole group.
function boutonMention(x, actif, choisir) {
  const b = el("button", actif ? "actif" : "", String(x.nom ?? ""));
  b.type = "button";
  if (x.aide) {
    b.dataset.tous = "1";
    b.title = x.aide;
  }
  // On mouse down, so that the box keeps the focus.
  b.addEventListener("mousedown", (e) => {
    e.preventDefault();
    choisir(x);
  });
  return b;
}

// Puts "@name " in place of the mention word being typed.
function remplacerMot(mot, nom) {
  const r = document.createRange();
  r.setStart(mot.noeud, mot.debut);
  r.setEnd(mot.noeud, mot.fin);
  const sel = document.getSelection();
  sel.removeAllRanges();
  sel.addRange(r);
  document.execCommand("insertText", false, "@" + nom + " ");
}

function choisirMention(membre) {
  const mot = motCourant();
  if (mot === null) return;
  const nom = String(membre.nom ?? "");
  remplacerMot(mot, nom);
  if (membre.id !== 0) L8.mentions.set(membre.id, nom);
  $("disc-mentions").hidden = true;
  $("disc-texte").focus();
}

composeur.addEventListener("input", () => majMentions());

// ---- Sending ----

// A message for the send queue, written by me now; `connues` are the mentions picked in the box
// (id → name), kept when their name is still in the text.
function nouvelEnvoi(discussion, texte, connues, autres) {
  const compte = etat.session && etat.session.compte;
  return {
    discussion,
    texte,
    client_id: crypto.randomUUID(),
    auteur_id: moiId(),
    auteur: compte ? String(compte.nom ?? "") : "",
    envoye_le: new Date().toISOString(),
    etat: "attente",
    ...autres,
    mentions: [...connues].filter(([, nom]) => texte.includes("@" + nom)).map(([id]) => id),
    genre: "texte",
  };
}

async function soumettreComposition() {
  const champ = $("disc-texte");
  const texte = champ.value.trim();
  if (disc.ouverte === null) return;
  if (texte.length > TEXTE_MAX) {
    toast("Message trop long (4 000 caractères au plus).");
    return;
  }
  if (L8.edition) {
    if (!texte) return;
    const m = L8.edition;
    // The edit closes only once the server took it: a refused one stays open with its text.
    const id = disc.ouverte;
    const ok = await agirSurMessage(m, "modifier", { texte }, ["disc_modifie", m.id]);
    if (ok && L8.edition === m && disc.ouverte === id) annulerEdition();
    return;
  }
  if (L8.pieces.some((p) => p.id === undefined || p.id === null)) {
    toast("Patientez : fichier en cours d'envoi.");
    return;
  }
  const pieces = L8.pieces.map((p) => p.id);
  if (!texte && !pieces.length) return;
  const cite = L8.reponse;
  const p = nouvelEnvoi(disc.ouverte, texte, L8.mentions, {
    reponse_a: cite ? cite.id : null,
    reponse: cite ? { id: cite.id, auteur: cite.auteur, texte: cite.texte } : null,
    pieces,
    piecesLocales: L8.pieces.map((x) => ({ ...x })),
  });
  champ.value = "";
  champ.style.height = "";
  L8.pieces = [];
  L8.mentions = new Map();
  dessinerPiecesEnAttente();
  annulerReponse();
  majMentions();
  disc.enAttente.push(p);
  dessinerMessages(true);
  envoyerEnAttente(p);
}

// Before any other submit handler of the form, which never sees the event.
$("disc-form").addEventListener(
  "submit",
  (e) => {
    e.preventDefault();
    e.stopImmediatePropagation();
    soumettreComposition();
  },
  true
);

$("disc-reponse-annuler").addEventListener("click", () => {
  annulerReponse();
  annulerEdition();
});

// ---- Pins, saved and forwarded messages, pinned and muted chats, typing ----

const L12 = {
  // Ids of my saved messages, from the last load of the saved list (of the account `compte`).
  enregistres: new Set(),
  compte: 0,
  epingles: [],
  // chat id → display names of who types there
  saisie: new Map(),
  signalLe: 0,
  signalDisc: 0,
  transfert: null,
};

const TRANSFERT_MAX = 10;
const FORME_DATE_LISTE = { day: "2-digit", month: "short", hour: "2-digit", minute: "2-digit" };
const FORME_JOUR_TRANSFERT = { day: "numeric", month: "long" };
let discussionTransfert = null;
// The latest load of the pins: {n, promesse}.
const chargementEpingles = { n: 0, promesse: Promise.resolve() };

function cheminDiscussion(id, suite) {
  return "/api/v1/discussions/" + encodeURIComponent(id) + "/" + suite;
}

function dateListe(iso) {
  return formater(new Date(iso), FORME_DATE_LISTE);
}

// ---- Pins of the open chat ----

function chargerEpingles() {
  const id = disc.ouverte;
  if (id === null) return Promise.resolve();
  const promesse = (async () => {
    try {
      const l = await api("GET", cheminDiscussion(id, "epingles"));
      if (disc.ouverte !== id) return;
      L12.epingles = Array.isArray(l) ? l.filter((m) => m && typeof m === "object") : [];
      dessinerEpingles();
    } catch (_) {
      // The banner stays as it was; the next opening or merge asks again.
    }
  })();
  chargementEpingles.n += 1;
  chargementEpingles.promesse = promesse;
  return promesse;
}

function dessinerEpingles() {
  const banniere = $("disc-epingles");
  const l = L12.epingles;
  banniere.hidden = l.length === 0;
  if (!l.length) {
    banniere.replaceChildren();
    return;
  }
  const m = l[0];
  const tete = el("button", "epingle-tete");
  tete.type = "button";
  tete.title = "Aller au message épinglé";
  tete.append("📌 ", el("b", "", String(m.auteur ?? "")), " : ", el("span", "", m.texte ? Orvel.mdTexte(m.texte) : "pièce jointe"));
  tete.addEventListener("click", () => allerAuMessageEpingle(m));
  const tous = el("button", "second petit", l.length > 1 ? l.length + " épinglés" : "Voir");
  tous.type = "button";
  tous.title = "Messages épinglés";
  tous.addEventListener("click", () => ouvrirListeEpingles());
  banniere.replaceChildren(tete, tous);
}

// Pages back (100 a page, 20 at most) until the message is loaded, then shows it.
async function allerAuMessageEpingle(m) {
  const id = disc.ouverte;
  for (let pages = 0; pages < 20; pages += 1) {
    const premier = disc.messages[0];
    if (!premier || premier.id <= m.id || disc.messages.some((x) => x.id === m.id)) break;
    let l = [];
    try {
      l = await api("GET", cheminDiscussion(id, "messages?avant=" + premier.id));
    } catch (_) {
      l = [];
    }
    if (disc.ouverte !== id) return;
    // Only what is older than the loaded history, whatever came in meanwhile.
    const debut = disc.messages.length ? disc.messages[0].id : Infinity;
    const anciens = Array.isArray(l) ? l.filter((x) => x && x.id < debut) : [];
    if (!anciens.length) break;
    disc.messages = anciens.concat(disc.messages);
  }
  if (disc.ouverte !== id) return;
  dessinerMessages(false);
  allerAuMessage(m.id);
}

function ouvrirDialogueListe(titre) {
  $("dlm-titre").textContent = titre;
  const dialogue = $("disc-liste-msg");
  if (!dialogue.open) dialogue.showModal();
}

function boutonListe(texte, action) {
  const b = el("button", "second petit", texte);
  b.type = "button";
  b.addEventListener("click", action);
  return b;
}

function elementListe(ligne, corps, boutons) {
  const boite = el("div", "dlm-item");
  const rangee = el("div", "boutons");
  rangee.append(...boutons);
  boite.append(el("div", "disc-meta", ligne), corps, rangee);
  return boite;
}

function dessinerListeEpingles() {
  const corps = $("dlm-corps");
  if (!L12.epingles.length) {
    corps.replaceChildren(el("p", "aide", "Aucun message épinglé."));
    return;
  }
  corps.replaceChildren(
    ...L12.epingles.map((m) => {
      const par = m.epingle && m.epingle.par ? String(m.epingle.par) : "";
      const ligne = par
        ? String(m.auteur ?? "") + " · " + dateListe(m.envoye_le) + " · épinglé par " + par
        : String(m.auteur ?? "") + " · " + dateListe(m.envoye_le);
      const texte = el("div", "dlm-texte");
      texte.appendChild(texteAvecMentions(m.texte, m.mentions));
      return elementListe(ligne, texte, [
        boutonListe("Aller au message", () => {
          $("disc-liste-msg").close();
          allerAuMessageEpingle(m);
        }),
        boutonListe("Désépingler", async () => {
          if (await epinglerMessage(m, false)) dessinerListeEpingles();
        }),
      ]);
    })
  );
}

function ouvrirListeEpingles() {
  dessinerListeEpingles();
  ouvrirDialogueListe("Messages épinglés");
}

async function epinglerMessage(m, oui) {
  const id = disc.ouverte;
  let r;
  try {
    r = await api("POST", cheminMessage(id, m.id, "epingler"), { oui });
  } catch (e) {
    toast(e);
    return false;
  }
  if (disc.ouverte === id) {
    const avant = chargementEpingles.n;
    fusionner([r]);
    dessinerMessages(false);
    // The merge has already asked for the pins when they disagreed with the answer.
    await (chargementEpingles.n === avant ? chargerEpingles() : chargementEpingles.promesse);
  }
  toastBase(oui ? "Message épinglé en tête de la discussion." : "Message désépinglé.");
  noter(oui ? "disc_epingle" : "disc_desepingle", m.id);
  return true;
}

// ---- Saved messages ----

// The saved list, or null when it cannot be read; it also replaces the saved set.
async function chargerEnregistres() {
  const compte = moiId();
  try {
    const l = await api("GET", "/api/v1/enregistres");
    if (moiId() !== compte) return null;
    const liste = Array.isArray(l) ? l.filter((e) => e && e.message && typeof e.message === "object") : [];
    L12.enregistres = new Set(liste.map((e) => e.message.id));
    L12.compte = compte;
    return liste;
  } catch (_) {
    return null;
  }
}

async function enregistrerMessage(m, oui, discussion) {
  const id = discussion ?? disc.ouverte;
  try {
    await api("POST", cheminMessage(id, m.id, "enregistrer"), { oui });
  } catch (e) {
    toast(e);
    return false;
  }
  if (oui) L12.enregistres.add(m.id);
  else L12.enregistres.delete(m.id);
  if (disc.ouverte !== null) dessinerMessages(false);
  toastBase(oui ? "Message enregistré : retrouvez-le dans « Enregistrés »." : "Message retiré des enregistrés.");
  noter(oui ? "disc_enregistre" : "disc_retire", m.id);
  return true;
}

Orvel.ouvrirEnregistres = async function () {
  const liste = await chargerEnregistres();
  const corps = $("dlm-corps");
  if (!liste) {
    corps.replaceChildren(el("p", "aide", "Liste indisponible hors connexion."));
  } else if (!liste.length) {
    corps.replaceChildren(el("p", "aide", "Aucun message enregistré. Menu ⋯ d'un message → Enregistrer."));
  } else {
    corps.replaceChildren(
      ...liste.map(({ message: m, discussion_id: discussion }) => {
        const d = disc.liste.find((x) => x.id === discussion);
        const ligne = (d ? String(d.titre ?? "") + " · " : "") + String(m.auteur ?? "") + " · " + dateListe(m.envoye_le);
        const texte = el("div", "dlm-texte");
        if (m.texte) texte.appendChild(Orvel.md(String(m.texte)));
        else texte.textContent = "📎 pièce jointe";
        return elementListe(ligne, texte, [
          boutonListe("Ouvrir", async () => {
            $("disc-liste-msg").close();
            montrerVue("discussion");
            await ouvrirDiscussion(discussion);
            if (disc.ouverte === discussion) allerAuMessageEpingle(m);
          }),
          boutonListe("Retirer", async () => {
            if (await enregistrerMessage(m, false, discussion)) Orvel.ouvrirEnregistres();
          }),
        ]);
      })
    );
  }
  ouvrirDialogueListe("Messages enregistrés");
  if (liste && disc.ouverte !== null) dessinerMessages(false);
};

$("disc-enregistres").addEventListener("click", () => Orvel.ouvrirEnregistres());
$("dlm-fermer").addEventListener("click", () => $("disc-liste-msg").close());

// ---- The message menu ----

function fermerMenuPlus() {
  $("disc-menu-plus").hidden = true;
}

async function copierTexteMessage(m) {
  toastBase((await copier(String(m.texte))) ? "Texte copié." : "Copie impossible.");
}

function menuPlus(m, ancre) {
  const menu = $("disc-menu-plus");
  const texte = (m.genre ?? "texte") === "texte";
  const items = [];
  const item = (libelle, action) => {
    const b = el("button", "", libelle);
    b.type = "button";
    b.setAttribute("role", "menuitem");
    b.addEventListener("click", (e) => {
      e.stopPropagation();
      fermerMenuPlus();
      action();
    });
    items.push(b);
  };
  if (texte) item(m.epingle ? "📌 Désépingler" : "📌 Épingler", () => epinglerMessage(m, !m.epingle));
  const enregistre = L12.enregistres.has(m.id);
  item(enregistre ? "🔖 Retirer des enregistrés" : "🔖 Enregistrer", () => enregistrerMessage(m, !enregistre));
  if (texte) item("↪ Transférer", () => ouvrirTransfert(m));
  if (m.texte) item("📋 Copier le texte", () => copierTexteMessage(m));
  menu.replaceChildren(...items);
  menu.hidden = false;
  // Under the anchor, right-aligned with it, 8 px inside the window on every side.
  const r = ancre.getBoundingClientRect();
  const largeur = menu.offsetWidth;
  const hauteur = menu.offsetHeight;
  const gauche = Math.max(8, Math.min(r.right - largeur, window.innerWidth - largeur - 8));
  const haut = Math.max(8, Math.min(r.bottom + 4, window.innerHeight - hauteur - 8));
  menu.style.left = gauche + "px";
  menu.style.top = haut + "px";
  items[0].focus();
}
Orvel.menuPlus = menuPlus;

document.addEventListener("click", (e) => {
  const menu = $("disc-menu-plus");
  if (!menu.hidden && !menu.contains(e.target)) fermerMenuPlus();
});
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape") fermerMenuPlus();
});

// ---- Forwarding ----

function ticksTransfert() {
  return [...$("dt-liste").querySelectorAll("input[type=checkbox]:checked")].map((c) => Number(c.value));
}

function majEnvoiTransfert() {
  const n = ticksTransfert().length;
  $("dt-envoyer").disabled = n < 1 || n > TRANSFERT_MAX;
}

function dessinerCiblesTransfert() {
  const coches = new Set(ticksTransfert());
  const filtre = $("dt-filtre").value.trim().toLowerCase();
  $("dt-liste").replaceChildren(
    ...disc.liste
      .filter((d) => !filtre || coches.has(d.id) || String(d.titre ?? "").toLowerCase().includes(filtre))
      .map((d) => {
        const etiquette = el("label", "case");
        const c = document.createElement("input");
        c.type = "checkbox";
        c.value = String(d.id);
        c.checked = coches.has(d.id);
        c.addEventListener("change", majEnvoiTransfert);
        etiquette.append(c, (d.groupe ? "👥 " : "") + String(d.titre ?? ""));
        return etiquette;
      })
  );
  majEnvoiTransfert();
}

function ouvrirTransfert(m) {
  L12.transfert = m;
  discussionTransfert = disc.ouverte;
  const n = Array.isArray(m.pieces) ? m.pieces.length : 0;
  const texte = [...Orvel.mdTexte(String(m.texte ?? ""))].slice(0, 200).join("");
  $("dt-apercu").replaceChildren(el("b", "", String(m.auteur ?? "")), " " + texte + (n ? "  📎 " + n : ""));
  $("dt-filtre").value = "";
  $("dt-commentaire").value = "";
  $("dt-liste").replaceChildren();
  dessinerCiblesTransfert();
  const dialogue = $("disc-transfert");
  if (!dialogue.open) dialogue.showModal();
  $("dt-filtre").focus();
}

async function envoyerTransfert() {
  const m = L12.transfert;
  const vers = ticksTransfert();
  if (!m || vers.length < 1 || vers.length > TRANSFERT_MAX) return;
  $("dt-envoyer").disabled = true;
  try {
    await api("POST", cheminMessage(discussionTransfert, m.id, "transferer"), { vers, commentaire: $("dt-commentaire").value });
  } catch (e) {
    toast(e);
    majEnvoiTransfert();
    return;
  }
  $("disc-transfert").close();
  toastBase(vers.length > 1 ? "Message transféré dans " + vers.length + " discussions." : "Message transféré.");
  noter("disc_transfere", { id: m.id, vers });
  if (disc.ouverte !== null && vers.includes(disc.ouverte)) lireSuite();
}

$("dt-form").addEventListener("submit", (e) => {
  e.preventDefault();
  envoyerTransfert();
});
$("dt-filtre").addEventListener("input", () => dessinerCiblesTransfert());
$("dt-annuler").addEventListener("click", () => $("disc-transfert").close());

// ---- Pinned and muted chats ----

function majBoutonsDiscussion() {
  const d = discussionOuverte();
  const epingle = $("disc-epingler-fil");
  const sourdine = $("disc-sourdine");
  epingle.hidden = sourdine.hidden = !d;
  $("disc-appel-audio").hidden = $("disc-appel-video").hidden = !d;
  if (!d) return;
  epingle.classList.toggle("actif", Boolean(d.epinglee));
  epingle.title = d.epinglee ? "Désépingler la discussion" : "Épingler la discussion en haut de la liste";
  sourdine.textContent = d.sourdine ? "🔕" : "🔔";
  sourdine.title = d.sourdine ? "Réactiver les notifications" : "Couper les notifications de cette discussion";
  for (const b of [epingle, sourdine]) b.setAttribute("aria-label", b.title);
}

// Pinned first, then the latest activity first; the times are read as instants, since offsets
// and fractions make their texts compare wrongly.
function trierDiscussions() {
  const instant = (d) => {
    const t = Date.parse(d.dernier_le);
    return Number.isNaN(t) ? -Infinity : t;
  };
  disc.liste.sort((a, b) => Number(Boolean(b.epinglee)) - Number(Boolean(a.epinglee)) || instant(b) - instant(a));
}

async function regler(cle) {
  const d = discussionOuverte();
  if (!d) return;
  const valeur = !d[cle];
  try {
    await api("POST", cheminDiscussion(d.id, "preferences"), { [cle]: valeur });
  } catch (e) {
    toast(e);
    return;
  }
  d[cle] = valeur;
  trierDiscussions();
  dessinerFils();
  majBoutonsDiscussion();
  if (cle === "sourdine") toastBase(valeur ? "Notifications coupées pour cette discussion." : "Notifications réactivées.");
  noter("disc_preferences", { id: d.id, [cle]: valeur });
}

$("disc-epingler-fil").addEventListener("click", () => regler("epinglee"));
$("disc-sourdine").addEventListener("click", () => regler("sourdine"));

// ---- Typing ----

function texteEcrit(noms) {
  const prenoms = noms.map((n) => premierMot(n));
  if (!prenoms.length) return "";
  if (prenoms.length === 1) return prenoms[0] + " est en train d'écrire…";
  if (prenoms.length === 2) return prenoms[0] + " et " + prenoms[1] + " écrivent…";
  return prenoms.length + " personnes écrivent…";
}

function dessinerEcrit() {
  const noms = disc.ouverte === null ? [] : L12.saisie.get(disc.ouverte) || [];
  const ligne = $("disc-ecrit");
  ligne.textContent = texteEcrit(noms);
  ligne.classList.toggle("vide", noms.length === 0);
}

Orvel.surSaisie = function (liste) {
  L12.saisie = new Map();
  for (const s of Array.isArray(liste) ? liste : []) {
    if (s && Array.isArray(s.noms) && s.noms.length) L12.saisie.set(s.discussion, s.noms.map((n) => String(n ?? "")));
  }
  dessinerEcrit();
};

function envoyerSignal(id, ecrit) {
  L12.signalLe = ecrit ? Date.now() : 0;
  L12.signalDisc = ecrit ? id : 0;
  api("POST", cheminDiscussion(id, "saisie"), { ecrit }).catch(() => {});
}

function signalerSaisie(ecrit) {
  const id = disc.ouverte;
  if (id === null || !connecte()) return;
  if (ecrit && L12.signalLe && L12.signalDisc === id && Date.now() - L12.signalLe < 3000) return;
  if (!ecrit && !(L12.signalLe && L12.signalDisc === id)) return;
  envoyerSignal(id, ecrit);
}

// Delegated: the composer element may be replaced by the editor.
document.addEventListener("input", (e) => {
  if (!e.target || e.target.id !== "disc-texte" || L8.edition) return;
  signalerSaisie(String(e.target.value ?? "").trim() !== "");
});
// Sending ends the signal on the server's side; the next keystroke signals again.
document.addEventListener(
  "submit",
  (e) => {
    if (e.target && e.target.id === "disc-form") {
      L12.signalLe = 0;
      L12.signalDisc = 0;
    }
  },
  true
);

// ---- Wrappers of the chat view ----

ouvrirDiscussion = (function (base) {
  return async function (id) {
    if (L12.signalLe && L12.signalDisc !== id) envoyerSignal(L12.signalDisc, false);
    L12.epingles = [];
    dessinerEpingles();
    if (typeof fermerEmojis === "function") fermerEmojis();
    // The saved set is read at the first opening of each account: another account's marks never
    // show, and a read before the session was restored would only fail.
    if (L12.compte !== moiId()) {
      L12.enregistres = new Set();
      chargerEnregistres().then((l) => {
        if (l && disc.ouverte !== null) dessinerMessages(false);
      });
    }
    disc.ouverte = id;
    majBoutonsDiscussion();
    dessinerEcrit();
    await base(id);
    majBoutonsDiscussion();
    dessinerEcrit();
    await chargerEpingles();
  };
})(ouvrirDiscussion);

// Marks and the forwarded line on each drawn message; a kept block is touched
// only when its marks changed. What a block shows is kept on its drawing entry, not read back from
// the document: this runs over the whole history at every drawing.
function decorerMessage(entree) {
  const { bloc, m } = entree;
  const enregistre = L12.enregistres.has(m.id);
  const signature = (m.epingle ? "e:" + String(m.epingle.par ?? "") : "") + (enregistre ? "|s" : "");
  if (entree.marques === signature) return;
  const decore = entree.marques !== undefined;
  entree.marques = signature;
  // A new block has no marks to take away: most blocks of a page are left untouched.
  const meta = decore || signature ? bloc.querySelector(".disc-meta") : null;
  if (meta) {
    for (const x of meta.querySelectorAll(".disc-marque")) x.remove();
    if (m.epingle) {
      const marque = el("span", "disc-marque", " 📌");
      marque.title = "Épinglé par " + String(m.epingle.par ?? "");
      meta.appendChild(marque);
    }
    if (enregistre) {
      const marque = el("span", "disc-marque", " 🔖");
      marque.title = "Enregistré";
      meta.appendChild(marque);
    }
  }
  if (decore) return;
  const bulle = bloc.querySelector(".disc-bulle");
  if (m.transfere && bulle) {
    const jour = formater(new Date(m.transfere.envoye_le), FORME_JOUR_TRANSFERT);
    bulle.prepend(el("div", "disc-transfere", "↪ Transféré · message de " + String(m.transfere.auteur ?? "") + " du " + jour));
  }
}

// The "⋯" button ends every action bar.
actionsMessage = (function (base) {
  return function (m) {
    const barre = base(m);
    if (!barre.classList) return barre;
    const plus = el("button", "disc-plus", "⋯");
    plus.type = "button";
    plus.title = "Plus d'actions";
    plus.setAttribute("aria-label", "Plus d'actions");
    plus.addEventListener("click", (e) => {
      e.stopPropagation();
      menuPlus(m, plus);
    });
    barre.appendChild(plus);
    return barre;
  };
})(actionsMessage);

dessinerMessages = (function (base) {
  return function (versLeBas) {
    base(versLeBas);
    for (const entree of rendu.blocs.values()) {
      if (entree.m.id && !entree.m.supprime && entree.bloc) decorerMessage(entree);
    }
  };
})(dessinerMessages);

ajouterAnciens = (function (base) {
  return function (anciens) {
    if (!base(anciens)) return false;
    for (const m of anciens) {
      const entree = rendu.blocs.get(m.id);
      if (entree && entree.m.id && !entree.m.supprime && entree.bloc) decorerMessage(entree);
    }
    return true;
  };
})(ajouterAnciens);

fusionner = (function (base) {
  return function (l) {
    base(l);
    if (disc.ouverte === null || !Array.isArray(l)) return;
    const epingles = new Set(L12.epingles.map((m) => m.id));
    if (l.some((m) => m && typeof m === "object" && Boolean(m.epingle) !== epingles.has(m.id))) chargerEpingles();
  };
})(fusionner);

dessinerFils = (function (base) {
  return function () {
    base();
    const parId = new Map(disc.liste.map((d) => [String(d.id), d]));
    const items = [...$("disc-fils").querySelectorAll(".disc-item")];
    let epinglee = false;
    let premiereRecente = null;
    for (const item of items) {
      const d = parId.get(item.dataset.id);
      if (!d) continue;
      const nom = item.querySelector(".disc-nom");
      if (d.epinglee) {
        epinglee = true;
        const marque = el("span", "disc-marque", "📌 ");
        marque.title = "Épinglée";
        nom.prepend(marque);
      } else if (!premiereRecente) {
        premiereRecente = item;
      }
      if (d.sourdine) {
        const marque = el("span", "disc-marque", " 🔕");
        marque.title = "Notifications coupées";
        nom.appendChild(marque);
      }
      const apercu = item.querySelector(".disc-apercu");
      const noms = L12.saisie.get(d.id) || [];
      if (noms.length) {
        apercu.textContent = (d.groupe ? noms.map((n) => premierMot(n)).join(", ") + " " : "") + "écrit…";
        apercu.classList.add("saisie");
      } else if (d.dernier_texte) {
        const brut = String(d.dernier_texte);
        const texte = apercu.textContent;
        apercu.textContent = texte.slice(0, texte.length - brut.length) + Orvel.mdTexte(brut);
      }
    }
    if (epinglee && !$("disc-filtre").value.trim()) {
      const boite = $("disc-fils");
      boite.prepend(el("div", "disc-section", "Épinglées"));
      if (premiereRecente) boite.insertBefore(el("div", "disc-section", "Récentes"), premiereRecente);
    }
    majBoutonsDiscussion();
  };
})(dessinerFils);

// ---- Direct calls ----

L8.appelSortant = null;
L8.refusVus = false;
// call id → "affiche" (shown, not answered) or "repondu"
L8.sonne = new Map();
let minuterieSonnerie = null;

function enReunion() {
  return !$("appel").hidden;
}

function cheminAppel(id, suite) {
  return "/api/v1/appels/" + encodeURIComponent(id) + (suite ? "/" + suite : "");
}

// An audio call starts with the camera off; the join form's switch is put back as it was, so the
// user's own choice is not changed.
async function rejoindreAppel(code, video) {
  const camera = $("cam-active");
  const avant = camera.checked;
  if (!video) camera.checked = false;
  try {
    await rejoindre(code);
  } finally {
    camera.checked = avant;
  }
}

async function appelerDiscussion(video) {
  const id = disc.ouverte;
  if (id === null) return;
  if (enReunion()) {
    toast("Vous êtes déjà en réunion.");
    return;
  }
  try {
    const r = await api("POST", "/api/v1/appels", { discussion_id: id, video });
    L8.appelSortant = r.id;
    L8.refusVus = false;
    noter("appel_lance", { id: r.id, code: r.code });
    await rejoindreAppel(r.code, video);
    // A join that failed leaves nobody to answer: the others stop ringing.
    if (!enReunion() && L8.appelSortant === r.id) {
      L8.appelSortant = null;
      api("POST", cheminAppel(r.id, "terminer")).catch(() => {});
      return;
    }
    await suivreAppelSortant(r.id);
  } catch (e) {
    toast("Appel impossible : " + e);
  }
}

async function suivreAppelSortant(id) {
  const ligne = $("etat-connexion");
  for (let i = 0; i < 12 && L8.appelSortant === id && enReunion(); i += 1) {
    let r;
    try {
      r = await api("GET", cheminAppel(id));
    } catch (_) {
      break;
    }
    if (L8.appelSortant !== id || !enReunion()) break;
    const cibles = Array.isArray(r && r.cibles) ? r.cibles.filter((c) => c && typeof c === "object") : [];
    const refus = cibles.filter((c) => c.etat === "refuse").map((c) => String(c.nom ?? ""));
    const sonnent = cibles.filter((c) => c.etat === "sonne").length;
    ligne.textContent = sonnent ? "Sonnerie… (" + sonnent + ")" : "";
    if (refus.length && !L8.refusVus) {
      L8.refusVus = true;
      toastBase(refus.join(", ") + " a refusé l'appel");
    }
    if (!sonnent) break;
    await pause(4000);
  }
  if (ligne.textContent.startsWith("Sonnerie")) ligne.textContent = "";
}

fermerAppel = (function (base) {
  return function (...a) {
    const sortant = L8.appelSortant;
    L8.appelSortant = null;
    L8.refusVus = false;
    if (sortant !== null) api("POST", cheminAppel(sortant, "terminer")).catch(() => {});
    L8.presences = new Map();
    return base(...a);
  };
})(fermerAppel);

function arreterSonnerie() {
  clearInterval(minuterieSonnerie);
  minuterieSonnerie = null;
}

async function repondreAppel(a, accepter, video) {
  L8.sonne.set(a.id, "repondu");
  $("dlg-appel").close();
  arreterSonnerie();
  let r;
  try {
    r = await api("POST", cheminAppel(a.id, "repondre"), { accepter });
  } catch (e) {
    // Shown again by the next long-poll answer while it still rings, so it can be answered.
    L8.sonne.set(a.id, "affiche");
    toast(e);
    return;
  }
  noter("appel_reponse", { id: a.id, accepter });
  if (accepter && r && r.code) {
    montrerVue("reunions");
    await rejoindreAppel(r.code, video);
  }
}

function surAppelsEntrants(liste) {
  const appels = (Array.isArray(liste) ? liste : []).filter((a) => a && typeof a === "object" && a.id !== undefined);
  const ids = new Set(appels.map((a) => a.id));
  for (const id of [...L8.sonne.keys()]) if (!ids.has(id)) L8.sonne.delete(id);
  const dialogue = $("dlg-appel");
  const a = appels.find((x) => !L8.sonne.has(x.id) || L8.sonne.get(x.id) === "affiche");
  // In a conference, calls wait until it ends.
  if (!a || enReunion()) {
    if (dialogue.open) dialogue.close();
    arreterSonnerie();
    return;
  }
  if (L8.sonne.get(a.id) === "affiche" && dialogue.open) return;
  L8.sonne.set(a.id, "affiche");
  $("da-qui").textContent = String(a.appelant ?? "");
  $("da-avatar").textContent = initiales(a.appelant);
  $("da-titre").textContent = (a.video ? "Appel vidéo" : "Appel audio") + (a.groupe ? " de groupe" : "");
  $("da-video").onclick = () => repondreAppel(a, true, true);
  $("da-audio").onclick = () => repondreAppel(a, true, false);
  $("da-refuser").onclick = () => repondreAppel(a, false, false);
  if (!dialogue.open) dialogue.showModal();
  invoke("montrer_fenetre", {}).catch(() => {});
  Orvel.notifier("appels", String(a.appelant ?? "") + " vous appelle", String(a.titre ?? ""), { memeSiActive: true });
  arreterSonnerie();
  minuterieSonnerie = setInterval(() => {
    if (dialogue.open) Orvel.son("appel");
  }, 2200);
  noter("appel_entrant", a.id);
}

const QUATRE_HEURES = 4 * 3600 * 1000;

function messageAppel(m) {
  const notice = el("div", "disc-systeme");
  const heure = heureCourte(m.envoye_le);
  const texte = String(m.texte ?? "");
  if (texte === "manque") {
    notice.classList.add("manque");
    notice.textContent = "📞 Appel manqué — " + String(m.auteur ?? "") + " · " + heure;
    return notice;
  }
  notice.append(el("span", "", m.auteur_id === moiId() ? "📞 Vous avez lancé un appel" : "📞 " + String(m.auteur ?? "") + " a lancé un appel"), " · " + heure + " ");
  if (texte.startsWith("debut:") && Date.now() - new Date(m.envoye_le).getTime() < QUATRE_HEURES) {
    const b = el("button", "second petit", "Rejoindre");
    b.type = "button";
    b.addEventListener("click", () => rejoindreAppel(texte.slice("debut:".length), true));
    notice.appendChild(b);
  }
  return notice;
}

$("disc-appel-audio").addEventListener("click", () => appelerDiscussion(false));
$("disc-appel-video").addEventListener("click", () => appelerDiscussion(true));
