'use strict';
// Availability in the scheduling form, time-slot polls and the calendar subscription.
process.env.TZ = 'America/Toronto';
const test = require('node:test');
const assert = require('node:assert/strict');
const { vider } = require('../page');
const { pageCal } = require('./calendrier-outils');

async function formulaire(p, date = '2026-06-03', heureForm = '09:30') {
  await p.eval('Orvel.nouvelleReunion()');
  await vider();
  p.$('cf-date').value = date;
  p.$('cf-heure').value = heureForm;
  p.$('cf-heure').dispatchEvent(new p.window.Event('change'));
}

const rangees = (p) => [...p.document.querySelectorAll('#cf-dispo .dispo-rangee:not(.dispo-echelle)')];
const etats = (p) => rangees(p).map((r) => [r.querySelector('.dispo-nom').textContent, r.lastChild.textContent]);
const fin = (p) => p.document.querySelector('#cf-dispo > p.aide')?.textContent;

test('availability: who is asked, for which days, busy or free at the chosen slots, drawn on the day', async () => {
  const reponse = [
    { compte_id: 1, nom: 'Alex Martin', occupe: [], absence: null },
    {
      compte_id: 2,
      nom: 'Camille Roy',
      occupe: [
        { debut: '2026-06-03T00:00:00Z', fin: '2026-06-03T13:00:00Z', provisoire: false },
        { debut: '2026-06-03T13:00:00Z', fin: '2026-06-03T14:00:00Z', provisoire: true },
        { debut: '2026-06-04T14:00:00Z', fin: '2026-06-04T15:00:00Z', provisoire: false },
      ],
      absence: null,
    },
    { compte_id: 3, nom: 'Samir Haddad', occupe: [], absence: { debut: '2026-06-02T12:00:00Z', fin: null } },
  ];
  const p = await pageCal({ routes: { 'POST /api/v1/disponibilites': reponse } });
  await formulaire(p);
  for (const inv of [{ compte_id: 2, nom: 'Camille Roy', courriel: 'camille@orvel.test' }, { courriel: 'nora@client.com' }, { compte_id: 3, nom: 'Samir Haddad', courriel: 'samir@orvel.test' }]) {
    p.eval('ajouterInvite')(inv);
  }
  // Changes 100 ms apart make one request, 350 ms after the last.
  await p.horloge.avancer(100);
  p.$('cf-heure').value = '10:00';
  p.$('cf-heure').dispatchEvent(new p.window.Event('change'));
  await p.horloge.avancer(349);
  assert.equal(p.de('POST /api/v1/disponibilites').length, 0);
  await p.horloge.avancer(1);
  const envois = p.de('POST /api/v1/disponibilites');
  assert.deepEqual(envois.map((r) => r.corps), [{ comptes: [1, 2, 3], de: '2026-06-03T04:00:00Z', a: '2026-06-04T04:00:00Z' }]);
  // A period ending at the slot's start does not overlap it; an endless absence does.
  assert.deepEqual(etats(p), [['Vous', '✓ libre'], ['Camille Roy', '✓ libre'], ['Samir Haddad', '✕ occupé']]);
  assert.equal(fin(p), '1 personne(s) occupée(s) au créneau choisi.');
  const pistes = rangees(p).map((r) => r.querySelector('.dispo-piste'));
  // The night's period is cut at midnight and drawn up to 09:00; tomorrow's is not on this day.
  const barres = [...pistes[1].querySelectorAll('.dispo-occupe')].map((b) => [b.className, b.style.left, Number.parseFloat(b.style.width).toFixed(2), b.title.replace(/\s+/g, ' ')]);
  assert.deepEqual(barres, [['dispo-occupe', '0%', '15.38', '20 h 00 – 09 h 00'], ['dispo-occupe provisoire', '15.384615384615385%', '7.69', '09 h 00 – 10 h 00 (provisoire)']]);
  const absence = pistes[2].querySelector('.dispo-absence');
  assert.deepEqual([absence.style.left, absence.style.width, absence.title], ['0%', '100%', 'Absent du bureau']);
  assert.equal(pistes[1].getAttribute('aria-label'), 'Camille Roy : libre au créneau choisi');

  p.$('cf-heure').value = '09:30';
  p.$('cf-heure').dispatchEvent(new p.window.Event('change'));
  await p.horloge.avancer(350);
  assert.deepEqual(etats(p).map((e) => e[1]), ['✓ libre', '✕ occupé', '✕ occupé'], 'a provisional period is busy');

  // A click halfway along a track: 7 h + 6.5 h.
  const piste = rangees(p)[0].querySelector('.dispo-piste');
  piste.getBoundingClientRect = () => ({ left: 100, width: 260, top: 0, height: 18 });
  piste.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true, clientX: 230 }));
  assert.equal(p.$('cf-heure').value, '13:30');
  p.fermer();
});

test('availability: slots on other days are asked for and counted; only the latest answer is drawn', async () => {
  const attentes = [];
  const p = await pageCal({ routes: { 'POST /api/v1/disponibilites': () => new Promise((r) => attentes.push(r)) } });
  await formulaire(p, '2026-06-03', '10:00');
  p.eval('ajouterInvite')({ compte_id: 2, nom: 'Camille Roy', courriel: 'camille@orvel.test' });
  p.$('cf-sondage').click();
  await p.horloge.avancer(350);
  const corps = p.de('POST /api/v1/disponibilites').at(-1).corps;
  assert.deepEqual([corps.de, corps.a], ['2026-06-03T04:00:00Z', '2026-06-05T04:00:00Z'], 'the second slot is the next day');
  p.$('cf-heure').value = '11:00';
  p.$('cf-heure').dispatchEvent(new p.window.Event('change'));
  await p.horloge.avancer(350);
  const libres = [{ compte_id: 1, nom: 'A', occupe: [], absence: null }, { compte_id: 2, nom: 'Camille Roy', occupe: [], absence: null }];
  const occupee = [libres[0], { compte_id: 2, nom: 'Camille Roy', occupe: [{ debut: '2026-06-04T14:00:00Z', fin: '2026-06-04T14:30:00Z', provisoire: false }], absence: null }];
  attentes[1](occupee);
  await vider();
  attentes[0](libres);
  await vider();
  assert.deepEqual(etats(p), [['Vous', '✓ libre'], ['Camille Roy', '✕ occupé']]);
  assert.equal(fin(p), '1 personne(s) occupée(s) au créneau choisi.');
  p.fermer();
});

test('poll mode: slot rows, submit posts a poll and never a conference, switched off it blocks nothing', async () => {
  const p = await pageCal({
    routes: {
      'POST /api/v1/disponibilites': [],
      'POST /api/v1/creneaux': { id: 9 },
      'GET /api/v1/creneaux': [],
      'GET /api/v1/creneaux/9': { id: 9, titre: 'Atelier', statut: 'ouvert', fuseau: 'America/Toronto', organisateur_nom: 'Alex Martin', duree_min: 30, propositions: [], invites: [], mon_invite_id: null, est_organisateur: true, evenement_id: null },
      'POST /api/v1/evenements': { id: 1, debut: '2026-06-03T14:00:00Z' },
    },
  });
  await formulaire(p, '2026-06-03', '10:00');
  p.$('cf-titre').value = ' Atelier ';
  p.$('cf-repetition').value = 'quotidienne';
  p.$('cf-sondage').click();
  assert.deepEqual([p.$('cf-l-repetition').hidden, p.$('cf-repetition').value, p.$('cf-enregistrer').textContent], [true, '', 'Envoyer le sondage']);
  const lignes = () => [...p.document.querySelectorAll('.cf-rangee')].map((r) => [r.querySelector('.cf-numero').textContent.trim(), ...[...r.querySelectorAll('input')].map((i) => i.value)]);
  assert.deepEqual(lignes(), [['Créneau 2', '2026-06-04', '10:00']]);
  for (let i = 0; i < 5; i += 1) p.$('cf-ajouter-creneau').click();
  assert.equal(lignes().length, 5, 'six proposals at most');
  assert.equal(p.$('cf-ajouter-creneau').hidden, true);
  p.document.querySelectorAll('.cf-rangee')[1].querySelector('button').click();
  assert.deepEqual(lignes().map((l) => l[0]), ['Créneau 2', 'Créneau 3', 'Créneau 4', 'Créneau 5']);
  assert.equal(p.$('cf-ajouter-creneau').hidden, false);
  p.$('cf-invite').value = 'Nora@Client.com';
  p.$('cal-form').dispatchEvent(new p.window.Event('submit', { bubbles: true, cancelable: true }));
  await vider();
  assert.equal(p.de('POST /api/v1/evenements').length, 0);
  const [envoi] = p.de('POST /api/v1/creneaux');
  assert.deepEqual(envoi.corps, {
    titre: 'Atelier',
    description: '',
    duree_min: 30,
    fuseau: 'America/Toronto',
    propositions: ['2026-06-03T14:00:00Z', '2026-06-04T14:00:00Z', '2026-06-06T14:00:00Z', '2026-06-07T14:00:00Z', '2026-06-08T14:00:00Z'],
    invites: [{ courriel: 'nora@client.com', nom: null }],
    envoyer: true,
  });
  assert.deepEqual(p.appelsDe('noter_test').map((a) => a.args).filter((a) => a.cle === 'sondage_creneaux_cree'), [{ cle: 'sondage_creneaux_cree', valeur: 9 }]);
  assert.equal(p.$('sondages-dialogue').open, true);
  assert.equal(p.$('cal-dialogue').open, false);

  // A new form starts with poll mode off and no rows; rows left by a switch-off are not required.
  await formulaire(p);
  assert.deepEqual([p.$('cf-sondage').checked, lignes().length, p.$('cf-enregistrer').textContent], [false, 0, 'Enregistrer']);
  p.$('cf-sondage').click();
  p.$('cf-sondage').click();
  assert.ok([...p.document.querySelectorAll('.cf-rangee input')].every((i) => !i.required));
  // Editing a conference never offers a poll.
  await p.eval('Orvel.nouvelleReunion')(undefined, { id: 4, titre: 'X', debut: '2026-06-03T14:00:00Z', duree_min: 30, fuseau: 'America/Toronto', recurrence: null, invites: [] });
  assert.equal(p.$('cf-l-sondage').hidden, true);
  p.fermer();
});

const SONDAGE = {
  id: 9,
  titre: 'Atelier',
  description: '',
  fuseau: 'Europe/Paris',
  organisateur_nom: 'Camille Roy',
  duree_min: 60,
  statut: 'ouvert',
  propositions: [
    { id: 1, debut: '2026-06-08T14:00:00Z', oui: 2, si_besoin: 0 },
    { id: 2, debut: '2026-06-09T14:00:00Z', oui: 2, si_besoin: 0 },
    { id: 3, debut: '2026-06-10T14:00:00Z', oui: 1, si_besoin: 2 },
    { id: 4, debut: '2026-06-11T14:00:00Z', oui: 0, si_besoin: 1 },
  ],
  invites: [
    { id: 1, nom: 'Alex Martin', a_vote: true, votes: { 1: 'oui', 3: 'si_besoin' } },
    { id: 2, nom: 'Samir Haddad', a_vote: false, votes: {} },
  ],
  mon_invite_id: 1,
  est_organisateur: false,
  evenement_id: null,
};

test('one poll: best columns with ties, my answers cycled and saved, the badge', async () => {
  const p = await pageCal({
    routes: {
      'GET /api/v1/creneaux': [
        { id: 9, titre: 'Atelier', statut: 'ouvert', reponses: 1, invites: 2, est_organisateur: false, a_vote: false },
        { id: 8, titre: 'Vieux', statut: 'retenu', reponses: 2, invites: 2, est_organisateur: false, a_vote: false },
        { id: 7, titre: 'Le mien', statut: 'ouvert', reponses: 0, invites: 2, est_organisateur: true, a_vote: false },
      ],
      'GET /api/v1/creneaux/9': SONDAGE,
      'POST /api/v1/creneaux/9/vote': null,
    },
  });
  await p.eval('Orvel.chargerSondages()');
  assert.deepEqual([p.$('badge-sondages').hidden, p.$('badge-sondages').textContent], [false, '1']);
  await p.eval('Orvel.ouvrirSondages()');
  assert.deepEqual([...p.document.querySelectorAll('#sondages-dialogue .sondage-element')].map((b) => b.textContent), [
    'Atelier · ouvert · 1/2 réponses · à vous de répondre',
    'Vieux · créneau retenu · 2/2 réponses · à vous de répondre',
    'Le mien · ouvert · 0/2 réponses · vous organisez',
  ]);
  p.document.querySelector('#sondages-dialogue .sondage-element').click();
  await vider();
  const entetes = [...p.document.querySelectorAll('.sondage-table th')].slice(1);
  assert.deepEqual(entetes.map((th) => th.classList.contains('meilleur')), [true, true, true, false]);
  assert.match(p.document.querySelector('#sondages-dialogue p.aide').textContent, /^Organisé par Camille Roy · 60 min · ouvert · heures affichées dans votre fuseau$/);
  assert.equal(p.document.querySelectorAll('#sondages-dialogue .principal.petit').length, 0, 'no "Retenir" for an invitee');
  const miens = () => [...p.document.querySelectorAll('.sondage-table tr.moi button.vote')];
  assert.deepEqual(miens().map((b) => b.textContent), ['✓ oui', '– non', '~ si besoin', '– non']);
  assert.deepEqual([...p.document.querySelectorAll('.sondage-table tr')][2].textContent, 'Samir Haddad (pas encore répondu)····');
  // Every cell back to no: an empty choice.
  miens()[0].click();
  miens()[0].click();
  miens()[2].click();
  assert.deepEqual(miens().map((b) => b.textContent), ['– non', '– non', '– non', '– non']);
  [...p.document.querySelectorAll('#sondages-dialogue .boutons button')].find((b) => b.textContent === 'Enregistrer mes réponses').click();
  await vider();
  assert.deepEqual(p.de('POST /api/v1/creneaux/9/vote')[0].corps, { choix: {} });
  assert.equal(p.$('toast').textContent, 'Réponses enregistrées.');

  p.serveur.routes['GET /api/v1/creneaux/9'] = { ...SONDAGE, propositions: SONDAGE.propositions.map((x) => ({ ...x, oui: 0, si_besoin: 0 })) };
  await p.eval('Orvel.ouvrirSondages(9)');
  assert.equal(p.document.querySelectorAll('.sondage-table .meilleur').length, 0, 'all no: no best column');
  p.fermer();
});

test('"Retenir" makes the conference and moves the calendar to it', async () => {
  const organise = { ...SONDAGE, est_organisateur: true, mon_invite_id: null, fuseau: 'America/Toronto' };
  const p = await pageCal({
    avant: (w) => {
      w.confirm = () => true;
    },
    routes: { 'GET /api/v1/creneaux/9': organise, 'POST /api/v1/creneaux/9/retenir': { id: 21, debut: '2026-06-10T14:00:00Z' }, 'GET /api/v1/creneaux': [] },
  });
  await p.eval('Orvel.ouvrirSondages(9)');
  assert.doesNotMatch(p.document.querySelector('#sondages-dialogue p.aide').textContent, /fuseau/);
  p.document.querySelectorAll('.sondage-table th .principal.petit')[2].click();
  await vider();
  assert.deepEqual(p.de('POST /api/v1/creneaux/9/retenir')[0].corps, { proposition_id: 3, envoyer: true });
  assert.equal(p.$('toast').textContent, 'Réunion planifiée, invitations envoyées.');
  assert.equal(p.cal.ref.toISOString(), '2026-06-10T14:00:00.000Z');
  assert.ok(p.de('GET /api/v1/evenements').some((r) => r.chemin.includes('de=2026-06-08T04:00:00Z')));
  p.fermer();
});

test('subscription: the address is shown once, in the open dialog only', async () => {
  const URL_SECRETE = 'http://127.0.0.1:8080/api/v1/abonnements/secret-abc.ics';
  let actif = false;
  const p = await pageCal({
    reponses: { noter_test: null },
    routes: {
      'GET /api/v1/moi/ics': () => ({ actif }),
      'POST /api/v1/moi/ics': () => {
        actif = true;
        return { url: URL_SECRETE };
      },
      'DELETE /api/v1/moi/ics': () => {
        actif = false;
        return null;
      },
    },
  });
  p.$('cal-abonner').click();
  await vider();
  const dlg = p.$('abonnement-dialogue');
  const boutonNomme = (t) => [...dlg.querySelectorAll('button')].find((b) => b.textContent === t);
  assert.ok(dlg.open && !p.$('ics-url'));
  boutonNomme('Créer mon adresse').click();
  await vider();
  assert.equal(p.$('ics-url').value, URL_SECRETE);
  boutonNomme('Fermer').click();
  p.$('cal-abonner').click();
  await vider();
  assert.equal(p.$('ics-url'), null);
  assert.match(dlg.textContent, /✓ Une adresse d'abonnement est active\./);
  assert.ok(!dlg.innerHTML.includes('secret-abc'));
  const stocke = JSON.stringify({ ...p.window.localStorage }) + JSON.stringify(p.appels.filter((a) => a.commande !== 'appel_api'));
  assert.ok(!stocke.includes('secret-abc'), 'never stored or noted');
  boutonNomme('Désactiver').click();
  await vider();
  assert.equal(p.$('toast').textContent, 'Adresse d\'abonnement désactivée.');
  assert.ok(boutonNomme('Créer mon adresse'));
  p.fermer();
});
