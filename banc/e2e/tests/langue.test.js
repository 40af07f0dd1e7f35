'use strict';
// The real program with English chosen: every view of the rail shows no French text that the
// translation layer knows, dates answer in English, and typed text stays as typed.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { lancerProgramme } = require('../programme');

// Texts of the body (text nodes and the four translated attributes) that the layer would still
// turn into English: French left on screen.
const FRANCAIS_RESTANT = `
  const attrs = ['placeholder', 'title', 'aria-label', 'data-placeholder'];
  const restes = [];
  const voir = (t, ou) => {
    const c = t.trim();
    if (c && Orvel.traduire(c) !== c) restes.push(ou + ': ' + c);
  };
  const parcourir = (n) => {
    if (n.nodeType === 3) return voir(n.data, n.parentElement.localName);
    if (n.nodeType !== 1 || n.localName === 'script' || n.localName === 'style') return;
    for (const a of attrs) if (n.hasAttribute(a)) voir(n.getAttribute(a), n.localName + '@' + a);
    if (n.localName === 'textarea' || n.isContentEditable) return;
    for (const c of n.childNodes) parcourir(c);
  };
  parcourir(document.body);
  return restes;`;

describe('langue anglaise', () => {
  let p;

  before(async () => {
    p = await lancerProgramme();
    // The settings store the choice and reload the page; do the same.
    await p.executer(`
      localStorage.setItem('orvel-soriel.langue', 'en');
      setTimeout(() => location.reload(), 50);
      return true;`);
    await p.attendre(
      () => p.executer("return document.readyState === 'complete' && document.documentElement.lang === 'en'").catch(() => false),
      { delai: 20000, message: 'page rechargée en anglais' },
    );
  });

  after(async () => {
    if (p) await p.arreter();
  });

  test('chaque vue du rail est en anglais', async () => {
    const vues = await p.executer(`return Array.from(document.querySelectorAll('.rail .onglet')).map((b) => b.dataset.vue);`);
    assert.ok(vues.length >= 5, vues.join(', '));
    // A tab's label without its unread badge (hidden at 0, yet holding "0" once counted).
    const libelles = await p.executer(`return Array.from(document.querySelectorAll('.rail .onglet')).map((b) =>
      Array.from(b.childNodes).filter((n) => !n.classList?.contains('disc-badge')).map((n) => n.textContent).join('').trim());`);
    for (const l of ['Activity', 'Chat', 'Meetings', 'Calendar', 'Files', 'Settings']) assert.ok(libelles.includes(l), libelles.join(', '));
    // Views of later page parts may not be built yet (they stay hidden): the whole body, hidden
    // views included, is checked after each click.
    const montrees = [];
    for (const vue of vues) {
      await p.executer(`document.querySelector('.rail .onglet[data-vue="' + arguments[0] + '"]').click();
        return new Promise((r) => setTimeout(r, 100));`, vue);
      const montree = await p.executer(`const v = document.getElementById('vue-' + arguments[0]); return !!v && !v.hidden;`, vue);
      if (montree) montrees.push(vue);
      assert.deepEqual(await p.executer(FRANCAIS_RESTANT), [], vue);
    }
    assert.ok(montrees.includes('reunions') && montrees.includes('reglages'), montrees.join(', '));
    assert.deepEqual(p.erreursConsole(), []);
  });

  test('les dates répondent en anglais et ce qui est tapé reste tel quel', async () => {
    const r = await p.executer(`
      const d = new Date(Date.UTC(2025, 0, 15, 18, 0));
      const o = { timeZone: 'UTC', month: 'long', weekday: 'long', hour: '2-digit', minute: '2-digit' };
      const zone = document.createElement('div');
      zone.innerHTML = '<p>oui</p><div contenteditable="true">oui<b>non</b></div><textarea>oui</textarea>';
      document.body.append(zone);
      await new Promise((f) => setTimeout(f, 50));
      const rendu = [zone.querySelector('p').textContent, zone.querySelector('[contenteditable]').innerHTML,
        zone.querySelector('textarea').value];
      zone.remove();
      return { fr: d.toLocaleString('fr-CA', o), attendu: new Intl.DateTimeFormat('en-CA', o).format(d),
        us: d.toLocaleDateString('en-US', o), attenduUs: new Intl.DateTimeFormat('en-US', o).format(d), rendu };`);
    assert.equal(r.fr, r.attendu);
    assert.match(r.fr, /January/);
    assert.equal(r.us, r.attenduUs);
    assert.deepEqual(r.rendu, ['yes', 'oui<b>non</b>', 'oui']);
  });
});
