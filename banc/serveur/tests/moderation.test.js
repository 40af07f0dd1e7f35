'use strict';
// Moderation and recording: who may, and what each one does to the media room. The LiveKit
// stand-in runs in a process of its own; the guest in the room is the official LiveKit client.
const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { banc, client, jusqua, liveKitDuFichier } = require('./aide');
const { pairOfficiel } = require('../../pair-officiel');

const CODE = 'abc-defg-hjk'; // Bruno's conference in the seed

const lk = liveKitDuFichier();
let b;
let c;
const salleLk = async () => (await fetch(`${lk.http}/banc/salles/${CODE}`)).json();
const dansLaSalle = async (identite) => (await salleLk()).participants.find((p) => p.identite === identite);

before(async () => {
  await lk.pret();
  b = await banc({ livekit: { url: lk.url } });
  c = client(b);
});
after(() => b?.arreter());

const entrer = async (nom, session) => (await c.post(`/api/v1/reunions/${CODE}/entrer`, { nom }, { session })).corps;
const moderer = (qui, action, identite) =>
  c.post(`/api/v1/reunions/${CODE}/moderation`, { action, identite }, { participant: qui.jeton_participant });
const enregistrer = (qui, action) =>
  c.post(`/api/v1/reunions/${CODE}/enregistrement`, { action }, { participant: qui.jeton_participant });

describe('moderation', () => {
  test('only organisers moderate, never the creator, and only known participants', async () => {
    b.reinitialiser();
    const hote = await entrer('Bruno', 'jeton-bruno');
    const chloe = await entrer('Chloé', 'jeton-chloe');
    const invite = (await c.post(`/__banc/reunions/${CODE}/participants`, { nom: 'Invité', attente: false })).corps;
    const attend = (await c.post(`/__banc/reunions/${CODE}/participants`, { nom: 'Attend' })).corps;
    for (const [qui, action, identite, statut, erreur] of [
      [chloe, 'couper_micro', invite.identite, 403, "réservé à l'organisateur"],
      [invite, 'expulser', chloe.identite, 403, "réservé à l'organisateur"],
      [attend, 'couper_micro', invite.identite, 403, 'pas encore admis'],
      [{}, 'couper_micro', invite.identite, 401, 'connexion requise'],
      [hote, 'bannir', invite.identite, 400, 'champ invalide : action'],
      [hote, 'couper_micro', undefined, 400, 'champ invalide : identite'],
      [hote, 'couper_micro', 'i0-inconnu', 404, 'personne inconnue'],
      [hote, 'expulser', attend.identite, 404, 'personne inconnue'],
      [hote, 'expulser', hote.identite, 403, "impossible sur l'organisateur"],
    ]) {
      const r = await moderer(qui, action, identite);
      assert.deepEqual([r.statut, r.corps], [statut, { erreur }], `${action} ${identite}`);
    }
    // A co-organiser moderates too, but cannot touch the creator.
    assert.equal((await moderer(hote, 'cohote', chloe.identite)).statut, 204);
    assert.equal((await moderer(chloe, 'couper_micro', invite.identite)).statut, 204);
    assert.equal((await moderer(chloe, 'retirer_cohote', hote.identite)).statut, 403);
    const roles = (await c.get(`/__banc/reunions/${CODE}`)).corps.participants.map((p) => [p.nom, p.role]);
    assert.deepEqual(roles, [['Bruno Borel', 'hote'], ['Chloé Caron', 'cohote'], ['Invité', 'invite'], ['Attend', 'invite']]);
  });

  test('each action changes the media room: mute, role, hand, removal', async (t) => {
    b.reinitialiser();
    const hote = await entrer('Bruno', 'jeton-bruno');
    const invite = (await c.post(`/__banc/reunions/${CODE}/participants`, { nom: 'Invité', attente: false })).corps;
    const pair = pairOfficiel(invite.livekit, { ABONNER: '0' });
    t.after(() => pair.arreter());
    await pair.attendre((e) => e.evt === 'pret', 'le pair publie sa caméra et son micro', 60000);
    const id = invite.identite;
    const micro = async () => (await dansLaSalle(id))?.pistes.find((p) => p.source === 'MICROPHONE');
    assert.equal((await jusqua(micro, 'micro publié')).coupe, false);

    assert.equal((await moderer(hote, 'couper_micro', id)).statut, 204);
    await jusqua(async () => (await micro()).coupe, 'micro coupé par le serveur');
    const camera = (await dansLaSalle(id)).pistes.find((p) => p.source === 'CAMERA');
    assert.equal(camera.coupe, false, 'only the microphone is muted');
    // Muting a muted microphone again is no error.
    assert.equal((await moderer(hote, 'couper_micro', id)).statut, 204);

    assert.equal((await moderer(hote, 'cohote', id)).statut, 204);
    assert.equal((await dansLaSalle(id)).attributs.role, 'cohote');
    // The new co-organiser has the rights at once.
    assert.equal((await c.get(`/api/v1/reunions/${CODE}/attente`, { participant: invite.jeton_participant })).statut, 200);
    assert.equal((await moderer(hote, 'retirer_cohote', id)).statut, 204);
    assert.equal((await dansLaSalle(id)).attributs.role, 'invite');
    assert.equal((await c.get(`/api/v1/reunions/${CODE}/attente`, { participant: invite.jeton_participant })).statut, 403);

    await fetch(`${lk.http}/banc/salles/${CODE}/attributs`, {
      method: 'POST', body: JSON.stringify({ identite: id, attributs: { main: '1765000000000' } }),
    });
    assert.equal((await moderer(hote, 'baisser_main', id)).statut, 204);
    assert.deepEqual((await dansLaSalle(id)).attributs, { role: 'invite' });

    assert.equal((await moderer(hote, 'expulser', id)).statut, 204);
    assert.equal(await dansLaSalle(id), undefined);
    // Their secret no longer opens the conference, and they are not a target any more.
    const r = await c.get(`/api/v1/reunions/${CODE}/messages?apres=0`, { participant: invite.jeton_participant });
    assert.equal(r.statut, 403);
    assert.equal((await moderer(hote, 'expulser', id)).statut, 404);
  });

  test('a participant not in the media room is changed on the server alone', async () => {
    b.reinitialiser();
    const hote = await entrer('Bruno', 'jeton-bruno');
    const chloe = await entrer('Chloé', 'jeton-chloe');
    for (const action of ['couper_micro', 'baisser_main', 'cohote']) {
      assert.equal((await moderer(hote, action, chloe.identite)).statut, 204, action);
    }
    // Her next entry answer carries the new role in a new ticket.
    const moi = (await c.get(`/api/v1/reunions/${CODE}/moi`, { participant: chloe.jeton_participant })).corps;
    assert.equal(moi.hote, true);
    assert.notEqual(moi.livekit.jeton, chloe.livekit.jeton);
  });
});

describe('recording', () => {
  test('start and stop set the room metadata and indicator, and make a recording', async () => {
    b.reinitialiser();
    const hote = await entrer('Bruno', 'jeton-bruno');
    await fetch(`${lk.http}/banc/salles/${CODE}/metadonnees`, { method: 'POST', body: JSON.stringify({ metadonnees: '' }) });
    assert.equal((await enregistrer(hote, 'demarrer')).statut, 204);
    let salle = await salleLk();
    assert.deepEqual([JSON.parse(salle.metadonnees), salle.enregistrement], [{ enregistrement: true }, true]);
    const r = await enregistrer(hote, 'demarrer');
    assert.deepEqual([r.statut, r.corps], [409, { erreur: 'un enregistrement est déjà en cours' }]);
    let liste = (await c.get('/api/v1/enregistrements', { session: 'jeton-bruno' })).corps;
    assert.deepEqual(liste.map((e) => [e.code, e.statut]), [[CODE, 'en_cours']]);

    assert.equal((await enregistrer(hote, 'arreter')).statut, 204);
    salle = await salleLk();
    assert.deepEqual([JSON.parse(salle.metadonnees), salle.enregistrement], [{ enregistrement: false }, false]);
    liste = (await c.get('/api/v1/enregistrements', { session: 'jeton-bruno' })).corps;
    assert.deepEqual(liste.map((e) => e.statut), ['termine']);
    const f = await c.get(`/api/v1/enregistrements/${liste[0].id}/fichier`, { session: 'jeton-bruno' });
    assert.equal(f.statut, 200);
    // Stopping again is no error and makes nothing.
    assert.equal((await enregistrer(hote, 'arreter')).statut, 204);
    assert.equal((await c.get('/api/v1/enregistrements', { session: 'jeton-bruno' })).corps.length, 1);
  });

  test('the server policy decides who records', async () => {
    const cas = [
      // policy, who, status, error
      ['organisateurs', 'invite', 403, "réservé à l'organisateur"],
      ['organisateurs', 'chloe', 403, "réservé à l'organisateur"],
      ['admins', 'hote', 403, 'réservé aux administrateurs'],
      ['admins', 'ada', 204, undefined],
      ['desactive', 'hote', 403, "enregistrement désactivé par l'administrateur"],
    ];
    for (const [politique, qui, statut, erreur] of cas) {
      b.reinitialiser();
      const admin = await c.put('/api/v1/admin/reglages', {
        enregistrement: politique, conservation_jours: 30, rappel_courriel_min: 15, invitations_courriel: true,
      }, { session: 'jeton-ada' });
      assert.ok(admin.statut < 300, admin.texte);
      const gens = {
        hote: await entrer('Bruno', 'jeton-bruno'),
        chloe: await entrer('Chloé', 'jeton-chloe'),
        ada: await entrer('Ada', 'jeton-ada'),
        invite: (await c.post(`/__banc/reunions/${CODE}/participants`, { nom: 'Invité', attente: false })).corps,
      };
      const r = await enregistrer(gens[qui], 'demarrer');
      assert.deepEqual([r.statut, r.corps], [statut, erreur && { erreur }], `${politique} ${qui}`);
      await enregistrer(gens[qui], 'arreter');
    }
    // A refused start leaves the room as it was.
    assert.equal((await salleLk()).enregistrement, false);
  });

  test('an unreachable media server is an error and starts nothing', async () => {
    b.reinitialiser();
    const hors = await banc({ livekit: { url: 'ws://127.0.0.1:9' } });
    try {
      const ch = client(hors);
      const hote = (await ch.post(`/api/v1/reunions/${CODE}/entrer`, { nom: 'B' }, { session: 'jeton-bruno' })).corps;
      const r = await ch.post(`/api/v1/reunions/${CODE}/enregistrement`, { action: 'demarrer' }, { participant: hote.jeton_participant });
      assert.deepEqual([r.statut, r.corps], [502, { erreur: 'serveur média injoignable' }]);
      assert.deepEqual((await ch.get('/api/v1/enregistrements', { session: 'jeton-bruno' })).corps, []);
      const chloe = (await ch.post(`/api/v1/reunions/${CODE}/entrer`, { nom: 'C' }, { session: 'jeton-chloe' })).corps;
      for (const action of ['cohote', 'expulser']) {
        const m = await ch.post(`/api/v1/reunions/${CODE}/moderation`, { action, identite: chloe.identite }, { participant: hote.jeton_participant });
        assert.deepEqual([m.statut, m.corps], [502, { erreur: 'serveur média injoignable' }], action);
      }
      const [, place] = (await ch.get(`/__banc/reunions/${CODE}`)).corps.participants;
      assert.deepEqual([place.role, place.statut], ['participant', 'admis']);
    } finally {
      await hors.arreter();
    }
  });
});

describe('transcription', () => {
  const retranscription = (qui, corps) =>
    c.appel(corps ? 'POST' : 'GET', `/api/v1/reunions/${CODE}/retranscription`, { corps, participant: qui.jeton_participant });
  const politique = (retr, sousTitres = true, conservation = 30) =>
    c.put('/api/v1/admin/reglages', {
      enregistrement: 'organisateurs', conservation_jours: conservation, rappel_courriel_min: 15, invitations_courriel: true,
      retranscription: retr, sous_titres: sousTitres,
    }, { session: 'jeton-ada' });

  test('the server policy decides who may transcribe, and the state says so with the retention', async () => {
    const cas = [
      // policy, who, permitted, status of a start, error
      ['organisateurs', 'hote', true, 204, undefined],
      ['organisateurs', 'chloe', false, 403, "réservé à l'organisateur"],
      ['organisateurs', 'invite', false, 403, "réservé à l'organisateur"],
      ['admins', 'hote', false, 403, 'réservé aux administrateurs'],
      ['admins', 'ada', true, 204, undefined],
      ['desactive', 'hote', false, 403, "retranscription désactivée par l'administrateur"],
    ];
    for (const [retr, qui, permis, statut, erreur] of cas) {
      b.reinitialiser();
      assert.ok((await politique(retr, true, 0)).statut < 300);
      const gens = {
        hote: await entrer('Bruno', 'jeton-bruno'),
        chloe: await entrer('Chloé', 'jeton-chloe'),
        ada: await entrer('Ada', 'jeton-ada'),
        invite: (await c.post(`/__banc/reunions/${CODE}/participants`, { nom: 'Invité', attente: false })).corps,
      };
      const etat = await retranscription(gens[qui]);
      assert.deepEqual(etat.corps, { actif: false, sous_titres: false, permis, conservation_jours: 0 }, `${retr} ${qui}`);
      const r = await retranscription(gens[qui], { action: 'demarrer', sous_titres: true });
      assert.deepEqual([r.statut, r.corps], [statut, erreur && { erreur }], `${retr} ${qui}`);
      // Everyone in the conference reads the same running state.
      assert.equal((await retranscription(gens.invite)).corps.actif, statut === 204);
    }
    const dehors = await c.get(`/api/v1/reunions/${CODE}/retranscription`);
    assert.equal(dehors.statut, 401);
  });

  test('start and stop write the room metadata, subtitles only where the policy allows them', async () => {
    for (const [sousTitresPolitique, demandes, attendus] of [
      [true, true, true],
      [true, false, false],
      [false, true, false],
    ]) {
      b.reinitialiser();
      assert.ok((await politique('organisateurs', sousTitresPolitique)).statut < 300);
      const hote = await entrer('Bruno', 'jeton-bruno');
      await fetch(`${lk.http}/banc/salles/${CODE}/metadonnees`, { method: 'POST', body: JSON.stringify({ metadonnees: '' }) });
      assert.equal((await retranscription(hote, { action: 'demarrer', sous_titres: demandes })).statut, 204);
      assert.deepEqual(JSON.parse((await salleLk()).metadonnees), { retranscription: true, sous_titres: attendus });
      assert.deepEqual((await retranscription(hote)).corps, { actif: true, sous_titres: attendus, permis: true, conservation_jours: 30 });
      assert.equal((await retranscription(hote, { action: 'arreter' })).statut, 204);
      assert.deepEqual(JSON.parse((await salleLk()).metadonnees), { retranscription: false, sous_titres: false });
    }
    // Recording and transcription share the metadata object: one never wipes the other.
    b.reinitialiser();
    const hote = await entrer('Bruno', 'jeton-bruno');
    assert.equal((await enregistrer(hote, 'demarrer')).statut, 204);
    assert.equal((await retranscription(hote, { action: 'demarrer', sous_titres: true })).statut, 204);
    assert.deepEqual(JSON.parse((await salleLk()).metadonnees), { enregistrement: true, retranscription: true, sous_titres: true });
    const r = await retranscription(hote, { action: 'lancer' });
    assert.deepEqual([r.statut, r.corps], [400, { erreur: 'champ invalide : action' }]);
  });

  test('the subtitle hook sends a line as the server, the agent or a participant', async (t) => {
    b.reinitialiser();
    const invite = (await c.post(`/__banc/reunions/${CODE}/participants`, { nom: 'Invité', attente: false })).corps;
    const pair = pairOfficiel(invite.livekit, { ABONNER: '0' });
    t.after(() => pair.arreter());
    await pair.attendre((e) => e.evt === 'pret', 'le pair publie', 60000);
    const envoyer = (corps) => c.post(`/__banc/reunions/${CODE}/sous-titre`, corps);
    assert.deepEqual((await envoyer({ nom: 'Bruno', texte: 'Bonjour', de: 'serveur' })).corps, { de: null });
    assert.deepEqual((await envoyer({ nom: 'Bruno', texte: 'à tous', de: 'agent' })).corps, { de: 'agent-retranscription' });
    assert.equal((await envoyer({ nom: 'Bruno', texte: 'encore', de: 'agent' })).statut, 200);
    const recues = [];
    while (recues.length < 3) recues.push(await pair.attendre((e) => e.evt === 'donnees', 'trois lignes reçues'));
    assert.deepEqual(
      recues.map((e) => [e.sujet, JSON.parse(e.texte), e.de || null]),
      [
        ['sous-titres', { nom: 'Bruno', texte: 'Bonjour' }, null],
        ['sous-titres', { nom: 'Bruno', texte: 'à tous' }, 'agent-retranscription'],
        ['sous-titres', { nom: 'Bruno', texte: 'encore' }, 'agent-retranscription'],
      ],
    );
    // The agent joined the room once, as an agent.
    const agents = (await salleLk()).participants.filter((p) => p.identite === 'agent-retranscription');
    assert.equal(agents.length, 1);
    const inconnu = await envoyer({ nom: 'X', texte: 'y', de: 'i0-inconnu' });
    assert.deepEqual([inconnu.statut, inconnu.corps], [404, { erreur: 'salle média ou expéditeur inconnu' }]);
    assert.equal((await envoyer({ nom: 'X', de: 'serveur' })).statut, 400);
  });
});
