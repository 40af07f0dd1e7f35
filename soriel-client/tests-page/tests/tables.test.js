"use strict";
// The tables as written: whole, and English in the interface's typography.
const test = require("node:test");
const assert = require("node:assert/strict");
const { lireTables } = require("../i18n/dictionnaire.js");

const { EN, MOTIFS, ERREURS } = lireTables();

test("the three tables are read whole from the script", () => {
  assert.ok(EN.length >= 755 && MOTIFS.length >= 69 && ERREURS.length >= 80);
  const cles = new Map(EN);
  for (const [fr, en] of [["Audio", "Audio"], ["Retirer ", "Remove "], [" » ?", "”?"], ["Réunions", "Meetings"]]) {
    assert.equal(cles.get(fr), en);
  }
});

test("a key given twice has one English", () => {
  const vus = new Map();
  for (const [fr, en] of [...EN, ...ERREURS]) {
    if (vus.has(fr)) assert.equal(en, vus.get(fr), JSON.stringify(fr));
    vus.set(fr, en);
  }
});

test("French keys use ordinary spaces and server errors their server form", () => {
  for (const [fr] of [...EN, ...ERREURS]) assert.doesNotMatch(fr, /[\u00a0\u202f]/, JSON.stringify(fr));
  for (const [fr] of ERREURS) {
    assert.equal(fr.charAt(0), fr.charAt(0).toLowerCase(), fr);
    assert.doesNotMatch(fr, /\.$/, fr);
  }
});

test("the English is written in the interface's typography", () => {
  for (const [fr, en] of [...EN, ...ERREURS, ...MOTIFS]) {
    const quoi = `${JSON.stringify(fr)} → ${JSON.stringify(en)}`;
    assert.equal(typeof en, "string", quoi);
    assert.ok(en.length > 0, quoi);
    assert.doesNotMatch(en, /[«»\u00a0\u202f]/, quoi);
    // No space before punctuation, except at the start of a piece that follows a name.
    assert.doesNotMatch(en.replace(/^ +/, ""), / [:;?!]/, quoi);
    assert.doesNotMatch(en, /"/, quoi);
  }
});

test("patterns are anchored regular expressions whose templates use only their own groups", () => {
  for (const [motif, modele] of MOTIFS) {
    assert.match(motif, /^\^.*\$$/, motif);
    const groupes = new RegExp(motif + "|").exec("").length - 1;
    for (const [, n] of modele.matchAll(/\$(\d)/g)) assert.ok(Number(n) >= 1 && Number(n) <= groupes, `${motif} → ${modele}`);
  }
});
