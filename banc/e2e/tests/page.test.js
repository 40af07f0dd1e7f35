'use strict';
// The page frame in the real program, against the bench server: what only a real web view
// shows (layout, computed theme colours, the offline banner driven by real transport failures).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { lancerProgramme, attendre, RACINE } = require('../programme');
const { demarrer } = require(path.join(RACINE, 'banc', 'serveur'));

const GRAINE = path.join(RACINE, 'banc', 'serveur', 'graine-demo.json');

test('the frame in the real web view: rail, views, theme', async (t) => {
  const banc = await demarrer({ port: 0, graine: GRAINE });
  const p = await lancerProgramme({
    env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_JETON_SESSION: 'session-demo-admin' },
  });
  t.after(async () => {
    await p.arreter();
    await banc.arreter();
  });
  const page = (script, ...args) => p.executer(script, ...args);

  await t.test('starts with the rail and the Réunions view', async () => {
    const cadre = await page(`
      const r = (s) => document.querySelector(s).getBoundingClientRect();
      return {
        onglets: [...document.querySelectorAll('.rail .onglet')].map((b) => b.dataset.vue),
        actif: document.querySelector('.onglet.actif').dataset.vue,
        visibles: [...document.querySelectorAll('section.vue')].filter((s) => !s.hidden).map((s) => s.id),
        haut: r('.haut').height,
        rail: r('.rail').width,
        scripts: [typeof Orvel.erreurClaire, typeof Orvel.appliquerApparence, typeof L8, typeof montrerVue],
      };`);
    assert.deepEqual(cadre.onglets, ['activite', 'discussion', 'equipes', 'reunions', 'calendrier', 'fichiers', 'transcriptions', 'aide', 'reglages']);
    assert.equal(cadre.actif, 'reunions');
    assert.deepEqual(cadre.visibles, ['vue-reunions']);
    assert.equal(cadre.haut, 48);
    assert.equal(cadre.rail, 72);
    assert.deepEqual(cadre.scripts, ['function', 'function', 'object', 'function'], 'every script ran to its end');
  });

  await t.test('every tab of the rail switches the view', async () => {
    const { By } = require('selenium-webdriver');
    const VUES_DU_CADRE = ['reunions', 'reglages', 'discussion', 'calendrier', 'activite', 'fichiers'];
    for (const vue of ['activite', 'discussion', 'equipes', 'reunions', 'calendrier', 'fichiers', 'transcriptions', 'aide', 'reglages']) {
      await p.driver.findElement(By.css(`.onglet[data-vue="${vue}"]`)).click();
      const etat = await page(`return {
        actifs: [...document.querySelectorAll('.onglet.actif')].map((b) => b.dataset.vue),
        visibles: [...document.querySelectorAll('section.vue')].filter((s) => !s.hidden).map((s) => s.id),
        marge: getComputedStyle(document.querySelector('.contenu')).paddingTop,
      };`);
      assert.deepEqual(etat.actifs, [vue], vue);
      const attendues = VUES_DU_CADRE.includes(vue) ? [`vue-${vue}`] : [];
      assert.deepEqual(etat.visibles.filter((v) => VUES_DU_CADRE.includes(v.slice(4))), attendues, vue);
      assert.equal(etat.marge, ['discussion', 'calendrier', 'reglages'].includes(vue) ? '0px' : '24px', vue);
    }
  });

  await t.test('the theme follows the setting', async () => {
    const couleurs = async (theme) =>
      page(`pref.ecrire('theme', arguments[0]); Orvel.appliquerApparence();
        return [document.documentElement.dataset.theme, getComputedStyle(document.body).backgroundColor,
                getComputedStyle(document.querySelector('.haut')).backgroundColor];`, theme);
    assert.deepEqual(await couleurs('sombre'), ['sombre', 'rgb(27, 29, 34)', 'rgb(22, 35, 58)']);
    assert.deepEqual(await couleurs('clair'), ['clair', 'rgb(245, 246, 248)', 'rgb(0, 70, 160)']);
    const auto = await page(`pref.ecrire('theme', 'auto'); Orvel.appliquerApparence();
      return [document.documentElement.dataset.theme, matchMedia('(prefers-color-scheme: dark)').matches];`);
    assert.equal(auto[0], auto[1] ? 'sombre' : 'clair');
    const taille = await page(`pref.ecrire('taille', '130'); Orvel.appliquerApparence();
      const px = getComputedStyle(document.body).fontSize; pref.ecrire('taille', null); Orvel.appliquerApparence(); return px;`);
    assert.ok(Math.abs(parseFloat(taille) - 18.2) < 0.01, taille);
  });

  await t.test('no console error', () => {
    assert.deepEqual(p.erreursConsole(), []);
  });
});
