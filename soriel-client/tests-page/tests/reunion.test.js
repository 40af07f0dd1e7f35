'use strict';
// The way into a conference: codes, creating, joining, the waiting room, superseded attempts, the
// state announced during the join, deep links and "Mes réunions".
const test = require('node:test');
const assert = require('node:assert/strict');
const { vider } = require('../page');
const { enAttente, pageSalle, CODE, BILLET } = require('./salle-outils');

const ENTRER = `POST /api/v1/reunions/${CODE}/entrer`;
const MOI = `GET /api/v1/reunions/${CODE}/moi`;
const ENTREE = { jeton_participant: 'secret-p', identite: 'id-moi', hote: false, titre: 'Revue' };
const STAFF = { jeton: 'T', compte: { id: 2, nom: 'Camille Roy', courriel: 'c@orvel.test', admin: false } };

// Long-polls of the side panel wait forever unless a test answers them.
function routesDeSalle(serveur) {
  for (const r of ['messages', 'attente']) serveur.routes[`GET /api/v1/reunions/${CODE}/${r}`] = enAttente();
}

test('extraireCode', async () => {
  const p = await pageSalle();
  const cas = [
    ['  ABC-DEFG-HJK  ', CODE],
    ['abcdefghjk', CODE],
    ['abc defg hjk', CODE],
    ['https://s.example/r/abc-defg-hjk', CODE],
    ['orvelsoriel://rejoindre/abc-defg-hjk', CODE],
    ['abcd-efgh-ijkl', 'bcd-efgh-ijk'],
    ['Rejoignez abc-defg-hjk demain', CODE],
    // A host name that looks like a code is never taken for one.
    ['https://org-conf-web.example/r/abc-defg-hjk', CODE],
    ['https://org-conf-web.example/r/abc-defg-hjk?x=1', CODE],
    ['https://org-conf-web.example/', null],
    ['abc - defg - hjk', null],
    ['abc-defg-hj', null],
    ['abcdefghjkm', null],
    ['abc-def0-hjk', null],
    ['abc-def1-hjk', null],
    ['', null],
    [null, null],
  ];
  for (const [saisie, attendu] of cas) assert.equal(p.window.extraireCode(saisie), attendu, String(saisie));
  p.fermer();
});

test('a bad code or a missing guest name stops before any request; staff join under the account name', async () => {
  const p = await pageSalle();
  await p.window.rejoindre('pas un code');
  assert.equal(p.erreur(), 'Collez un lien ou un code de réunion valide (ex. abc-defg-hjk).');
  p.$('nom').value = '   ';
  await p.window.rejoindre(CODE);
  assert.equal(p.erreur(), 'Indiquez votre nom avant de rejoindre.');
  assert.equal(p.document.activeElement, p.$('nom'));
  assert.equal(p.serveur.requetes.length, 0);

  routesDeSalle(p.serveur);
  p.serveur.routes[ENTRER] = { ...ENTREE, statut: 'admis', livekit: BILLET };
  p.etat.session = STAFF;
  p.$('nom').value = 'Autre Nom';
  await p.window.rejoindre(CODE);
  assert.deepEqual(p.serveur.de(ENTRER)[0].corps, { nom: 'Camille Roy' });
  assert.equal(p.serveur.de(ENTRER)[0].session, 'T');
  assert.equal(p.erreur(), null);
  p.fermer();
});

test('a guest waits, is admitted and enters the call with the ticket and the device choices', async () => {
  const p = await pageSalle({ stockage: { 'orvel-soriel.micro': 'index:2', 'orvel-soriel.qualite': '360p' } });
  routesDeSalle(p.serveur);
  p.etat.serveur = 'https://s.example/';
  p.$('nom').value = ' Ana Bell ';
  p.$('cam-active').checked = false;
  p.serveur.routes[ENTRER] = { ...ENTREE, titre: null, statut: 'attente' };
  const moi = enAttente();
  p.serveur.routes[MOI] = moi;

  p.$('code').value = 'https://s.example/r/ABC-DEFG-HJK';
  await p.clic('rejoindre');
  assert.deepEqual([p.$('attente').hidden, p.$('appli').hidden], [false, true]);
  assert.equal(p.$('attente-titre').textContent, `Réunion ${CODE}`);
  assert.equal(p.$('rejoindre').disabled, true);
  assert.equal(p.window.localStorage.getItem('orvel-soriel.nom'), 'Ana Bell');

  // Still waiting: the next request follows at once.
  await moi.repondre({ statut: 'attente' });
  await moi.repondre({ statut: 'admis', livekit: BILLET });
  const polls = p.serveur.de(MOI);
  assert.equal(polls.length, 2);
  for (const r of polls) assert.deepEqual([r.chemin, r.participant], [`/api/v1/reunions/${CODE}/moi?attente=20`, 'secret-p']);

  const [appel] = p.appelsDe('rejoindre');
  assert.deepEqual(appel.args, {
    code: CODE, nom: 'Ana Bell', livekit: BILLET, camera: null, micro: 'index:2', hautParleur: null,
    cameraActive: false, images: {}, qualite: '360p',
  });
  assert.deepEqual([p.$('attente').hidden, p.$('appel').hidden], [true, false]);
  assert.deepEqual(p.vus().ouvertures, [`Réunion ${CODE}`]);
  assert.equal(p.etat.lien, `https://s.example/r/${CODE}`);
  assert.deepEqual([p.etat.camera, p.etat.micro, p.etat.noms.get('moi'), p.etat.participant], [false, true, 'Ana Bell (vous)', 'secret-p']);
  assert.deepEqual(p.notes('hote'), [false]);
  assert.equal(p.$('rejoindre').disabled, false);
  // The chat long-poll starts after 0; a guest has no waiting-list loop.
  assert.equal(p.serveur.de(`GET /api/v1/reunions/${CODE}/messages`)[0].chemin, `/api/v1/reunions/${CODE}/messages?apres=0&attente=20`);
  assert.equal(p.serveur.de(`GET /api/v1/reunions/${CODE}/attente`).length, 0);
  p.fermer();
});

test('an organiser admitted at once never sees the waiting room and polls the waiting list', async () => {
  const p = await pageSalle();
  routesDeSalle(p.serveur);
  p.$('nom').value = 'Org';
  p.serveur.routes[ENTRER] = { ...ENTREE, hote: true, statut: 'admis', livekit: BILLET };
  const montres = [];
  new p.window.MutationObserver(() => montres.push(p.$('attente').hidden)).observe(p.$('attente'), { attributes: true });
  await p.window.rejoindre(CODE);
  await vider();
  assert.equal(montres.includes(false), false);
  assert.equal(p.$('appel').hidden, false);
  assert.equal(p.serveur.de(`GET /api/v1/reunions/${CODE}/attente`).length, 1);
  assert.deepEqual(p.notes('hote'), [true]);
  p.fermer();
});

test('refusal, server failure and a failing native join each end with their message on the main window', async () => {
  const cas = [
    ['refused after waiting', (s) => {
      s.routes[ENTRER] = { ...ENTREE, statut: 'attente' };
      s.routes[MOI] = { statut: 'refuse' };
    }, null, "L'organisateur ne vous a pas laissé entrer dans cette réunion."],
    ['entry refused by the server', (s) => {
      s.routes[ENTRER] = () => { throw 'réunion introuvable (404 Not Found)'; };
    }, null, 'Impossible de rejoindre : réunion introuvable.'],
    ['waiting-room poll fails', (s) => {
      s.routes[ENTRER] = { ...ENTREE, statut: 'attente' };
      s.routes[MOI] = () => { throw 'erreur interne (500 Internal Server Error)'; };
    }, null, 'Erreur du serveur Orvel Soriel. Réessayez ; si cela continue, prévenez l\'administrateur.'],
    ['no ticket: the native join refuses', (s) => {
      s.routes[ENTRER] = { ...ENTREE, statut: 'admis' };
    }, () => { throw 'argument livekit manquant'; }, 'Impossible de rejoindre : argument livekit manquant'],
  ];
  for (const [nom, routes, rejoindre, message] of cas) {
    const p = await pageSalle(rejoindre ? { reponses: { rejoindre } } : {});
    routesDeSalle(p.serveur);
    routes(p.serveur);
    p.$('nom').value = 'Ana';
    await p.window.rejoindre(CODE);
    await vider();
    assert.equal(p.erreur(), message, nom);
    assert.deepEqual([p.$('attente').hidden, p.$('appli').hidden, p.$('appel').hidden], [true, false, true], nom);
    assert.equal(p.$('rejoindre').disabled, false, nom);
    p.fermer();
  }
});

test('cancelling the wait returns at once; the abandoned poll changes nothing when it answers', async () => {
  const p = await pageSalle();
  routesDeSalle(p.serveur);
  p.$('nom').value = 'Ana';
  p.serveur.routes[ENTRER] = { ...ENTREE, statut: 'attente' };
  const moi = enAttente();
  p.serveur.routes[MOI] = moi;
  const tentative = p.window.rejoindre(CODE);
  await vider();
  await p.clic('annuler-attente');
  assert.deepEqual([p.$('attente').hidden, p.$('appli').hidden, p.erreur()], [true, false, null]);
  assert.equal(p.$('rejoindre').disabled, true, 'usable again only once the poll has answered');
  await moi.repondre({ statut: 'admis', livekit: BILLET });
  await tentative;
  assert.equal(p.appelsDe('rejoindre').length, 0);
  assert.deepEqual([p.$('appel').hidden, p.erreur(), p.$('rejoindre').disabled], [true, null, false]);
  p.fermer();
});

test('a superseded attempt changes nothing on screen, and a room it joined alone is left', async () => {
  const A = 'aaa-aaaa-aaa';
  const p = await pageSalle();
  routesDeSalle(p.serveur);
  p.$('nom').value = 'Ana';
  // Attempt A waits in the waiting room; attempt B is admitted at once and opens the call.
  p.serveur.routes[`POST /api/v1/reunions/${A}/entrer`] = { ...ENTREE, titre: 'A', statut: 'attente' };
  const moiA = enAttente();
  p.serveur.routes[`GET /api/v1/reunions/${A}/moi`] = moiA;
  p.serveur.routes[ENTRER] = { ...ENTREE, titre: 'B', statut: 'admis', livekit: BILLET };
  const a = p.window.rejoindre(A);
  await vider();
  await p.window.rejoindre(CODE);
  assert.deepEqual([p.$('appel').hidden, p.$('attente').hidden, p.vus().ouvertures], [false, true, ['B']]);
  // A's late answers: an error shows nothing, and neither hides the call nor frees anything.
  await moiA.echouer('erreur interne (500 Internal Server Error)');
  await a;
  assert.deepEqual([p.$('appel').hidden, p.$('appli').hidden, p.erreur(), p.appelsDe('rejoindre').length], [false, true, null, 1]);

  // A native join that answers after a newer attempt began, when that attempt has not asked to join
  // yet, leaves its room: nothing else would.
  const q = await pageSalle({ reponses: { rejoindre: () => new Promise((ok) => { q.fini = ok; }) } });
  routesDeSalle(q.serveur);
  q.$('nom').value = 'Ana';
  q.serveur.routes[`POST /api/v1/reunions/${A}/entrer`] = { ...ENTREE, statut: 'admis', livekit: BILLET };
  const entreeB = enAttente();
  q.serveur.routes[ENTRER] = entreeB;
  const tentativeA = q.window.rejoindre(A);
  await vider();
  const tentativeB = q.window.rejoindre(CODE);
  await vider();
  q.fini({ identite: 'id-moi', code: A, mode_test: true, camera: true });
  await tentativeA;
  assert.equal(q.appelsDe('quitter').length, 1);
  assert.deepEqual([q.$('appel').hidden, q.erreur(), q.$('rejoindre').disabled], [true, null, true]);
  await entreeB.echouer('refusé (403 Forbidden)');
  await tentativeB;
  assert.deepEqual([q.erreur(), q.$('rejoindre').disabled], ['Impossible de rejoindre : refusé.', false]);
  p.fermer();
  q.fermer();
});

test('the participants and recording announced during the join are shown once the call screen is open', async () => {
  let p;
  let annonces = [];
  p = await pageSalle({
    reponses: {
      rejoindre: (a) => {
        // The native join announces the room before it answers.
        for (const [evenement, payload] of annonces) p.emettre(evenement, payload);
        return { identite: 'id-moi', code: a.code, mode_test: true, camera: true };
      },
    },
  });
  routesDeSalle(p.serveur);
  p.$('nom').value = 'Ana';
  p.serveur.routes[ENTRER] = { ...ENTREE, statut: 'admis', livekit: BILLET };
  const bo = [{ identite: 'b', nom: 'Bo', role: 'hote', main: false, main_depuis: 0 }];
  annonces = [['participants', bo], ['enregistrement', true]];
  await p.window.rejoindre(CODE);
  assert.deepEqual([p.vus().participants, p.vus().enregistrement], [bo, true]);

  // What was announced before an attempt began is not replayed into the next conference.
  p.window.fermerAppel();
  p.emettre('enregistrement', true);
  annonces = [['participants', []]];
  await p.window.rejoindre(CODE);
  assert.deepEqual([p.vus().participants, p.vus().enregistrement, p.vus().ouvertures.length], [[], false, 2]);
  p.fermer();
});

test('a server disconnection leaves the room, except while a join is under way', async () => {
  const p = await pageSalle();
  p.emettre('deconnecte', 'ParticipantRemoved');
  await vider();
  assert.equal(p.appelsDe('quitter').length, 1);

  routesDeSalle(p.serveur);
  p.$('nom').value = 'Ana';
  const entree = enAttente();
  p.serveur.routes[ENTRER] = entree;
  const tentative = p.window.rejoindre(CODE);
  await vider();
  p.emettre('deconnecte', 'ParticipantRemoved');
  await vider();
  assert.equal(p.appelsDe('quitter').length, 1);
  await entree.repondre({ ...ENTREE, statut: 'admis', livekit: BILLET });
  await tentative;
  p.fermer();
});

test('a deep link fills the join card and never joins; during a call it asks before leaving', async () => {
  const lien = 'orvelsoriel://rejoindre/aaa-aaaa-aaa';
  let oui = false;
  const p = await pageSalle({ confirmer: () => oui });
  routesDeSalle(p.serveur);
  p.etat.session = STAFF;
  p.serveur.routes['GET /api/v1/reunions'] = [];
  p.window.montrerVue('reglages');
  p.emettre('lien', lien);
  await vider();
  assert.deepEqual([p.$('code').value, p.$('vue-reunions').hidden], [lien, false]);
  assert.equal(p.serveur.de(`POST /api/v1/reunions/aaa-aaaa-aaa/entrer`).length, 0);
  assert.equal(p.appelsDe('montrer_fenetre').length, 1);

  p.serveur.routes[ENTRER] = { ...ENTREE, statut: 'admis', livekit: BILLET };
  await p.window.rejoindre(CODE);
  // A link to the conference under way changes nothing and asks nothing.
  await p.window.ouvrirLien(`https://s.example/r/${CODE}`);
  assert.deepEqual([p.window.__confirmations.length, p.$('appel').hidden], [0, false]);
  p.emettre('lien', lien);
  await vider();
  assert.deepEqual(p.window.__confirmations, ['Quitter la réunion en cours pour ouvrir cette autre réunion ?']);
  assert.deepEqual([p.$('appel').hidden, p.appelsDe('quitter').length], [false, 0]);
  oui = true;
  p.emettre('lien', lien);
  await vider();
  assert.deepEqual([p.$('appel').hidden, p.appelsDe('quitter').length, p.vus().fermetures], [true, 1, 1]);
  assert.equal(p.$('code').value, lien);
  assert.equal(p.serveur.de(`POST /api/v1/reunions/aaa-aaaa-aaa/entrer`).length, 0);
  p.fermer();
});

test('creating a conference shows its code and link, copies the link and joins it', async () => {
  const p = await pageSalle();
  routesDeSalle(p.serveur);
  p.etat.session = STAFF;
  p.serveur.routes['GET /api/v1/reunions'] = [{ code: CODE, titre: null }];
  p.serveur.routes['POST /api/v1/reunions'] = () => { throw 'création refusée (403 Forbidden)'; };
  p.$('titre').value = '   ';
  await p.clic('creer');
  assert.equal(p.erreur(), 'Création impossible : création refusée.');
  assert.equal(p.$('creee').hidden, true);
  assert.equal(p.$('creer').disabled, false);

  p.serveur.routes['POST /api/v1/reunions'] = { code: CODE, lien: `https://s.example/r/${CODE}` };
  await p.clic('creer');
  assert.deepEqual(p.serveur.de('POST /api/v1/reunions').map((r) => r.corps), [{ titre: null }, { titre: null }]);
  assert.deepEqual([p.$('creee').hidden, p.$('code-cree').textContent, p.$('lien-cree').value, p.erreur()],
    [false, CODE, `https://s.example/r/${CODE}`, null]);
  assert.equal(p.$('liste-mes').children.length, 1, 'the list is redrawn');

  const copies = [];
  p.window.navigator.clipboard = { writeText: async (t) => copies.push(t) };
  await p.clic('copier');
  assert.deepEqual([copies, p.$('copier').textContent], [[`https://s.example/r/${CODE}`], 'Copié']);

  p.serveur.routes[ENTRER] = { ...ENTREE, hote: true, statut: 'admis', livekit: BILLET };
  await p.clic('rejoindre-creee');
  await vider();
  assert.equal(p.$('appel').hidden, false);
  assert.equal(p.serveur.de(ENTRER).length, 1);
  p.fermer();
});

test('Mes réunions: the first 8 in the server order; a 401 status signs out, other errors change nothing', async () => {
  const p = await pageSalle();
  p.window.Orvel.rapportPresence = (code, x) => p.window.__rapports.push([code, x]);
  p.window.__rapports = [];
  const dix = Array.from({ length: 10 }, (_, i) => ({ code: `abc-def${'abcdefghjk'[i]}-hjk`, titre: i === 0 ? null : `R${i}` }));
  p.serveur.routes['GET /api/v1/reunions'] = dix;
  await p.window.chargerMesReunions();
  assert.equal(p.serveur.requetes.length, 0, 'nothing without a session');
  p.etat.session = STAFF;
  await p.window.chargerMesReunions();
  const rangees = [...p.$('liste-mes').children];
  assert.equal(rangees.length, 8);
  assert.deepEqual(rangees.map((r) => r.querySelector('.nom-l').firstChild.textContent), ['Réunion', 'R1', 'R2', 'R3', 'R4', 'R5', 'R6', 'R7']);
  assert.deepEqual([...rangees[1].querySelectorAll('button')].map((b) => [b.textContent, b.className]), [['Présence', 'second'], ['Rejoindre', 'principal']]);
  rangees[1].querySelector('button').click();
  assert.deepEqual(p.window.__rapports, [[dix[1].code, null]]);
  routesDeSalle(p.serveur);
  p.$('nom').value = 'x';
  p.serveur.routes[`POST /api/v1/reunions/${dix[2].code}/entrer`] = () => { throw 'non (403 Forbidden)'; };
  rangees[2].querySelectorAll('button')[1].click();
  await vider();
  assert.equal(p.serveur.de(`POST /api/v1/reunions/${dix[2].code}/entrer`).length, 1);

  p.serveur.routes['GET /api/v1/reunions'] = [];
  await p.window.chargerMesReunions();
  assert.deepEqual([...p.$('liste-mes').children].map((e) => [e.localName, e.className, e.textContent]), [['p', 'aide', "Aucune réunion pour l'instant."]]);

  for (const texte of ['serveur Orvel Soriel injoignable : 127.0.0.1:4010 (os error 111)', 'limite 401 atteinte (429 Too Many Requests)']) {
    p.serveur.routes['GET /api/v1/reunions'] = () => { throw texte; };
    await p.window.chargerMesReunions();
    assert.equal(p.etat.session, STAFF, texte);
    assert.equal(p.$('liste-mes').children.length, 1, texte);
  }
  p.serveur.routes['GET /api/v1/reunions'] = () => { throw 'connexion requise (401 Unauthorized)'; };
  const ecritures = p.appelsDe('ecrire_session').length;
  await p.window.chargerMesReunions();
  await vider();
  assert.equal(p.etat.session, null);
  assert.deepEqual(p.appelsDe('ecrire_session').slice(ecritures).map((a) => a.args.texte), [null]);
  assert.deepEqual([p.$('carte-creer').hidden, p.$('carte-mes').hidden, p.$('carte-connexion').hidden], [true, true, false]);
  p.fermer();
});
