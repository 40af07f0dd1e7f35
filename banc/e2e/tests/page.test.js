'use strict';
// The page frame in the real program, against the bench server: what only a real web view
// shows (layout, computed theme colours, the offline banner driven by real transport failures).
const test = require('node:test');
const assert = require('node:assert/strict');
const { lancerDemo, attendre } = require('../programme');

test('the frame in the real web view against the bench server: signed in, rail, views, theme, offline banner', async (t) => {
  const { banc, p, page } = await lancerDemo(t);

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
      assert.equal(etat.marge, ['discussion', 'equipes', 'calendrier', 'reglages'].includes(vue) ? '0px' : '24px', vue);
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

  await t.test('avatar sizes, the empty card and code blocks as the style sheet gives them', async () => {
    const styles = await page(`
      const boite = document.body.appendChild(document.createElement('div'));
      boite.style.width = '1200px';
      boite.innerHTML = '<span class="avatar">AM</span><span class="avatar avatar-petit">AM</span>' +
        '<span class="avatar avatar-grand">AM</span><div class="carte vide">Rien pour le moment.</div><div class="carte"></div>';
      const md = document.createElement('div');
      md.append(Orvel.md(['\x60\x60\x60', 'let a;', '\x60\x60\x60', 'texte \x60code\x60'].join(String.fromCharCode(10))));
      boite.append(md);
      const s = (e) => { const c = getComputedStyle(e); return [c.width, c.height, c.fontSize, c.backgroundColor, c.borderRadius]; };
      const [normal, petit, grand, vide, pleine] = boite.children;
      const r = { normal: s(normal), petit: s(petit), grand: s(grand), vide: s(vide)[0], pleine: s(pleine)[0],
        bloc: getComputedStyle(md.querySelector('pre.md-bloc')).borderRadius,
        code: getComputedStyle(md.querySelector('.md-code')).borderRadius,
        bleu: getComputedStyle(document.documentElement).getPropertyValue('--bleu').trim() };
      boite.remove();
      return r;`);
    const bleu = styles.bleu === '#0046a0' ? 'rgb(0, 70, 160)' : 'rgb(47, 111, 214)';
    assert.deepEqual(styles.normal.slice(0, 3), ['32px', '32px', '13px']);
    assert.deepEqual(styles.petit, ['36px', '36px', '13px', bleu, '50%']);
    assert.deepEqual(styles.grand, ['72px', '72px', '26px', bleu, '50%']);
    assert.equal(styles.vide, '520px', 'an empty card is at most 520 px wide');
    assert.equal(styles.pleine, '1200px', 'other cards take the width');
    assert.deepEqual([styles.bloc, styles.code], ['6px', '4px']);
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
    // Any request that succeeds brings the page back, often one of its own polls before the probe's
    // next round: the probe is asked for here (its button, hidden once back), not assumed.
    await page("document.querySelector('#bandeau-connexion button').click();");
    const sante = await attendre(() => {
      const l = banc.requetes().slice(sondes).filter((r) => r.chemin === '/sante');
      return l.length && l;
    }, { message: 'sonde reçue par le serveur' });
    assert.equal(sante[0].entetes.authorization, undefined, 'the probe carries no session');
    assert.equal((await bandeau()).horsLigne, false);
    await attendre(async () => !(await bandeau()).visible, { delai: 5000, message: 'bandeau masqué' });
  });

  await t.test('no console error', () => {
    assert.deepEqual(p.erreursConsole(), []);
  });
});
