'use strict';
// Appearance: theme (system, forced, window report), text size, contrast, animations, mirroring.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, creerFenetre, vider } = require('../page');

const prefs = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [`orvel-soriel.${k}`, v]));

async function page(stockage = {}, options = {}) {
  const p = await ouvrirPage({ stockage: prefs(stockage), ...options });
  p.racine = p.document.documentElement;
  p.theme = () => p.racine.getAttribute('data-theme');
  p.appliquer = async (cle, valeur) => {
    p.eval('pref').ecrire(cle, valeur);
    p.window.Orvel.appliquerApparence();
    await vider();
  };
  return p;
}

test('without a window interface the theme follows the preference and the media query', async () => {
  const p = await page({}, { sombre: true });
  assert.equal(p.theme(), 'sombre');
  p.changerSysteme(false);
  assert.equal(p.theme(), 'clair');
  await p.appliquer('theme', 'sombre');
  assert.equal(p.theme(), 'sombre');
  p.changerSysteme(false);
  assert.equal(p.theme(), 'sombre', 'a forced theme ignores the system');
  await p.appliquer('theme', 'clair');
  p.changerSysteme(true);
  assert.equal(p.theme(), 'clair');
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('in auto the window report wins over the media query until the media query changes', async () => {
  const fenetre = creerFenetre('dark');
  const p = await page({}, { fenetre, sombre: false });
  assert.deepEqual(fenetre.demandes, [null], 'the first application always reaches the setter');
  assert.equal(p.theme(), 'sombre');
  p.changerSysteme(false);
  assert.equal(p.theme(), 'clair', 'a media-query change forgets the report');
  fenetre.signaler('dark');
  assert.equal(p.theme(), 'sombre');
  fenetre.signaler('light');
  assert.equal(p.theme(), 'clair');
  assert.deepEqual(fenetre.demandes, [null], 'the same wanted theme is not sent again');
  p.fermer();
});

test('a forced theme sets the title bar and ignores reports; back to auto follows the window', async () => {
  const fenetre = creerFenetre('light');
  const p = await page({ theme: 'sombre' }, { fenetre });
  assert.deepEqual(fenetre.demandes, ['dark']);
  assert.equal(p.theme(), 'sombre');
  fenetre.signaler('light');
  await vider();
  assert.equal(p.theme(), 'sombre');
  await p.appliquer('theme', 'clair');
  assert.deepEqual(fenetre.demandes, ['dark', 'light']);
  fenetre.themeSysteme = 'dark';
  await p.appliquer('theme', 'auto');
  assert.deepEqual(fenetre.demandes, ['dark', 'light', null]);
  assert.equal(p.theme(), 'sombre', 'after the setter answers, the window theme is queried and applied');
  p.fermer();
});

test('window interface failures are ignored', async () => {
  const fenetre = creerFenetre('dark');
  fenetre.setTheme = () => Promise.reject(new Error('refusé'));
  fenetre.theme = () => {
    throw new Error('absent');
  };
  const p = await page({ theme: 'auto' }, { fenetre, sombre: true });
  assert.equal(p.theme(), 'sombre');
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('text size, contrast, reduced animations and mirroring on the root element', async () => {
  const p = await page();
  assert.equal(p.racine.style.fontSize, '14px');
  assert.deepEqual([...p.racine.classList], []);
  for (const [taille, px] of [['90', '12.6px'], ['115', '16.1px'], ['130', '18.2px'], ['100', '14px']]) {
    await p.appliquer('taille', taille);
    assert.equal(p.racine.style.fontSize, px, taille);
  }
  await p.appliquer('contraste', '1');
  await p.appliquer('animations', '1');
  await p.appliquer('miroir', '0');
  assert.deepEqual([...p.racine.classList].sort(), ['contraste', 'sans-animation', 'sans-miroir']);
  await p.appliquer('contraste', '0');
  await p.appliquer('animations', '0');
  await p.appliquer('miroir', '1');
  assert.deepEqual([...p.racine.classList], []);
  p.fermer();
});

test('close-to-tray is handed to the native side once at load', async () => {
  for (const [stocke, reduire] of [[undefined, true], ['1', true], ['0', false]]) {
    const p = await page(stocke === undefined ? {} : { 'fermer-barre': stocke });
    assert.deepEqual(p.appelsDe('regler_fermeture').map((a) => a.args), [{ reduire }]);
    p.fermer();
  }
});
