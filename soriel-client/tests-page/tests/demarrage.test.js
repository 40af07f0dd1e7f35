'use strict';
// The page's start-up sequence, from the initial configuration to the launch link.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, configParDefaut, vider } = require('../page');

// Fields of the join card and the settings that the sequence fills when they exist.
const CHAMPS = `<input id="serveur"><input id="nom"><input id="code"><input id="cam-active" type="checkbox">
  <input id="auto" type="checkbox"><span id="version"></span>`;

// Stand-ins for the later page parts the sequence calls, defined by a script after the twelve.
const SUITE = `
  var traces = [];
  function majCompte() { traces.push(['majCompte', etat.session && etat.session.jeton]); }
  function montrerMaj(info) { traces.push(['montrerMaj', info.etat]); }
  function rejoindre(code) { traces.push(['rejoindre', code]); }
  function ouvrirLien(url) { traces.push(['ouvrirLien', url]); }
`;

async function demarrer(options = {}) {
  const p = await ouvrirPage({ elements: CHAMPS, apres: SUITE, ...options });
  await vider();
  p.traces = () => JSON.parse(JSON.stringify(p.window.traces));
  p.champ = (id) => p.document.getElementById(id);
  return p;
}

test('server, fields and version from the configuration and the stored preferences', async () => {
  const cas = [
    // [configuration, stored preferences, expected server, expected guest name]
    [{ code: 'abc-defg-hjk', serveur: 'https://a.test' }, { serveur: 'https://b.test' }, 'https://a.test', ''],
    [{ serveur: 'https://a.test' }, { serveur: 'https://b.test', nom: 'Invité' }, 'https://b.test', 'Invité'],
    [{ serveur: 'https://a.test', nom: 'Robot' }, { serveur: '', nom: 'Invité' }, 'https://a.test', 'Robot'],
  ];
  for (const [config, prefs, serveur, nom] of cas) {
    const stockage = Object.fromEntries(Object.entries(prefs).map(([k, v]) => [`orvel-soriel.${k}`, v]));
    const p = await demarrer({ reponses: { config_initiale: configParDefaut(config) }, stockage });
    assert.equal(p.eval('etat.serveur'), serveur);
    assert.equal(p.champ('serveur').value, serveur);
    assert.equal(p.champ('nom').value, nom);
    assert.equal(p.champ('version').textContent, '1.5.0');
    assert.equal(p.champ('code').value, config.code || '');
    // The configured server is used for this run; the user's choice stays stored.
    assert.equal(p.window.localStorage.getItem('orvel-soriel.serveur'), prefs.serveur);
    p.fermer();
  }
});

test('the camera box follows the stored choice, on by default', async () => {
  for (const [stocke, coche] of [[undefined, true], ['1', true], ['0', false]]) {
    const stockage = stocke === undefined ? {} : { 'orvel-soriel.cam-active': stocke };
    const p = await demarrer({ stockage });
    assert.equal(p.champ('cam-active').checked, coche, String(stocke));
    p.fermer();
  }
});

test('a failed configuration stops the sequence at once', async () => {
  const p = await demarrer({ reponses: { config_initiale: () => { throw 'indisponible'; } } });
  assert.deepEqual(p.appels.map((a) => a.commande).filter((c) => c !== 'regler_fermeture'), ['config_initiale']);
  assert.equal(p.eval('etat.serveur'), '');
  assert.equal(p.eval('etat.session'), null);
  assert.deepEqual(p.traces(), []);
  assert.equal(p.document.getElementById('vue-reunions').hidden, false);
  p.fermer();
});

test('the stored session is restored for its own server only', async () => {
  const record = (r) => JSON.stringify(r);
  const cas = [
    ['same server', record({ jeton: 'T', compte: { id: 1 }, serveur: 'http://127.0.0.1:8080' }), 'T'],
    ['no server named (older record)', record({ jeton: 'T', compte: { id: 1 } }), 'T'],
    ['another server', record({ jeton: 'T', compte: { id: 1 }, serveur: 'https://ailleurs.test' }), null],
    ['not JSON', '{jeton', null],
    ['not an object', '42', null],
    ['nothing stored', null, null],
  ];
  for (const [nom, texte, jeton] of cas) {
    const p = await demarrer({ reponses: { lire_session: texte } });
    assert.equal(p.eval('etat.session && etat.session.jeton'), jeton, nom);
    assert.deepEqual(p.traces()[0], ['majCompte', jeton], nom);
    assert.equal(p.appelsDe('ecrire_session').length, 0, `${nom}: the store is left as it is`);
    p.fermer();
  }
});

test('a session record left in web storage moves to the protected store and leaves web storage', async () => {
  const ancien = JSON.stringify({ jeton: 'VIEUX', compte: { id: 2 } });
  // The protected store holds none: the record moves there, bound to the usual server.
  let p = await demarrer({ stockage: { 'orvel-soriel.session': ancien } });
  assert.equal(p.window.localStorage.getItem('orvel-soriel.session'), null);
  assert.equal(p.eval('etat.session.jeton'), 'VIEUX');
  const ecrit = JSON.parse(p.appelsDe('ecrire_session')[0].args.texte);
  assert.deepEqual(ecrit, { jeton: 'VIEUX', compte: { id: 2 }, serveur: 'http://127.0.0.1:8080' });
  p.fermer();
  // The protected store already holds one: the web-storage copy is only removed.
  p = await demarrer({
    stockage: { 'orvel-soriel.session': ancien },
    reponses: { lire_session: JSON.stringify({ jeton: 'NEUF', compte: { id: 2 } }) },
  });
  assert.equal(p.window.localStorage.getItem('orvel-soriel.session'), null);
  assert.equal(p.eval('etat.session.jeton'), 'NEUF');
  assert.equal(p.appelsDe('ecrire_session').length, 0);
  p.fermer();
});

test('an automation session reads its account, is never stored, and starts signed out on failure', async () => {
  const config = configParDefaut({ test: { session: 'AUTO' } });
  let p = await demarrer({
    reponses: {
      config_initiale: config,
      lire_session: JSON.stringify({ jeton: 'STOCKE', compte: { id: 9 } }),
      appel_api: (a) => (a.chemin === '/api/v1/moi' && a.session === 'AUTO' ? { id: 4, nom: 'Robot', courriel: 'r@x', admin: false } : null),
    },
  });
  assert.deepEqual(JSON.parse(JSON.stringify(p.eval('etat.session'))), {
    jeton: 'AUTO',
    compte: { id: 4, nom: 'Robot', courriel: 'r@x', admin: false },
  });
  assert.deepEqual(p.traces()[0], ['majCompte', 'AUTO']);
  assert.equal(p.appelsDe('ecrire_session').length, 0);
  p.fermer();

  p = await demarrer({
    reponses: {
      config_initiale: config,
      lire_session: JSON.stringify({ jeton: 'STOCKE', compte: { id: 9 } }),
      appel_api: () => { throw 'connexion requise (401 Unauthorized)'; },
    },
  });
  assert.equal(p.eval('etat.session'), null);
  assert.deepEqual(p.traces()[0], ['majCompte', null]);
  assert.equal(p.appelsDe('ecrire_session').length, 0, 'the stored record stays as it is');
  p.fermer();
});

test('start with the session box and the update line', async () => {
  const p = await demarrer({ reponses: { demarrage_auto: true, etat_maj: { etat: 'a-jour' } } });
  assert.equal(p.champ('auto').checked, true);
  assert.deepEqual(p.traces().find((t) => t[0] === 'montrerMaj'), ['montrerMaj', 'a-jour']);
  p.fermer();
  // Failures of both are ignored.
  const q = await demarrer({
    reponses: { demarrage_auto: () => { throw 'x'; }, etat_maj: () => { throw 'y'; }, lien_initial: 'orvelsoriel://r/abc' },
  });
  assert.equal(q.champ('auto').checked, false);
  assert.deepEqual(q.traces().at(-1), ['ouvrirLien', 'orvelsoriel://r/abc']);
  assert.deepEqual(q.erreurs, []);
  q.fermer();
});

test('automatic join or launch link, taken once per run', async () => {
  const lien = 'orvelsoriel://rejoindre/abc-defg-hjk';
  const cas = [
    // [configuration, launch link, already handled in this run, expected last trace, lien_initial read]
    [{ rejoindre_auto: true, code: 'abc-defg-hjk' }, lien, false, ['rejoindre', 'abc-defg-hjk'], false],
    [{ rejoindre_auto: true, code: '' }, lien, false, ['ouvrirLien', lien], true],
    [{ rejoindre_auto: false, code: 'abc-defg-hjk' }, null, false, ['majCompte', null], true],
    [{}, () => { throw 'x'; }, false, ['majCompte', null], true],
    [{}, lien, true, ['majCompte', null], true],
    [{ rejoindre_auto: true, code: 'abc-defg-hjk' }, lien, true, ['majCompte', null], false],
  ];
  for (const [config, lienInitial, dejaTraite, derniere, lu] of cas) {
    const p = await demarrer({
      reponses: { config_initiale: configParDefaut(config), lien_initial: lienInitial },
      avant: (w) => {
        if (dejaTraite) w.sessionStorage.setItem('orvel-soriel.lancement-traite', '1');
      },
    });
    const traces = p.traces().filter((t) => t[0] !== 'montrerMaj');
    assert.deepEqual(traces.at(-1), derniere, JSON.stringify(config));
    assert.equal(p.appelsDe('lien_initial').length > 0, lu, JSON.stringify(config));
    p.fermer();
  }
});

test('the sequence waits for the last script: its hooks are reached even when the configuration answers at once', async () => {
  const p = await demarrer({ scriptsExternes: true });
  assert.ok(p.appelsDe('config_initiale').length === 1);
  // majCompte is defined only by the script after the twelve.
  assert.deepEqual(p.traces()[0], ['majCompte', null]);
  p.fermer();
});
