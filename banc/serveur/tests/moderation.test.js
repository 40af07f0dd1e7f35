'use strict';
// Moderation and recording: who may, and what each one does to the media room. The LiveKit
// stand-in runs in a process of its own; the guest in the room is the official LiveKit client.
const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { banc, client } = require('./aide');

const RACINE = path.resolve(__dirname, '..', '..', '..');
const CODE = 'abc-defg-hjk'; // Bruno's conference in the seed

// A child process whose stdout lines are kept; stopped by SIGTERM, then SIGKILL after 5 s.
function lancer(args, env = {}) {
  const p = spawn('node', args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lignes = [];
  readline.createInterface({ input: p.stdout }).on('line', (l) => lignes.push(l));
  const fin = new Promise((r) => p.on('exit', r));
  return {
    p,
    lignes,
    arreter: async () => {
      if (p.exitCode !== null || p.signalCode !== null) return;
      p.kill('SIGTERM');
      const t = setTimeout(() => p.kill('SIGKILL'), 5000);
      await fin;
      clearTimeout(t);
    },
  };
}

async function jusqua(condition, message, delai = 20000) {
  const fin = Date.now() + delai;
  for (;;) {
    const v = await condition();
    if (v) return v;
    if (Date.now() > fin) throw new Error(`délai dépassé : ${message}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

let lk;
let b;
let c;
const salleLk = async () => (await fetch(`${lk.http}/banc/salles/${CODE}`)).json();
const dansLaSalle = async (identite) => (await salleLk()).participants.find((p) => p.identite === identite);

before(async () => {
  lk = lancer([path.join(RACINE, 'banc', 'livekit', 'principal.js'), '--port', '0']);
  const url = await jusqua(() => lk.lignes.find((l) => l.startsWith('ws://')), 'serveur LiveKit de banc');
  lk.http = url.replace('ws://', 'http://');
  b = await banc({ livekit: { url } });
  c = client(b);
});
after(async () => {
  await b?.arreter();
  await lk?.arreter();
});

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
    const pair = lancer([path.join(RACINE, 'plateforme', 'livekit', 'tests', 'pair_officiel.mjs')], {
      URL: invite.livekit.url_livekit, JETON: invite.livekit.jeton, RACINE, ABONNER: '0',
    });
    t.after(() => pair.arreter());
    await jusqua(() => pair.lignes.some((l) => l.includes('"pret"')), 'le pair publie sa caméra et son micro', 60000);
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
