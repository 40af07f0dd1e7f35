'use strict';
// The Équipes view in the real program on the demo bench: the thread panel beside the posts, the
// open chat following the view, a colleague's new channel arriving live, a webhook made in the
// channel dialog posting from curl, and a thread reply written with the server closed that survives
// a restart and is stored once.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { lancerProgramme, attendre, RACINE } = require('../programme');
const { controler } = require(path.join(RACINE, 'banc', 'serveur', 'tests', 'aide'));
const { demarrer } = require(path.join(RACINE, 'banc', 'serveur'));
const executer = require('node:util').promisify(require('node:child_process').execFile);

const GRAINE = path.join(RACINE, 'banc', 'serveur', 'graine-demo.json');
const BORNE = { delai: 30000 };

test('teams, channels and threads in the real program', async (t) => {
  const banc = await demarrer({ port: 0, graine: GRAINE });
  const lances = [];
  t.after(async () => {
    for (const prog of lances) await prog.arreter();
    await banc.arreter();
  });
  const controle = (methode, chemin, corps) => controler(banc.url, methode, chemin, corps);
  const lancer = async (maison) => {
    const prog = await lancerProgramme({ maison, env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_JETON_SESSION: 'session-demo-admin' } });
    lances.push(prog);
    await attendre(() => prog.executer('return Boolean(etat.session && etat.session.compte) && L13.equipes.length > 0'), { ...BORNE, message: 'session et équipes' });
    return prog;
  };
  // Opens the seeded team's general channel in Équipes; → its chat id and the welcome post's id.
  const ouvrirGeneral = (prog) => prog.executer(`
    montrerVue('equipes');
    const k = L13.equipes[0].canaux.find((x) => x.general);
    document.querySelector('.eq-canal[data-id="' + k.discussion_id + '"]').click();
    const debut = performance.now();
    while (disc.ouverte !== k.discussion_id || !disc.messages.length) {
      if (performance.now() - debut > 10000) throw new Error('canal Général non ouvert');
      await new Promise((r) => setTimeout(r, 20));
    }
    return { chat: k.discussion_id, post: disc.messages[0].id };`);
  const ouvrirFil = (prog, post) => prog.executer(`
    document.querySelector('#disc-messages .disc-msg[data-id="' + arguments[0] + '"] .fil-repondre').click();
    const debut = performance.now();
    while (!document.querySelector('#fil-liste .fil-msg')) {
      if (performance.now() - debut > 10000) throw new Error('fil non chargé');
      await new Promise((r) => setTimeout(r, 20));
    }`, post);

  let p = await lancer();
  const camille = await p.executer("return disc.liste.find((d) => !d.canal && d.titre === 'Camille Roy').id");
  await p.executer("montrerVue('discussion'); await ouvrirDiscussion(arguments[0]);", camille);
  const { chat, post } = await ouvrirGeneral(p);

  await t.test('the thread panel is 380 px wide, at the right, beside the posts', async () => {
    await ouvrirFil(p, post);
    const r = await p.executer(`
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const boite = (id) => document.getElementById(id).getBoundingClientRect();
      const cadre = document.querySelector('.disc-fil').getBoundingClientRect();
      return { panneau: boite('fil-panneau').toJSON(), messages: boite('disc-messages').toJSON(), cadre: cadre.toJSON(),
        reponses: [...document.querySelectorAll('#fil-liste .fil-bulle')].map((b) => b.textContent) };`);
    assert.deepEqual(r.reponses, ['Merci Alex, je regarde ça.', 'Vu, merci !']);
    assert.equal(r.panneau.width, 380);
    assert.ok(Math.abs(r.panneau.right - r.cadre.right) <= 1, JSON.stringify(r));
    assert.ok(r.messages.right <= r.panneau.left + 1, `posts end at ${r.messages.right}, panel starts at ${r.panneau.left}`);
    assert.ok(r.messages.width > 200, `posts ${r.messages.width} px wide`);
    assert.ok(Math.abs(r.panneau.height - r.cadre.height) <= 1);
  });

  await t.test("showing Discussion with a channel open closes it and re-opens Discussion's last chat", async () => {
    await p.executer("document.querySelector('.onglet[data-vue=\"discussion\"]').click();");
    await attendre(() => p.executer('return disc.ouverte === arguments[0] && disc.messages.length > 0', camille), { ...BORNE, message: 'discussion avec Camille' });
    const etat = await p.executer(`return { parent: document.querySelector('.disc-fil').parentNode.id,
      fil: document.getElementById('fil-panneau').hidden, canal: document.querySelector('.disc-fil').classList.contains('mode-canal') };`);
    assert.deepEqual(etat, { parent: 'vue-discussion', fil: true, canal: false });
  });

  await t.test("a channel made by a colleague appears after the next long-poll answer", async () => {
    await p.executer("montrerVue('equipes');");
    const equipe = await p.executer('return L13.equipes[0].id');
    const r = await controle('POST', '/agir', {
      compte: 'camille@orvel.test', methode: 'POST', chemin: `/api/v1/equipes/${equipe}/canaux`,
      corps: { nom: 'Recette', description: '', prive: false, membres: [] },
    });
    assert.equal(r.statut, 200, JSON.stringify(r));
    await attendre(() => p.executer("return [...document.querySelectorAll('#eq-arbre .eq-canal .disc-nom')].some((n) => n.textContent === '# Recette')"),
      { ...BORNE, message: 'canal Recette dans l’arbre' });
  });

  await t.test('a webhook made in the channel dialog posts from curl as a robot that nobody edits', async () => {
    const { chat } = await ouvrirGeneral(p);
    const url = await p.executer(`
      const pause = () => new Promise((r) => setTimeout(r, 20));
      const debut = performance.now();
      const bouton = (texte) => [...document.querySelectorAll('#eq-form button')].find((b) => b.textContent === texte);
      document.getElementById('can-gerer').click();
      while (!bouton('Créer le webhook')) {
        if (performance.now() - debut > 10000) throw new Error('dialogue du canal non ouvert');
        await pause();
      }
      const nom = [...document.querySelectorAll('#eq-form label')].find((l) => l.firstChild.textContent === 'Nouveau webhook').querySelector('input');
      nom.value = 'Supervision';
      bouton('Créer le webhook').click();
      while (!document.getElementById('wh-url')) {
        if (performance.now() - debut > 10000) throw new Error('adresse du webhook absente');
        await pause();
      }
      const url = document.getElementById('wh-url').value;
      bouton('Fermer').click();
      return url;`);
    assert.match(url, /^http:\/\/.+\/api\/v1\/webhooks\/[\w-]+$/);
    const { stdout } = await executer('curl', ['-sS', '--max-time', '10', '-X', 'POST', '-H', 'Content-Type: application/json',
      '-d', JSON.stringify({ title: 'Déploiement', text: 'Terminé **sans erreur**' }), url], { timeout: 15000 });
    assert.ok(Number.isInteger(JSON.parse(stdout).id), stdout);
    const robot = () => p.executer(`
      const b = [...document.querySelectorAll('#disc-messages .disc-msg.robot')].find((x) => x.textContent.includes('Déploiement'));
      if (b) b.focus();
      return b && { chat: disc.ouverte, meta: b.querySelector('.disc-meta').textContent, etiquette: b.querySelector('.robot-etiquette')?.textContent,
        moi: b.classList.contains('moi'), actions: [...b.querySelectorAll('.disc-actions button')].map((x) => x.title) };`);
    await attendre(robot, { ...BORNE, message: 'publication du webhook' });
    const r = await robot();
    assert.equal(r.chat, chat);
    assert.ok(r.meta.startsWith('🤖 Supervision'), r.meta);
    assert.deepEqual([r.etiquette, r.moi], ['Webhook', false]);
    assert.ok(r.actions.includes('Répondre') && !r.actions.some((x) => /modifier|supprimer|edit|delete/i.test(x)), r.actions.join(', '));
    assert.equal(await p.executer('return Object.values(localStorage).some((v) => v.includes(arguments[0]))', url.split('/').at(-1)), false);
  });

  await t.test('a thread reply written with the server closed survives a restart and is stored once', async () => {
    await ouvrirGeneral(p);
    await ouvrirFil(p, post);
    await banc.injoignable('ferme');
    const client = await p.executer(`
      document.getElementById('fil-texte').value = 'Réponse hors ligne';
      document.getElementById('fil-form').requestSubmit();
      const e = disc.enAttente.find((x) => x.texte === 'Réponse hors ligne');
      return e && e.client_id;`);
    assert.ok(client, 'reply queued');
    await attendre(() => p.executer(`const l = JSON.parse(localStorage.getItem('orvel-soriel.file-envoi.' + moiId()) || '[]');
        return l.some((e) => e.client_id === arguments[0] && e.fil_de === arguments[1])
          && [...document.querySelectorAll('#fil-liste .fil-msg.echec')].some((b) => b.textContent.includes('Réponse hors ligne'));`, client, post),
    { ...BORNE, message: 'réponse gardée et non envoyée' });
    // Web storage reaches the disk about half a second after a write.
    await new Promise((r) => setTimeout(r, 1500));
    const maison = p.maison;
    await p.arreter();
    lances.splice(lances.indexOf(p), 1);
    await banc.joignable();
    p = await lancer(maison);
    const stockees = async () => (await controle('GET', `/discussions/${chat}/messages`)).filter((m) => m.client_id === client);
    await attendre(async () => (await stockees()).length >= 1, { ...BORNE, message: 'réponse reçue après le redémarrage' });
    const l = await stockees();
    assert.equal(l.length, 1);
    assert.equal(l[0].fil_de, post);
    await ouvrirGeneral(p);
    await ouvrirFil(p, post);
    const textes = await p.executer("return [...document.querySelectorAll('#fil-liste .fil-bulle')].map((b) => b.textContent)");
    assert.equal(textes.filter((x) => x === 'Réponse hors ligne').length, 1);
    assert.deepEqual(await p.erreursConsole(), []);
  });
});
