'use strict';
// The workspace views in the real program on the demo server: the seeded Activity with its rail
// badge, and the header search reached with Ctrl+E, typed into and opened with Enter.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { lancerProgramme, attendre, RACINE } = require('../programme');
const { demarrer } = require(path.join(RACINE, 'banc', 'serveur'));

const GRAINE = path.join(RACINE, 'banc', 'serveur', 'graine-demo.json');
const BORNE = { delai: 30000 };

test('Activity and the header search in the real web view', async (t) => {
  const banc = await demarrer({ port: 0, graine: GRAINE });
  let p;
  // Registered first: a program that fails to start must not leave the server holding the suite.
  t.after(async () => {
    if (p) await p.arreter();
    await banc.arreter();
  });
  p = await lancerProgramme({ env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_JETON_SESSION: 'session-demo-admin' } });
  const page = (script, ...args) => p.executer(script, ...args);
  await attendre(() => page('return Boolean(etat.session && etat.session.compte)'), { ...BORNE, message: 'session de démonstration' });

  await t.test('the seeded items, newest first, with the unread count on the rail', async () => {
    await attendre(() => page("const b = document.getElementById('badge-activite'); return !b.hidden && b.textContent === '4';"), { ...BORNE, message: 'badge 4' });
    await (await p.driver.findElement(By.css('.onglet[data-vue="activite"]'))).click();
    await attendre(() => page("return document.querySelectorAll('#act-liste .act-item').length === 6"), { ...BORNE, message: 'six éléments' });
    const items = await page(`return [...document.querySelectorAll('#act-liste .act-item')].map((b) =>
      [b.querySelector('.act-titre').textContent, b.classList.contains('non-lu')]);`);
    assert.deepEqual(items, [
      ['Camille Roy vous a mentionné', true],
      ['Léa Tremblay vous a répondu', true],
      ['Appel manqué — Léa Tremblay', true],
      ['Samir Haddad a réagi à votre message', true],
      ['Camille Roy vous invite', false],
      ['Enregistrement prêt', false],
    ]);
  });

  await t.test('Ctrl+E, a word and Enter open the message found in its chat', async () => {
    await page("montrerVue('reunions')");
    await p.driver.actions().keyDown(Key.CONTROL).sendKeys('e').keyUp(Key.CONTROL).perform();
    await attendre(() => page("return document.activeElement && document.activeElement.id === 'recherche-globale'"), { ...BORNE, message: 'boîte de recherche' });
    await p.driver.switchTo().activeElement().then((e) => e.sendKeys('projecteur'));
    await attendre(() => page("return !document.getElementById('recherche-resultats').hidden"), { ...BORNE, message: 'résultats' });
    const lignes = await page("return [...document.querySelectorAll('#recherche-resultats .rr-item')].map((b) => b.textContent)");
    assert.deepEqual(lignes, ['Alex Martin — Camille RoyMerci Camille ! Le projecteur fonctionne ?']);
    await p.driver.switchTo().activeElement().then((e) => e.sendKeys(Key.ENTER));
    await attendre(() => page("return !document.getElementById('vue-discussion').hidden && disc.ouverte === (disc.liste.find((d) => d.titre === 'Camille Roy') || {}).id && disc.messages.length > 0"), { ...BORNE, message: 'discussion ouverte' });
    const id = await page("return disc.messages.find((m) => m.texte.includes('projecteur')).id");
    await attendre(() => page(`return document.querySelector('#disc-messages .disc-msg[data-id="${id}"]').classList.contains('eclair')`), { ...BORNE, message: 'message mis en avant' });
    assert.equal(await page("return document.getElementById('recherche-resultats').hidden"), true);
  });
});
