'use strict';
// Conferences: creation, "Mes réunions", entry, waiting room, admission, media ticket,
// in-conference chat and presences.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { TokenVerifier } = require('livekit-server-sdk');
const { bancDuFichier } = require('./aide');

const LIVEKIT = { url: 'ws://127.0.0.1:17880', cle: 'cle-essai', secret: 'secret-essai-0123456789abcdef0123456789' };
const CODE = 'abc-defg-hjk'; // Bruno's conference in the seed

const { b, c } = bancDuFichier({ livekit: LIVEKIT });

const entrer = (nom, session, code = CODE) => c.post(`/api/v1/reunions/${code}/entrer`, { nom }, { session });
const enParticipant = (r) => ({ participant: r.corps.jeton_participant });
const chrono = async (promesse) => {
  const t = Date.now();
  const r = await promesse;
  return [r, Date.now() - t];
};

describe('creating and listing', () => {
  test('staff create a conference with a code and a link', async () => {
    const r = await c.post('/api/v1/reunions', { titre: '  Point du lundi ' }, { session: 'jeton-chloe' });
    assert.equal(r.statut, 200);
    assert.match(r.corps.code, /^[a-hj-km-np-z2-9]{3}-[a-hj-km-np-z2-9]{4}-[a-hj-km-np-z2-9]{3}$/);
    assert.equal(r.corps.lien, `${b.url}/r/${r.corps.code}`);
    const liste = (await c.get('/api/v1/reunions', { session: 'jeton-chloe' })).corps;
    assert.deepEqual(liste.map((x) => [x.code, x.titre]), [[r.corps.code, 'Point du lundi']]);
  });

  test('a null or blank title stays null; a long one is refused; guests cannot create', async () => {
    for (const titre of [null, '   ']) {
      const r = await c.post('/api/v1/reunions', { titre }, { session: 'jeton-chloe' });
      assert.equal(r.corps.titre, null);
    }
    let r = await c.post('/api/v1/reunions', { titre: 't'.repeat(121) }, { session: 'jeton-chloe' });
    assert.deepEqual([r.statut, r.corps], [400, { erreur: 'titre trop long (120 caractères au plus)' }]);
    r = await c.post('/api/v1/reunions', { titre: 'x' });
    assert.deepEqual([r.statut, r.corps], [401, { erreur: 'connexion requise' }]);
  });

  test('"Mes réunions" lists what the account created or entered, newest first', async () => {
    assert.deepEqual((await c.get('/api/v1/reunions', { session: 'jeton-ada' })).corps, []);
    const nouvelle = (await c.post('/api/v1/reunions', { titre: 'À moi' }, { session: 'jeton-ada' })).corps;
    await entrer('Ada', 'jeton-ada');
    const liste = (await c.get('/api/v1/reunions', { session: 'jeton-ada' })).corps;
    assert.deepEqual(liste.map((x) => [x.code, x.hote]), [[nouvelle.code, true], [CODE, false]]);
  });
});

describe('entering', () => {
  test('staff enter at once with a ticket for the media room', async () => {
    const hote = await entrer('Nom tapé', 'jeton-bruno');
    assert.equal(hote.statut, 200);
    const r = hote.corps;
    assert.deepEqual(Object.keys(r), ['jeton_participant', 'identite', 'hote', 'titre', 'statut', 'livekit']);
    assert.deepEqual([r.hote, r.titre, r.statut], [true, "Réunion d'essai", 'admis']);
    assert.deepEqual(Object.keys(r.livekit), ['jeton', 'url_livekit', 'identite', 'salle']);
    assert.deepEqual([r.livekit.url_livekit, r.livekit.identite, r.livekit.salle], [LIVEKIT.url, r.identite, CODE]);

    const claims = await new TokenVerifier(LIVEKIT.cle, LIVEKIT.secret).verify(r.livekit.jeton);
    assert.equal(claims.sub, r.identite);
    assert.equal(claims.name, 'Bruno Borel', 'staff enter under their account name');
    assert.deepEqual(claims.attributes, { role: 'hote' });
    assert.deepEqual(claims.video, {
      roomJoin: true,
      room: CODE,
      canPublish: true,
      canSubscribe: true,
      canPublishData: true,
      canUpdateOwnMetadata: true,
    });

    const autre = (await entrer('Ada', 'jeton-ada')).corps;
    assert.equal(autre.hote, false);
    assert.notEqual(autre.identite, r.identite);
    assert.deepEqual((await new TokenVerifier(LIVEKIT.cle, LIVEKIT.secret).verify(autre.livekit.jeton)).attributes, { role: 'participant' });
  });

  test('entry refusals', async () => {
    for (const [faire, statut, erreur] of [
      [() => entrer('Invité', undefined, 'zzz-zzzz-zzz'), 404, 'réunion introuvable ou expirée'],
      [() => entrer('   '), 400, 'nom invalide'],
      [() => entrer('Invité', 'jeton-perime'), 401, 'connexion requise'],
      [() => c.post(`/api/v1/reunions/${CODE}/entrer`, {}), 400, 'nom invalide'],
    ]) {
      const r = await faire();
      assert.deepEqual([r.statut, r.corps], [statut, { erreur }]);
    }
  });

  test('a guest waits, without a ticket', async () => {
    const r = (await entrer('  Gaston Invité ')).corps;
    assert.deepEqual([r.statut, r.hote, r.livekit], ['attente', false, null]);
    const moi = await c.get(`/api/v1/reunions/${CODE}/moi`, { participant: r.jeton_participant });
    assert.equal(moi.corps.statut, 'attente');
  });
});

describe('waiting room', () => {
  test('the guest long-poll holds for "attente" seconds when nothing changes', async () => {
    const g = await entrer('Gaston');
    const [r, ms] = await chrono(c.get(`/api/v1/reunions/${CODE}/moi?attente=0.4`, enParticipant(g)));
    assert.equal(r.corps.statut, 'attente');
    assert.ok(ms >= 350, `held ${ms} ms`);
  });

  test('the guest long-poll answers at once on admission, with a guest ticket', async () => {
    const hote = await entrer('Bruno', 'jeton-bruno');
    const g = await entrer('Gaston');
    const attente = c.get(`/api/v1/reunions/${CODE}/moi?attente=20`, enParticipant(g));
    const liste = (await c.get(`/api/v1/reunions/${CODE}/attente?attente=20&vu=`, enParticipant(hote))).corps;
    assert.deepEqual(liste.map((p) => p.nom), ['Gaston']);
    const [, ms] = await chrono(
      Promise.all([attente, c.post(`/api/v1/reunions/${CODE}/admission`, { participant_id: liste[0].id, admettre: true }, enParticipant(hote))]),
    );
    const r = (await attente).corps;
    assert.ok(ms < 5000, `answered after ${ms} ms`);
    assert.equal(r.statut, 'admis');
    assert.equal(r.livekit.identite, g.corps.identite);
    const claims = await new TokenVerifier(LIVEKIT.cle, LIVEKIT.secret).verify(r.livekit.jeton);
    assert.deepEqual([claims.name, claims.attributes.role], ['Gaston', 'invite']);
  });

  test('a refused guest reads a status other than admis, and no ticket', async () => {
    const hote = await entrer('Bruno', 'jeton-bruno');
    const g = await entrer('Gaston');
    const [{ id }] = (await c.get(`/api/v1/reunions/${CODE}/attente`, enParticipant(hote))).corps;
    assert.equal((await c.post(`/api/v1/reunions/${CODE}/admission`, { participant_id: id, admettre: false }, enParticipant(hote))).statut, 204);
    const r = (await c.get(`/api/v1/reunions/${CODE}/moi?attente=20`, enParticipant(g))).corps;
    assert.notEqual(r.statut, 'admis');
    assert.notEqual(r.statut, 'attente');
    assert.equal(r.livekit, null);
  });

  test('the waiting list answers at once when it differs from vu, else holds, and wakes on a newcomer', async () => {
    const hote = await entrer('Bruno', 'jeton-bruno');
    const chemin = (vu, attente) => `/api/v1/reunions/${CODE}/attente?attente=${attente}&vu=${vu}`;
    const g1 = (await entrer('Gaston')).corps;
    const [l1, ms1] = await chrono(c.get(chemin('', 20), enParticipant(hote)));
    assert.ok(ms1 < 5000);
    const ids = l1.corps.map((p) => p.id).join(',');
    assert.deepEqual(l1.corps, [{ id: ids, nom: 'Gaston' }]);

    const [l2, ms2] = await chrono(c.get(chemin(ids, 0.4), enParticipant(hote)));
    assert.ok(ms2 >= 350, `held ${ms2} ms`);
    assert.deepEqual(l2.corps, l1.corps);

    const attente = chrono(c.get(chemin(ids, 20), enParticipant(hote)));
    await entrer('Gisèle');
    const [l3, ms3] = await attente;
    assert.ok(ms3 < 5000, `answered after ${ms3} ms`);
    assert.deepEqual(l3.corps.map((p) => p.nom), ['Gaston', 'Gisèle']);
    assert.ok(g1.identite);
  });

  test('organiser-only calls and participant checks', async () => {
    const hote = await entrer('Bruno', 'jeton-bruno');
    const staff = await entrer('Ada', 'jeton-ada');
    const g = await entrer('Gaston');
    const ailleurs = (await c.post('/__banc/reunions', { hote: 'ada@essai.test' })).corps.code;
    const autreSalle = await entrer('Ada', 'jeton-ada', ailleurs);
    const cas = [
      [c.get(`/api/v1/reunions/${CODE}/attente`, enParticipant(staff)), 403, "réservé à l'organisateur"],
      [c.post(`/api/v1/reunions/${CODE}/admission`, { participant_id: 'p1', admettre: true }, enParticipant(staff)), 403, "réservé à l'organisateur"],
      [c.get(`/api/v1/reunions/${CODE}/attente`, enParticipant(g)), 403, 'pas encore admis'],
      [c.get(`/api/v1/reunions/${CODE}/attente`), 401, 'connexion requise'],
      [c.get(`/api/v1/reunions/${CODE}/attente`, enParticipant(autreSalle)), 401, 'connexion requise'],
      [c.post(`/api/v1/reunions/${CODE}/admission`, { participant_id: 'p999', admettre: true }, enParticipant(hote)), 404, 'personne inconnue'],
      [c.post(`/api/v1/reunions/${CODE}/admission`, { participant_id: 'p1' }, enParticipant(hote)), 400, 'champ invalide : admettre'],
      [c.get(`/api/v1/reunions/${CODE}/moi?attente=x`, enParticipant(g)), 400, 'attente invalide'],
    ];
    for (const [appel, statut, erreur] of cas) {
      const r = await appel;
      assert.deepEqual([r.statut, r.corps], [statut, { erreur }], erreur);
    }
  });
});

describe('in-conference chat', () => {
  test('messages after an id, at once when there are some, else after the wait', async () => {
    const hote = await entrer('Bruno', 'jeton-bruno');
    const ada = await entrer('Ada', 'jeton-ada');
    const [vide, ms] = await chrono(c.get(`/api/v1/reunions/${CODE}/messages?apres=0&attente=0.4`, enParticipant(hote)));
    assert.deepEqual(vide.corps, []);
    assert.ok(ms >= 350, `held ${ms} ms`);

    const attente = chrono(c.get(`/api/v1/reunions/${CODE}/messages?apres=0&attente=20`, enParticipant(hote)));
    const envoi = await c.post(`/api/v1/reunions/${CODE}/messages`, { texte: ' Bonjour ' }, enParticipant(ada));
    assert.equal(envoi.statut, 200);
    const [recus, ms2] = await attente;
    assert.ok(ms2 < 5000);
    assert.equal(recus.corps.length, 1);
    const m = recus.corps[0];
    assert.deepEqual([m.auteur, m.auteur_identite, m.texte], ['Ada Admin', ada.corps.identite, 'Bonjour']);
    assert.match(m.envoye_le, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);

    await c.post(`/api/v1/reunions/${CODE}/messages`, { texte: 'Deux' }, enParticipant(hote));
    const suite = (await c.get(`/api/v1/reunions/${CODE}/messages?apres=${m.id}`, enParticipant(ada))).corps;
    assert.deepEqual(suite.map((x) => x.texte), ['Deux']);
    assert.ok(suite[0].id > m.id);
  });

  test('sending refusals', async () => {
    const hote = await entrer('Bruno', 'jeton-bruno');
    const g = await entrer('Gaston');
    for (const [corps, o, statut, erreur] of [
      [{ texte: '  ' }, enParticipant(hote), 400, 'message vide'],
      [{ texte: 'x'.repeat(4001) }, enParticipant(hote), 400, 'message trop long (4000 caractères au plus)'],
      [{ texte: '', piece_id: 999 }, enParticipant(hote), 404, 'pièce jointe introuvable'],
      [{ texte: 5 }, enParticipant(hote), 400, 'champ invalide : texte'],
      [{ texte: 'coucou' }, enParticipant(g), 403, 'pas encore admis'],
    ]) {
      const r = await c.post(`/api/v1/reunions/${CODE}/messages`, corps, o);
      assert.deepEqual([r.statut, r.corps], [statut, { erreur }], erreur);
    }
    const r = await c.get(`/api/v1/reunions/${CODE}/messages?apres=-1`, enParticipant(hote));
    assert.deepEqual([r.statut, r.corps], [400, { erreur: 'champ invalide : apres' }]);
  });
});

describe('presences in the conference', () => {
  test('staff in the call with their presence; guests and those who left are not listed', async () => {
    const hote = await entrer('Bruno', 'jeton-bruno');
    const ada = await entrer('Ada', 'jeton-ada');
    await c.post('/api/v1/moi/presence', { auto: 'en_reunion', presence: 'occupe', message: 'Concentrée' }, { session: 'jeton-ada' });
    const g = await entrer('Gaston');
    await c.post('/__banc/reunions/abc-defg-hjk/admettre', {});
    assert.equal((await c.get(`/api/v1/reunions/${CODE}/moi`, enParticipant(g))).corps.statut, 'admis');

    const liste = (await c.get(`/api/v1/reunions/${CODE}/presences`, enParticipant(g))).corps;
    assert.deepEqual(liste, [
      { identite: hote.corps.identite, presence: 'hors_ligne' },
      { identite: ada.corps.identite, presence: 'en_reunion', message: 'Concentrée' },
    ]);
    assert.equal((await c.post(`/api/v1/reunions/${CODE}/presence`, { sortie: true }, enParticipant(ada))).statut, 204);
    assert.deepEqual((await c.get(`/api/v1/reunions/${CODE}/presences`, enParticipant(hote))).corps.map((p) => p.identite), [hote.corps.identite]);
  });
});
