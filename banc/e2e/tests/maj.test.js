'use strict';
// Self-update of the real program: a 1.5.0 build installed in a per-user versions folder finds
// 1.6.0 on a stand-in update server (https), installs it and becomes it; bad packages are refused
// and leave 1.5.0 in place. Both builds trust a key made for the tests (see
// soriel-client/essai-maj.cmake); packages are made by outils/paquet-maj.sh.
//
// The program reads updates with the machine's certificate store: each run gets a private mount
// namespace in which that store also holds the bench's authority (unshare), nothing else changes.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { attendre, RACINE } = require('../programme');
const { fabriquerCertificats, racinesAvec, demarrerServeurMaj } = require('../../maj/serveur');

const BINAIRES = {
  '1.5.0': process.env.ORVEL_SORIEL_ESSAI_MAJ_150,
  '1.6.0': process.env.ORVEL_SORIEL_ESSAI_MAJ_160,
};
const CLE = process.env.ORVEL_SORIEL_ESSAI_MAJ_CLE;
const PAQUET = path.join(RACINE, 'outils', 'paquet-maj.sh');

let dossier, tls, racines, serveur, www;

// A signed package of `binaire` as `version`, served at /mises-a-jour/<sous-dossier>/.
function paquet(binaire, version, sousDossier) {
  const sortie = path.join(www, 'mises-a-jour', sousDossier);
  const chemin = execFileSync('bash', [PAQUET, '--programme', binaire, '--version', version, '--cle-secrete', CLE,
    '--adresse', `${serveur.url}/mises-a-jour/${sousDossier}`, '--sortie', sortie], { encoding: 'utf8' }).trim();
  return { sortie, chemin, manifeste: `${serveur.url}/mises-a-jour/${sousDossier}/latest.json` };
}

function resigner(fichier, commentaire) {
  fs.rmSync(`${fichier}.minisig`, { force: true });
  execFileSync('minisign', ['-S', '-s', CLE, '-m', fichier, '-x', `${fichier}.minisig`, '-t', commentaire], { stdio: 'ignore' });
  return fs.readFileSync(`${fichier}.minisig`).toString('base64');
}

function reecrireManifeste(p, modifier) {
  const f = path.join(p.sortie, 'latest.json');
  const m = JSON.parse(fs.readFileSync(f, 'utf8'));
  modifier(m, m.platforms['linux-x86_64']);
  fs.writeFileSync(f, JSON.stringify(m));
}

// 1.5.0 installed as a user has it: <racine>/1.5.0/, and <racine>/courante naming it.
function installer150() {
  const maison = fs.mkdtempSync(path.join(dossier, 'maison-'));
  const racine = path.join(maison, '.local', 'lib', 'orvel-soriel');
  fs.mkdirSync(path.join(racine, '1.5.0'), { recursive: true });
  execFileSync('tar', ['-xzf', installer150.paquet, '-C', path.join(racine, '1.5.0')]);
  fs.symlinkSync('1.5.0', path.join(racine, 'courante'));
  return { maison, racine };
}

// Starts the installed program with the update switches; the single-instance guard stays on.
function lancer({ maison, racine }, manifeste) {
  const env = {
    ...process.env, HOME: maison, XDG_CONFIG_HOME: path.join(maison, 'config'), XDG_DATA_HOME: path.join(maison, 'data'),
    XDG_CACHE_HOME: path.join(maison, 'cache'), NO_COLOR: '1', NO_AT_BRIDGE: '1',
    ORVEL_SORIEL_MAJ_URL: manifeste, ORVEL_SORIEL_MAJ_AUTO: '1', ORVEL_SORIEL_SERVEUR: 'http://127.0.0.1:9',
  };
  delete env.ORVEL_SORIEL_MULTI;
  const enveloppe = process.getuid() === 0 ? ['-m'] : ['-r', '-m'];
  const p = spawn('unshare', [...enveloppe, 'sh', '-c', 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"',
    racines, path.join(racine, 'courante', 'orvel-soriel')], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let sortie = '';
  p.stdout.on('data', (d) => (sortie += d));
  p.stderr.on('data', (d) => (sortie += d));
  const fini = new Promise((resolve) => p.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    pid: p.pid,
    sortie: () => sortie,
    vivant: () => p.exitCode === null && p.signalCode === null,
    arreter: async () => {
      p.kill('SIGTERM');
      const tue = setTimeout(() => p.kill('SIGKILL'), 5000);
      await fini;
      clearTimeout(tue);
    },
  };
}

async function attendreJournal(programme, motif, delai = 60000) {
  await attendre(() => motif.test(programme.sortie()) || !programme.vivant(), { delai, message: String(motif) });
  assert.match(programme.sortie(), motif, programme.sortie());
}

before(async () => {
  assert.ok(BINAIRES['1.5.0'] && BINAIRES['1.6.0'] && CLE, 'builds of the update test missing (minisign at configure time)');
  dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-maj-'));
  tls = fabriquerCertificats(path.join(dossier, 'tls'));
  racines = racinesAvec(tls.ca, path.join(dossier, 'tls', 'racines.pem'));
  www = path.join(dossier, 'www');
  fs.mkdirSync(www);
  serveur = await demarrerServeurMaj({ dossier: www, tls });
  installer150.paquet = paquet(BINAIRES['1.5.0'], '1.5.0', 'installation').chemin;
});

after(async () => {
  await serveur?.arreter();
  if (dossier) fs.rmSync(dossier, { recursive: true, force: true });
});

test('1.5.0 installs 1.6.0 and restarts into it, past the single-instance guard', async () => {
  const p160 = paquet(BINAIRES['1.6.0'], '1.6.0', 'bonne');
  const installe = installer150();
  // An older version still on disk, and a folder that is not a version: the update removes the
  // first and keeps the second.
  fs.mkdirSync(path.join(installe.racine, '1.4.0'));
  fs.writeFileSync(path.join(installe.racine, '1.4.0', 'orvel-soriel'), 'ancienne');
  fs.mkdirSync(path.join(installe.racine, 'notes'));
  const programme = lancer(installe, p160.manifeste);
  try {
    await attendreJournal(programme, /Orvel Soriel 1\.6\.0 démarré/);
    const sortie = programme.sortie();
    assert.match(sortie, /Orvel Soriel 1\.5\.0 démarré[\s\S]*mise à jour disponible, téléchargement : 1\.6\.0[\s\S]*installation automatique \(mode test\)[\s\S]*mise à jour 1\.6\.0 installée, redémarrage/);
    assert.ok(programme.vivant(), 'the process replaced itself and runs on');
    assert.equal(fs.readlinkSync(path.join(installe.racine, 'courante')), '1.6.0');
    assert.ok(fs.existsSync(path.join(installe.racine, '1.5.0', 'orvel-soriel')), 'the previous version is kept');
    assert.deepEqual(fs.readdirSync(installe.racine).sort(), ['1.5.0', '1.6.0', 'courante', 'notes']);
    assert.match(sortie, /ancienne version retirée : 1\.4\.0/);
    // Links open whatever version is installed then: the desktop entry names the link.
    const entree = fs.readFileSync(path.join(installe.maison, 'data', 'applications', 'com.orvel-zoror.soriel.desktop'), 'utf8');
    assert.equal(entree.match(/^Exec=(.*)$/m)[1], `"${path.join(installe.racine, 'courante', 'orvel-soriel')}" %u`);
    assert.equal(entree.match(/^Icon=(.*)$/m)[1],
      path.join(installe.racine, 'courante', 'share', 'icons', 'hicolor', '256x256', 'apps', 'com.orvel-zoror.soriel.png'));
    assert.ok(fs.existsSync(entree.match(/^Icon=(.*)$/m)[1]), 'the icon is in the installed tree');
    assert.ok(fs.existsSync(path.join(installe.racine, '1.6.0', 'extensions', 'libcoquille_extension.so')),
      "the shell's web extension is in the installed tree");
    for (const f of ['libsoriel_detourage.so', 'lazy-speech/libflite.so.1'])
      assert.ok(fs.existsSync(path.join(installe.racine, '1.6.0', f)), `${f} is in the installed tree`);
    // The new version checks again at start and finds nothing newer: no second install.
    await attendre(() => serveur.requetes.filter((r) => r === '/mises-a-jour/bonne/latest.json').length >= 2,
      { delai: 30000, message: 'second check by 1.6.0' });
    assert.equal(serveur.requetes.filter((r) => r.endsWith('.tar.gz') && r.includes('/bonne/')).length, 1);
    assert.doesNotMatch(programme.sortie(), /vérification de mise à jour impossible/);
  } finally {
    await programme.arreter();
  }
});

// Each bad package is refused with its text, and 1.5.0 stays the version the link names.
const refus = [
  {
    nom: 'a package whose bytes no longer match their signature',
    preparer() {
      const p = paquet(BINAIRES['1.6.0'], '1.6.0', 'signature');
      const octets = fs.readFileSync(p.chemin);
      octets[octets.length - 100] ^= 0xff;
      fs.writeFileSync(p.chemin, octets);
      return p;
    },
    texte: /vérification de mise à jour impossible : signature de la mise à jour invalide/,
  },
  {
    nom: 'an older package offered as newer',
    preparer() {
      const p = paquet(BINAIRES['1.5.0'], '1.5.0', 'ancienne');
      reecrireManifeste(p, (m) => (m.version = '1.6.0'));
      return p;
    },
    texte: /vérification de mise à jour impossible : paquet de mise à jour refusé : signé comme « orvel-soriel 1\.5\.0 linux-x86_64 », annoncé comme la version 1\.6\.0/,
  },
  {
    nom: 'a signed archive that writes outside its folder',
    preparer() {
      const p = paquet(BINAIRES['1.6.0'], '1.6.0', 'hostile');
      execFileSync('python3', ['-c', `
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w:gz') as t:
    t.add(sys.argv[2], arcname='orvel-soriel')
    i = tarfile.TarInfo('../../evasion'); data = b'x'; i.size = len(data); t.addfile(i, io.BytesIO(data))
`, p.chemin, BINAIRES['1.6.0']]);
      const signature = resigner(p.chemin, 'orvel-soriel 1.6.0 linux-x86_64');
      reecrireManifeste(p, (_m, e) => (e.signature = signature));
      return p;
    },
    texte: /vérification de mise à jour impossible : paquet de mise à jour refusé : chemin hors de l'arborescence « \.\.\/\.\.\/evasion »/,
  },
];

for (const cas of refus) {
  test(`refused: ${cas.nom}`, async () => {
    const p = cas.preparer();
    const installe = installer150();
    const programme = lancer(installe, p.manifeste);
    try {
      await attendreJournal(programme, cas.texte);
      assert.equal(fs.readlinkSync(path.join(installe.racine, 'courante')), '1.5.0');
      assert.deepEqual(fs.readdirSync(installe.racine).sort(), ['1.5.0', 'courante']);
      assert.ok(!fs.existsSync(path.join(installe.maison, '.local', 'evasion')));
      assert.doesNotMatch(programme.sortie(), /Orvel Soriel 1\.6\.0 démarré/);
    } finally {
      await programme.arreter();
    }
  });
}
