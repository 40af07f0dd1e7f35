'use strict';
// Direct calls: placing one and following its ringing, hanging up, the incoming-call dialog fed by
// scripted long-poll answers, and the call notices. The conference join is a recording stand-in.
const test = require('node:test');
const assert = require('node:assert/strict');
const { vider } = require('../page');
const { MOI, message, chat, ouvrir } = require('./discussion-outils');

// `rejoindre` notes the code and the camera switch, then shows the call screen (or not, to fail).
const REJOINDRE = `window.joints = [];
  window.joindreEchoue = false;
  rejoindre = async function (code) {
    window.joints.push([code, document.getElementById('cam-active').checked]);
    if (!window.joindreEchoue) document.getElementById('appel').hidden = false;
  };
  window.sons = [];
  Orvel.son = (genre) => window.sons.push(genre);`;

// The window is active: an incoming call notifies all the same.
async function ouvrirAppels() {
  const p = await ouvrir({ apres: REJOINDRE, maintenant: '2026-03-10T16:00:00Z', reponses: { fenetre_active: true, montrer_fenetre: null } });
  p.srv.liste = [chat(1, { titre: 'Projet', groupe: true })];
  p.srv.messages.set(1, []);
  p.srv.routes['GET /api/v1/reunions'] = [];
  await p.connecter();
  await p.eval('ouvrirDiscussion(1)');
  p.cles = (cle) => p.srv.requetes.filter((r) => r.cle === cle);
  p.toast = () => p.$('toast').textContent;
  return p;
}

test('placing a call: joined with the right camera, ringing followed, one refusal toast, one "terminer"', async () => {
  const p = await ouvrirAppels();
  assert.deepEqual([p.$('disc-appel-audio').hidden, p.$('disc-appel-video').hidden], [false, false]);
  const etats = [
    [['Paul Roy', 'sonne'], ['Léa Caron', 'sonne'], ['Marc Roy', 'refuse']],
    [['Paul Roy', 'sonne'], ['Léa Caron', 'refuse'], ['Marc Roy', 'refuse']],
    [['Paul Roy', 'sonne'], ['Léa Caron', 'refuse'], ['Marc Roy', 'refuse']],
  ];
  p.srv.routes['POST /api/v1/appels'] = (c) => ({ id: 5, code: 'abc-defg-hjk', corps: c });
  p.srv.routes['GET /api/v1/appels/5'] = () => ({ cibles: (etats.shift() || []).map(([nom, etat]) => ({ nom, etat })) });
  p.srv.routes['POST /api/v1/appels/5/terminer'] = null;
  p.$('cam-active').checked = true;

  p.clic(p.$('disc-appel-audio'));
  await vider();
  assert.deepEqual(p.cles('POST /api/v1/appels').map((r) => r.corps), [{ discussion_id: 1, video: false }]);
  assert.deepEqual(p.json('window.joints'), [['abc-defg-hjk', false]], 'an audio call joins with the camera off');
  assert.equal(p.$('cam-active').checked, true, 'and the switch is as the user had it');
  assert.deepEqual(p.notes('appel_lance'), [{ id: 5, code: 'abc-defg-hjk' }]);
  assert.equal(p.$('etat-connexion').textContent, 'Sonnerie… (2)');
  assert.equal(p.toast(), "Marc Roy a refusé l'appel");

  p.$('toast').textContent = '';
  await p.horloge.avancer(4000);
  assert.equal(p.$('etat-connexion').textContent, 'Sonnerie… (1)');
  assert.equal(p.toast(), '', 'a later refusal is not reported');

  // Hanging up while Paul still rings: one "terminer", and the following stops.
  p.eval('fermerAppel()');
  await vider();
  await p.horloge.avancer(8000);
  assert.equal(p.cles('POST /api/v1/appels/5/terminer').length, 1);
  assert.equal(p.cles('GET /api/v1/appels/5').length, 2);
  p.eval('fermerAppel()');
  await vider();
  assert.equal(p.cles('POST /api/v1/appels/5/terminer').length, 1, 'only once');

  // In a conference already: nothing placed.
  p.$('appel').hidden = false;
  p.clic(p.$('disc-appel-video'));
  await vider();
  assert.equal(p.toast(), 'Vous êtes déjà en réunion.');
  assert.equal(p.cles('POST /api/v1/appels').length, 1);
  p.$('appel').hidden = true;
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('placing a call: nobody left ringing empties the line; a refused call or a failed join', async () => {
  const p = await ouvrirAppels();
  const etats = [[['Paul Roy', 'sonne']], [['Paul Roy', 'accepte']]];
  p.srv.routes['POST /api/v1/appels'] = () => ({ id: 6, code: 'abc-defg-hjk' });
  p.srv.routes['GET /api/v1/appels/6'] = () => ({ cibles: etats.shift().map(([nom, etat]) => ({ nom, etat })) });
  p.srv.routes['POST /api/v1/appels/6/terminer'] = null;
  p.clic(p.$('disc-appel-video'));
  await vider();
  assert.deepEqual(p.json('window.joints'), [['abc-defg-hjk', true]]);
  assert.equal(p.$('etat-connexion').textContent, 'Sonnerie… (1)');
  await p.horloge.avancer(4000);
  assert.equal(p.$('etat-connexion').textContent, '');
  await p.horloge.avancer(20000);
  assert.equal(p.cles('GET /api/v1/appels/6').length, 2, 'no check once nobody rings');
  p.eval('fermerAppel()');
  await vider();

  p.srv.routes['POST /api/v1/appels'] = () => {
    throw 'personne à appeler (400 Bad Request)';
  };
  p.clic(p.$('disc-appel-video'));
  await vider();
  assert.equal(p.toast(), 'Appel impossible : personne à appeler.');

  // The join fails: the others stop ringing at once.
  p.srv.routes['POST /api/v1/appels'] = () => ({ id: 7, code: 'abc-defg-hjk' });
  p.srv.routes['POST /api/v1/appels/7/terminer'] = null;
  p.eval('window.joindreEchoue = true');
  p.clic(p.$('disc-appel-video'));
  await vider();
  assert.equal(p.cles('POST /api/v1/appels/7/terminer').length, 1);
  assert.equal(p.cles('GET /api/v1/appels/7').length, 0);
  p.fermer();
});

test('incoming calls: the dialog, its ring and notification; Escape, answers, two calls, a failed answer', async () => {
  const p = await ouvrirAppels();
  const dialogue = p.$('dlg-appel');
  const premier = { id: 11, appelant: 'Marie Tremblay', titre: 'Projet', video: true, groupe: true };
  const second = { id: 12, appelant: 'Paul Roy', titre: 'Paul Roy', video: false, groupe: false };
  const reponse = async (liste) => {
    p.eval(`surAppelsEntrants(${JSON.stringify(liste)})`);
    await vider();
  };
  await reponse([premier, second]);
  assert.equal(dialogue.open, true);
  assert.deepEqual([p.$('da-qui').textContent, p.$('da-avatar').textContent, p.$('da-titre').textContent], ['Marie Tremblay', 'MT', 'Appel vidéo de groupe']);
  assert.deepEqual(p.appelsDe('notifier').map((a) => [a.args.titre, a.args.corps]), [['Marie Tremblay vous appelle', 'Projet']]);
  assert.equal(p.appelsDe('montrer_fenetre').length, 1);
  assert.deepEqual(p.notes('appel_entrant'), [11]);
  // The notification's own sound, then the ring every 2.2 s.
  await p.horloge.avancer(4400);
  assert.deepEqual(p.json('window.sons'), ['appel', 'appel', 'appel']);

  // The same answer again changes nothing; Escape closes it until the next answer.
  await reponse([premier, second]);
  assert.equal(p.appelsDe('notifier').length, 1);
  dialogue.close();
  await p.horloge.avancer(4400);
  assert.equal(p.json('window.sons').length, 3, 'silent while closed');
  await reponse([premier, second]);
  assert.equal(dialogue.open, true);
  assert.equal(p.appelsDe('notifier').length, 2);

  // "Audio": answered, joined without the camera, the switch as it was; the second call next.
  p.$('cam-active').checked = true;
  p.srv.routes['POST /api/v1/appels/11/repondre'] = () => ({ code: 'abc-defg-hjk' });
  p.clic(p.$('da-audio'));
  await vider();
  assert.equal(dialogue.open, false);
  assert.deepEqual(p.srv.requetes.filter((r) => r.cle === 'POST /api/v1/appels/11/repondre').map((r) => r.corps), [{ accepter: true }]);
  assert.deepEqual(p.notes('appel_reponse'), [{ id: 11, accepter: true }]);
  assert.deepEqual(p.json('window.joints'), [['abc-defg-hjk', false]]);
  assert.equal(p.$('cam-active').checked, true);
  assert.equal(p.$('vue-reunions').hidden, false);
  // In the conference: nothing shows; once it ends, the call still ringing does.
  await reponse([premier, second]);
  assert.equal(dialogue.open, false);
  p.$('appel').hidden = true;
  await reponse([premier, second]);
  assert.equal(p.$('da-qui').textContent, 'Paul Roy');
  assert.equal(p.$('da-titre').textContent, 'Appel audio');

  // A refusal that fails is shown again by the next answer; once it goes through, never again.
  let echec = true;
  p.srv.routes['POST /api/v1/appels/12/repondre'] = () => {
    if (echec) throw 'occupé (503 Service Unavailable)';
    return {};
  };
  p.clic(p.$('da-refuser'));
  await vider();
  assert.equal(dialogue.open, false);
  assert.ok(p.toast() !== '');
  await reponse([premier, second]);
  assert.equal(dialogue.open, true);
  echec = false;
  p.clic(p.$('da-refuser'));
  await vider();
  await reponse([premier, second]);
  assert.equal(dialogue.open, false);
  assert.equal(p.json('window.joints').length, 1, 'a refusal joins nothing');
  // Calls that left the list are forgotten; none left closes everything.
  await reponse([]);
  assert.deepEqual(p.json('[...L8.sonne.keys()]'), []);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});

test('call notices: missed in the danger colour, started with "Rejoindre" only under 4 hours', async () => {
  const p = await ouvrirAppels();
  const heure = (iso) => new Date(iso).toLocaleTimeString('fr-CA', { hour: '2-digit', minute: '2-digit' });
  const avant = (h) => new Date(Date.parse('2026-03-10T16:00:00Z') - h * 3600000).toISOString();
  p.srv.messages.set(1, [
    message(20, { genre: 'appel', texte: 'manque', envoye_le: avant(1) }),
    message(21, { genre: 'appel', texte: 'debut:abc-defg-hjk', envoye_le: avant(3.9), auteur_id: MOI.id, auteur: MOI.nom }),
    message(22, { genre: 'appel', texte: 'debut:bcd-efgh-jkm', envoye_le: avant(5) }),
  ]);
  await p.eval('ouvrirDiscussion(1)');
  const notices = [...p.document.querySelectorAll('#disc-messages .disc-systeme')];
  assert.deepEqual(notices.map((n) => [n.textContent, n.classList.contains('manque')]), [
    [`📞 Appel manqué — Marie Tremblay · ${heure(avant(1))}`, true],
    [`📞 Vous avez lancé un appel · ${heure(avant(3.9))} Rejoindre`, false],
    [`📞 Marie Tremblay a lancé un appel · ${heure(avant(5))} `, false],
  ]);
  for (const n of notices) n.dispatchEvent(new p.window.MouseEvent('mouseover', { bubbles: true }));
  assert.equal(p.document.querySelectorAll('#disc-messages .disc-actions').length, 0, 'no action bar on a notice');
  p.clic(notices[1].querySelector('button'));
  await vider();
  assert.deepEqual(p.json('window.joints'), [['abc-defg-hjk', true]]);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});
