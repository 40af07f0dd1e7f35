'use strict';
// The emoji picker: the list, French word search, recent emojis kept in web storage, placement
// next to its anchor, and its keys.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage } = require('../page');

const CLE = 'orvel-soriel.emojis-recents';

async function ouvrir(stockage = {}) {
  const p = await ouvrirPage({ stockage });
  p.$ = (id) => p.document.getElementById(id);
  const panneau = p.$('disc-emojis');
  // The panel's size as the style sheet gives it (jsdom has no layout).
  Object.defineProperty(panneau, 'offsetWidth', { get: () => 344 });
  Object.defineProperty(panneau, 'offsetHeight', { get: () => 340 });
  p.choisis = [];
  // Opens the picker at an anchor of the given box; each choice is recorded.
  p.ouvrirA = (boite = { top: 600, left: 300, bottom: 620 }) => {
    const ancre = p.document.createElement('button');
    p.document.body.appendChild(ancre);
    ancre.getBoundingClientRect = () => ({ ...boite, right: boite.left + 20, width: 20, height: boite.bottom - boite.top });
    p.eval('Orvel.ouvrirEmojis')(ancre, (e) => p.choisis.push(e));
  };
  p.chercher = (texte) => {
    p.$('emo-filtre').value = texte;
    p.$('emo-filtre').dispatchEvent(new p.window.Event('input'));
  };
  // What the grid shows: [section, [emojis]] in order, or its message when empty.
  p.grille = () => {
    const g = p.$('emo-grille');
    if (!g.querySelector('.emo-section')) return g.textContent;
    return [...g.querySelectorAll('.emo-section')].map((s) => [s.textContent, [...s.nextElementSibling.children].map((b) => b.textContent)]);
  };
  p.choisir = (emoji) => {
    const b = [...p.$('emo-grille').querySelectorAll('button')].find((x) => x.textContent === emoji);
    b.click();
  };
  // A value of the page's realm, as plain data of this one.
  p.donnees = (expression) => JSON.parse(p.eval(`JSON.stringify(${expression})`));
  p.recents = () => JSON.parse(p.window.localStorage.getItem(CLE));
  return p;
}

test('the list has its five sections and 213 entries; search is by French words, accents counting', async () => {
  const p = await ouvrir();
  const sections = p.donnees('EMOJIS_SAISIE.map((s) => [s.nom, s.emojis.length])');
  assert.deepEqual(sections, [['Smileys', 78], ['Gestes', 32], ['Cœurs', 18], ['Travail', 62], ['Symboles', 23]]);
  assert.equal(p.eval('EMOJIS_SAISIE.flatMap((s) => s.emojis).filter((e) => e.emoji && e.libelle).length'), 213);
  assert.equal(p.eval('EMOJIS_SAISIE[1].emojis[3].emoji'), '✌️', 'variation selectors kept');

  p.ouvrirA();
  assert.deepEqual(p.grille().map(([s]) => s), ['Smileys', 'Gestes', 'Cœurs', 'Travail', 'Symboles'], 'no "Récents" without recent emojis');
  assert.equal(p.document.activeElement, p.$('emo-filtre'));
  const cas = [
    ['merci', [['Gestes', ['🙏']]]],
    ['  FÊTE ', [['Smileys', ['🥳']], ['Travail', ['🎉']]]],
    ['fete', 'Aucun émoji trouvé.'],
  ];
  for (const [filtre, attendu] of cas) {
    p.chercher(filtre);
    assert.deepEqual(p.grille(), attendu, filtre);
  }
  p.chercher('coeur');
  assert.deepEqual(p.grille().map(([s]) => s), ['Smileys', 'Gestes', 'Cœurs']);
  const bouton = p.$('emo-grille').querySelector('button');
  assert.deepEqual([bouton.title, bouton.getAttribute('aria-label')], ['coeur yeux', 'coeur yeux']);
  p.fermer();
});

test('recent emojis: first, without repeats, 16 at most; an unreadable stored value counts as none', async () => {
  const p = await ouvrir({ [CLE]: '{pas du json' });
  p.ouvrirA();
  assert.equal(p.grille()[0][0], 'Smileys');
  p.choisir('👍');
  assert.deepEqual(p.choisis, ['👍']);
  assert.equal(p.$('disc-emojis').hidden, true, 'closed before the callback');
  assert.deepEqual(p.recents(), ['👍'], 'the unreadable value is replaced');

  p.ouvrirA();
  p.choisir('🚀');
  p.ouvrirA();
  p.choisir('👍');
  p.ouvrirA();
  assert.deepEqual(p.grille()[0], ['Récents', ['👍', '🚀']]);
  assert.equal(p.$('emo-grille').querySelector('button').title, 'pouce oui');
  // Enter takes the first emoji shown: the newest recent one.
  p.$('emo-filtre').dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', cancelable: true }));
  assert.deepEqual(p.choisis.at(-1), '👍');

  const smileys = p.donnees('EMOJIS_SAISIE[0].emojis.slice(0, 17).map((e) => e.emoji)');
  for (const e of smileys) {
    p.ouvrirA();
    p.choisir(e);
  }
  assert.deepEqual(p.recents(), smileys.slice(1).reverse(), 'a seventeenth pushes the oldest out');
  p.ouvrirA();
  p.chercher('fusée');
  assert.deepEqual(p.grille(), [['Travail', ['🚀']]], 'no "Récents" while searching');
  p.fermer();
});

test('placement: above the anchor when there is room, else below it, kept inside the window; Escape and outside clicks close', async () => {
  const p = await ouvrir();
  const panneau = p.$('disc-emojis');
  const place = () => [panneau.style.left, panneau.style.top];
  // The window is 1024 × 768 in jsdom.
  const cas = [
    [{ top: 600, left: 300, bottom: 620 }, ['280px', '252px']],
    [{ top: 30, left: 300, bottom: 50 }, ['280px', '58px']],
    [{ top: 30, left: 4, bottom: 50 }, ['8px', '58px']],
    // 1 px would be left above it: below.
    [{ top: 349, left: 1000, bottom: 369 }, ['672px', '377px']],
  ];
  for (const [boite, attendu] of cas) {
    p.ouvrirA(boite);
    assert.deepEqual(place(), attendu, JSON.stringify(boite));
  }
  // Below would overflow the window's bottom: kept 8 px above it.
  p.ouvrirA({ top: 340, left: 300, bottom: 600 });
  assert.deepEqual(place(), ['280px', '420px']);

  // jsdom cannot focus an editable div: the call is what is checked.
  let focalise = 0;
  p.$('disc-texte').focus = () => (focalise += 1);
  p.$('emo-filtre').dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
  assert.equal(panneau.hidden, true);
  assert.equal(focalise, 1, 'back to the composer');
  p.ouvrirA();
  p.$('disc-outils').querySelector('.outil').dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true, cancelable: true }));
  assert.equal(panneau.hidden, false, 'a formatting-bar button does not close it');
  p.document.body.dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true, cancelable: true }));
  assert.equal(panneau.hidden, true);
  assert.deepEqual(p.choisis, []);
  p.fermer();
});
