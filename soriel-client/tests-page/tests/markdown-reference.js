'use strict';
// The inline patterns run literally on the remaining text, one after the other, as they are written:
// the yardstick the table-driven scanner is checked against.
function referenceEnLigne(doc, parent, texte, mentions, moi, liensCoupes = false) {
  const motifs = [
    ["code", /`([^`\n]+)`/], ["lien", /\[([^\]\n]{1,300})\]\(((?:https?:\/\/|mailto:)[^\s)]+)\)/],
    ["url", /\bhttps?:\/\/[^\s<>"]+[^\s<>".,;:!?)\]'»]/], ["gras", /\*\*(?=\S)([^\n]*?\S)\*\*/],
    ["barre", /~~(?=\S)([^\n]*?\S)~~/], ["em", /(?<![\w*])\*(?=[^\s*])([^*\n]*?[^\s*])\*(?![\w*])/],
    ["em", /(?<![\p{L}\p{N}_])_(?=[^\s_])([^_\n]*?[^\s_])_(?![\p{L}\p{N}_])/u],
  ];
  if (mentions && mentions.length)
    motifs.push(["mention", new RegExp("(?:" + mentions.map(t => t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("|") + ")")]);
  let reste = texte;
  while (reste) {
    let meilleur = null;
    for (const [sorte, re] of motifs) {
      const m = re.exec(reste);
      if (m && (!meilleur || m.index < meilleur.m.index)) meilleur = { sorte, m };
    }
    if (!meilleur) { parent.appendChild(doc.createTextNode(reste)); break; }
    const { sorte, m } = meilleur;
    if (m.index) parent.appendChild(doc.createTextNode(reste.slice(0, m.index)));
    let n;
    if (sorte === "code") { n = doc.createElement("code"); n.className = "md-code"; n.textContent = m[1]; }
    else if (sorte === "lien") {
      if (liensCoupes) { n = doc.createElement("span"); n.textContent = m[1]; }
      else { n = doc.createElement("a"); n.setAttribute("href", m[2]); referenceEnLigne(doc, n, m[1], mentions, moi, true); }
    } else if (sorte === "url") {
      if (liensCoupes) n = doc.createTextNode(m[0]); else { n = doc.createElement("a"); n.setAttribute("href", m[0]); n.textContent = m[0]; }
    } else if (sorte === "mention") { n = doc.createElement("span"); n.className = m[0] === "@" + moi ? "mention moi" : "mention"; n.textContent = m[0]; }
    else { n = doc.createElement({ gras: "strong", barre: "s", em: "em" }[sorte]); referenceEnLigne(doc, n, m[1], mentions, moi, liensCoupes); }
    parent.appendChild(n);
    reste = reste.slice(m.index + m[0].length);
  }
}
module.exports = { referenceEnLigne };
