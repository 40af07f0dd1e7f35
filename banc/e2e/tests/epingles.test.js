'use strict';
// Pins, saved messages, forwarding and who is typing between two accounts: Ada in the real program,
// Bruno through the bench's hook that acts as another account.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { lancerProgramme, attendre } = require('../programme');
const { demarrer } = require('../../serveur');
const { controler } = require('../../serveur/tests/aide');

const GRAINE = path.join(__dirname, '..', '..', 'serveur', 'tests', 'graine-essai.json');
const BORNE = { delai: 30000 };

describe('épingles, enregistrés, transferts et saisie', () => {
  let banc, p, equipe, tete, deBruno;

  const controle = (methode, chemin, corps) => controler(banc.url, methode, chemin, corps);
  // An API call made as Bruno.
  const bruno = async (methode, chemin, corps) => {
    const r = await controle('POST', '/agir', { compte: 'bruno@essai.test', methode, chemin, corps });
    assert.ok(r.statut < 300, `${chemin} : ${JSON.stringify(r)}`);
    return r.corps;
  };
  const page = (script, ...args) => p.executer(script, ...args);
  const texte = (id) => page('return document.getElementById(arguments[0]).textContent;', id);
  // Clicks the item of the "⋯" menu of a message, reached by the keyboard: the focused message shows
  // its action bar.
  const menu = (mid, libelle) =>
    page(`const bloc = document.querySelector('#disc-messages .disc-msg[data-id="' + arguments[0] + '"]');
      bloc.focus();
      const plus = bloc.querySelector('.disc-actions .disc-plus');
      if (!plus || getComputedStyle(plus.parentNode).display !== 'flex') throw new Error('barre d’actions cachée au clavier');
      plus.click();
      const item = [...document.querySelectorAll('#disc-menu-plus button')].find((b) => b.textContent === arguments[1]);
      if (!item) throw new Error('pas de « ' + arguments[1] + ' »');
      item.click();`, mid, libelle);

  before(async () => {
    banc = await demarrer({ port: 0, graine: GRAINE, attente_max_s: 5 });
    equipe = (await controle('POST', '/discussions', { membres: ['ada@essai.test', 'bruno@essai.test', 'chloe@essai.test'], titre: 'Équipe' })).id;
    tete = (await controle('POST', '/discussions', { membres: ['ada@essai.test', 'bruno@essai.test'] })).id;
    deBruno = await bruno('POST', `/api/v1/discussions/${equipe}/messages`, { texte: 'Ordre du jour : **budget**', client_id: 'b-1' });
    p = await lancerProgramme({ env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_JETON_SESSION: 'jeton-ada' } });
    await attendre(() => page('return typeof connecte === "function" && connecte()'), { ...BORNE, message: 'session ouverte' });
    await page('montrerVue("discussion"); await ouvrirDiscussion(arguments[0]);', equipe);
    await attendre(() => page('return disc.messages.length === 1'), { ...BORNE, message: 'discussion ouverte' });
  });

  after(async () => {
    if (p) await p.arreter();
    if (banc) await banc.arreter();
  });

  test('Bruno écrit : la ligne et la liste le disent, puis plus rien quand il s’arrête', async () => {
    await bruno('POST', `/api/v1/discussions/${equipe}/saisie`, { ecrit: true });
    await attendre(async () => (await texte('disc-ecrit')) === "Bruno est en train d'écrire…", { ...BORNE, message: 'ligne de saisie' });
    assert.equal(await page(`return document.querySelector('.disc-item[data-id="${equipe}"] .disc-apercu.saisie').textContent;`), 'Bruno écrit…');
    await bruno('POST', `/api/v1/discussions/${equipe}/saisie`, { ecrit: false });
    await attendre(async () => (await texte('disc-ecrit')) === '', { ...BORNE, message: 'ligne vidée' });
  });

  test("Ada écrit : Bruno la voit écrire, puis plus quand elle efface", async () => {
    const taper = (t) => page(`const champ = document.getElementById('disc-texte');
      champ.focus();
      champ.value = arguments[0];
      champ.dispatchEvent(new InputEvent('input', { bubbles: true }));`, t);
    const saisieVuePar = async () => (await bruno('GET', '/api/v1/discussions/attendre?jeton=-')).saisie;
    await taper('Je regarde');
    await attendre(async () => JSON.stringify(await saisieVuePar()) === JSON.stringify([{ discussion: equipe, noms: ['Ada Admin'] }]), { ...BORNE, message: 'Ada écrit' });
    await taper('');
    await attendre(async () => (await saisieVuePar()).length === 0, { ...BORNE, message: 'Ada a effacé' });
  });

  test('épingler : pour tout le monde, et l’épingle de Bruno arrive dans le bandeau', async () => {
    await menu(deBruno.id, '📌 Épingler');
    await attendre(async () => (await texte('disc-epingles')).startsWith('📌 Bruno Borel : Ordre du jour : budget'), { ...BORNE, message: 'bandeau' });
    const vues = await bruno('GET', `/api/v1/discussions/${equipe}/epingles`);
    assert.deepEqual(vues.map((m) => [m.id, m.epingle]), [[deBruno.id, { par: 'Ada Admin' }]]);

    const second = await bruno('POST', `/api/v1/discussions/${equipe}/messages`, { texte: 'Et la date', client_id: 'b-2' });
    await bruno('POST', `/api/v1/discussions/${equipe}/messages/${second.id}/epingler`, { oui: true });
    await attendre(async () => (await texte('disc-epingles')) === '📌 Bruno Borel : Et la date2 épinglés', { ...BORNE, message: 'épingle de Bruno' });
    assert.equal(await page(`return document.querySelector('.disc-msg[data-id="${second.id}"] .disc-marque').title;`), 'Épinglé par Bruno Borel');
  });

  test('enregistrer : pour Ada seule, marqué, et dans sa liste', async () => {
    await menu(deBruno.id, '🔖 Enregistrer');
    await attendre(() => page(`return [...document.querySelectorAll('.disc-msg[data-id="${deBruno.id}"] .disc-marque')].some((m) => m.title === 'Enregistré');`), { ...BORNE, message: 'marque' });
    assert.deepEqual(await bruno('GET', '/api/v1/enregistres'), []);
    await page('await Orvel.ouvrirEnregistres();');
    assert.equal(await page("return document.getElementById('disc-liste-msg').open;"), true);
    assert.equal(await page("return document.querySelector('#dlm-corps .dlm-texte').textContent;"), 'Ordre du jour : budget');
    await page("document.getElementById('dlm-fermer').click();");
  });

  test('transférer : commentaire puis copie dans la discussion choisie, qui nomme Bruno', async () => {
    await menu(deBruno.id, '↪ Transférer');
    await page(`document.querySelector('#dt-liste input[value="${tete}"]').click();
      document.getElementById('dt-commentaire').value = 'Pour info';
      document.getElementById('dt-envoyer').click();`);
    await attendre(async () => (await texte('toast')) === 'Message transféré.', { ...BORNE, message: 'toast' });
    const arrives = (await controle('GET', `/discussions/${tete}/messages`)).map((m) => [m.auteur, m.texte, m.transfere ? m.transfere.auteur : null]);
    assert.deepEqual(arrives, [['Ada Admin', 'Pour info', null], ['Ada Admin', 'Ordre du jour : **budget**', 'Bruno Borel']]);
    await page('await ouvrirDiscussion(arguments[0]);', tete);
    await attendre(() => page("return (document.querySelector('#disc-messages .disc-transfere') || {}).textContent || '';").then((t) => t.startsWith('↪ Transféré · message de Bruno Borel du ')), { ...BORNE, message: 'ligne de transfert' });
    assert.deepEqual(await p.erreursConsole(), []);
  });
});
