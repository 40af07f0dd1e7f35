'use strict';
// Chats in the real program against the bench server: a colleague's message arrives live, and
// messages sent through every kind of failure reach the server exactly once (one stored copy per
// client_id), across a closed server, cut connections, a restart, a kill and a change of account.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { lancerProgramme, attendre } = require('../programme');
const { controler } = require('../../serveur/tests/aide');
const { demarrer } = require('../../serveur');

const GRAINE = path.join(__dirname, '..', '..', 'serveur', 'tests', 'graine-essai.json');
const NON_ENVOYE = 'Non envoyé — nouvel essai automatique';
const BORNE = { delai: 30000 };

describe('discussion', () => {
  let banc, p, chat;
  const lances = [];

  const controle = (methode, chemin, corps) => controler(banc.url, methode, chemin, corps);
  const panne = (corps) => controle('POST', '/pannes', { methode: 'POST', chemin: `/api/v1/discussions/${chat}/messages`, ...corps });
  const stockes = async () => controle('GET', `/discussions/${chat}/messages`);
  const postsDe = async (clientId) =>
    (await controle('GET', `/requetes?chemin=/api/v1/discussions/${chat}/messages`))
      .filter((q) => q.methode === 'POST' && q.corps && JSON.parse(q.corps).client_id === clientId);
  // Every given client_id is stored exactly once.
  const unParClient = async (ids, message) => {
    await attendre(async () => {
      const l = await stockes();
      return ids.every((id) => l.filter((m) => m.client_id === id).length >= 1);
    }, { ...BORNE, message });
    const l = await stockes();
    for (const id of ids) assert.equal(l.filter((m) => m.client_id === id).length, 1, `${message} : ${id}`);
  };

  const lancer = async (jeton, maison) => {
    const prog = await lancerProgramme({ maison, env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_JETON_SESSION: jeton } });
    lances.push(prog);
    await attendre(() => prog.executer('return typeof connecte === "function" && connecte()'), { ...BORNE, message: 'session ouverte' });
    return prog;
  };
  const ouvrirChat = (prog) =>
    prog.executer('montrerVue("discussion"); await ouvrirDiscussion(arguments[0]); return disc.ouverte;', chat);
  // Writes a message in the composer and sends it; answers its client_id.
  const envoyer = (prog, texte) =>
    prog.executer(`const champ = document.getElementById('disc-texte');
      champ.value = arguments[0];
      document.getElementById('disc-form').requestSubmit();
      const e = disc.enAttente.find((x) => x.texte === arguments[0]);
      if (!e) throw new Error('rien en attente');
      return e.client_id;`, texte);
  const enAttente = (prog) => prog.executer('return disc.enAttente.map((e) => e.client_id);');
  const stockeeLocale = (prog) => prog.executer('return JSON.parse(localStorage.getItem("orvel-soriel.file-envoi." + moiId()) || "[]").map((e) => e.client_id);');
  const toast = (prog) => prog.executer('return document.getElementById("toast").textContent;');
  const connecter = (prog, jeton) =>
    prog.executer(`const compte = await window.__ORVEL__.core.invoke('appel_api', { serveur: etat.serveur, methode: 'GET',
        chemin: '/api/v1/moi', corps: null, session: arguments[0], participant: null });
      etat.session = { jeton: arguments[0], compte };
      majCompte();
      return compte.id;`, jeton);

  before(async () => {
    banc = await demarrer({ port: 0, graine: GRAINE, attente_max_s: 5 });
    chat = (await controle('POST', '/discussions', { membres: ['ada@essai.test', 'bruno@essai.test', 'chloe@essai.test'], titre: 'Équipe' })).id;
    p = await lancer('jeton-ada');
    assert.equal(await ouvrirChat(p), chat);
  });

  after(async () => {
    for (const prog of lances) await prog.arreter();
    if (banc) await banc.arreter();
  });

  test("un message d'un collègue arrive dans la liste et dans la discussion ouverte au même tour", async () => {
    const avant = (await controle('GET', '/requetes?chemin=/api/v1/discussions/')).length;
    const r = await controle('POST', '/agir', {
      compte: 'bruno@essai.test', methode: 'POST', chemin: `/api/v1/discussions/${chat}/messages`, corps: { texte: 'Salut à tous', client_id: 'bruno-1' },
    });
    assert.equal(r.statut, 200);
    await attendre(() => p.executer(`return [...document.querySelectorAll('#disc-messages .disc-bulle')].some((b) => b.textContent.includes('Salut à tous'))
        && [...document.querySelectorAll('#disc-fils .disc-item')].some((i) => i.textContent.includes('Bruno : Salut à tous'));`),
    { ...BORNE, message: 'message de Bruno affiché' });
    const suite = (await controle('GET', '/requetes?chemin=/api/v1/discussions/'))
      .slice(avant).filter((q) => q.chemin.startsWith(`/api/v1/discussions/${chat}/messages?rev=`));
    // Read marks move the token too, so another turn may come in between: at least the one.
    assert.ok(suite.length >= 1, 'the open chat caught up through the long-poll');
    assert.deepEqual(p.erreursConsole(), []);
  });

  test('serveur fermé : trois messages comptés par le bandeau, tous envoyés dès le retour', async () => {
    await banc.injoignable('ferme');
    const ids = [];
    for (const texte of ['hors ligne 1', 'hors ligne 2', 'hors ligne 3']) ids.push(await envoyer(p, texte));
    await attendre(() => p.executer("return document.getElementById('bandeau-connexion').textContent;").then((t) =>
      t.startsWith('Hors ligne : reconnexion au serveur Orvel Soriel… 3 messages seront envoyés au retour de la connexion.')),
    { ...BORNE, message: 'bandeau à 3 messages' });
    assert.deepEqual((await stockeeLocale(p)).sort(), [...ids].sort());
    // Long enough for every loop to be in a 15 s wait: only the wake-up sends them soon after the return.
    await new Promise((r) => setTimeout(r, 16000));
    await banc.joignable();
    const retour = Date.now();
    await unParClient(ids, 'trois messages');
    assert.ok(Date.now() - retour < 12000, `sent ${Date.now() - retour} ms after the return`);
    // The server stores a message before its answer reaches the page.
    await attendre(async () => (await enAttente(p)).length === 0, { ...BORNE, message: 'file vidée' });
    assert.deepEqual(await stockeeLocale(p), []);
  });

  test('pannes : 503 puis succès, connexion coupée, réponse perdue', async () => {
    // A lost answer may also be settled by the live update, which brings the stored message first.
    for (const [nom, corps, reessaye] of [
      ['503', { statut: 503, erreur: 'occupé' }, true],
      ['coupée', { couper: true }, true],
      ['réponse perdue', { couper_apres: true }, false],
    ]) {
      await panne(corps);
      const id = await envoyer(p, `panne ${nom}`);
      await unParClient([id], nom);
      await attendre(async () => (await enAttente(p)).length === 0, { ...BORNE, message: `${nom} : file vide` });
      if (reessaye) assert.ok((await postsDe(id)).length >= 2, `${nom} : retried`);
      const bulles = await p.executer('return [...document.querySelectorAll("#disc-messages .disc-bulle")].filter((b) => b.textContent.includes(arguments[0])).length;', `panne ${nom}`);
      assert.equal(bulles, 1, `${nom} : one bubble`);
    }
  });

  test('refus 404 et 413 : message abandonné, toast, texte rendu à la saisie', async () => {
    for (const [statut, erreur, texteToast] of [
      [404, 'discussion introuvable', 'Message non envoyé : Discussion introuvable.'],
      [413, 'message trop gros', 'Message non envoyé : Message trop gros.'],
    ]) {
      await panne({ statut, erreur });
      const id = await envoyer(p, `refusé ${statut}`);
      await attendre(async () => (await enAttente(p)).length === 0, { ...BORNE, message: `${statut} abandonné` });
      assert.equal(await toast(p), texteToast);
      assert.equal(await p.executer("return document.getElementById('disc-texte').value;"), `refusé ${statut}`);
      assert.equal((await postsDe(id)).length, 1);
      assert.equal((await stockes()).filter((m) => m.client_id === id).length, 0);
      assert.deepEqual(await stockeeLocale(p), []);
      await p.executer("document.getElementById('disc-texte').value = '';");
    }
  });

  test('refus 401 : gardé, « Non envoyé… », repris à la connexion suivante', async () => {
    await panne({ statut: 401, erreur: 'connexion requise' });
    const id = await envoyer(p, 'session refusée');
    await attendre(() => p.executer(`return [...document.querySelectorAll('#disc-messages .disc-msg')]
        .some((b) => b.textContent.includes('session refusée') && b.textContent.includes(arguments[0]));`, NON_ENVOYE),
    { ...BORNE, message: 'bulle non envoyée' });
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal((await postsDe(id)).length, 1, 'no retry after a 401');
    assert.deepEqual(await enAttente(p), [id]);
    assert.deepEqual(await stockeeLocale(p), [id]);
    await connecter(p, 'jeton-ada');
    await unParClient([id], '401 repris');
  });

  test("changement de compte : le message d'Ada ne part jamais avec la session de Bruno, et part une fois à son retour", async () => {
    await panne({ statut: 503, erreur: 'occupé', fois: 1000 });
    const id = await envoyer(p, "message d'Ada");
    await attendre(async () => (await postsDe(id)).length >= 1, { ...BORNE, message: 'premier essai' });
    await connecter(p, 'jeton-bruno');
    assert.deepEqual(await enAttente(p), []);
    await controle('DELETE', '/pannes');
    // Bruno stays signed in long enough for any leftover loop to try again.
    await new Promise((r) => setTimeout(r, 17000));
    assert.equal((await stockes()).filter((m) => m.client_id === id).length, 0);
    await connecter(p, 'jeton-ada');
    await unParClient([id], 'retour d’Ada');
    const posts = await postsDe(id);
    assert.ok(posts.every((q) => q.entetes.authorization === 'Bearer jeton-ada'), JSON.stringify(posts.map((q) => q.entetes.authorization)));
    const m = (await stockes()).find((x) => x.client_id === id);
    assert.equal(m.auteur, 'Ada Admin');
  });

  test('redémarrage avec un message en attente : renvoyé peu après le départ, avec un toast', async () => {
    const q = await lancer('jeton-ada');
    await ouvrirChat(q);
    await panne({ statut: 503, erreur: 'occupé', fois: 1000 });
    const id = await envoyer(q, 'avant redémarrage');
    assert.deepEqual(await stockeeLocale(q), [id]);
    // Closed while it is retrying: web storage reaches the disk about half a second after a write.
    await attendre(async () => (await postsDe(id)).length >= 3, { ...BORNE, message: 'troisième essai' });
    await q.arreter();
    await controle('DELETE', '/pannes');
    const debut = Date.now();
    const r = await lancer('jeton-ada', q.maison);
    await unParClient([id], 'après redémarrage');
    assert.ok(Date.now() - debut < 20000);
    await attendre(async () => (await toast(r)) === "1 message écrit hors ligne est en cours d'envoi.", { ...BORNE, message: 'toast de reprise' });
    await r.arreter();
  });

  test('tué 200 ms après un envoi, serveur fermé : envoyé une fois au départ suivant', async () => {
    const q = await lancer('jeton-ada');
    await ouvrirChat(q);
    await banc.injoignable('ferme');
    // 200 ms from the request to send, not from WebDriver's answer, which comes some time later.
    const debut = Date.now();
    const id = await envoyer(q, 'avant l’arrêt brutal');
    await new Promise((r) => setTimeout(r, Math.max(0, 200 - (Date.now() - debut))));
    await q.tuer();
    await banc.joignable();
    const r = await lancer('jeton-ada', q.maison);
    await unParClient([id], 'après un arrêt brutal');
    await r.arreter();
  });
});
