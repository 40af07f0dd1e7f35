'use strict';
// Conference tools: the shared state and its long-poll, polls, notes, timer, mute everyone and the
// attendance report.
const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { banc, client, jusqua, liveKitDuFichier } = require('./aide');
const { pairOfficiel } = require('../../pair-officiel');

const CODE = 'abc-defg-hjk'; // Bruno's conference in the seed
const R = `/api/v1/reunions/${CODE}`;

const lk = liveKitDuFichier();
let b;
let c;
before(async () => {
  await lk.pret();
  b = await banc({ livekit: { url: lk.url } });
  c = client(b);
});
after(() => b?.arreter());

const entrer = async (nom, session) => (await c.post(`${R}/entrer`, { nom }, { session })).corps;
const invite = async (nom) => (await c.post(`/__banc/reunions/${CODE}/participants`, { nom, attente: false })).corps;
const outils = async (qui, query = '') => (await c.get(`${R}/outils${query}`, { participant: qui.jeton_participant })).corps;
const poster = (qui, suite, corps) => c.post(`${R}${suite}`, corps, { participant: qui.jeton_participant });

describe('tools state', () => {
  test('polls: organisers create and close, everyone answers once, voters unless anonymous', async () => {
    b.reinitialiser();
    const hote = await entrer('Bruno', 'jeton-bruno');
    const chloe = await entrer('Chloé', 'jeton-chloe');
    const zoe = await invite('Zoé');
    const creer = (qui, corps) => poster(qui, '/sondages', corps);
    for (const [qui, corps, statut, erreur] of [
      [chloe, { question: 'Q ?', options: ['a', 'b'] }, 403, "réservé à l'organisateur"],
      [hote, { question: '   ', options: ['a', 'b'] }, 400, 'champ invalide : question'],
      [hote, { question: 'x'.repeat(301), options: ['a', 'b'] }, 400, 'champ invalide : question'],
      [hote, { question: 'Q ?', options: ['a', '  '] }, 400, 'champ invalide : options'],
      [hote, { question: 'Q ?', options: Array.from({ length: 11 }, (_, i) => `o${i}`) }, 400, 'champ invalide : options'],
      [hote, { question: 'Q ?', options: ['a', 'y'.repeat(121)] }, 400, 'champ invalide : options'],
    ]) {
      const r = await creer(qui, corps);
      assert.deepEqual([r.statut, r.corps], [statut, { erreur }], JSON.stringify(corps).slice(0, 60));
    }
    const nominatif = (await creer(hote, { question: '  Quel jour ?', options: ['Lundi ', 'Mardi'], anonyme: false })).corps.id;
    const anonyme = (await creer(hote, { question: 'Café ?', options: ['Oui', 'Non'] })).corps.id;

    for (const [qui, sid, choix] of [[chloe, nominatif, 1], [zoe, nominatif, 0], [zoe, nominatif, 1], [hote, anonyme, 0]]) {
      assert.equal((await poster(qui, `/sondages/${sid}/reponse`, { choix })).statut, 204);
    }
    for (const [sid, choix, statut] of [[nominatif, 2, 400], [nominatif, -1, 400], [99, 0, 404]]) {
      assert.equal((await poster(chloe, `/sondages/${sid}/reponse`, { choix })).statut, statut, `${sid} ${choix}`);
    }
    const vu = await outils(chloe);
    assert.deepEqual(vu.sondages, [
      // The question is kept as typed; the options are trimmed. Zoé's second answer replaced her first.
      { id: nominatif, question: '  Quel jour ?', options: ['Lundi', 'Mardi'], ouvert: true, anonyme: false, total: 2, compte: [0, 2], mon_choix: 1, votants: [[], ['Chloé Caron', 'Zoé']] },
      { id: anonyme, question: 'Café ?', options: ['Oui', 'Non'], ouvert: true, anonyme: true, total: 1, compte: [1, 0], mon_choix: null, votants: [] },
    ]);
    assert.equal((await outils(hote)).sondages[1].mon_choix, 0);

    assert.equal((await poster(chloe, `/sondages/${nominatif}/fermer`, {})).statut, 403);
    assert.equal((await poster(hote, `/sondages/${nominatif}/fermer`, {})).statut, 204);
    const r = await poster(zoe, `/sondages/${nominatif}/reponse`, { choix: 0 });
    assert.deepEqual([r.statut, r.corps], [409, { erreur: 'sondage terminé' }]);
    assert.deepEqual((await outils(zoe)).sondages.map((s) => [s.ouvert, s.compte]), [[false, [0, 2]], [true, [1, 0]]]);
  });

  test('notes: each save names the version it edits; a stale one is refused with 409', async () => {
    b.reinitialiser();
    const hote = await entrer('Bruno', 'jeton-bruno');
    const zoe = await invite('Zoé');
    assert.equal((await outils(zoe)).notes, undefined);
    const sauver = (qui, texte, version) => poster(qui, '/notes', { texte, version });
    assert.deepEqual((await sauver(hote, '- a', 0)).corps, { version: 1 });
    assert.deepEqual((await sauver(zoe, '- a\n- b', 1)).corps, { version: 2 });
    // Bruno still edits version 1: refused, Zoé's text stays.
    const r = await sauver(hote, '- c', 1);
    assert.deepEqual([r.statut, r.corps], [409, { erreur: 'notes modifiées entre-temps' }]);
    const notes = (await outils(hote)).notes;
    assert.deepEqual([notes.version, notes.texte, notes.maj_par], [2, '- a\n- b', 'Zoé']);
    assert.match(notes.maj_le, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    for (const corps of [{ texte: 'x' }, { texte: 5, version: 2 }, { texte: 'x', version: -1 }]) {
      assert.equal((await poster(zoe, '/notes', corps)).statut, 400, JSON.stringify(corps));
    }
  });

  test('timer: organisers set 0 to 240 minutes against the server clock; 0 stops it', async () => {
    b.reinitialiser();
    const hote = await entrer('Bruno', 'jeton-bruno');
    const chloe = await entrer('Chloé', 'jeton-chloe');
    assert.equal((await poster(chloe, '/minuterie', { minutes: 5 })).statut, 403);
    for (const minutes of [241, -1, 1.5, '5']) assert.equal((await poster(hote, '/minuterie', { minutes })).statut, 400, String(minutes));
    assert.equal((await poster(hote, '/minuterie', { minutes: 240 })).statut, 204);
    const e = await outils(chloe);
    const reste = Date.parse(e.minuterie_fin) - Date.parse(e.maintenant);
    assert.ok(reste > 240 * 60000 - 2000 && reste <= 240 * 60000, `reste ${reste} ms`);
    assert.equal((await poster(hote, '/minuterie', { minutes: 0 })).statut, 204);
    assert.equal((await outils(chloe)).minuterie_fin, null);
  });

  test("long-poll: answers when the requester's view changes, not for the clock", async () => {
    b.reinitialiser();
    const hote = await entrer('Bruno', 'jeton-bruno');
    const zoe = await invite('Zoé');
    await poster(hote, '/sondages', { question: 'Q ?', options: ['a', 'b'] });
    const depart = await outils(zoe);
    // Nothing changed: held for the whole wait, and the same fingerprint although the time moved on.
    const t0 = Date.now();
    const tenu = await outils(zoe, `?attente=1&vu=${depart.empreinte}`);
    assert.ok(Date.now() - t0 >= 900, 'held');
    assert.equal(tenu.empreinte, depart.empreinte);
    assert.notEqual(tenu.maintenant, undefined);

    // Bruno's answer wakes Zoé's held poll; his own choice is in his fingerprint, not in hers.
    const attente = outils(zoe, `?attente=60&vu=${depart.empreinte}`);
    const t1 = Date.now();
    await poster(hote, '/sondages/1/reponse', { choix: 1 });
    const apres = await attente;
    // Well before the 60 s hold, however loaded the machine.
    assert.ok(Date.now() - t1 < 30000, 'answered at the change');
    assert.notEqual(apres.empreinte, depart.empreinte);
    assert.deepEqual([apres.sondages[0].total, apres.sondages[0].mon_choix], [1, null]);
    assert.notEqual((await outils(hote)).empreinte, apres.empreinte);
    const r = await c.get(`${R}/outils`, { participant: 'inconnu' });
    assert.equal(r.statut, 401);
  });
});

describe('mute everyone', () => {
  test("mutes every other microphone in the media room, never the organiser's own", async (t) => {
    b.reinitialiser();
    const hote = await entrer('Bruno', 'jeton-bruno');
    const zoe = await invite('Zoé');
    const pairs = [hote, zoe].map((qui) => pairOfficiel(qui.livekit, { ABONNER: '0' }));
    t.after(() => Promise.all(pairs.map((p) => p.arreter())));
    const salle = async () => (await fetch(`${lk.http}/banc/salles/${CODE}`)).json();
    const micro = async (identite) => (await salle()).participants?.find((p) => p.identite === identite)?.pistes.find((x) => x.source === 'MICROPHONE');
    // Each client's own word first: a failure then names what the client met.
    await Promise.all(pairs.map((p) => p.attendre((e) => e.evt === 'pret', 'le client officiel publie', 60000)));
    await jusqua(async () => (await micro(hote.identite)) && (await micro(zoe.identite)), 'les deux micros publiés', 20000);

    assert.equal((await poster(zoe, '/couper-tout', {})).statut, 403);
    const r = await poster(hote, '/couper-tout', {});
    assert.deepEqual([r.statut, r.corps], [200, { coupes: 1 }]);
    await jusqua(async () => (await micro(zoe.identite)).coupe, 'micro de Zoé coupé');
    assert.equal((await micro(hote.identite)).coupe, false);
    // Already muted: nothing more to mute.
    assert.deepEqual((await poster(hote, '/couper-tout', {})).corps, { coupes: 0 });
  });
});

describe('attendance report', () => {
  test('first entry, last exit, seconds and entries per person; organisers only; CSV', async () => {
    b.reinitialiser();
    const hote = await entrer('Bruno', 'jeton-bruno');
    const chloe = await entrer('Chloé', 'jeton-chloe');
    const chloe2 = await entrer('Chloé', 'jeton-chloe');
    const zoe = await invite('=Zoé, "la" grande');
    await c.post(`/__banc/reunions/${CODE}/participants`, { nom: 'Attend' });
    for (const qui of [hote, chloe, chloe2, zoe]) assert.equal((await poster(qui, '/presence', {})).statut, 204);
    assert.equal((await poster(chloe, '/presence', { sortie: true })).statut, 204);
    // Fixed times: Chloé came twice (10:00–10:05, 10:20–10:21:30), Bruno 10:00–11:02:05.
    const ms = (hms) => Date.parse(`2026-06-03T${hms}Z`);
    const fiches = b.etat.reunions.get(CODE).participants;
    const fixer = (i, debut, fin) => Object.assign(fiches[i], { entre_le: `2026-06-03T${debut}Z`, vu_le: ms(fin) });
    fixer(0, '10:00:00', '11:02:05');
    fixer(1, '10:00:10', '10:05:10');
    fixer(2, '10:20:00', '10:21:30');
    fixer(3, '10:30:00', '10:30:42');

    const r = await c.get(`${R}/rapport-presence`, { participant: hote.jeton_participant });
    assert.equal(r.statut, 200);
    assert.deepEqual(r.corps, {
      titre: "Réunion d'essai",
      participants: [
        { nom: 'Bruno Borel', invite: false, role: 'hote', premiere_entree: '2026-06-03T10:00:00Z', derniere_sortie: '2026-06-03T11:02:05Z', duree_s: 3725, passages: 1 },
        { nom: 'Chloé Caron', invite: false, role: 'participant', premiere_entree: '2026-06-03T10:00:10Z', derniere_sortie: '2026-06-03T10:21:30Z', duree_s: 390, passages: 2 },
        { nom: '=Zoé, "la" grande', invite: true, role: 'invite', premiere_entree: '2026-06-03T10:30:00Z', derniere_sortie: '2026-06-03T10:30:42Z', duree_s: 42, passages: 1 },
      ],
    });
    const f = await c.get(`${R}/rapport-presence?format=csv`, { participant: hote.jeton_participant });
    assert.match(f.entetes['content-type'], /^text\/csv/);
    assert.deepEqual(f.texte.split('\r\n'), [
      'nom,invite,role,premiere_entree,derniere_sortie,duree_s,passages',
      'Bruno Borel,non,hote,2026-06-03T10:00:00Z,2026-06-03T11:02:05Z,3725,1',
      'Chloé Caron,non,participant,2026-06-03T10:00:10Z,2026-06-03T10:21:30Z,390,2',
      // A name that a spreadsheet would run as a formula stays text.
      `"'=Zoé, ""la"" grande",oui,invite,2026-06-03T10:30:00Z,2026-06-03T10:30:42Z,42,1`,
      '',
    ]);

    // After the call, the organiser's session alone; nobody else's.
    for (const [options, statut] of [
      [{ session: 'jeton-bruno' }, 200],
      [{ session: 'jeton-chloe' }, 403],
      [{ participant: chloe2.jeton_participant }, 403],
      [{ participant: zoe.jeton_participant }, 403],
      [{}, 401],
    ]) {
      assert.equal((await c.get(`${R}/rapport-presence`, options)).statut, statut, JSON.stringify(options));
    }
  });
});
