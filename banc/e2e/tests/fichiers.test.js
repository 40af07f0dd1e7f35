'use strict';
// File transfers of the real program with the bench server, through the page's own bridge:
// uploads, reads and downloads (numbered, cleaned names in Downloads) with their error texts, and
// a recording saved as .mp4.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { lancerProgramme } = require('../programme');
const { controler } = require('../../serveur/tests/aide');
const { demarrer } = require('../../serveur');

const GRAINE = path.join(__dirname, '..', '..', 'serveur', 'tests', 'graine-essai.json');
const CODE = 'abc-defg-hjk';

describe('fichiers', () => {
  let banc, p, secret, telechargements;

  const controle = (chemin, corps) => controler(banc.url, 'POST', chemin, corps);
  // The command's answer, or {erreur} with its rejection text.
  const invoquer = (commande, args) =>
    p.executer(`return window.__ORVEL__.core.invoke(arguments[0], arguments[1]).then((v) => ({ v }), (erreur) => ({ erreur }));`,
      commande, args);
  const televerser = (octets, entetes) =>
    p.executer(`return window.__ORVEL__.core.invoke('televerser_fichier', new Uint8Array(arguments[0]), { headers: arguments[1] })
                  .then((v) => ({ v }), (erreur) => ({ erreur }));`, octets, entetes);
  const lire = (args) =>
    p.executer(`return window.__ORVEL__.core.invoke('lire_fichier', arguments[0])
                  .then((v) => ({ type: Object.prototype.toString.call(v), octets: Array.from(new Uint8Array(v)) }), (erreur) => ({ erreur }));`, args);

  before(async () => {
    banc = await demarrer({ port: 0, graine: GRAINE });
    p = await lancerProgramme({ env: { ORVEL_SORIEL_SERVEUR: banc.url } });
    telechargements = path.join(p.maison.HOME, 'Downloads');
    secret = (await controle(`/reunions/${CODE}/participants`, { compte: 'bruno@essai.test' })).jeton_participant;
  });

  after(async () => {
    if (p) await p.arreter();
    if (banc) await banc.arreter();
  });

  test('upload, read back, download with numbered and cleaned names', async () => {
    const octets = [0, 1, 2, 250, 251, 252, 10, 13];
    const envoi = await televerser(octets, {
      'x-serveur': banc.url, 'x-chemin': `/api/v1/fichiers?reunion=${CODE}`, 'x-participant': secret,
      'x-nom': encodeURIComponent('rapport été.pdf'), 'x-type': 'application/pdf',
    });
    assert.deepEqual(envoi, { v: { id: envoi.v.id, nom: 'rapport été.pdf', taille: 8, type_mime: 'application/pdf' } });
    const chemin = `/api/v1/fichiers/${envoi.v.id}/contenu?code=${CODE}`;

    assert.deepEqual(await lire({ serveur: `${banc.url}/`, chemin, session: null, participant: secret }),
      { type: '[object ArrayBuffer]', octets });

    // The same file under names a page might hand over, hostile or not.
    const noms = [
      ['rapport.pdf', 'rapport.pdf'],
      ['rapport.pdf', 'rapport (2).pdf'],
      ['rapport.pdf', 'rapport (3).pdf'],
      ['archive.tar.gz', 'archive.tar.gz'],
      ['archive.tar.gz', 'archive.tar (2).gz'],
      ['LISEZMOI', 'LISEZMOI'],
      ['LISEZMOI', 'LISEZMOI (2)'],
      ['../../.profile', '_.._.profile'],
      ['/etc/passwd', '_etc_passwd'],
      ['...', 'fichier'],
      ['a:b*c?d"e<f>g|h\u0007.txt', 'a_b_c_d_e_f_g_h_.txt'],
      ['  Présence Réunion.csv  ', 'Présence Réunion.csv'],
      ['x'.repeat(300) + '.pdf', 'x'.repeat(146) + '.pdf'],
      ['😀'.repeat(150) + '.pdf', null],  // 150 characters of 4 bytes: cut to 255 bytes, extension kept
    ];
    for (const [nom, attendu] of noms) {
      const r = await invoquer('telecharger_fichier', { serveur: banc.url, chemin, nom, session: null, participant: secret });
      assert.ok(r.v, `${nom}: ${r.erreur}`);
      assert.equal(path.dirname(r.v), telechargements);
      const sauve = path.basename(r.v);
      if (attendu) assert.equal(sauve, attendu);
      else assert.ok(Buffer.byteLength(sauve) <= 255 && sauve.endsWith('😀.pdf'), sauve);
      assert.deepEqual([...fs.readFileSync(r.v)], octets);
    }
    assert.ok(!fs.existsSync(path.join(p.maison.HOME, '.profile')));
    assert.deepEqual(fs.readdirSync(telechargements).filter((n) => n.startsWith('.')), []);
  });

  test('error texts of the three commands', async () => {
    const base = { serveur: banc.url, session: null, participant: secret };
    const cas = [
      ['lire_fichier', { ...base, chemin: '/api/v1/fichiers/999/contenu' }, 'fichier introuvable'],
      ['lire_fichier', { ...base, chemin: '/api/v1/fichier' }, 'chemin refusé'],
      ['lire_fichier', { ...base, chemin: '/api/v1/fichiers/../admin/journal' }, 'chemin refusé'],
      ['lire_fichier', { ...base, chemin: `/api/v1/reunions/${CODE}/rapport-presence?format=csv` }, 'chemin refusé'],
      ['telecharger_fichier', { ...base, chemin: '/api/v1/fichiers/1/contenu', nom: 'a', participant: null }, 'connexion requise'],
      ['telecharger_fichier', { ...base, chemin: '/api/v1/reunions/x/participants', nom: 'a' }, 'chemin refusé'],
    ];
    for (const [commande, args, erreur] of cas) assert.deepEqual(await invoquer(commande, args), { erreur }, `${commande} ${args.chemin}`);

    const injoignable = await invoquer('lire_fichier', { ...base, serveur: 'http://127.0.0.1:9', chemin: '/api/v1/fichiers/1/contenu' });
    assert.match(injoignable.erreur, /^serveur Orvel Soriel injoignable : /);

    const entetes = { 'x-serveur': banc.url, 'x-chemin': `/api/v1/fichiers?reunion=${CODE}`, 'x-participant': secret };
    assert.deepEqual(await televerser([1], { ...entetes, 'x-serveur': '' }), { erreur: 'serveur manquant' });
    assert.deepEqual(await televerser([1], { 'x-serveur': banc.url }), { erreur: 'chemin manquant' });
    assert.deepEqual(await televerser([], entetes), { erreur: 'fichier vide' });
    assert.deepEqual(await invoquer('televerser_fichier', entetes), { erreur: 'serveur manquant' });
    // Without a name or a type the server gets the defaults.
    const sans = await televerser([7], entetes);
    assert.equal(sans.v.nom, 'fichier');
    assert.equal(sans.v.type_mime, 'application/octet-stream');
  });

  test('a recording is saved as .mp4, never over an existing file', async () => {
    const enr = await controle('/enregistrements', { reunion: CODE, taille: 3 * 1024 * 1024 + 17 });
    const args = { serveur: `${banc.url}///`, session: 'jeton-bruno', id: enr.id, nom: `Orvel-Soriel-${CODE}-${enr.id}` };
    const premier = await invoquer('telecharger_enregistrement', args);
    assert.equal(premier.v, path.join(telechargements, `Orvel-Soriel-${CODE}-${enr.id}.mp4`));
    const contenu = fs.readFileSync(premier.v);
    assert.equal(contenu.subarray(4, 8).toString('latin1'), 'ftyp');
    assert.equal(crypto.createHash('sha256').update(contenu).digest('hex'), enr.empreinte);
    const second = await invoquer('telecharger_enregistrement', args);
    assert.equal(second.v, path.join(telechargements, `Orvel-Soriel-${CODE}-${enr.id} (2).mp4`));

    assert.deepEqual(await invoquer('telecharger_enregistrement', { ...args, session: 'jeton-chloe' }),
      { erreur: 'enregistrement introuvable (404 Not Found)' });
    assert.match((await invoquer('telecharger_enregistrement', { ...args, id: '12' })).erreur, /« id »/);
  });
});
