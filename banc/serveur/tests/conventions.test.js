'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { banc, bancDuFichier, appel, GRAINE } = require('./aide');

const { c } = bancDuFichier({}, null);

test('/sante answers JSON without credentials', async () => {
  const r = await c.get('/sante');
  assert.equal(r.statut, 200);
  assert.match(r.entetes['content-type'], /^application\/json/);
  assert.deepEqual(r.corps, { etat: 'ok' });
});

test('unknown paths, wrong methods and malformed bodies are refused with {erreur}', async () => {
  const cas = [
    [() => c.get('/api/v1/rien'), 404, 'introuvable'],
    [() => c.get('/santex'), 404, 'introuvable'],
    [() => c.delete('/api/v1/connexion'), 405, 'méthode non permise'],
    [() => c.appel('POST', '/api/v1/connexion', { brut: '{"courriel":' }), 400, 'corps JSON invalide'],
    [() => c.post('/api/v1/connexion', [1, 2]), 400, 'corps de requête invalide : objet JSON attendu'],
    [() => c.post('/api/v1/connexion', { courriel: 5, mot_de_passe: 'x' }), 400, 'champ invalide : courriel'],
  ];
  for (const [faire, statut, erreur] of cas) {
    const r = await faire();
    assert.equal(r.statut, statut, erreur);
    assert.deepEqual(r.corps, { erreur });
  }
});

test('a protected call without a valid session is 401 "connexion requise"', async () => {
  for (const session of [undefined, 'jeton-inconnu']) {
    for (const [m, chemin] of [['GET', '/api/v1/moi'], ['GET', '/api/v1/moi/profil'], ['GET', '/api/v1/reunions'], ['GET', '/api/v1/presences']]) {
      const r = await c.appel(m, chemin, { session });
      assert.equal(r.statut, 401, chemin);
      assert.deepEqual(r.corps, { erreur: 'connexion requise' });
    }
  }
});

test('an empty answer is 204 without a body', async () => {
  const r = await c.post('/api/v1/deconnexion', undefined, { session: 'jeton-chloe' });
  assert.equal(r.statut, 204);
  assert.equal(r.octets.length, 0);
});

test('two benches start on free ports and stop', async () => {
  const [x, y] = await Promise.all([banc(), banc()]);
  assert.notEqual(x.port, y.port);
  assert.equal((await appel(x.url, 'GET', '/sante')).statut, 200);
  await Promise.all([x.arreter(), y.arreter()]);
  await assert.rejects(appel(x.url, 'GET', '/sante'), { code: 'ECONNREFUSED' });
});

test('the command line prints the address once it listens', async () => {
  const enfant = spawn(process.execPath, [path.join(__dirname, '..', 'principal.js'), '--port', '0', '--graine', GRAINE]);
  try {
    const ligne = await new Promise((resoudre, rejeter) => {
      let sortie = '';
      enfant.stdout.on('data', (m) => {
        sortie += m;
        if (sortie.includes('\n')) resoudre(sortie.split('\n')[0]);
      });
      enfant.on('exit', (code) => rejeter(new Error(`sortie ${code}`)));
    });
    assert.match(ligne, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.equal((await appel(ligne, 'GET', '/sante')).statut, 200);
  } finally {
    enfant.kill('SIGTERM');
  }
});

test('the command line refuses an unknown argument', async () => {
  const enfant = spawn(process.execPath, [path.join(__dirname, '..', 'principal.js'), '--inconnu']);
  let erreurs = '';
  enfant.stderr.on('data', (m) => {
    erreurs += m;
  });
  const code = await new Promise((r) => enfant.on('exit', r));
  assert.equal(code, 2);
  assert.match(erreurs, /argument inconnu : --inconnu/);
});
