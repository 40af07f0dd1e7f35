'use strict';
// The message editor in the real web view: its formats come from the engine's own editing
// commands, which only a real web view has. Keys and clicks go through WebDriver as a user's would.
const { describe, test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { lancerProgramme, attendre } = require('../programme');
const { controler } = require('../../serveur/tests/aide');
const { demarrer } = require('../../serveur');

const GRAINE = path.join(__dirname, '..', '..', 'serveur', 'tests', 'graine-essai.json');
const BORNE = { delai: 30000 };

describe('éditeur de messages', () => {
  let banc, p, chat;

  const page = (script, ...args) => p.executer(script, ...args);
  const controle = (methode, chemin, corps) => controler(banc.url, methode, chemin, corps);
  const composeur = () => p.driver.findElement(By.id('disc-texte'));
  const valeur = () => page("return document.getElementById('disc-texte').value;");
  const outil = (titre) => p.driver.findElement(By.css(`#disc-outils .outil[title="${titre}"]`));
  const taper = async (...touches) => (await composeur()).sendKeys(...touches);
  // The prompt the link tool opens, answered as a user would.
  const repondreLien = async (reponse) => {
    await (await outil('Lien (Ctrl+K)')).click();
    const question = await attendre(() => p.driver.switchTo().alert().catch(() => null), { message: 'question du lien' });
    assert.equal(await question.getText(), 'Adresse du lien (https://…)');
    await question.sendKeys(reponse);
    await question.accept();
  };
  // A paste as the engine delivers it, with the clipboard's flavours (and files).
  const coller = (id, saveurs, fichier) =>
    page(`const dt = new DataTransfer();
      for (const [type, texte] of Object.entries(arguments[1])) dt.setData(type, texte);
      if (arguments[2]) dt.items.add(new File([arguments[2]], 'note.txt', { type: 'text/plain' }));
      const e = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
      document.getElementById(arguments[0]).dispatchEvent(e);
      return e.defaultPrevented;`, id, saveurs, fichier || null);

  const deposer = (id, saveurs, fichier) =>
    page(`const dt = new DataTransfer();
      for (const [type, texte] of Object.entries(arguments[1])) dt.setData(type, texte);
      if (arguments[2]) dt.items.add(new File([arguments[2]], 'note.txt', { type: 'text/plain' }));
      const cible = document.getElementById(arguments[0]);
      const survol = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
      cible.dispatchEvent(survol);
      const e = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
      cible.dispatchEvent(e);
      return e.defaultPrevented && (!arguments[2] || survol.defaultPrevented);`, id, saveurs, fichier || null);

  before(async () => {
    banc = await demarrer({ port: 0, graine: GRAINE, attente_max_s: 5 });
    chat = (await controle('POST', '/discussions', { membres: ['ada@essai.test', 'bruno@essai.test'], titre: 'Mise en forme' })).id;
    p = await lancerProgramme({ env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_JETON_SESSION: 'jeton-ada' } });
    await attendre(() => page('return typeof connecte === "function" && connecte()'), { ...BORNE, message: 'session ouverte' });
    assert.equal(await page('montrerVue("discussion"); await ouvrirDiscussion(arguments[0]); return disc.ouverte;', chat), chat);
  });

  after(async () => {
    if (p) await p.arreter();
    if (banc) await banc.arreter();
  });

  beforeEach(async () => {
    await page("annulerEdition(); document.getElementById('disc-texte').value = ''; document.getElementById('disc-texte').focus();");
  });

  test('"B" then typing writes bold and lights the button; inline code starts empty and takes what follows', async () => {
    await (await outil('Gras (Ctrl+B)')).click();
    await taper('gras');
    assert.equal(await valeur(), '**gras**');
    // Marked at the selection's change, which the engine announces on its own turn.
    await attendre(() => page("return document.querySelector('#disc-outils .outil.gras').classList.contains('actif');"),
      { message: '"B" actif' });

    await page("document.getElementById('disc-texte').value = ''; document.getElementById('disc-texte').focus();");
    await (await outil('Code')).click();
    assert.equal(await valeur(), '', 'the zero-width space is no content');
    assert.equal(await page('return Boolean(document.getSelection().anchorNode.parentElement.closest("#disc-texte code"));'), true);
    await taper('x=1');
    assert.equal(await valeur(), '`x=1`');
  });

  test('each format applied to a selected word reads back as its Markdown; Ctrl+U adds nothing', async () => {
    const cas = [
      [() => outil('Gras (Ctrl+B)').then((b) => b.click()), '**mot**'],
      [() => taper(Key.chord(Key.CONTROL, 'i')), '_mot_'],
      [() => taper(Key.chord(Key.CONTROL, Key.SHIFT, 'x')), '~~mot~~'],
      [() => outil('Code').then((b) => b.click()), '`mot`'],
      [() => outil('Liste numérotée').then((b) => b.click()), '1. mot'],
      [() => outil('Citation').then((b) => b.click()), '> mot'],
      [() => taper(Key.chord(Key.CONTROL, 'u')), 'mot'],
    ];
    for (const [appliquer, attendu] of cas) {
      await page("document.getElementById('disc-texte').value = 'mot'; document.getElementById('disc-texte').focus();");
      await taper(Key.chord(Key.CONTROL, 'a'));
      await appliquer();
      assert.equal(await valeur(), attendu);
    }
    assert.equal(await page("return document.querySelector('#disc-texte u') === null;"), true);
    await page("document.getElementById('disc-texte').value = '> cité'; document.getElementById('disc-texte').focus();");
    await (await outil('Citation')).click();
    assert.equal(await valeur(), 'cité', 'the quote tool inside a quote removes it');
  });

  test('an emoji chosen in the picker goes where the caret was, after the focus moved to the search field', async () => {
    await taper('bravo  fin', Key.ARROW_LEFT, Key.ARROW_LEFT, Key.ARROW_LEFT, Key.ARROW_LEFT);
    await (await outil('Émojis')).click();
    const filtre = p.driver.findElement(By.id('emo-filtre'));
    await attendre(async () => (await page("return document.activeElement.id;")) === 'emo-filtre', { message: 'recherche' });
    await filtre.sendKeys('fusée', Key.ENTER);
    assert.equal(await valeur(), 'bravo 🚀 fin');
    assert.equal(await page("return document.getElementById('disc-emojis').hidden;"), true);
  });

  test('the code block tool makes a block of the selection and turns it back into a line', async () => {
    await taper('ligne de code');
    await taper(Key.chord(Key.CONTROL, 'a'));
    await (await outil('Bloc de code')).click();
    assert.equal(await valeur(), '```\nligne de code\n```');
    await (await outil('Bloc de code')).click();
    assert.equal(await valeur(), 'ligne de code');
  });

  test('the link prompt: "https://" alone inserts nothing, no scheme is refused, an address is inserted or linked', async () => {
    await repondreLien('https://');
    assert.equal(await valeur(), '');
    await repondreLien('exemple.org');
    assert.equal(await page("return document.getElementById('toast').textContent;"), 'Adresse invalide : elle doit commencer par https:// ou mailto:');
    assert.equal(await valeur(), '');
    await repondreLien('https://exemple.org/a');
    await taper('suite');
    assert.equal(await valeur(), 'https://exemple.org/a suite');

    await page("document.getElementById('disc-texte').value = ''; document.getElementById('disc-texte').focus();");
    await taper('voir le site');
    await taper(Key.chord(Key.SHIFT, Key.ARROW_LEFT, Key.ARROW_LEFT, Key.ARROW_LEFT, Key.ARROW_LEFT));
    await repondreLien('https://exemple.org');
    assert.equal(await valeur(), 'voir le [site](https://exemple.org)');
  });

  test('paste: one bold word stays inline; plain text as typed; files only in the main composer', async () => {
    await taper('avant ');
    assert.equal(await coller('disc-texte', { 'text/html': '<meta charset="utf-8"><b style="font-weight:bold">Gras</b>', 'text/plain': 'Gras' }), true);
    assert.equal(await valeur(), 'avant **Gras**');
    await page("document.getElementById('disc-texte').value = ''; document.getElementById('disc-texte').focus();");
    await coller('disc-texte', { 'text/html': '<p><span>simple</span></p>', 'text/plain': 'tel *quel*\nsur deux lignes' });
    assert.equal(await valeur(), 'tel *quel*\nsur deux lignes');

    // A second editor, as the thread box or the shared notes make one: a file is ignored there.
    await page("document.getElementById('disc-form').after(Orvel.creerEditeur(null, 'essai-texte', 'Essai'));");
    assert.equal(await coller('essai-texte', {}, 'contenu'), true);
    assert.equal(await page("return document.getElementById('essai-texte').value;"), '');
    assert.equal(await page('return L8.pieces.length;'), 0);
    assert.equal(await deposer('essai-texte', {}, 'contenu'), true);
    assert.equal(await page("return document.getElementById('essai-texte').value;"), '');
    assert.equal(await page('return L8.pieces.length;'), 0);
    // The same file in the composer of the open chat is attached, pasted or dropped; dropped text
    // is inserted.
    await coller('disc-texte', {}, 'contenu');
    await attendre(() => page('return L8.pieces.length === 1 && L8.pieces[0].id > 0;'), { ...BORNE, message: 'pièce collée' });
    await deposer('disc-texte', {}, 'contenu');
    await attendre(() => page('return L8.pieces.length === 2 && L8.pieces[1].id > 0;'), { ...BORNE, message: 'pièce déposée' });
    await page("document.getElementById('disc-texte').value = ''; document.getElementById('disc-texte').focus();");
    await deposer('disc-texte', { 'text/plain': 'déposé' });
    assert.equal(await valeur(), 'déposé');
    await page("L8.pieces = []; dessinerPiecesEnAttente(); document.getElementById('essai-texte').remove();");
  });

  test('a heading and a list written as value read back as a plain line and a list numbered from 1; spaces stay as typed', async () => {
    await page("document.getElementById('disc-texte').value = '# T\\n3. a';");
    assert.equal(await valeur(), 'T\n1. a');
    await page("document.getElementById('disc-texte').value = ''; document.getElementById('disc-texte').focus();");
    await taper('a  b   ', Key.chord(Key.SHIFT, Key.ENTER));
    await taper('  retrait');
    assert.equal(await valeur(), 'a  b\n  retrait');
  });

  test('lines typed with Enter and Shift+Enter read back as lines; paragraphs keep their blank line', async () => {
    await page("document.getElementById('disc-texte').value = 'un\\n\\ndeux';");
    assert.equal(await valeur(), 'un\n\ndeux');
    // One call per chord: the driver lets go of the modifiers only at the end of a call.
    for (const touches of [Key.chord(Key.SHIFT, Key.ENTER), 'trois', Key.chord(Key.SHIFT, Key.ENTER), Key.chord(Key.SHIFT, Key.ENTER), 'quatre']) {
      await taper(touches);
    }
    assert.equal(await valeur(), 'un\n\ndeux\ntrois\n\nquatre');
    await page("document.getElementById('disc-texte').value = ''; document.getElementById('disc-texte').focus();");
    await (await outil('Liste numérotée')).click();
    await taper('a', Key.ENTER, 'b', Key.ENTER, Key.ENTER, 'après');
    assert.equal(await valeur(), '1. a\n2. b\naprès');
  });

  test('Enter in a list item adds an item; Ctrl+Enter there sends', async () => {
    await (await outil('Liste à puces')).click();
    await taper('un', Key.ENTER, 'deux');
    assert.equal(await valeur(), '- un\n- deux');
    assert.equal(await page('return disc.enAttente.length;'), 0);
    await taper(Key.chord(Key.CONTROL, Key.ENTER));
    await attendre(async () => (await controle('GET', `/discussions/${chat}/messages`)).some((m) => m.texte === '- un\n- deux'),
      { ...BORNE, message: 'liste envoyée' });
    assert.equal(await valeur(), '');
  });

  test('a mention is chosen from the list with the keys, at the caret, and Enter there does not send', async () => {
    await taper('Salut ', Key.chord(Key.SHIFT, Key.ENTER));
    await taper('@bo');
    await attendre(() => page("return !document.getElementById('disc-mentions').hidden;"), { message: 'liste des mentions' });
    assert.equal(await page("return document.querySelector('#disc-mentions .actif').textContent;"), 'Bruno Borel');
    await taper(Key.ARROW_DOWN);
    await taper(Key.ENTER);
    await taper('ça va ?');
    assert.equal(await valeur(), 'Salut\n@Bruno Borel ça va ?');
    assert.equal(await page("return document.getElementById('disc-mentions').hidden;"), true);
    assert.deepEqual(await page('return [...L8.mentions.keys()];'), [await page("return membresOuverte().find((m) => m.nom === 'Bruno Borel').id;")]);
    assert.equal(await page('return disc.enAttente.length;'), 0);
  });

  test('ArrowUp in an empty composer edits my last message, past webhook messages and thread replies', async () => {
    const r = await controle('POST', '/agir', {
      compte: 'ada@essai.test', methode: 'POST', chemin: `/api/v1/discussions/${chat}/messages`, corps: { texte: 'à **corriger**', client_id: 'ada-fleche' },
    });
    assert.equal(r.statut, 200);
    const mien = await attendre(() => page("return disc.messages.find((m) => m.client_id === 'ada-fleche') || null;"), { ...BORNE, message: 'message reçu' });
    // Newer messages of mine that the composer must not take: posted by a webhook, or in a thread.
    await page(`const moi = moiId();
      fusionner([{ ...arguments[0], id: arguments[0].id + 1000, rev: 0, client_id: '', texte: 'robot', robot: true },
        { ...arguments[0], id: arguments[0].id + 1001, rev: 0, client_id: '', texte: 'réponse de fil', fil_de: arguments[0].id }]);
      dessinerMessages(false);`, mien);
    await taper(Key.ARROW_UP);
    assert.equal(await page('return L8.edition && L8.edition.id;'), mien.id);
    assert.equal(await valeur(), 'à **corriger**');
    await taper(Key.ESCAPE);
    assert.equal(await page('return L8.edition;'), null);
    assert.equal(await valeur(), '');
  });

  test('no console error', () => {
    assert.deepEqual(p.erreursConsole(), []);
  });
});
