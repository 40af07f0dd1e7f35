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
