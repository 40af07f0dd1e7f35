'use strict';
// Calendar: time zones, the grids' layout, navigation, the scheduling form, details, reminders
// and the recordings card. Local time is Toronto's; the page's clock is the harness's.
process.env.TZ = 'America/Toronto';
const test = require('node:test');
const assert = require('node:assert/strict');
const { vider } = require('../page');
const { pageCal, occ } = require('./calendrier-outils');

const blocs = (colonne) => [...colonne.querySelectorAll('.cal-ev')].map((b) => [b.querySelector('.cal-ev-titre').textContent, b.style.top, b.style.height, b.style.left, b.style.width]);

test('time zones: wall clock to UTC and back, daylight-saving edges included', async () => {
  const p = await pageCal();
  const utc = (d, h, tz) => new Date(p.window.versUtc(d, h, tz)).toISOString();
  for (const [date, heure, tz, attendu, retour] of [
    // A skipped wall time moves by the gap and reads back one hour earlier.
    ['2026-03-08', '02:30', 'America/Toronto', '2026-03-08T06:30:00.000Z', ['2026-03-08', '01:30']],
    // A repeated wall time west of Greenwich: the first, daylight-time one.
    ['2026-11-01', '01:30', 'America/Toronto', '2026-11-01T05:30:00.000Z', ['2026-11-01', '01:30']],
    ['2026-06-01', '09:00', 'America/Toronto', '2026-06-01T13:00:00.000Z', ['2026-06-01', '09:00']],
    // East of Greenwich the two passes land on the later, standard-time instant.
    ['2026-10-25', '02:30', 'Europe/Paris', '2026-10-25T01:30:00.000Z', ['2026-10-25', '02:30']],
    ['2026-03-29', '02:30', 'Europe/Paris', '2026-03-29T01:30:00.000Z', ['2026-03-29', '03:30']],
    ['2026-06-01', '15:00', 'Europe/Paris', '2026-06-01T13:00:00.000Z', ['2026-06-01', '15:00']],
    ['2026-12-31', '23:30', 'UTC', '2026-12-31T23:30:00.000Z', ['2026-12-31', '23:30']],
  ]) {
    assert.equal(utc(date, heure, tz), attendu, `${date} ${heure} ${tz}`);
    assert.deepEqual([...p.window.versMural(Date.parse(attendu), tz)], retour, `${attendu} in ${tz}`);
  }
  assert.equal(p.window.decalage(Date.parse('2026-06-01T13:00:00.500Z'), 'Europe/Paris'), 2 * 3600000);
  assert.equal(p.window.decalage(Date.parse('2026-01-15T12:00:00Z'), 'America/Toronto'), -5 * 3600000);
  assert.equal(p.eval('Orvel.versUtc'), p.eval('versUtc'));
  assert.equal(p.eval('FUSEAU_LOCAL'), 'America/Toronto');
  const zones = [...p.$('cf-fuseau').options].map((o) => o.value);
  assert.deepEqual(zones.slice(0, 9), ['America/Toronto', 'America/Montreal', 'America/Vancouver', 'America/Halifax', 'America/New_York', 'Europe/Paris', 'Europe/Brussels', 'UTC', zones[8]]);
  assert.equal(new Set(zones).size, zones.length, 'each zone once');
  assert.equal(p.$('cf-fuseau').querySelector('option[value="America/New_York"]').textContent, 'America/New York');
  p.fermer();
});

test('day layout: overlap columns, back-to-back, minimum height, daylight-saving days', async () => {
  const cas = [
    ['overlaps', '2026-06-03T12:00:00', [occ('A', '2026-06-03T13:00:00Z', '2026-06-03T14:00:00Z'), occ('B', '2026-06-03T13:30:00Z', '2026-06-03T14:30:00Z'), occ('C', '2026-06-03T18:00:00Z', '2026-06-03T19:00:00Z')],
      [['A', '432px', '46px', '0%', 'calc(50% - 4px)'], ['B', '456px', '46px', '50%', 'calc(50% - 4px)'], ['C', '672px', '46px', '0%', 'calc(50% - 4px)']]],
    ['back to back', '2026-06-03T12:00:00', [occ('A', '2026-06-03T13:00:00Z', '2026-06-03T14:00:00Z'), occ('B', '2026-06-03T14:00:00Z', '2026-06-03T15:00:00Z')],
      [['A', '432px', '46px', '0%', 'calc(100% - 4px)'], ['B', '480px', '46px', '0%', 'calc(100% - 4px)']]],
    ['ten minutes', '2026-06-03T12:00:00', [occ('A', '2026-06-03T13:00:00Z', '2026-06-03T13:10:00Z')], [['A', '432px', '18px', '0%', 'calc(100% - 4px)', 'court']]],
    // On the days the clocks change, 09:00 stays on the 09:00 row.
    ['spring forward', '2026-03-08T12:00:00', [occ('A', '2026-03-08T13:00:00Z', '2026-03-08T14:00:00Z'), occ('Nuit', '2026-03-08T06:00:00Z', '2026-03-08T08:00:00Z')],
      [['Nuit', '48px', '142px', '0%', 'calc(100% - 4px)'], ['A', '432px', '46px', '0%', 'calc(100% - 4px)']]],
    ['fall back', '2026-11-01T12:00:00', [occ('A', '2026-11-01T14:00:00Z', '2026-11-01T15:00:00Z')], [['A', '432px', '46px', '0%', 'calc(100% - 4px)']]],
  ];
  const p = await pageCal();
  for (const [nom, jour, liste, attendus] of cas) {
    p.serveur.routes['GET /api/v1/evenements'] = liste;
    await p.afficher('jour', jour);
    const colonnes = p.document.querySelectorAll('.cal-colonne');
    assert.equal(colonnes.length, 1, nom);
    // Blocks under 45 minutes take the short layout.
    const courts = [...colonnes[0].querySelectorAll('.cal-ev')].map((b) => (b.classList.contains('court') ? ['court'] : []));
    assert.deepEqual(blocs(colonnes[0]).map((b, i) => [...b, ...courts[i]]), attendus, nom);
  }
  assert.equal(p.document.querySelectorAll('.cal-heure').length, 24);
  assert.deepEqual([p.document.querySelectorAll('.cal-heure')[0].textContent, p.document.querySelectorAll('.cal-heure')[23].textContent], ['', '23:00']);
  assert.equal(p.document.querySelector('.cal-lignes').style.height, '1152px');
  p.fermer();
});

test('week and month: ranges, a conference across midnight, 42 cells, classes and the overflow line', async () => {
  const nuit = occ('Nuit', '2026-06-04T02:00:00Z', '2026-06-04T06:00:00Z', { ma_reponse: 'sans_reponse', recurrent: true });
  const p = await pageCal({ routes: { 'GET /api/v1/evenements': [nuit] } });
  await p.afficher('semaine', '2026-06-03T12:00:00');
  assert.equal(p.de('GET /api/v1/evenements').at(-1).chemin, '/api/v1/evenements?de=2026-06-01T04:00:00Z&a=2026-06-08T04:00:00Z');
  const colonnes = p.document.querySelectorAll('.cal-colonne');
  assert.equal(colonnes.length, 7);
  assert.deepEqual(blocs(colonnes[2]), [['↻ Nuit', '1056px', '94px', '0%', 'calc(100% - 4px)']]);
  assert.deepEqual(blocs(colonnes[3]), [['↻ Nuit', '0px', '94px', '0%', 'calc(100% - 4px)']]);
  const b = colonnes[2].querySelector('.cal-ev');
  assert.ok(b.classList.contains('a-repondre') && !b.classList.contains('court'));
  assert.match(b.title, /^Nuit\n22\D+00 – 02\D+00\nCamille Roy$/);
  assert.ok(p.document.querySelectorAll('.cal-jour-tete')[2].classList.contains('aujourdhui'));
  assert.equal(p.$('cal-titre').textContent.replace(/\s+/g, ' '), '1 juin – 7 juin 2026');

  const jour = (n) => occ(`J${n}`, '2026-06-15T14:00:00Z', '2026-06-15T15:00:00Z', { ma_reponse: n === 1 ? 'refuse' : 'accepte' });
  p.serveur.routes['GET /api/v1/evenements'] = [nuit, ...[1, 2, 3, 4, 5].map(jour)];
  await p.afficher('mois', '2026-06-15T12:00:00');
  // June 2026 starts on a Monday: the grid starts on the 1st and still shows six weeks.
  assert.equal(p.de('GET /api/v1/evenements').at(-1).chemin, '/api/v1/evenements?de=2026-06-01T04:00:00Z&a=2026-07-13T04:00:00Z');
  const cellules = [...p.document.querySelectorAll('.cal-case')];
  assert.equal(cellules.length, 42);
  assert.deepEqual([cellules[0], cellules[29], cellules[30], cellules[41]].map((c) => [c.querySelector('.cal-num').textContent, c.classList.contains('autre')]), [['1', false], ['30', false], ['1', true], ['12', true]]);
  assert.equal(cellules[2].querySelectorAll('.cal-ev.compact').length, 1, 'on its first day');
  assert.equal(cellules[3].querySelectorAll('.cal-ev').length, 0, 'not on the next one');
  assert.deepEqual([...cellules[14].querySelectorAll('.cal-ev')].map((e) => e.textContent.replace(/\s+/g, ' ')), ['10 h 00J1', '10 h 00J2', '10 h 00J3']);
  assert.ok(cellules[14].querySelector('.cal-ev').classList.contains('refuse'));
  assert.equal(cellules[14].querySelector('.cal-plus').textContent, '+ 2');
  assert.ok(cellules[2].classList.contains('aujourdhui'));
  p.fermer();
});

test('navigation: modes and their preference, previous and next, clicks and double-clicks', async () => {
  const p = await pageCal({ stockage: { 'orvel-soriel.cal-mode': 'mois' } });
  assert.equal(p.cal.mode, 'mois');
  await p.afficher('mois', '2026-06-15T12:00:00');
  const derniere = () => p.de('GET /api/v1/evenements').at(-1).chemin;
  for (const [bouton, attendu] of [
    ['cal-suiv', 'de=2026-06-29T04:00:00Z'],
    ['cal-prec', 'de=2026-06-01T04:00:00Z'],
  ]) {
    p.$(bouton).click();
    await vider();
    assert.ok(derniere().includes(attendu), `${bouton}: ${derniere()}`);
  }
  // A click on a cell opens that day without writing the preference; a double-click opens the form.
  const cellule = () => p.document.querySelectorAll('.cal-case')[9];
  cellule().click();
  cellule().click();
  cellule().dispatchEvent(new p.window.MouseEvent('dblclick', { bubbles: true }));
  await p.horloge.avancer(300);
  assert.equal(p.cal.mode, 'mois');
  assert.ok(p.$('cal-dialogue').open);
  assert.deepEqual([p.$('cf-date').value, p.$('cf-heure').value], ['2026-06-10', '09:00']);
  p.$('cal-dialogue').close();
  cellule().click();
  await p.horloge.avancer(300);
  assert.equal(p.cal.mode, 'jour');
  assert.ok(derniere().includes('de=2026-06-10T04:00:00Z&a=2026-06-11T04:00:00Z'));
  assert.equal(p.window.localStorage.getItem('orvel-soriel.cal-mode'), 'mois');
  p.$('cal-suiv').click();
  await vider();
  assert.ok(derniere().includes('de=2026-06-11T04:00:00Z'));

  // A double-click 200 px down a day column: 8 half hours, 04:00.
  const colonne = p.document.querySelector('.cal-colonne');
  colonne.dispatchEvent(new p.window.MouseEvent('dblclick', { bubbles: true, clientY: 200 }));
  await vider();
  assert.deepEqual([p.$('cf-date').value, p.$('cf-heure').value], ['2026-06-11', '04:00']);
  p.$('cal-dialogue').close();

  p.document.querySelector('#cal-modes [data-mode="semaine"]').click();
  await vider();
  assert.equal(p.window.localStorage.getItem('orvel-soriel.cal-mode'), 'semaine');
  assert.ok(p.document.querySelector('#cal-modes [data-mode="semaine"]').classList.contains('actif'));
  p.$('cal-aujourdhui').click();
  await vider();
  assert.ok(derniere().includes('de=2026-06-01T04:00:00Z&a=2026-06-08T04:00:00Z'));
  p.fermer();

  const sansCompte = await pageCal({ session: null });
  await sansCompte.afficher('semaine', '2026-06-03T12:00:00');
  assert.deepEqual([sansCompte.$('cal-hors-ligne').hidden, sansCompte.$('cal-nouvelle').disabled, sansCompte.de('GET /api/v1/evenements').length], [false, true, 0]);
  sansCompte.fermer();
});

test('the minute redraw moves the now line and keeps the scroll; a new range goes back to 07:00', async () => {
  const p = await pageCal({ routes: { 'GET /api/v1/evenements': [occ('A', '2026-06-03T13:00:00Z', '2026-06-03T14:00:00Z')] } });
  p.eval('montrerVue("calendrier")');
  await p.afficher('semaine', '2026-06-03T12:00:00');
  const corps = () => p.document.querySelector('.cal-corps');
  const ligneMaintenant = () => p.document.querySelector('.cal-maintenant');
  assert.equal(corps().scrollTop, 336);
  assert.equal(ligneMaintenant().style.top, '480px');
  assert.equal(ligneMaintenant().parentElement, p.document.querySelectorAll('.cal-colonne')[2]);
  corps().scrollTop = 700;
  // Reminders load their own range; the grid's range is not asked again.
  const grille = () => p.de('GET /api/v1/evenements').filter((r) => r.chemin.includes('de=2026-06-01T04:00:00Z')).length;
  const requetes = grille();
  await p.horloge.avancer(60000);
  assert.ok(Math.abs(Number.parseFloat(ligneMaintenant().style.top) - 480.8) < 1e-6, ligneMaintenant().style.top);
  assert.equal(corps().scrollTop, 700);
  assert.equal(grille(), requetes, 'no request');
  p.$('cal-suiv').click();
  await vider();
  assert.equal(corps().scrollTop, 336);
  assert.equal(ligneMaintenant(), null);

  // While the next week loads, its grid is already its own and empty, never the last week's
  // blocks under the new title; the answer then fills it without moving the scroll.
  let repondre;
  p.serveur.routes['GET /api/v1/evenements'] = () => new Promise((r) => { repondre = r; });
  corps().scrollTop = 500;
  p.$('cal-suiv').click();
  await vider();
  const blocs = () => [...p.document.querySelectorAll('.cal-ev-titre')].map((t) => t.textContent);
  const premierJour = () => p.document.querySelector('.cal-jour-tete b').textContent;
  assert.deepEqual([blocs(), premierJour(), corps().scrollTop], [[], '15', 336]);
  corps().scrollTop = 400;
  repondre([occ('B', '2026-06-16T13:00:00Z', '2026-06-16T14:00:00Z')]);
  await vider();
  assert.deepEqual([blocs(), premierJour(), corps().scrollTop], [['B'], '15', 400]);
  p.fermer();
});

test('the form opens on the next half hour, in the local zone, reset', async () => {
  const p = await pageCal({ maintenant: '2026-06-03T14:30:00Z' });
  const ouvrir = async (...a) => {
    await p.eval('Orvel.nouvelleReunion').apply(null, a);
    await vider();
    return [p.$('cf-date').value, p.$('cf-heure').value];
  };
  assert.deepEqual(await ouvrir(), ['2026-06-03', '10:30']);
  assert.deepEqual([p.$('cf-duree').value, p.$('cf-fuseau').value, p.$('cf-envoyer').checked, p.$('cal-form-titre').textContent], ['30', 'America/Toronto', true, 'Nouvelle réunion']);
  await p.horloge.avancer(1000);
  assert.deepEqual(await ouvrir(), ['2026-06-03', '11:00']);
  await p.horloge.avancer(59000);
  assert.deepEqual(await ouvrir(), ['2026-06-03', '11:00']);
  assert.equal(p.de('GET /api/v1/annuaire').length, 3, 'the directory is loaded at each opening');

  p.eval('etat').session = null;
  await p.eval('Orvel.nouvelleReunion()');
  assert.equal(p.$('toast').textContent, 'Connectez-vous pour planifier une réunion.');
  p.fermer();

  // Without the web view's zone list, an edited conference's zone is added and kept.
  const q = await pageCal({ avant: (w) => { w.Intl.supportedValuesOf = undefined; } });
  await q.eval('Orvel.nouvelleReunion')(undefined, { id: 5, titre: 'Tokyo', debut: '2026-06-03T01:00:00Z', duree_min: 50, fuseau: 'Asia/Tokyo', recurrence: null, invites: [] });
  await vider();
  assert.deepEqual([q.$('cf-fuseau').value, q.$('cf-date').value, q.$('cf-heure').value, q.$('cf-duree').value], ['Asia/Tokyo', '2026-06-03', '10:00', '50']);
  assert.equal(q.$('cf-duree').selectedOptions[0].textContent, '50 min');
  assert.equal(q.$('cal-form-titre').textContent, 'Modifier la réunion');
  q.$('cal-dialogue').close();
  await q.eval('Orvel.nouvelleReunion')(undefined, { id: 6, titre: 'X', debut: '2026-06-03T01:00:00Z', duree_min: 30, fuseau: 'Mars/Olympus', recurrence: null, invites: [] });
  assert.equal(q.$('cal-dialogue').open, false);
  assert.equal(q.$('toast').textContent, 'Fuseau horaire inconnu : Mars/Olympus');
  q.fermer();
});

const soumettre = async (p) => {
  p.$('cal-form').dispatchEvent(new p.window.Event('submit', { bubbles: true, cancelable: true }));
  await vider();
};
const cochees = (p) => [...p.document.querySelectorAll('#cf-jours input')].filter((c) => c.checked).map((c) => Number(c.value));

test('rules both ways: what an edited rule shows, and what saving it sends', async () => {
  const p = await pageCal({ routes: { 'PUT /api/v1/evenements/7': { id: 7, debut: '2026-06-01T13:00:00Z' } } });
  const r = (x) => ({ intervalle: 1, jours: [], fin_le: null, nombre: null, ...x });
  const cas = [
    ['weekdays', r({ frequence: 'hebdomadaire', jours: [1, 2, 3, 4, 5] }), ['ouvrables', '1', 'jamais', [1, 2, 3, 4, 5]],
      { frequence: 'hebdomadaire', intervalle: 1, jours: [1, 2, 3, 4, 5], fin_le: null, nombre: null }],
    ['weekdays out of order', r({ frequence: 'hebdomadaire', jours: [5, 4, 3, 2, 1] }), ['hebdomadaire', '1', 'jamais', [1, 2, 3, 4, 5]],
      { frequence: 'hebdomadaire', intervalle: 1, jours: [1, 2, 3, 4, 5], fin_le: null, nombre: null }],
    // Days left from an earlier weekly rule travel with a daily one.
    ['daily with stale days', r({ frequence: 'quotidienne', intervalle: 2, jours: [1, 3], fin_le: '2026-07-01' }), ['quotidienne', '2', 'date', [1, 3]],
      { frequence: 'quotidienne', intervalle: 2, jours: [1, 3], fin_le: '2026-07-01', nombre: null }],
    ['count wins over a day', r({ frequence: 'mensuelle', fin_le: '2026-07-01', nombre: 5 }), ['mensuelle', '1', 'nombre', []],
      { frequence: 'mensuelle', intervalle: 1, jours: [], fin_le: null, nombre: 5 }],
    ['none', null, ['', '1', 'jamais', []], null],
  ];
  for (const [nom, regle, champs, envoye] of cas) {
    await p.eval('Orvel.nouvelleReunion')(undefined, { id: 7, titre: 'Point', description: '', debut: '2026-06-01T13:00:00Z', duree_min: 30, fuseau: 'America/Toronto', recurrence: regle, invites: [] });
    await vider();
    assert.deepEqual([p.$('cf-repetition').value, p.$('cf-intervalle').value, p.$('cf-fin').value, cochees(p)], champs, nom);
    await soumettre(p);
    assert.deepEqual(p.de('PUT /api/v1/evenements/7').at(-1).corps.recurrence, envoye, nom);
  }
  assert.equal(p.$('toast').textContent, 'Réunion modifiée.');
  assert.equal(p.de('POST /api/v1/evenements').length, 0);
  p.fermer();
});

test('saving a new conference: the exact body, fields made whole, e-mail left in the input', async () => {
  const p = await pageCal({ routes: { 'POST /api/v1/evenements': { id: 12, debut: '2026-06-08T13:00:00Z' } } });
  await p.eval('Orvel.nouvelleReunion()');
  await vider();
  p.$('cf-titre').value = '  Revue  ';
  p.$('cf-date').value = '2026-06-01';
  p.$('cf-heure').value = '09:00';
  p.$('cf-duree').value = '60';
  p.$('cf-repetition').value = 'hebdomadaire';
  p.$('cf-repetition').dispatchEvent(new p.window.Event('change'));
  // 2026-06-01 is a Monday: choosing weekly with no day checks it.
  assert.deepEqual(cochees(p), [1]);
  assert.deepEqual([p.$('cf-l-intervalle').hidden, p.$('cf-jours').hidden, p.$('cf-l-fin-valeur').hidden], [false, false, true]);
  p.$('cf-intervalle').value = '';
  p.$('cf-fin').value = 'nombre';
  p.$('cf-fin').dispatchEvent(new p.window.Event('change'));
  assert.deepEqual([p.$('cf-l-fin-valeur').hidden, p.$('cf-l-fin-date').hidden, p.$('cf-l-fin-nombre').hidden], [false, true, false]);
  p.$('cf-fin-nombre').value = '0';
  p.eval('ajouterInvite')({ compte_id: 2, nom: 'Camille Roy', courriel: 'camille@orvel.test' });
  p.$('cf-invite').value = ' Bob@X.org ';
  await soumettre(p);
  const [envoi] = p.de('POST /api/v1/evenements');
  assert.deepEqual(envoi.corps, {
    titre: 'Revue',
    description: '',
    debut: '2026-06-01T13:00:00Z',
    duree_min: 60,
    fuseau: 'America/Toronto',
    recurrence: { frequence: 'hebdomadaire', intervalle: 1, jours: [1], fin_le: null, nombre: 1 },
    invites: [{ compte_id: 2 }, { courriel: 'bob@x.org', nom: null }],
    envoyer: true,
  });
  assert.equal(p.$('cal-dialogue').open, false);
  assert.equal(p.$('toast').textContent, 'Réunion planifiée, invitations envoyées.');
  assert.deepEqual(p.appelsDe('noter_test').map((a) => a.args).filter((a) => a.cle === 'evenement_enregistre'), [{ cle: 'evenement_enregistre', valeur: 12 }]);
  assert.equal(p.cal.ref.toISOString(), '2026-06-08T13:00:00.000Z');
  assert.ok(p.de('GET /api/v1/evenements').some((r) => r.chemin.includes('de=2026-06-08T04:00:00Z')), 'the calendar shows the saved week');
  p.fermer();
});

test('form errors: "Le…" without a day, a refusal from the server, typed text that is no address', async () => {
  const p = await pageCal({ routes: { 'POST /api/v1/evenements': () => { throw 'titre trop long (400 Bad Request)'; } } });
  await p.eval('Orvel.nouvelleReunion()');
  await vider();
  p.$('cf-titre').value = 'Point';
  p.$('cf-repetition').value = 'quotidienne';
  p.$('cf-fin').value = 'date';
  p.$('cf-invite').value = 'pas une adresse';
  await soumettre(p);
  assert.equal(p.$('cf-erreur').textContent, 'Indiquez le dernier jour de la répétition.');
  assert.equal(p.de('POST /api/v1/evenements').length, 0, 'nothing sent');
  p.$('cf-fin-date').value = '2026-06-30';
  await soumettre(p);
  assert.equal(p.de('POST /api/v1/evenements')[0].corps.recurrence.fin_le, '2026-06-30');
  assert.deepEqual(p.de('POST /api/v1/evenements')[0].corps.invites, []);
  assert.equal(p.$('cf-erreur').textContent, 'Titre trop long.');
  assert.ok(p.$('cal-dialogue').open);
  assert.equal(p.$('cf-titre').value, 'Point');
  p.fermer();
});

test('invitees: suggestions, outside addresses, no duplicates, keys', async () => {
  const p = await pageCal();
  await p.eval('Orvel.nouvelleReunion()');
  await vider();
  const taper = (t) => {
    p.$('cf-invite').value = t;
    p.$('cf-invite').dispatchEvent(new p.window.Event('input'));
  };
  const touche = (key) => p.$('cf-invite').dispatchEvent(new p.window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  const suggestions = () => [...p.$('cf-suggestions').querySelectorAll('button')].map((b) => b.textContent);
  const puces = () => [...p.document.querySelectorAll('#cf-puces .puce')].map((x) => [x.firstChild.textContent, x.classList.contains('externe')]);
  taper('  A  ');
  // Not the user; name and e-mail both searched.
  assert.deepEqual(suggestions(), ['Camille Roy — camille@orvel.test · Technicienne', 'Samir Haddad — samir@orvel.test']);
  touche('Enter');
  assert.deepEqual(puces(), [['Camille Roy', false]]);
  assert.equal(p.$('cf-suggestions').hidden, true);
  taper('CAMILLE@orvel.test');
  assert.deepEqual(suggestions(), ['Camille Roy — camille@orvel.test · Technicienne'], 'a listed address is no outside guest');
  touche(';');
  assert.deepEqual(puces(), [['Camille Roy', false]], 'already there');
  taper('Nora@Client.com');
  assert.deepEqual(suggestions(), ['Inviter nora@client.com (externe)']);
  touche(',');
  assert.deepEqual(puces(), [['Camille Roy', false], ['nora@client.com', true]]);
  taper('xyz');
  assert.equal(p.$('cf-suggestions').hidden, true);
  p.$('cf-invite').value = '';
  touche('Backspace');
  assert.deepEqual(puces(), [['Camille Roy', false]]);
  p.document.querySelector('#cf-puces .puce button').click();
  assert.deepEqual(puces(), []);
  p.fermer();
});

const DETAIL = {
  id: 7,
  titre: 'Comité',
  description: 'Ligne 1\n<b>Ligne 2</b>',
  debut: '2026-12-07T18:00:00Z',
  duree_min: 60,
  fuseau: 'Europe/Paris',
  recurrence: { frequence: 'hebdomadaire', intervalle: 1, jours: [1], fin_le: null, nombre: null },
  recurrence_libelle: 'Toutes les semaines le lundi',
  organisateur_nom: 'Alex Martin',
  lien: 'https://o.test/r/abc-defg-hjk',
  invites: [
    { compte_id: 2, nom: 'Camille Roy', courriel: 'camille@orvel.test', reponse: 'accepte' },
    { compte_id: null, nom: 'nora@client.com', courriel: 'nora@client.com', reponse: 'sans_reponse' },
  ],
  ma_reponse: '',
  est_organisateur: true,
};

test('details: the occurrence clicked, invitees, organiser actions, cancelling one occurrence', async () => {
  const questions = [];
  const p = await pageCal({
    routes: { 'GET /api/v1/evenements/7': DETAIL, 'DELETE /api/v1/evenements/7': null },
    avant: (w) => {
      w.confirm = (q) => {
        questions.push(q);
        return questions.length > 1;
      };
    },
  });
  const o = occ('Comité', '2026-12-14T18:00:00Z', '2026-12-14T19:00:00Z', { recurrent: true });
  await p.eval('ouvrirDetail')(o);
  assert.ok(p.$('cal-detail').open);
  assert.equal(p.$('cd-quand').textContent.replace(/\s+/g, ' '), 'Lundi 14 décembre 2026, 13 h 00 – 14 h 00');
  assert.equal(p.$('cd-repetition').textContent, '↻ Toutes les semaines le lundi (Europe/Paris)');
  assert.equal(p.$('cd-organisateur').textContent, 'Organisateur : Alex Martin');
  assert.equal(p.$('cd-description').textContent, 'Ligne 1\n<b>Ligne 2</b>');
  assert.equal(p.$('cd-description').querySelector('b'), null);
  assert.deepEqual([...p.$('cd-invites').querySelectorAll('.ligne')].map((l) => l.textContent), ['Camille Roy ✔ accepte', 'nora@client.com externe · sans réponse']);
  assert.deepEqual(['cd-reponse', 'cd-modifier', 'cd-annuler', 'cd-annuler-occ'].map((id) => p.$(id).hidden), [true, false, false, false]);

  p.$('cd-annuler-occ').click();
  await vider();
  assert.deepEqual(p.de('DELETE /api/v1/evenements/7'), [], 'declined: nothing');
  p.$('cd-annuler-occ').click();
  await vider();
  assert.deepEqual(questions, ['Annuler la réunion du 14 décembre ? Les invités seront prévenus.', 'Annuler la réunion du 14 décembre ? Les invités seront prévenus.']);
  assert.equal(p.de('DELETE /api/v1/evenements/7')[0].chemin, '/api/v1/evenements/7?occurrence=2026-12-14T18%3A00%3A00Z');
  assert.equal(p.$('toast').textContent, 'Réunion annulée.');
  assert.equal(p.$('cal-detail').open, false);
  p.fermer();

  // An invitee: the answer bar with the current answer, no organiser actions; an answer is sent.
  const q = await pageCal({ routes: { 'GET /api/v1/evenements/7': { ...DETAIL, recurrence: null, recurrence_libelle: '', est_organisateur: false, ma_reponse: 'provisoire', invites: [] }, 'POST /api/v1/evenements/7/reponse': null } });
  await q.eval('ouvrirDetail')(o);
  assert.deepEqual(['cd-reponse', 'cd-modifier', 'cd-annuler', 'cd-annuler-occ'].map((id) => q.$(id).hidden), [false, true, true, true]);
  assert.equal(q.$('cd-repetition').textContent, '');
  assert.deepEqual([...q.$('cd-invites').querySelectorAll('.ligne')].map((l) => l.textContent), ['Aucun invité']);
  assert.equal(q.document.querySelector('#cd-reponse .actif').dataset.reponse, 'provisoire');
  q.document.querySelector('#cd-reponse [data-reponse="refuse"]').click();
  await vider();
  assert.deepEqual(q.de('POST /api/v1/evenements/7/reponse')[0].corps, { reponse: 'refuse' });
  assert.equal(q.$('cal-detail').open, false);
  q.fermer();
});

test('.ics: the saved name always ends in ".ics" and the saved path is shown as it is', async () => {
  for (const [nom, attendu] of [['reunion-7.ics', 'reunion-7.ics'], ['rapport.pdf', 'rapport.ics'], ['Comité', 'Comité.ics'], ['', 'invitation.ics']]) {
    const chemin = '/home/a/Téléchargements/réseau injoignable (1).ics';
    const p = await pageCal({
      routes: { 'GET /api/v1/evenements/7': DETAIL, 'GET /api/v1/evenements/7/ics': { nom, contenu: 'BEGIN:VCALENDAR\r\n' } },
      reponses: { enregistrer_fichier: chemin },
    });
    await p.eval('ouvrirDetail')(occ('Comité', '2026-12-14T18:00:00Z', '2026-12-14T19:00:00Z'));
    p.$('cd-ics').click();
    await vider();
    assert.deepEqual(p.appelsDe('enregistrer_fichier').map((a) => a.args), [{ nom: attendu, contenu: 'BEGIN:VCALENDAR\r\n' }], nom);
    assert.equal(p.$('toast').textContent, `Invitation enregistrée : ${chemin}`);
    p.fermer();
  }
});

test('reminders: lead rounded, the start once, none declined, the start waits for the end of a call', async () => {
  const base = Date.parse('2026-06-03T14:00:00Z');
  const a = (s, titre, autres) => occ(titre, new Date(base + s * 1000).toISOString().replace('.000', ''), new Date(base + s * 1000 + 1800000).toISOString().replace('.000', ''), autres);
  const p = await pageCal({
    routes: { 'GET /api/v1/evenements': [a(260, 'A'), a(20, 'B'), a(120, 'Non', { ma_reponse: 'refuse' })] },
  });
  const notes = () => p.appelsDe('notifier').map((n) => n.args.corps);
  await p.eval('Orvel.demarrerRappels()');
  await vider();
  assert.deepEqual(notes(), ['« A » commence dans 4 min', '« B » commence dans 1 min']);
  assert.equal(p.$('br-texte').textContent, '« B » commence dans 1 min');
  await p.horloge.avancer(20000);
  assert.deepEqual(notes().slice(2), ['B']);
  assert.equal(p.$('br-texte').textContent, '« B » commence maintenant');
  await p.horloge.avancer(40000);
  assert.deepEqual(notes().slice(3), [], 'once');
  // In a call, A's start waits; it comes within its first 5 minutes after the call.
  p.$('appel').hidden = false;
  await p.horloge.avancer(220000);
  assert.deepEqual(notes().slice(3), []);
  p.$('appel').hidden = true;
  await p.horloge.avancer(20000);
  assert.deepEqual(notes().slice(3), ['A']);
  assert.deepEqual(p.appelsDe('notifier').map((n) => n.args.titre), ['Rappel de réunion', 'Rappel de réunion', 'La réunion commence', 'La réunion commence']);
  assert.ok(!notes().some((t) => t.includes('Non')), 'declined: nothing');
  // The banner joins the occurrence it announces.
  p.eval('window.rejoindre = (l) => { window.__rejoint = l; }');
  p.$('br-rejoindre').click();
  assert.deepEqual([p.$('bandeau-rappel').hidden, p.eval('window.__rejoint')], [true, 'https://o.test/r/abc-defg-hjk']);
  p.fermer();

  const q = await pageCal({ stockage: { 'orvel-soriel.rappel': '0' }, routes: { 'GET /api/v1/evenements': [a(60, 'C')] } });
  await q.eval('Orvel.demarrerRappels()');
  await q.horloge.avancer(60000);
  assert.deepEqual(q.appelsDe('notifier').map((n) => n.args.titre), ['La réunion commence']);
  q.fermer();
});

test('the recordings card: ten rows in the server order, lengths, download and its messages', async () => {
  const liste = Array.from({ length: 14 }, (_, i) => ({ id: i + 1, code: 'abc-defg-hjk', titre: i === 0 ? '' : `R${i + 1}`, demarre_le: '2026-06-03T14:00:00Z', duree_s: [89, 90, 0][i] ?? 60, statut: i === 2 ? 'en_cours' : 'termine' }));
  let resultat = '/home/a/Téléchargements/Orvel-Soriel-abc-defg-hjk-1.mp4';
  const p = await pageCal({
    routes: { 'GET /api/v1/enregistrements': liste },
    reponses: {
      telecharger_enregistrement: () => {
        if (resultat instanceof Error) throw resultat.message;
        return resultat;
      },
    },
  });
  await p.eval('chargerEnregistrements()');
  const rangees = [...p.$('liste-enreg').querySelectorAll('.ligne')];
  assert.equal(rangees.length, 10);
  const texte = (r) => r.querySelector('.nom-l').textContent;
  assert.match(texte(rangees[0]), /^Réunion abc-defg-hjk \d{2}\/\d{2}\/\d{4} \d{2}:\d{2} · 1 min$/);
  assert.match(texte(rangees[1]), / · 2 min$/);
  assert.match(texte(rangees[2]), / · en cours$/);
  assert.equal(rangees[2].querySelector('button'), null);
  rangees[0].querySelector('button').click();
  await vider();
  assert.deepEqual(p.appelsDe('telecharger_enregistrement')[0].args, { serveur: 'http://127.0.0.1:8080', session: 'T', id: 1, nom: 'Orvel-Soriel-abc-defg-hjk-1' });
  assert.equal(p.$('erreur').textContent, `Enregistrement téléchargé : ${resultat}`);
  resultat = new Error('serveur Orvel Soriel injoignable : connection refused');
  rangees[1].querySelector('button').click();
  await vider();
  assert.equal(p.$('erreur').textContent, `Téléchargement impossible : ${p.eval('erreurClaire("injoignable")')}`);
  p.serveur.routes['GET /api/v1/enregistrements'] = [];
  await p.eval('chargerEnregistrements()');
  assert.equal(p.$('liste-enreg').textContent, 'Aucun enregistrement.');
  p.fermer();
});
