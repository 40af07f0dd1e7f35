'use strict';
// Scheduled conferences: series in their zone, answers, cancellations, .ics, free/busy, polls,
// the subscription feed and the seeded week.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { bancDuFichier, banc, appel } = require('./aide');

const { c } = bancDuFichier();
const BRUNO = { session: 'jeton-bruno' };
const CHLOE = { session: 'jeton-chloe' };

const corps = (modif = {}) => ({
  titre: 'Point',
  description: '',
  debut: '2026-03-02T14:00:00Z',
  duree_min: 30,
  fuseau: 'America/Toronto',
  recurrence: null,
  invites: [],
  envoyer: false,
  ...modif,
});
const regle = (r) => ({ intervalle: 1, jours: [], fin_le: null, nombre: null, ...r });

async function planifier(modif, qui = BRUNO) {
  const r = await c.post('/api/v1/evenements', corps(modif), qui);
  assert.equal(r.statut, 200, r.texte);
  return r.corps.id;
}

const debuts = async (de, a, qui = BRUNO) => {
  const r = await c.get(`/api/v1/evenements?de=${de}&a=${a}`, qui);
  assert.equal(r.statut, 200, r.texte);
  return r.corps.map((o) => o.debut);
};

test('series keep their wall-clock time in their zone and honour their end', async () => {
  const cas = [
    // Wednesdays 16:00 in Paris across the European change of 2026-03-29.
    ['weekly Paris', { debut: '2026-03-25T15:00:00Z', fuseau: 'Europe/Paris', recurrence: regle({ frequence: 'hebdomadaire', jours: [3] }) },
      '2026-03-20T00:00:00Z', '2026-04-05T00:00:00Z', ['2026-03-25T15:00:00Z', '2026-04-01T14:00:00Z']],
    // Daily 09:00 in Toronto across 2026-03-08; the last day is inclusive.
    ['daily until', { debut: '2026-03-07T14:00:00Z', recurrence: regle({ frequence: 'quotidienne', fin_le: '2026-03-09' }) },
      '2026-03-01T00:00:00Z', '2026-04-01T00:00:00Z', ['2026-03-07T14:00:00Z', '2026-03-08T13:00:00Z', '2026-03-09T13:00:00Z']],
    // Weekdays are ignored unless weekly; a count ends the series.
    ['daily count, stale days', { debut: '2026-03-02T14:00:00Z', recurrence: regle({ frequence: 'quotidienne', intervalle: 2, jours: [1], nombre: 3 }) },
      '2026-03-01T00:00:00Z', '2026-04-01T00:00:00Z', ['2026-03-02T14:00:00Z', '2026-03-04T14:00:00Z', '2026-03-06T14:00:00Z']],
    // Several weekdays, every second week, from the start's own week.
    ['weekly two days', { debut: '2026-03-03T14:00:00Z', recurrence: regle({ frequence: 'hebdomadaire', intervalle: 2, jours: [4, 2] }) },
      '2026-03-01T00:00:00Z', '2026-03-20T00:00:00Z', ['2026-03-03T14:00:00Z', '2026-03-05T14:00:00Z', '2026-03-17T13:00:00Z', '2026-03-19T13:00:00Z']],
    // The 31st: months without one are skipped.
    ['monthly 31st', { debut: '2026-01-31T15:00:00Z', recurrence: regle({ frequence: 'mensuelle' }) },
      '2026-01-01T00:00:00Z', '2026-06-01T00:00:00Z', ['2026-01-31T15:00:00Z', '2026-03-31T14:00:00Z', '2026-05-31T14:00:00Z']],
    // An occurrence that started before the range but still runs is listed.
    ['overlapping start', { debut: '2026-03-02T14:00:00Z' }, '2026-03-02T14:10:00Z', '2026-03-02T15:00:00Z', ['2026-03-02T14:00:00Z']],
    ['empty range', { debut: '2026-03-02T14:00:00Z' }, '2026-03-03T00:00:00Z', '2026-03-02T00:00:00Z', []],
  ];
  for (const [nom, modif, de, a, attendus] of cas) {
    const id = await planifier(modif);
    assert.deepEqual(await debuts(de, a), attendus, nom);
    await c.delete(`/api/v1/evenements/${id}`, BRUNO);
  }
});

test('a conference with an invitee: details, answers, e-mails, edits and cancellations', async () => {
  const id = await planifier({
    titre: ' Comité ',
    recurrence: regle({ frequence: 'hebdomadaire', jours: [1, 2, 3, 4, 5], nombre: 10 }),
    invites: [{ compte_id: 3 }, { courriel: 'Invite@Exemple.com', nom: null }, { compte_id: 2 }],
    envoyer: true,
  });
  const d = (await c.get(`/api/v1/evenements/${id}`, CHLOE)).corps;
  assert.equal(d.titre, 'Comité');
  assert.equal(d.recurrence_libelle, 'Tous les jours ouvrables, 10 fois');
  assert.equal(d.est_organisateur, false);
  assert.equal(d.ma_reponse, 'sans_reponse');
  assert.match(d.lien, /\/r\/[a-z2-9]{3}-[a-z2-9]{4}-[a-z2-9]{3}$/);
  // The organiser is not among the invitees; the outside address is kept lower-cased.
  assert.deepEqual(d.invites.map((i) => [i.compte_id, i.courriel, i.reponse]), [[3, 'chloe@essai.test', 'sans_reponse'], [null, 'invite@exemple.com', 'sans_reponse']]);
  const courriels = (await c.get('/__banc/courriels')).corps.filter((m) => m.evenement_id === id);
  assert.deepEqual(courriels.map((m) => [m.a, m.sujet]), [['chloe@essai.test', 'Invitation : Comité'], ['invite@exemple.com', 'Invitation : Comité']]);

  assert.equal((await c.post(`/api/v1/evenements/${id}/reponse`, { reponse: 'provisoire' }, CHLOE)).statut, 204);
  const [o] = (await c.get('/api/v1/evenements?de=2026-03-02T00:00:00Z&a=2026-03-03T00:00:00Z', CHLOE)).corps;
  assert.deepEqual(o, { evenement_id: id, debut: '2026-03-02T14:00:00Z', fin: '2026-03-02T14:30:00Z', titre: 'Comité', recurrent: true, ma_reponse: 'provisoire', organisateur_nom: 'Bruno Borel', lien: d.lien });

  for (const [faire, statut, erreur] of [
    [() => c.post(`/api/v1/evenements/${id}/reponse`, { reponse: 'peut-etre' }, CHLOE), 400, 'champ invalide : reponse'],
    [() => c.post(`/api/v1/evenements/${id}/reponse`, { reponse: 'accepte' }, BRUNO), 403, 'vous organisez cette réunion'],
    [() => c.put(`/api/v1/evenements/${id}`, corps(), CHLOE), 403, "réservé à l'organisateur"],
    [() => c.get(`/api/v1/evenements/${id}`, { session: 'jeton-ada' }), 404, 'réunion introuvable'],
    [() => c.delete(`/api/v1/evenements/${id}?occurrence=2026-03-02T15:00:00Z`, BRUNO), 404, 'occurrence introuvable'],
    [() => c.post('/api/v1/evenements', corps({ fuseau: 'Mars/Olympus' }), BRUNO), 400, 'fuseau horaire inconnu : Mars/Olympus'],
    [() => c.post('/api/v1/evenements', corps({ titre: '  ' }), BRUNO), 400, 'titre requis'],
    [() => c.post('/api/v1/evenements', corps({ recurrence: regle({ frequence: 'annuelle' }) }), BRUNO), 400, 'champ invalide : frequence'],
    [() => c.post('/api/v1/evenements', corps({ invites: [{ courriel: 'pas une adresse' }] }), BRUNO), 400, 'courriel invalide : pas une adresse'],
  ]) {
    const r = await faire();
    assert.equal(r.statut, statut, erreur);
    assert.deepEqual(r.corps, { erreur });
  }

  // One occurrence cancelled by its start as the server gave it, URL-encoded.
  assert.equal((await c.delete(`/api/v1/evenements/${id}?occurrence=${encodeURIComponent('2026-03-03T14:00:00Z')}`, BRUNO)).statut, 204);
  assert.deepEqual(await debuts('2026-03-02T00:00:00Z', '2026-03-05T00:00:00Z', CHLOE), ['2026-03-02T14:00:00Z', '2026-03-04T14:00:00Z']);

  // An edit that keeps the time keeps the answers; one that moves it asks again.
  const garde = await c.put(`/api/v1/evenements/${id}`, corps({ titre: 'Comité bis', recurrence: regle({ frequence: 'hebdomadaire', jours: [1, 2, 3, 4, 5], nombre: 10 }), invites: [{ compte_id: 3 }] }), BRUNO);
  assert.deepEqual(garde.corps, { id, debut: '2026-03-02T14:00:00Z' });
  assert.equal((await c.get(`/api/v1/evenements/${id}`, CHLOE)).corps.ma_reponse, 'provisoire');
  await c.put(`/api/v1/evenements/${id}`, corps({ debut: '2026-03-02T15:00:00Z', invites: [{ compte_id: 3 }] }), BRUNO);
  const apres = (await c.get(`/api/v1/evenements/${id}`, CHLOE)).corps;
  assert.deepEqual([apres.ma_reponse, apres.recurrence, apres.recurrence_libelle], ['sans_reponse', null, '']);

  assert.equal((await c.delete(`/api/v1/evenements/${id}`, BRUNO)).statut, 204);
  assert.equal((await c.get(`/api/v1/evenements/${id}`, CHLOE)).statut, 404);
});

test('the .ics invitation is RFC 5545: zone, rule, exceptions, folded CRLF lines', async () => {
  const id = await planifier({
    titre: `Comité, budget; ${'très long titre '.repeat(6)}`,
    debut: '2026-03-25T15:00:00Z',
    fuseau: 'Europe/Paris',
    recurrence: regle({ frequence: 'hebdomadaire', jours: [3], fin_le: '2026-04-29' }),
    invites: [{ compte_id: 3 }],
  });
  await c.delete(`/api/v1/evenements/${id}?occurrence=2026-04-08T14:00:00Z`, BRUNO);
  const { nom, contenu } = (await c.get(`/api/v1/evenements/${id}/ics`, BRUNO)).corps;
  assert.equal(nom, `reunion-${id}.ics`);
  assert.ok(contenu.endsWith('END:VCALENDAR\r\n'));
  assert.ok(!/[^\r]\n/.test(contenu), 'every line ends with CRLF');
  for (const l of contenu.split('\r\n')) assert.ok(Buffer.byteLength(l) <= 75, l);
  const deplie = contenu.replace(/\r\n /g, '');
  for (const attendu of [
    'BEGIN:VCALENDAR\r\nVERSION:2.0\r\n',
    'TZID:Europe/Paris',
    'BEGIN:DAYLIGHT\r\nDTSTART:20260329T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT',
    'DTSTART;TZID=Europe/Paris:20260325T160000',
    'DURATION:PT30M',
    // The end of the last day in Paris, in UTC.
    'RRULE:FREQ=WEEKLY;INTERVAL=1;BYDAY=WE;UNTIL=20260429T215959Z',
    'EXDATE;TZID=Europe/Paris:20260408T160000',
    'SUMMARY:Comité\\, budget\\; très long titre',
    'ORGANIZER;CN="Bruno Borel":mailto:bruno@essai.test',
    'ATTENDEE;CN="Chloé Caron";ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:chloe@essai.test',
  ]) {
    assert.ok(deplie.includes(attendu), attendu);
  }
});

test('free/busy: organised and accepted are busy, provisional marked, out-of-office given', async () => {
  const jour = { de: '2026-03-02T05:00:00Z', a: '2026-03-03T05:00:00Z' };
  const id = await planifier({ invites: [{ compte_id: 3 }, { compte_id: 1 }] });
  await planifier({ debut: '2026-03-02T18:00:00Z', duree_min: 60, invites: [{ compte_id: 1 }] });
  await c.post(`/api/v1/evenements/${id}/reponse`, { reponse: 'provisoire' }, CHLOE);
  await c.post('/__banc/comptes/ada@essai.test/absence', { debut: '2026-03-02T20:00:00Z', fin: null, message: 'Congé' });
  const r = await c.post('/api/v1/disponibilites', { comptes: [2, 3, 1, 99], ...jour }, CHLOE);
  assert.equal(r.statut, 200, r.texte);
  assert.deepEqual(r.corps, [
    { compte_id: 2, nom: 'Bruno Borel', occupe: [{ debut: '2026-03-02T14:00:00Z', fin: '2026-03-02T14:30:00Z', provisoire: false }, { debut: '2026-03-02T18:00:00Z', fin: '2026-03-02T19:00:00Z', provisoire: false }], absence: null },
    { compte_id: 3, nom: 'Chloé Caron', occupe: [{ debut: '2026-03-02T14:00:00Z', fin: '2026-03-02T14:30:00Z', provisoire: true }], absence: null },
    // Not answered: not busy.
    { compte_id: 1, nom: 'Ada Admin', occupe: [], absence: { debut: '2026-03-02T20:00:00Z', fin: null } },
  ]);
  assert.equal((await c.get('/api/v1/moi/profil', { session: 'jeton-ada' })).corps.absence_message, 'Congé');
  await c.post('/__banc/comptes/1/absence', { debut: null });
  const sans = (await c.post('/api/v1/disponibilites', { comptes: [1], ...jour }, CHLOE)).corps;
  assert.equal(sans[0].absence, null);
});

test('a time-slot poll: votes from invitees, then "retenir" makes the conference', async () => {
  const cree = await c.post('/api/v1/creneaux', {
    titre: 'Atelier', description: '', duree_min: 60, fuseau: 'America/Toronto',
    propositions: ['2026-03-02T14:00:00Z', '2026-03-03T14:00:00Z'], invites: [{ compte_id: 3 }, { compte_id: 1 }], envoyer: true,
  }, BRUNO);
  assert.equal(cree.statut, 200, cree.texte);
  const id = cree.corps.id;
  assert.deepEqual((await c.get('/api/v1/creneaux', CHLOE)).corps, [{ id, titre: 'Atelier', statut: 'ouvert', reponses: 0, invites: 2, est_organisateur: false, a_vote: false }]);

  assert.equal((await c.post(`/api/v1/creneaux/${id}/vote`, { choix: { 1: 'oui', 2: 'si_besoin' } }, CHLOE)).statut, 204);
  assert.equal((await c.post(`/api/v1/creneaux/${id}/vote`, { choix: {} }, { session: 'jeton-ada' })).statut, 204);
  for (const [faire, statut, erreur] of [
    [() => c.post(`/api/v1/creneaux/${id}/vote`, { choix: { 9: 'oui' } }, CHLOE), 400, 'champ invalide : choix'],
    [() => c.post(`/api/v1/creneaux/${id}/vote`, { choix: { 1: 'non' } }, CHLOE), 400, 'champ invalide : choix'],
    [() => c.post(`/api/v1/creneaux/${id}/vote`, { choix: {} }, BRUNO), 403, 'vous organisez ce sondage'],
    [() => c.post(`/api/v1/creneaux/${id}/retenir`, { proposition_id: 1 }, CHLOE), 403, "réservé à l'organisateur"],
  ]) {
    const r = await faire();
    assert.equal(r.statut, statut, erreur);
    assert.deepEqual(r.corps, { erreur });
  }
  const s = (await c.get(`/api/v1/creneaux/${id}`, CHLOE)).corps;
  assert.deepEqual(s.propositions, [{ id: 1, debut: '2026-03-02T14:00:00Z', oui: 1, si_besoin: 0 }, { id: 2, debut: '2026-03-03T14:00:00Z', oui: 0, si_besoin: 1 }]);
  assert.deepEqual([s.mon_invite_id, s.est_organisateur, s.invites.map((i) => i.a_vote)], [1, false, [true, true]]);

  const retenu = await c.post(`/api/v1/creneaux/${id}/retenir`, { proposition_id: 1, envoyer: true }, BRUNO);
  assert.equal(retenu.corps.debut, '2026-03-02T14:00:00Z');
  const apres = (await c.get(`/api/v1/creneaux/${id}`, BRUNO)).corps;
  assert.deepEqual([apres.statut, apres.evenement_id], ['retenu', retenu.corps.id]);
  assert.deepEqual(await debuts('2026-03-02T00:00:00Z', '2026-03-03T00:00:00Z', CHLOE), ['2026-03-02T14:00:00Z']);
  assert.equal((await c.post(`/api/v1/creneaux/${id}/vote`, { choix: {} }, CHLOE)).statut, 409);
  assert.equal((await c.delete(`/api/v1/creneaux/${id}`, BRUNO)).statut, 409);
});

test('the subscription feed answers without a session; a new address stops the old one', async () => {
  await planifier({ titre: 'Accepté', invites: [{ compte_id: 3 }] });
  const refusee = await planifier({ titre: 'Refusé', invites: [{ compte_id: 3 }] });
  await c.post(`/api/v1/evenements/${refusee}/reponse`, { reponse: 'refuse' }, CHLOE);
  assert.deepEqual((await c.get('/api/v1/moi/ics', CHLOE)).corps, { actif: false });
  const premiere = (await c.post('/api/v1/moi/ics', {}, CHLOE)).corps.url;
  const chemin = (u) => new URL(u).pathname;
  const flux = await c.get(chemin(premiere));
  assert.equal(flux.statut, 200);
  assert.match(flux.entetes['content-type'], /^text\/calendar/);
  assert.ok(flux.texte.includes('SUMMARY:Accepté') && !flux.texte.includes('SUMMARY:Refusé'));
  assert.deepEqual((await c.get('/api/v1/moi/ics', CHLOE)).corps, { actif: true });

  const seconde = (await c.post('/api/v1/moi/ics', {}, CHLOE)).corps.url;
  assert.notEqual(seconde, premiere);
  assert.equal((await c.get(chemin(premiere))).statut, 404);
  assert.equal((await c.get(chemin(seconde))).statut, 200);
  await c.delete('/api/v1/moi/ics', CHLOE);
  assert.equal((await c.get(chemin(seconde))).statut, 404);
});

test('the demo seed fills this week, Monday to Friday, for the demo account', async () => {
  const demo = await banc({ graine: path.join(__dirname, '..', 'graine-demo.json') });
  try {
    const de = new Date(Date.now() - 8 * 86400000).toISOString().replace(/\.\d{3}Z$/, 'Z');
    const a = new Date(Date.now() + 8 * 86400000).toISOString().replace(/\.\d{3}Z$/, 'Z');
    const r = await appel(demo.url, 'GET', `/api/v1/evenements?de=${de}&a=${a}`, { session: 'session-demo-admin' });
    const jours = new Set(r.corps.map((o) => new Date(o.debut).toLocaleDateString('en-CA', { timeZone: 'America/Toronto', weekday: 'short' })));
    for (const j of ['Mon', 'Tue', 'Wed', 'Thu', 'Fri']) assert.ok(jours.has(j), j);
    assert.ok(r.corps.some((o) => o.ma_reponse === 'refuse') && r.corps.some((o) => o.recurrent));
  } finally {
    await demo.arreter();
  }
});
