'use strict';
// The call's side panel: the chat and its unread count, files, the participants list with its
// moderation buttons and presence dots, the waiting list and admission, and the events that an
// organiser's actions bring (micro_coupe, mon_role).
const test = require('node:test');
const assert = require('node:assert/strict');
const { vider } = require('../page');
const { enAttente, pageSalle, CODE, BILLET } = require('./salle-outils');

const CHEMIN = `/api/v1/reunions/${CODE}`;
const ENVOYE_LE = '2026-12-17T14:05:00Z';

// A page in a call, entered as a guest or an organiser; the chat and waiting-list long-polls wait
// for the test.
async function enAppel({ hote = false, ...options } = {}) {
  const p = await pageSalle(options);
  p.messages = enAttente();
  p.attente = enAttente();
  p.serveur.routes[`GET ${CHEMIN}/messages`] = p.messages;
  p.serveur.routes[`GET ${CHEMIN}/attente`] = p.attente;
  p.serveur.routes[`POST ${CHEMIN}/entrer`] = {
    jeton_participant: 'secret-p', identite: 'id-moi', hote, titre: 'Revue', statut: 'admis', livekit: BILLET,
  };
  p.$('nom').value = 'Ana';
  await p.window.rejoindre(CODE);
  return p;
}

const message = (id, deMoi, texte, autres = {}) => ({
  id,
  auteur: deMoi ? 'Ana' : 'Bo',
  auteur_identite: deMoi ? 'id-moi' : 'id-bo',
  texte,
  envoye_le: ENVOYE_LE,
  ...autres,
});

const bulles = (p) => [...p.$('fil').children].map((b) => [b.className, ...[...b.children].map((c) => c.className)]);
const badge = (p, id) => (p.$(id).hidden ? null : p.$(id).textContent);

test('chat: earlier messages at entry, unread only for others while the chat tab is hidden, opening it resets', async () => {
  const p = await enAppel();
  const hhmm = new Date(ENVOYE_LE).toLocaleTimeString('fr-FR', { hour: '2-digit', minute: '2-digit' });
  assert.equal(p.serveur.de(`GET ${CHEMIN}/messages`)[0].chemin, `${CHEMIN}/messages?apres=0&attente=20`);
  await p.messages.repondre([message(1, false, 'Bonjour <b>tous</b>\nligne 2'), message(2, true, 'Salut')]);
  assert.deepEqual(bulles(p), [['bulle', 'bulle-tete', 'bulle-texte'], ['bulle moi', 'bulle-tete', 'bulle-texte']]);
  assert.deepEqual([...p.$('fil').querySelectorAll('.bulle-tete')].map((e) => e.textContent), [`Bo · ${hhmm}`, `Vous · ${hhmm}`]);
  assert.equal(p.$('fil').querySelector('.bulle-texte').textContent, 'Bonjour <b>tous</b>\nligne 2');
  assert.equal(p.$('fil').querySelector('b'), null, 'outside text is never markup');
  assert.deepEqual([p.etat.nonLus, badge(p, 'non-lus'), p.etat.dernierMessage], [1, '1', 2]);
  assert.equal(p.serveur.de(`GET ${CHEMIN}/messages`)[1].chemin, `${CHEMIN}/messages?apres=2&attente=20`);
  assert.deepEqual(p.notes('messages_recus'), [2]);

  await p.clic('b-chat');
  assert.deepEqual([p.$('cote').hidden, p.$('p-chat').hidden, p.$('p-participants').hidden], [false, false, true]);
  assert.deepEqual([p.etat.nonLus, badge(p, 'non-lus'), p.document.activeElement.id], [0, null, 'message']);
  await p.messages.repondre([message(3, false, 'vu')]);
  assert.equal(p.etat.nonLus, 0, 'the chat tab is visible');
  await p.clic('o-participants');
  await p.messages.repondre([message(4, false, 'pas vu'), message(5, true, 'à moi')]);
  assert.deepEqual([p.etat.nonLus, badge(p, 'non-lus')], [1, '1']);
  await p.clic('b-participants');
  assert.equal(p.$('cote').hidden, true, "the bar's button closes the panel showing its tab");
  await p.clic('b-chat');
  assert.deepEqual([p.$('cote').hidden, p.etat.nonLus], [false, 0]);
  await p.clic('b-chat');
  assert.equal(p.$('cote').hidden, true);
  assert.deepEqual(p.notes('messages_recus'), [2, 3, 5]);
  p.fermer();
});

test('chat: a file message shows only its chip; a failed poll waits 2 s; the loop ends with the call', async () => {
  const p = await enAppel();
  const piece = { id: 9, nom: 'plan.pdf', type_mime: 'application/pdf', taille: 2048 };
  await p.messages.repondre([message(1, false, '', { piece }), message(2, false, '')]);
  assert.deepEqual(bulles(p), [['bulle', 'bulle-tete', 'piece'], ['bulle', 'bulle-tete', 'bulle-texte']]);
  assert.match(p.$('fil').querySelector('.piece').textContent, /plan\.pdf/);

  const avant = p.serveur.de(`GET ${CHEMIN}/messages`).length;
  await p.messages.echouer('serveur Orvel Soriel injoignable : connexion refusée');
  await p.horloge.avancer(1999);
  assert.equal(p.serveur.de(`GET ${CHEMIN}/messages`).length, avant);
  await p.horloge.avancer(1);
  assert.equal(p.serveur.de(`GET ${CHEMIN}/messages`).length, avant + 1);

  p.window.fermerAppel();
  await p.messages.repondre([message(3, false, 'trop tard')]);
  assert.equal(p.$('fil').children.length, 2, 'an answer after the close is dropped');
  assert.equal(p.serveur.de(`GET ${CHEMIN}/messages`).length, avant + 1, 'and no request follows');
  assert.equal(p.window.heure('pas une date'), '');
  assert.equal(p.window.heure(null), '');
  p.fermer();
});

test('sending text and files with the participant secret; failures are toasts', async () => {
  const p = await enAppel({ reponses: { televerser_fichier: { id: 41, nom: 'a.txt', type_mime: 'text/plain', taille: 3 } } });
  const envois = () => p.serveur.de(`POST ${CHEMIN}/messages`).map((r) => [r.corps, r.participant]);
  p.serveur.routes[`POST ${CHEMIN}/messages`] = null;
  p.$('message').value = '  bonjour  ';
  p.$('f-message').dispatchEvent(new p.window.Event('submit', { cancelable: true }));
  p.$('message').value = '   ';
  p.$('f-message').dispatchEvent(new p.window.Event('submit', { cancelable: true }));
  await vider();
  assert.deepEqual(envois(), [[{ texte: 'bonjour' }, 'secret-p']]);
  assert.equal(p.$('message').value, '');
  assert.deepEqual(p.notes('message_envoye'), ['bonjour']);

  const joindre = (nom) => {
    Object.defineProperty(p.$('f-joindre'), 'files', {
      configurable: true,
      value: [{ name: nom, size: 3, type: 'text/plain', arrayBuffer: async () => new ArrayBuffer(3) }],
    });
    p.$('f-joindre').dispatchEvent(new p.window.Event('change'));
  };
  joindre('a.txt');
  await vider();
  const [televersement] = p.appelsDe('televerser_fichier');
  assert.equal(televersement.entetes['x-chemin'], `/api/v1/fichiers?reunion=${CODE}`);
  assert.equal(televersement.entetes['x-participant'], 'secret-p');
  assert.deepEqual(envois().at(-1), [{ texte: '', piece_id: 41 }, 'secret-p']);
  assert.deepEqual(p.notes('piece_reunion'), [41]);

  p.serveur.routes[`POST ${CHEMIN}/messages`] = () => { throw 'trop de messages (429 Too Many Requests)'; };
  await p.window.envoyer('encore');
  assert.equal(p.toast(), 'Message non envoyé : trop de messages.');
  joindre('b.txt');
  await vider();
  assert.equal(p.toast(), 'Envoi impossible : trop de messages.');
  p.fermer();
});

test('waiting list: vu, one toast and a notification per newcomer, decisions shown at once', async () => {
  const p = await enAppel({ hote: true });
  const vus = () => p.serveur.de(`GET ${CHEMIN}/attente`).map((r) => new URL(r.chemin, 'http://x').searchParams.get('vu'));
  const rangees = () => [...p.$('liste-attente').children].map((r) => r.querySelector('.nom-l').textContent);
  const notifications = () => p.appelsDe('notifier').map((a) => a.args.corps);
  assert.deepEqual(vus(), ['']);
  assert.equal(p.serveur.de(`GET ${CHEMIN}/attente`)[0].participant, 'secret-p');

  await p.attente.repondre([{ id: 'p1', nom: 'Zoé' }, { id: 'p2', nom: 'Yan' }]);
  assert.equal(p.toast(), "Yan attend dans la salle d'attente");
  assert.deepEqual(notifications(), ['Zoé attend pour entrer dans « Revue »', 'Yan attend pour entrer dans « Revue »']);
  assert.deepEqual([p.$('bloc-attente').hidden, rangees(), badge(p, 'nb-attente')], [false, ['Zoé attend', 'Yan attend'], '2']);
  assert.deepEqual(vus(), ['', 'p1,p2']);

  // Refused while the long-poll is still pending: the row goes at once.
  p.serveur.routes[`POST ${CHEMIN}/admission`] = null;
  p.$('liste-attente').children[0].querySelectorAll('button')[1].click();
  await vider();
  assert.deepEqual(p.serveur.de(`POST ${CHEMIN}/admission`).map((r) => r.corps), [{ participant_id: 'p1', admettre: false }]);
  assert.deepEqual([rangees(), badge(p, 'nb-attente')], [['Yan attend'], '1']);
  p.$('liste-attente').children[0].querySelectorAll('button')[0].click();
  await vider();
  assert.deepEqual([rangees(), badge(p, 'nb-attente'), p.$('bloc-attente').hidden], [[], null, true]);
  assert.deepEqual(p.notes('admis'), [1]);

  // The server's answer replaces the shown list; nobody new, no toast and no notification.
  const toastAvant = p.toast();
  await p.attente.repondre([{ id: 'p2', nom: 'Yan' }]);
  assert.deepEqual([rangees(), p.toast(), notifications().length], [['Yan attend'], toastAvant, 2]);
  await p.attente.repondre([]);
  assert.equal(p.notes('attente_maj_ms').length, 1);
  assert.deepEqual(vus(), ['', 'p1,p2', 'p2', '']);

  // A refused decision changes nothing but shows the error.
  await p.attente.repondre([{ id: 'p3', nom: 'Xia' }]);
  p.serveur.routes[`POST ${CHEMIN}/admission`] = () => { throw 'déjà parti (404 Not Found)'; };
  p.$('liste-attente').children[0].querySelectorAll('button')[0].click();
  await vider();
  assert.deepEqual([rangees(), p.toast()], [['Xia attend'], 'Déjà parti.']);
  p.fermer();
});

test('participants: own row first, moderation buttons by role, removal asks first', async () => {
  let oui = false;
  const p = await enAppel({ hote: true, confirmer: () => oui });
  for (const [id, nom, role] of [['b', 'Bo', 'invite'], ['c', 'Cy', 'cohote'], ['h', 'Hugo', 'hote'], ['b#ecran', 'Bo', ''], ['z', 'Zed', 'invite']]) {
    p.etat.noms.set(id, nom);
    p.etat.roles.set(id, role);
    if (id !== 'z') p.etat.tuiles.set(id, { el: p.document.createElement('div') });
  }
  p.etat.mains.add('c');
  const lignes = () => [...p.$('liste-presents').children].map((r) => [
    r.dataset.identite, r.querySelector('.nom-l').textContent, ...[...r.querySelectorAll('button')].map((b) => b.textContent),
  ]);
  p.window.majPresents();
  assert.deepEqual(lignes(), [
    ['id-moi', 'Ana (vous) organisateur'],
    ['b', 'Bo invité', 'Couper le micro', 'Co-organisateur', 'Retirer'],
    ['c', '✋ Cy co-organisateur', 'Couper le micro', 'Retirer co-org.', 'Retirer'],
    ['h', 'Hugo organisateur'],
  ]);

  p.serveur.routes[`POST ${CHEMIN}/moderation`] = null;
  const boutons = (i) => p.$('liste-presents').children[i].querySelectorAll('button');
  boutons(1)[2].click();
  await vider();
  assert.deepEqual(p.window.__confirmations, ['Retirer Bo de la réunion ?']);
  assert.equal(p.serveur.de(`POST ${CHEMIN}/moderation`).length, 0);
  oui = true;
  boutons(1)[2].click();
  boutons(2)[1].click();
  boutons(2)[0].click();
  await vider();
  assert.deepEqual(p.serveur.de(`POST ${CHEMIN}/moderation`).map((r) => [r.corps, r.participant]), [
    [{ action: 'expulser', identite: 'b' }, 'secret-p'],
    [{ action: 'retirer_cohote', identite: 'c' }, 'secret-p'],
    [{ action: 'couper_micro', identite: 'c' }, 'secret-p'],
  ]);
  assert.deepEqual(p.notes('moderation_expulser'), ['b']);
  p.serveur.routes[`POST ${CHEMIN}/moderation`] = () => { throw 'réservé à l\'organisateur (403 Forbidden)'; };
  await p.window.moderer('cohote', 'b');
  assert.equal(p.toast(), "Réservé à l'organisateur.");
  assert.equal(p.notes('moderation_erreur').length, 1);

  // A plain participant sees the list without buttons.
  p.etat.hote = false;
  p.window.majPresents();
  assert.deepEqual(lignes().map((l) => l.length), [2, 2, 2, 2]);
  p.fermer();
});

test('an expelled participant is named in the toast', async () => {
  const p = await enAppel({ hote: true });
  p.serveur.routes[`POST ${CHEMIN}/moderation`] = null;
  p.etat.noms.set('b', 'Bo');
  await p.window.moderer('expulser', 'b');
  assert.equal(p.toast(), 'Bo a été retiré de la réunion.');
  await p.window.moderer('expulser', 'inconnu');
  assert.equal(p.toast(), 'Le participant a été retiré de la réunion.');
  p.fermer();
});

test('micro_coupe turns the microphone off and counts per conference', async () => {
  const p = await enAppel();
  p.emettre('micro_coupe', true);
  p.emettre('micro_coupe', true);
  await vider();
  assert.deepEqual([p.etat.micro, p.vus().majBoutons > 0, p.toast()], [false, true, "L'organisateur a coupé votre micro. Vous pouvez le rallumer."]);
  assert.deepEqual(p.notes('micro_coupe_n'), [1, 2]);
  p.window.fermerAppel();
  await p.window.rejoindre(CODE);
  p.emettre('micro_coupe', true);
  await vider();
  assert.deepEqual(p.notes('micro_coupe_n'), [1, 2, 1]);
  p.fermer();
});

test('mon_role: promotion starts one waiting-list loop per conference, demotion says so and takes the recording button away', async () => {
  const p = await enAppel();
  const boucles = () => p.serveur.de(`GET ${CHEMIN}/attente`).length;
  assert.equal(boucles(), 0);
  p.emettre('mon_role', 'cohote');
  await vider();
  assert.deepEqual([p.etat.hote, p.toast(), p.$('b-enreg').hidden, boucles()], [true, 'Vous êtes maintenant co-organisateur.', false, 1]);
  p.emettre('mon_role', 'invite');
  await vider();
  assert.deepEqual([p.etat.hote, p.toast(), p.$('b-enreg').hidden], [false, "Vous n'êtes plus co-organisateur.", true]);
  p.emettre('mon_role', 'hote');
  await vider();
  assert.equal(boucles(), 1, 'the loop of this conference is still running');
  await p.attente.repondre([]);
  assert.equal(boucles(), 2, 'one loop: one request at a time');
  assert.deepEqual(p.notes('mon_role'), ['cohote', 'invite', 'hote']);
  p.fermer();
});

test('presence dots: loaded with the participants tab, own row included, unknown values drawn plain', async () => {
  const p = await enAppel();
  p.etat.noms.set('b', 'Bo');
  p.etat.tuiles.set('b', { el: p.document.createElement('div') });
  p.etat.noms.set('c', 'Cy');
  p.etat.tuiles.set('c', { el: p.document.createElement('div') });
  p.serveur.routes[`GET ${CHEMIN}/presences`] = [
    { identite: 'id-moi', presence: 'en_reunion' },
    { identite: 'b', presence: 'ne_pas_deranger', message: 'Rédaction' },
    { identite: 'c', presence: 'x" onclick="y disponible' },
  ];
  p.window.majPresents();
  await p.clic('b-participants');
  await vider();
  const points = () => [...p.$('liste-presents').children].map((r) => {
    const point = r.firstElementChild.classList.contains('pastille-presence') ? r.firstElementChild : null;
    return point && [point.className, point.title];
  });
  assert.equal(p.serveur.de(`GET ${CHEMIN}/presences`)[0].participant, 'secret-p');
  assert.deepEqual(points(), [
    ['pastille-presence en_reunion', 'En réunion'],
    ['pastille-presence ne_pas_deranger', 'Ne pas déranger — Rédaction'],
    ['pastille-presence', ''],
  ]);
  // The dots follow every redraw of the list.
  p.window.majPresents();
  assert.equal(points()[1][0], 'pastille-presence ne_pas_deranger');

  // Refreshed every 15 s while the tab is shown, not otherwise.
  const lectures = () => p.serveur.de(`GET ${CHEMIN}/presences`).length;
  await p.horloge.avancer(15000);
  assert.equal(lectures(), 2);
  await p.clic('o-chat');
  await p.horloge.avancer(15000);
  assert.equal(lectures(), 2);
  p.window.Orvel.surAppel(false);
  p.window.majPresents();
  assert.deepEqual(points(), [null, null, null]);
  p.fermer();
});
