'use strict';
// The Discussion view in the real web view, against the bench server: what needs a real layout
// (the latest page at the bottom, the reading position kept while older pages are prepended).
const test = require('node:test');
const assert = require('node:assert/strict');
const { lancerDemo, attendre } = require('../programme');
const { controler } = require('../../serveur/tests/aide');

test('the chat list and a long history in the real web view', async (t) => {
  const { banc, p, page } = await lancerDemo(t);
  const controle = (chemin, corps) => controler(banc.url, 'POST', chemin, corps);
  const requetes = async (chemin) => {
    const r = await fetch(`${banc.url}/__banc/requetes?chemin=${encodeURIComponent(chemin)}`);
    return (await r.json()).map((q) => q.chemin);
  };

  await attendre(() => page('return Boolean(etat.session && etat.session.compte)'), { delai: 20000, message: 'session' });
  const { id } = await controle('/discussions', { membres: ['admin@orvel.test', 'samir@orvel.test'], titre: 'Historique' });
  const { premier, dernier } = await controle(`/discussions/${id}/remplir`, { nombre: 250, depuis_min: 600, lu: true });
  await page("montrerVue('discussion');");

  await t.test('the seeded chats and the new one are listed, in the server order', async () => {
    const titres = await attendre(async () => {
      const l = await page("return [...document.querySelectorAll('#disc-fils .disc-nom')].map((e) => e.textContent)");
      return l.length === 4 && l;
    }, { delai: 15000, message: 'liste' });
    assert.equal(titres[0], 'Historique');
    assert.deepEqual(titres.slice(1).sort(), ['Camille Roy', 'Léa Tremblay', 'Ventes et soutien']);
  });

  await t.test('opening shows the latest page at the bottom; each older page keeps the message read in place', async () => {
    await page(`document.querySelector('.disc-item[data-id="${id}"]').click();`);
    await attendre(() => page('return disc.messages.length === 100'), { message: 'dernière page' });
    const bas = await page(`
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const b = document.getElementById('disc-messages');
      return { reste: b.scrollHeight - b.scrollTop - b.clientHeight, dernier: [...b.querySelectorAll('.disc-msg')].at(-1).textContent };`);
    assert.ok(bas.reste <= 1, `${bas.reste} px sous la vue`);
    assert.match(bas.dernier, /Message 250/);

    // Pages of 100: the latest page starts at dernier - 99, the next at dernier - 199, the last at premier.
    const debuts = [dernier - 99, dernier - 199, premier];
    for (let k = 0; k < 2; k++) {
      const position = await page(`
        const b = document.getElementById('disc-messages');
        const haut = b.querySelector('.disc-msg[data-id="' + disc.messages[0].id + '"]');
        b.scrollTop = 0;
        const avant = haut.getBoundingClientRect().top;
        // The browser's own scroll event, fired again while the page is on its way.
        for (let i = 0; i < 3; i++) b.dispatchEvent(new Event('scroll'));
        const debut = performance.now();
        while (disc.chargeAnciens || disc.messages[0].id === ${debuts[k]}) {
          if (performance.now() - debut > 10000) throw new Error('page plus ancienne absente');
          await new Promise((r) => setTimeout(r, 10));
        }
        return { decalage: haut.getBoundingClientRect().top - avant, premier: disc.messages[0].id, haut: b.scrollTop };`);
      assert.equal(position.premier, debuts[k + 1]);
      assert.ok(Math.abs(position.decalage) <= 1, `déplacé de ${position.decalage} px`);
      assert.ok(position.haut > 0);
    }
    assert.deepEqual(await requetes(`/api/v1/discussions/${id}/messages?avant=`), [
      `/api/v1/discussions/${id}/messages?avant=${debuts[0]}`, `/api/v1/discussions/${id}/messages?avant=${debuts[1]}`]);
    assert.deepEqual(await p.erreursConsole(), []);
  });
});
