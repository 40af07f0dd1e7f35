'use strict';
// The page frame in the real program, against the bench server: what only a real web view
// shows (layout, computed theme colours, the offline banner driven by real transport failures).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { lancerProgramme, attendre, RACINE } = require('../programme');
const { demarrer } = require(path.join(RACINE, 'banc', 'serveur'));

const GRAINE = path.join(RACINE, 'banc', 'serveur', 'graine-demo.json');

test('the frame in the real web view against the bench server: signed in, rail, views, theme, offline banner', async (t) => {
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

  await t.test('starts signed in through the automation session', async () => {
    const compte = await attendre(() => page('return etat.session && etat.session.compte'), {
      delai: 15000,
      message: 'session de démonstration',
    });
    assert.equal(compte.nom, 'Alex Martin');
    // The automation session is never stored, and no session record sits in web storage.
    assert.equal(await page("return localStorage.getItem('orvel-soriel.session')"), null);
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
    // Back to "auto": the page takes the theme the window reports once the setter has answered.
    await page(`pref.ecrire('theme', 'auto'); Orvel.appliquerApparence();`);
    const fenetre = await page('return window.__ORVEL__.window.getCurrentWindow().theme()');
    await attendre(
      async () => (await page('return document.documentElement.dataset.theme')) === (fenetre === 'dark' ? 'sombre' : 'clair'),
      { delai: 3000, message: `thème de la fenêtre (${fenetre})` },
    );
    const taille = await page(`pref.ecrire('taille', '130'); Orvel.appliquerApparence();
      const px = getComputedStyle(document.body).fontSize; pref.ecrire('taille', null); Orvel.appliquerApparence(); return px;`);
    assert.ok(Math.abs(parseFloat(taille) - 18.2) < 0.01, taille);
  });

  await t.test('the offline banner appears when the server goes away and clears when it comes back', async () => {
    const bandeau = () =>
      page(`const b = document.getElementById('bandeau-connexion');
        return { visible: !b.hidden, texte: b.firstChild.textContent, horsLigne: document.body.classList.contains('hors-ligne') };`);
    await banc.injoignable('ferme');
    const erreur = await page(`return api('GET', '/api/v1/moi').then(() => 'réussi', (e) => String(e));`);
    assert.match(erreur, /injoignable/);
    assert.deepEqual(await bandeau(), { visible: true, texte: 'Hors ligne : reconnexion au serveur Orvel Soriel…', horsLigne: true });
    const sondes = banc.requetes().length;
    await banc.joignable();
    await attendre(async () => (await bandeau()).texte === 'Connexion rétablie.', { delai: 8000, message: 'retour en ligne' });
    const sante = banc.requetes().slice(sondes).filter((r) => r.chemin === '/sante');
    assert.ok(sante.length >= 1, 'the probe reached the server');
    assert.equal(sante[0].entetes.authorization, undefined, 'the probe carries no session');
    assert.equal((await bandeau()).horsLigne, false);
    await attendre(async () => !(await bandeau()).visible, { delai: 5000, message: 'bandeau masqué' });
  });

  await t.test('no console error', () => {
    assert.deepEqual(p.erreursConsole(), []);
  });
});
