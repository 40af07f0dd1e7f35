'use strict';
// The team and channel dialog on the bench server, which enforces the rights and limits: each mode,
// what an owner, a plain member and a channel's creator may do, and incoming webhooks whose secret
// address lives in the open dialog only.
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { pageSurBanc } = require('./discussion-outils');
const { bancDuFichier, appel, jusqua, ADA, BRUNO, ok } = require('../../../banc/serveur/tests/aide');

const { b, c } = bancDuFichier({ attente_max_s: 1 });
const COMPTES = {
  ada: { jeton: 'jeton-ada', id: 1, nom: 'Ada Admin' },
  bruno: { jeton: 'jeton-bruno', id: 2, nom: 'Bruno Borel' },
  chloe: { jeton: 'jeton-chloe', id: 3, nom: 'Chloé Caron' },
};

// Ada owns "Projet" with Bruno and Chloé as members; Bruno made its public channel "Idées".
let equipe;
let idees;
let debut;
beforeEach(async () => {
  equipe = ok(await c.post('/api/v1/equipes', { nom: 'Projet', description: 'Le projet', membres: [2, 3] }, ADA));
  idees = ok(await c.post(`/api/v1/equipes/${equipe.id}/canaux`, { nom: 'Idées', description: 'Les idées', prive: false, membres: [] }, BRUNO));
  debut = b.requetes().length;
});

// The bodies of the POSTs the pages sent to `chemin`.
const requetes = (chemin) =>
  b.requetes().slice(debut).filter((q) => q.methode === 'POST' && q.chemin === chemin).map((q) => (q.corps ? JSON.parse(q.corps) : q.corps));
const equipeSurBanc = async (compte = ADA) => ok(await c.get(`/api/v1/equipes/${equipe.id}`, compte));

// A page signed in as `qui`, on the Équipes view with the teams loaded; `p.oui` answers confirm().
async function page(qui) {
  const p = await pageSurBanc(b, COMPTES[qui], {
    avant(w) {
      w.copies = [];
      Object.defineProperty(w.navigator, 'clipboard', { configurable: true, value: { writeText: async (t) => w.copies.push(t) } });
      w.questions = [];
      w.confirm = (q) => {
        w.questions.push(q);
        return p.oui;
      };
    },
  });
  p.oui = true;
  // Waits for `condition` and for the page's server calls to end.
  p.jusqua = (condition, quoi) => jusqua(() => condition() && p.auRepos(), quoi);
  p.eval("montrerVue('equipes')");
  await p.jusqua(() => p.eval('L13.equipes.length > 0 && disc.liste.length > 0'), 'teams loaded');
  p.form = () => p.$('eq-form');
  p.boutons = () => [...p.form().querySelectorAll('button')].map((x) => x.textContent);
  p.bouton = (texte) => [...p.form().querySelectorAll('button')].find((x) => x.textContent === texte);
  p.champ = (libelle) => [...p.form().querySelectorAll('label')].find((l) => l.firstChild.textContent === libelle)?.querySelector('input, textarea');
  p.cocher = (nom) => {
    const l = [...p.form().querySelectorAll('label.case')].find((x) => x.textContent.startsWith(nom));
    l.querySelector('input').checked = true;
  };
  p.ecrire = (libelle, texte) => {
    p.champ(libelle).value = texte;
  };
  // Clicks a button of the dialog and waits for `condition`.
  p.cliquer = async (texte, condition, quoi = texte) => {
    const x = p.bouton(texte);
    assert.ok(x, `button ${texte}: ${p.boutons().join(', ')}`);
    p.clic(x);
    await p.jusqua(condition, quoi);
  };
  p.titre = () => p.form().querySelector('h2')?.textContent ?? null;
  p.toast = () => p.$('toast').textContent;
  p.arbreEquipe = () =>
    [...p.$('eq-arbre').querySelectorAll('.eq-equipe')].map((x) => [x.querySelector('.eq-nom-texte').textContent, ...[...x.querySelectorAll('.eq-canal .disc-nom')].map((n) => n.textContent)]);
  // The team's "⚙" or "+" in the tree.
  p.tete = async (titre, attendu) => {
    p.clic(p.$('eq-arbre').querySelector(`.eq-action[title="${titre}"]`));
    await p.jusqua(() => p.titre() === attendu, attendu);
  };
  p.gererCanal = async (discussionId, attendu) => {
    await p.eval(`ouvrirDiscussion(${discussionId})`);
    assert.equal(p.$('can-gerer').hidden, false);
    p.clic(p.$('can-gerer'));
    await p.jusqua(() => p.titre() === attendu, attendu);
  };
  return p;
}

test('create a team: a blank name only takes the focus back; the team is made with the ticked people and its general channel opens', async () => {
  const p = await page('bruno');
  assert.equal(p.$('eq-nouvelle').hidden, false);
  p.clic(p.$('eq-nouvelle'));
  await p.jusqua(() => p.titre() === 'Créer une équipe', 'dialog');
  // The directory without me (and without the inactive account); the filter hides by name.
  assert.deepEqual(p.textes('#eq-form label.case'), ['Ada Admin', 'Chloé Caron']);
  const filtre = p.form().querySelector('input[type="search"]');
  filtre.value = 'CHLO';
  filtre.dispatchEvent(new p.window.Event('input'));
  assert.deepEqual([...p.form().querySelectorAll('label.case')].filter((l) => !l.hidden).map((l) => l.textContent), ['Chloé Caron']);
  assert.equal(p.champ("Nom de l'équipe").maxLength, 80);
  assert.equal(p.champ('Description (facultatif)').maxLength, 500);

  p.ecrire("Nom de l'équipe", '   ');
  p.clic(p.bouton('Créer'));
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(p.document.activeElement, p.champ("Nom de l'équipe"));
  assert.deepEqual(requetes('/api/v1/equipes').length, 0);

  p.ecrire("Nom de l'équipe", ' Ventes ');
  p.cocher('Chloé Caron');
  await p.cliquer('Créer', () => p.$('disc-nom').textContent === 'Général' && p.eval('disc.ouverte !== null'));
  assert.deepEqual(requetes('/api/v1/equipes'), [{ nom: 'Ventes', description: '', membres: [3] }]);
  assert.equal(p.$('eq-dialogue').open, false);
  assert.equal(p.form().children.length, 0);
  assert.equal(p.toast(), 'Équipe créée avec son canal Général.');
  const creee = ok(await c.get('/api/v1/equipes', BRUNO)).find((e) => e.nom === 'Ventes');
  assert.deepEqual(p.notes('equipe_creee'), [creee.id]);
  assert.equal(p.eval('disc.ouverte'), creee.canaux[0].discussion_id);
  assert.deepEqual(p.arbreEquipe(), [['Projet', '# Général', '# Idées'], ['Ventes', '# Général']]);
  assert.deepEqual((await equipeSurBanc(BRUNO)).liste_membres.length, 3);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('manage a team: what an owner and a plain member see', async () => {
  for (const [qui, attendu] of [
    ['ada', { champs: true, roles: ['proprietaire', 'membre', 'membre'], retirer: 2, ajouter: true, boutons: ['Nouveau canal', "Quitter l'équipe", "Supprimer l'équipe", 'Fermer'] }],
    ['bruno', { champs: false, roles: ['Propriétaire', 'Membre', 'Membre'], retirer: 0, ajouter: false, boutons: ['Nouveau canal', "Quitter l'équipe", 'Fermer'] }],
  ]) {
    const p = await page(qui);
    await p.tete("Gérer l'équipe", 'Projet');
    assert.equal(Boolean(p.champ("Nom de l'équipe")), attendu.champs, qui);
    assert.equal(p.form().querySelector('.eq-description')?.textContent ?? null, attendu.champs ? null : 'Le projet', qui);
    assert.ok(p.textes('#eq-form .eq-sous-titre').includes('Membres (3)'), qui);
    const roles = [...p.form().querySelectorAll('.eq-membre')].map((r) => {
      const s = r.querySelector('select');
      return s ? s.value : r.querySelector('.eq-role').textContent;
    });
    assert.deepEqual(roles, attendu.roles, qui);
    assert.deepEqual(p.textes('#eq-form .eq-membre-nom'), ['Ada Admin', 'Bruno Borel', 'Chloé Caron'].map((n) => (n === COMPTES[qui].nom ? `${n} (vous)` : n)), qui);
    assert.equal(p.boutons().filter((x) => x === 'Retirer').length, attendu.retirer, qui);
    assert.equal(p.textes('#eq-form .eq-sous-titre').includes('Ajouter des membres'), attendu.ajouter, qui);
    assert.deepEqual(p.boutons().slice(-attendu.boutons.length), attendu.boutons, qui);
    p.fermer();
  }
});

test('an owner renames, changes roles, removes and adds members; a refused role change puts the choice back', async () => {
  const p = await page('ada');
  await p.tete("Gérer l'équipe", 'Projet');
  p.ecrire("Nom de l'équipe", 'Projet X');
  p.ecrire('Description', 'Nouveau');
  await p.cliquer('Enregistrer', () => p.titre() === 'Projet X' && p.arbreEquipe()[0][0] === 'Projet X');
  assert.equal(p.toast(), 'Équipe mise à jour.');
  assert.deepEqual([(await equipeSurBanc()).nom, (await equipeSurBanc()).description], ['Projet X', 'Nouveau']);

  // I am the only owner: the bench refuses, and my choice goes back.
  const role = (nom) => p.form().querySelector(`select[aria-label="Rôle de ${nom}"]`);
  role('Ada Admin').value = 'membre';
  role('Ada Admin').dispatchEvent(new p.window.Event('change'));
  await p.jusqua(() => role('Ada Admin').value === 'proprietaire', 'choice back');
  assert.equal(p.toast(), "L'équipe doit garder au moins un propriétaire.");
  role('Bruno Borel').value = 'proprietaire';
  role('Bruno Borel').dispatchEvent(new p.window.Event('change'));
  await p.jusqua(() => p.toast() === 'Rôle mis à jour.', 'role saved');
  assert.equal((await equipeSurBanc()).liste_membres.find((m) => m.id === 2).role, 'proprietaire');

  // "Retirer" asks first; no is no.
  const retirerChloe = () => [...p.form().querySelectorAll('.eq-membre')].find((r) => r.textContent.includes('Chloé')).querySelector('button');
  p.oui = false;
  p.clic(retirerChloe());
  assert.deepEqual(p.window.questions, ["Retirer Chloé Caron de l'équipe ? Il ou elle perd l'accès à tous ses canaux."]);
  p.oui = true;
  p.clic(retirerChloe());
  await p.jusqua(() => p.textes('#eq-form .eq-sous-titre').includes('Membres (2)'), 'rebuilt without Chloé');
  assert.equal(p.toast(), 'Membre retiré.');

  // "Ajouter" with nobody ticked sends nothing; one ticked person is added.
  const avant = requetes(`/api/v1/equipes/${equipe.id}/membres`).length;
  p.clic(p.bouton('Ajouter'));
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(requetes(`/api/v1/equipes/${equipe.id}/membres`).length, avant);
  p.cocher('Chloé Caron');
  await p.cliquer('Ajouter', () => p.textes('#eq-form .eq-sous-titre').includes('Membres (3)'));
  assert.equal(p.toast(), 'Membre ajouté.');
  assert.deepEqual(requetes(`/api/v1/equipes/${equipe.id}/membres`).at(-1), { ajouter: [3] });
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('leaving a team whose channel is open closes it; an owner deletes a team', async () => {
  const p = await page('chloe');
  await p.eval(`ouvrirDiscussion(${idees.discussion_id})`);
  await p.tete("Gérer l'équipe", 'Projet');
  await p.cliquer("Quitter l'équipe", () => p.toast() === "Vous avez quitté l'équipe.");
  assert.deepEqual(p.window.questions, ["Quitter l'équipe « Projet » ?"]);
  assert.equal(p.$('eq-dialogue').open, false);
  assert.equal(p.eval('disc.ouverte'), null);
  assert.deepEqual([p.$('disc-vide').hidden, p.$('disc-vide').textContent], [false, 'Choisissez un canal, ou créez une équipe.']);
  assert.deepEqual(p.arbreEquipe(), []);
  p.fermer();

  const q = await page('ada');
  await q.tete("Gérer l'équipe", 'Projet');
  await q.cliquer("Supprimer l'équipe", () => q.toast() === 'Équipe supprimée.');
  assert.deepEqual(q.window.questions, ["Supprimer l'équipe « Projet » et tous ses canaux, publications et fichiers ? Action définitive."]);
  assert.deepEqual(ok(await c.get('/api/v1/equipes', ADA)), []);
  assert.equal(q.$('eq-vide').hidden, false);
  q.fermer();
});

test('new channel: public, or private with the people ticked (none ticked sends none); it opens', async () => {
  const p = await page('chloe');
  for (const [nom, prive, coches, membres] of [
    ['Annonces', false, [], []],
    ['Secret', true, [], []],
    ['Duo', true, ['Bruno Borel'], [2]],
  ]) {
    await p.tete('Nouveau canal', 'Nouveau canal dans Projet');
    assert.equal(p.champ('Nom du canal').maxLength, 50);
    const choix = p.form().querySelector('.eq-choix');
    assert.equal(choix.hidden, true);
    assert.deepEqual(p.textes('#eq-form .eq-choix label.case'), ['Ada Admin', 'Bruno Borel']);
    const prive_ = p.form().querySelector('.eq-prive input');
    prive_.checked = prive;
    prive_.dispatchEvent(new p.window.Event('change'));
    assert.equal(choix.hidden, !prive);
    for (const n of coches) p.cocher(n);
    p.ecrire('Nom du canal', nom);
    await p.cliquer('Créer', () => p.$('disc-nom').textContent === nom && p.toast() === 'Canal créé.', nom);
    assert.deepEqual(requetes(`/api/v1/equipes/${equipe.id}/canaux`).at(-1), { nom, description: '', prive, membres });
    assert.equal(p.$('eq-dialogue').open, false);
  }
  assert.equal(p.notes('canal_cree').length, 3);
  // Bruno sees the public channel and the one he was put in, not the other private one.
  const noms = ok(await c.get('/api/v1/equipes', BRUNO))[0].canaux.map((k) => k.nom);
  assert.deepEqual(noms, ['Général', 'Annonces', 'Duo', 'Idées']);
  p.fermer();
});

test('manage a channel: the rights of the team owner, the channel creator and another member; the general channel keeps its name', async () => {
  const general = equipe.canaux[0];
  const pages = {};
  for (const [qui, canal, attendu] of [
    ['ada', general, { nom: 'desactive', boutons: ['Enregistrer', 'Créer le webhook', 'Fermer'], sous: 'Projet · Canal général' }],
    ['ada', idees, { nom: 'actif', boutons: ['Enregistrer', 'Créer le webhook', 'Supprimer le canal', 'Fermer'], sous: 'Projet' }],
    ['bruno', idees, { nom: 'actif', boutons: ['Enregistrer', 'Créer le webhook', 'Supprimer le canal', 'Fermer'], sous: 'Projet' }],
    ['chloe', idees, { nom: null, boutons: ['Fermer'], sous: 'Projet', description: 'Les idées' }],
    ['chloe', general, { nom: null, boutons: ['Fermer'], sous: 'Projet · Canal général' }],
  ]) {
    pages[qui] = pages[qui] || (await page(qui));
    const p = pages[qui];
    await p.gererCanal(canal.discussion_id, `# ${canal.nom}`);
    const cas = `${qui} in ${canal.nom}`;
    assert.equal(p.form().querySelector('.eq-sous-ligne').textContent, attendu.sous, cas);
    const nom = p.champ('Nom du canal');
    assert.equal(nom ? (nom.disabled ? 'desactive' : 'actif') : null, attendu.nom, cas);
    assert.deepEqual(p.boutons(), attendu.boutons, cas);
    assert.equal(p.form().querySelector('.eq-description')?.textContent ?? undefined, attendu.description, cas);
  }
  pages.bruno.fermer();
  pages.chloe.fermer();

  // The general channel's description alone is sent, and the bench takes it.
  const p = pages.ada;
  await p.gererCanal(general.discussion_id, '# Général');
  p.ecrire('Description', 'Pour tous');
  await p.cliquer('Enregistrer', () => p.toast() === 'Canal mis à jour.');
  assert.deepEqual(requetes(`/api/v1/canaux/${general.id}/modifier`), [{ description: 'Pour tous' }]);
  await p.jusqua(() => p.$('disc-membres').title === 'Pour tous', 'header title');

  // The creator renames and deletes; the open channel closes with the dialog.
  await p.gererCanal(idees.discussion_id, '# Idées');
  p.ecrire('Nom du canal', 'Bonnes idées');
  await p.cliquer('Enregistrer', () => p.$('disc-nom').textContent === 'Bonnes idées');
  await p.cliquer('Supprimer le canal', () => p.toast() === 'Canal supprimé.');
  assert.deepEqual(p.window.questions, ['Supprimer le canal « Idées » avec ses publications et fichiers ? Action définitive.']);
  assert.deepEqual([p.$('eq-dialogue').open, p.eval('disc.ouverte')], [false, null]);
  assert.deepEqual(p.arbreEquipe(), [['Projet', '# Général']]);
  p.fermer();
});

test('a private channel: its members, removing and adding them, and leaving it', async () => {
  const duo = ok(await c.post(`/api/v1/equipes/${equipe.id}/canaux`, { nom: 'Duo', description: '', prive: true, membres: [3] }, BRUNO));
  const p = await page('bruno');
  await p.gererCanal(duo.discussion_id, '# Duo');
  assert.equal(p.form().querySelector('.eq-sous-ligne').textContent, 'Projet · Canal privé');
  assert.ok(p.textes('#eq-form .eq-sous-titre').includes('Membres du canal (2)'));
  assert.deepEqual(p.textes('#eq-form .eq-membre-nom'), ['Bruno Borel (vous)', 'Chloé Caron']);
  // Only the team member not yet in the channel can be added.
  assert.deepEqual(p.textes('#eq-form .eq-choix label.case'), ['Ada Admin']);
  p.cocher('Ada Admin');
  await p.cliquer('Ajouter au canal', () => p.textes('#eq-form .eq-sous-titre').includes('Membres du canal (3)'));
  assert.equal(p.toast(), 'Membres ajoutés au canal.');
  const retirer = [...p.form().querySelectorAll('.eq-membre')].find((r) => r.textContent.includes('Chloé')).querySelector('button');
  p.clic(retirer);
  await p.jusqua(() => p.textes('#eq-form .eq-sous-titre').includes('Membres du canal (2)'), 'Chloé removed');
  assert.equal(p.toast(), 'Membre retiré du canal.');
  assert.deepEqual(requetes(`/api/v1/canaux/${duo.id}/membres`), [{ ajouter: [1] }, { retirer: [3] }]);

  await p.cliquer('Quitter le canal', () => p.toast() === 'Vous avez quitté le canal.');
  assert.deepEqual(p.window.questions, ['Quitter le canal privé « Duo » ?']);
  assert.deepEqual([p.$('eq-dialogue').open, p.eval('disc.ouverte')], [false, null]);
  assert.deepEqual(p.arbreEquipe(), [['Projet', '# Général', '# Idées']]);
  p.fermer();
});

test('webhooks: the address is shown once with its example, is stored nowhere, posts a robot post, and stops when deleted', async () => {
  const p = await page('bruno');
  await p.gererCanal(idees.discussion_id, '# Idées');
  assert.equal(p.form().querySelector('.eq-webhooks').textContent, 'Aucun webhook sur ce canal.');
  assert.equal(p.champ('Nouveau webhook').maxLength, 60);
  await p.cliquer('Créer le webhook', () => p.document.activeElement === p.champ('Nouveau webhook'), 'blank name');
  p.ecrire('Nouveau webhook', 'Supervision');
  await p.cliquer('Créer le webhook', () => p.$('wh-url') !== null && p.textes('#eq-form .eq-webhook-nom').length === 1);
  const url = p.$('wh-url').value;
  assert.match(url, /^http:\/\/.+\/api\/v1\/webhooks\/[\w-]{20,}$/);
  assert.equal(p.$('wh-url').readOnly, true);
  assert.equal(p.form().querySelector('.eq-exemple').textContent.split('\n').join('⏎'), [
    'curl -X POST -H "Content-Type: application/json" \\',
    `  -d '{"title":"Sauvegarde","text":"Terminée **sans erreur**"}' \\`,
    `  ${url}`,
  ].join('⏎'));
  assert.equal(p.champ('Nouveau webhook').value, '');
  await p.cliquer('Copier', () => p.toast() === 'Adresse copiée.');
  assert.deepEqual(p.window.copies, [url]);
  assert.deepEqual(p.textes('#eq-form .eq-webhook small'), ['créé par Bruno Borel · jamais utilisé']);
  const [w] = ok(await c.get(`/api/v1/canaux/${idees.id}/webhooks`, BRUNO));
  assert.deepEqual(p.notes('webhook_cree'), [w.id]);

  // Nothing outside the dialog holds it: web storage, notes and other bridge calls.
  const secret = url.split('/').at(-1);
  const ailleurs = JSON.stringify([{ ...p.window.localStorage }, { ...p.window.sessionStorage }, p.appels.filter((a) => a.commande !== 'appel_api').map((a) => a.args)]);
  assert.ok(!ailleurs.includes(secret));

  // Closing (here by Escape, which closes the dialog without the page's help) and reopening shows
  // the webhook without its address.
  p.$('eq-dialogue').close();
  p.$('eq-dialogue').dispatchEvent(new p.window.Event('close'));
  assert.equal(p.document.body.innerHTML.includes(secret), false);
  const r = await appel(url.replace(/\/api\/.*/, ''), 'POST', new URL(url).pathname, { corps: { title: 'Sauvegarde', text: 'Terminée' } });
  assert.equal(r.statut, 200, r.texte);
  p.clic(p.$('can-gerer'));
  await p.jusqua(() => p.textes('#eq-form .eq-webhook small').length === 1, 'reopened');
  assert.equal(p.$('wh-url'), null);
  assert.equal(p.document.body.innerHTML.includes(secret), false);
  assert.match(p.textes('#eq-form .eq-webhook small')[0], /^créé par Bruno Borel · dernier envoi \d+ \S+$/);

  // Chloé, a member without the right, sees the list only.
  const q = await page('chloe');
  await q.gererCanal(idees.discussion_id, '# Idées');
  assert.deepEqual(q.textes('#eq-form .eq-webhook-nom'), ['🤖 Supervision']);
  assert.deepEqual([q.champ('Nouveau webhook'), q.boutons()], [undefined, ['Fermer']]);
  q.fermer();

  await p.cliquer('Supprimer', () => p.toast() === 'Webhook supprimé.' && p.form().querySelector('.eq-webhooks')?.textContent === 'Aucun webhook sur ce canal.');
  assert.deepEqual(p.window.questions, ['Supprimer le webhook « Supervision » ? Son adresse cessera de fonctionner.']);
  assert.equal((await appel(url.replace(/\/api\/.*/, ''), 'POST', new URL(url).pathname, { corps: { text: 'x' } })).statut, 404);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});
