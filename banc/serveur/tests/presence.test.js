'use strict';
// Heartbeat, effective presence, colleagues' presences.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { setTimeout: pause } = require('node:timers/promises');
const { bancDuFichier } = require('./aide');

const { c } = bancDuFichier();

const BRUNO = { session: 'jeton-bruno' };
const signe = (corps, o = BRUNO) => c.post('/api/v1/moi/presence', corps, o);
const presenceDe = async (id, o = { session: 'jeton-ada' }) => (await c.get('/api/v1/presences', o)).corps.find((p) => p.id === id);

test('the heartbeat answers the effective presence from the chosen status and the automatic state', async () => {
  const cas = [
    [{ presence: 'disponible', auto: '' }, 'disponible'],
    [{ presence: 'disponible', auto: 'absent' }, 'absent'],
    [{ presence: 'disponible', auto: 'en_reunion' }, 'en_reunion'],
    [{ presence: 'occupe', auto: 'absent' }, 'occupe'],
    [{ presence: 'occupe', auto: 'en_reunion' }, 'en_reunion'],
    [{ presence: 'ne_pas_deranger', auto: 'en_reunion' }, 'ne_pas_deranger'],
    [{ presence: 'hors_ligne', auto: 'en_reunion' }, 'hors_ligne'],
    [{ presence: 'absent', auto: '' }, 'absent'],
  ];
  for (const [corps, attendu] of cas) {
    const r = await signe(corps);
    assert.deepEqual(r.corps, { presence: attendu, choisie: corps.presence, jusqua: null }, JSON.stringify(corps));
    assert.equal((await presenceDe(2)).presence, attendu);
  }
});

test('a heartbeat without a change keeps the chosen status and message', async () => {
  await signe({ auto: '', presence: 'occupe', message: '  Au téléphone ' });
  const r = await signe({ auto: '' });
  assert.deepEqual(r.corps, { presence: 'occupe', choisie: 'occupe', jusqua: null });
  assert.deepEqual(await presenceDe(2), { id: 2, presence: 'occupe', message: 'Au téléphone', photo_version: 0 });
  const p = (await c.get('/api/v1/moi/profil', BRUNO)).corps;
  assert.deepEqual([p.presence, p.presence_message], ['occupe', 'Au téléphone']);
});

test('bad heartbeats are refused', async () => {
  for (const [corps, erreur] of [
    [{}, 'champ invalide : auto'],
    [{ auto: 'dehors' }, 'champ invalide : auto'],
    [{ auto: '', presence: 'en_reunion' }, 'champ invalide : presence'],
    [{ auto: '', message: 'm'.repeat(141) }, 'message trop long (140 caractères au plus)'],
    [{ auto: '', presence: 'occupe', jusqua: 'demain' }, 'champ invalide : jusqua'],
  ]) {
    const r = await signe(corps);
    assert.deepEqual([r.statut, r.corps], [400, { erreur }], JSON.stringify(corps));
  }
});

test('a timed status ends on the server, which says so in the profile', async () => {
  const fin = new Date(Date.now() + 1500).toISOString();
  const r = await signe({ auto: '', presence: 'ne_pas_deranger', jusqua: fin });
  assert.equal(r.corps.choisie, 'ne_pas_deranger');
  assert.equal(r.corps.jusqua, fin.replace(/\.\d{3}Z$/, 'Z'));
  await pause(1600);
  const p = (await c.get('/api/v1/moi/profil', BRUNO)).corps;
  assert.deepEqual([p.presence, p.presence_jusqua, p.presence_expiree], ['disponible', null, true]);
  assert.deepEqual((await signe({ auto: '' })).corps, { presence: 'disponible', choisie: 'disponible', jusqua: null });
  await signe({ auto: '', presence: 'occupe' });
  assert.equal((await c.get('/api/v1/moi/profil', BRUNO)).corps.presence_expiree, false);
});

test('colleagues who never beat are offline; a hidden presence reads "masquee" to others only', async () => {
  assert.equal((await presenceDe(3)).presence, 'hors_ligne');
  await signe({ auto: '', presence: 'occupe', message: 'privé' }, { session: 'jeton-chloe' });
  await c.patch('/api/v1/moi/profil', { presence_visible: false }, { session: 'jeton-chloe' });
  assert.deepEqual(await presenceDe(3), { id: 3, presence: 'masquee', message: '', photo_version: 0 });
  assert.equal((await presenceDe(3, { session: 'jeton-chloe' })).presence, 'occupe');
  assert.equal(await presenceDe(4), undefined, 'inactive accounts are not listed');
});

test('a test hook changes a colleague presence', async () => {
  const r = await c.post('/__banc/comptes/chloe@essai.test/presence', { presence: 'occupe', message: 'En visite', auto: 'en_reunion' });
  assert.deepEqual(r.corps, { presence: 'en_reunion' });
  assert.deepEqual(await presenceDe(3), { id: 3, presence: 'en_reunion', message: 'En visite', photo_version: 0 });
  await c.post('/__banc/comptes/3/presence', { en_ligne: false });
  assert.equal((await presenceDe(3)).presence, 'hors_ligne');
});

test('out-of-office: set and removed by its owner, violet for colleagues once begun, on the profile card', async () => {
  const debut = new Date(Date.now() - 60000).toISOString().replace(/\.\d{3}Z$/, 'Z');
  const fin = new Date(Date.now() + 86400000).toISOString().replace(/\.\d{3}Z$/, 'Z');
  for (const [corps, erreur] of [
    [{ message: '  ', debut }, "message d'absence vide"],
    [{ message: 'x'.repeat(501), debut }, "message d'absence trop long (500 caractères au plus)"],
    [{ message: 'Congé', debut: 'lundi' }, 'champ invalide : debut'],
    [{ message: 'Congé', debut, fin: debut }, 'la fin doit suivre le début'],
  ]) {
    const r = await c.put('/api/v1/moi/absence', corps, BRUNO);
    assert.deepEqual([r.statut, r.corps], [400, { erreur }], JSON.stringify(corps));
  }
  const r = await c.put('/api/v1/moi/absence', { message: ' En congé.\nUrgences : Ada ', debut, fin, reponse_auto: true }, BRUNO);
  assert.equal(r.statut, 200);
  assert.deepEqual([r.corps.absence_message, r.corps.absence_debut, r.corps.absence_fin, r.corps.absence_reponse_auto], ['En congé.\nUrgences : Ada', debut, fin, true]);
  await signe({ auto: '', presence: 'ne_pas_deranger', jusqua: fin });
  assert.equal((await presenceDe(2)).presence, 'hors_bureau');
  const carte = (await c.get('/api/v1/comptes/2/carte', { session: 'jeton-ada' })).corps;
  assert.deepEqual(carte, {
    id: 2, nom: 'Bruno Borel', fonction: carte.fonction, courriel: 'bruno@essai.test', presence: 'hors_bureau', presence_jusqua: fin,
    agenda_jusqua: null, message: '', photo_version: null, absence_message: 'En congé.\nUrgences : Ada', absence_debut: debut, absence_fin: fin, absence_en_cours: true,
  });
  assert.equal((await c.get('/api/v1/comptes/4/carte', { session: 'jeton-ada' })).statut, 404, 'inactive account');
  assert.equal((await c.get('/api/v1/comptes/2/carte')).statut, 401);

  const retire = await c.delete('/api/v1/moi/absence', BRUNO);
  assert.deepEqual([retire.corps.absence_message, retire.corps.absence_debut], [null, null]);
  assert.equal((await presenceDe(2)).presence, 'ne_pas_deranger');
  const apres = (await c.get('/api/v1/comptes/2/carte', { session: 'jeton-ada' })).corps;
  assert.deepEqual([apres.absence_message, apres.absence_en_cours], ['', false]);
});

test('the card gives the end of the conference its owner is in, per the calendar', async () => {
  const debut = new Date(Date.now() - 10 * 60000);
  const r = await c.post('/api/v1/evenements', {
    titre: 'Revue', description: '', debut: debut.toISOString(), duree_min: 30, fuseau: 'UTC', recurrence: null, invites: [{ compte_id: 3 }], envoyer: false,
  }, { session: 'jeton-ada' });
  assert.equal(r.statut, 200, JSON.stringify(r.corps));
  const fin = new Date(debut.getTime() + 30 * 60000).toISOString().replace(/\.\d{3}Z$/, 'Z');
  assert.equal((await c.get('/api/v1/comptes/1/carte', BRUNO)).corps.agenda_jusqua, fin, 'the organiser');
  assert.equal((await c.get('/api/v1/comptes/3/carte', BRUNO)).corps.agenda_jusqua, null, 'an invitee who has not accepted');
  await c.post(`/api/v1/evenements/${r.corps.id}/reponse`, { reponse: 'accepte' }, { session: 'jeton-chloe' });
  assert.equal((await c.get('/api/v1/comptes/3/carte', BRUNO)).corps.agenda_jusqua, fin);
});
