'use strict';
// An organisation's first day, against bench servers: the first administrator created on an empty
// server, the address moved to another server (the session stays behind), then the demo's
// administrator signs in, sets a photo and runs the administration section.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { By, Key } = require('selenium-webdriver');
const { lancerProgramme, attendre, RACINE } = require('../programme');
const { demarrerBureau } = require('../bureau-prive');
const { demarrer } = require(path.join(RACINE, 'banc', 'serveur'));

const GRAINE = path.join(RACINE, 'banc', 'serveur', 'graine-demo.json');

// A PNG of `largeur` × `hauteur`, one colour per column from `couleur(x)`.
function png(largeur, hauteur, couleur) {
  const rangee = Buffer.alloc(1 + largeur * 3);
  for (let x = 0; x < largeur; x += 1) Buffer.from(couleur(x)).copy(rangee, 1 + x * 3);
  const brut = Buffer.concat(Array.from({ length: hauteur }, () => rangee));
  const crc = (octets) => {
    let c = ~0;
    for (const o of octets) {
      c ^= o;
      for (let k = 0; k < 8; k += 1) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return ~c >>> 0;
  };
  const bloc = (type, donnees) => {
    const corps = Buffer.concat([Buffer.from(type), donnees]);
    const taille = Buffer.alloc(4);
    taille.writeUInt32BE(donnees.length);
    const somme = Buffer.alloc(4);
    somme.writeUInt32BE(crc(corps));
    return Buffer.concat([taille, corps, somme]);
  };
  const entete = Buffer.alloc(13);
  entete.writeUInt32BE(largeur, 0);
  entete.writeUInt32BE(hauteur, 4);
  entete.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    bloc('IHDR', entete), bloc('IDAT', zlib.deflateSync(brut)), bloc('IEND', Buffer.alloc(0)),
  ]);
}

// Width and height of a baseline or progressive JPEG, from its frame header.
function tailleJpeg(octets) {
  assert.deepEqual([...octets.subarray(0, 2)], [0xff, 0xd8], 'JPEG');
  for (let i = 2; i + 9 < octets.length;) {
    assert.equal(octets[i], 0xff, 'marqueur JPEG');
    const marqueur = octets[i + 1];
    if (marqueur >= 0xc0 && marqueur <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marqueur)) {
      return [octets.readUInt16BE(i + 7), octets.readUInt16BE(i + 5)];
    }
    i += 2 + octets.readUInt16BE(i + 2);
  }
  throw new Error('JPEG sans en-tête de trame');
}

test('first installation, another server, then a day of administration', async (t) => {
  const bureau = await demarrerBureau({ trousseau: true });
  const vide = await demarrer({ port: 0, graine: { organisation: { nom: 'Neuve', code_installation: 'code-essai-42' } } });
  const demo = await demarrer({ port: 0, graine: GRAINE });
  const dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-photo-'));
  let p;
  // Registered first: a program that fails to start must not leave the servers holding the suite.
  t.after(async () => {
    if (p) await p.arreter();
    await Promise.all([vide.arreter(), demo.arreter()]);
    await bureau.arreter();
    fs.rmSync(dossier, { recursive: true, force: true });
  });
  p = await lancerProgramme({ maison: bureau.maison, env: { ...bureau.environnement, ORVEL_SORIEL_SERVEUR: vide.url } });
  const page = (script, ...args) => p.executer(script, ...args);
  const visible = (id) => page('const e = document.getElementById(arguments[0]); return Boolean(e) && !e.hidden;', id);
  const texte = (id) => page('return document.getElementById(arguments[0]).textContent;', id);
  const element = (id) => p.driver.findElement(By.id(id));
  const taper = async (id, valeur) => {
    const champ = await element(id);
    await champ.clear();
    await champ.sendKeys(valeur);
  };
  const cliquer = async (id) => (await element(id)).click();
  const ligne = () => page("const e = document.getElementById('erreur-reglages'); return e.hidden ? null : e.textContent;");
  const attendreLigne = (attendu) => attendre(async () => (await ligne()) === attendu, { message: attendu });
  const section = async (nom) => {
    await (await p.driver.findElement(By.css('.onglet[data-vue="reglages"]'))).click();
    await (await p.driver.findElement(By.css(`#reg-nav [data-section="${nom}"]`))).click();
  };
  const bouton = (nom, libelle) => p.driver.findElement(By.xpath(
    `//div[@id="a-comptes"]/div[span[starts-with(normalize-space(.), "${nom}")]]/button[normalize-space(.)="${libelle}"]`));

  await t.test('an empty server offers the first installation beside the sign-in', async () => {
    await attendre(() => visible('carte-installation'), { message: 'carte de première installation' });
    assert.equal(await visible('carte-connexion'), true);
    await taper('i-code', 'code-essai-42');
    await taper('i-nom', 'Inès Lefort');
    await taper('i-courriel', 'ines@neuve.test');
    await taper('i-mdp', 'premier-admin-2026');
    await cliquer('installer');
    await attendre(async () => !(await visible('carte-installation')) && !(await visible('carte-connexion')), { message: 'compte ouvert' });
    assert.equal(await texte('compte-info'), 'Inès Lefort · ines@neuve.test · administrateur');
    assert.equal(vide.etat.comptes.size, 1);
  });

  await t.test('another server as the address: signed out first, no credential reaches it', async () => {
    const jeton = await page('return etat.session.jeton');
    await section('general');
    await taper('serveur', demo.url + Key.TAB);
    await attendre(() => visible('carte-connexion'), { message: 'déconnecté' });
    await attendre(() => demo.requetes().some((r) => r.chemin === '/api/v1/installation'), { message: 'état de l\'installation demandé' });
    assert.equal(await page('return etat.session'), null);
    assert.deepEqual(demo.requetes().filter((r) => 'authorization' in r.entetes || 'x-participant' in r.entetes), []);
    await attendre(() => vide.requetes().some((r) => r.chemin === '/api/v1/deconnexion'), { message: 'ancien serveur prévenu' });
    assert.equal(vide.requetes().find((r) => r.chemin === '/api/v1/deconnexion').entetes.authorization, `Bearer ${jeton}`);
    await attendre(async () => (await p.invoke('lire_session')) === null, { message: 'session retirée du trousseau' });
  });

  await t.test('the demo administrator signs in', async () => {
    await (await p.driver.findElement(By.css('.onglet[data-vue="reunions"]'))).click();
    await taper('c-courriel', 'admin@orvel.test');
    await taper('c-mdp', 'admin-orvel-2024' + Key.ENTER);
    await attendre(async () => !(await visible('carte-connexion')), { message: 'connecté' });
  });

  await t.test('a 4000 × 3000 picture becomes a 192 × 192 JPEG of its central square', async () => {
    // Red and green outside the central square, black bands along its sides, blue within.
    const fichier = path.join(dossier, 'photo.png');
    fs.writeFileSync(fichier, png(4000, 3000, (x) =>
      (x < 500 ? [255, 0, 0] : x >= 3500 ? [0, 255, 0] : x < 600 || x >= 3400 ? [0, 0, 0] : [0, 0, 255])));
    await section('compte');
    await attendre(async () => (await texte('r-sessions')) !== '', { message: 'section Compte chargée' });
    await (await element('r-photo-fichier')).sendKeys(fichier);
    await attendreLigne('Photo enregistrée.');
    const envoi = demo.requetes().filter((r) => r.methode === 'PUT' && r.chemin === '/api/v1/moi/photo');
    assert.equal(envoi.length, 1);
    const data = JSON.parse(envoi[0].corps).data;
    assert.match(data, /^data:image\/jpeg;base64,/);
    assert.deepEqual(tailleJpeg(Buffer.from(data.split(',')[1], 'base64')), [192, 192]);
    const pixels = await page(`
      const image = new Image();
      image.src = arguments[0];
      await image.decode();
      const toile = document.createElement('canvas');
      toile.width = toile.height = 192;
      const g = toile.getContext('2d');
      g.drawImage(image, 0, 0);
      return [2, 96, 189].map((x) => Array.from(g.getImageData(x, 96, 1, 1).data.slice(0, 3)));`, data);
    const proche = (px, attendu) => px.every((v, i) => Math.abs(v - attendu[i]) < 40);
    assert.ok(proche(pixels[0], [0, 0, 0]) && proche(pixels[1], [0, 0, 255]) && proche(pixels[2], [0, 0, 0]), JSON.stringify(pixels));
    assert.equal(demo.etat.comptes.get(1).photo.data, data);
  });

  await t.test('administration: journal pages, a new account, its deactivation, the policy, a test e-mail', async () => {
    await fetch(`${demo.url}/__banc/journal`, { method: 'POST', body: JSON.stringify({ nombre: 150 }), headers: { 'content-type': 'application/json' } });
    const entrees = demo.etat.journal.length;
    await section('admin');
    const rangees = () => page("return document.querySelectorAll('#a-journal .journal-ligne').length");
    await attendre(async () => (await rangees()) === 100, { message: 'première page du journal' });
    assert.equal(await visible('a-journal-plus'), true);
    await cliquer('a-journal-plus');
    await attendre(async () => (await rangees()) === entrees, { message: 'page suivante du journal' });
    assert.equal(await visible('a-journal-plus'), false);

    await taper('n-nom', 'Noé Gagnon');
    await taper('n-courriel', 'noe@orvel.test');
    await cliquer('creer-compte');
    await attendre(() => visible('n-resultat'), { message: 'mot de passe provisoire affiché' });
    const m = /^Compte créé pour noe@orvel\.test\. Mot de passe provisoire à lui transmettre : (\S+)$/.exec(await texte('n-resultat'));
    assert.ok(m, await texte('n-resultat'));
    const essai = await fetch(`${demo.url}/api/v1/connexion`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ courriel: 'noe@orvel.test', mot_de_passe: m[1] }),
    });
    assert.equal(essai.status, 200, 'the temporary password shown is the account\'s');

    const desactiver = await attendre(() => bouton('Noé Gagnon', 'Désactiver').catch(() => null), { message: 'ligne du nouveau compte' });
    await desactiver.click();
    const question = await attendre(() => p.driver.switchTo().alert().catch(() => null), { message: 'question' });
    assert.equal(await question.getText(), 'Désactiver Noé Gagnon ? Ses sessions seront fermées.');
    await question.accept();
    await attendre(() => bouton('Noé Gagnon', 'Activer').catch(() => null), { message: 'compte désactivé' });
    const noe = [...demo.etat.comptes.values()].find((c) => c.courriel === 'noe@orvel.test');
    assert.equal(noe.actif, false);

    await attendre(async () => !(await page("return document.getElementById('a-enregistrer').disabled")), { message: 'politique complète' });
    await taper('a-conservation', '45');
    await cliquer('a-enregistrer');
    await attendreLigne('Politique enregistrée.');
    const politique = demo.requetes().filter((r) => r.methode === 'PUT' && r.chemin === '/api/v1/admin/reglages');
    assert.deepEqual(JSON.parse(politique.at(-1).corps), {
      enregistrement: 'organisateurs', conservation_jours: 45, rappel_courriel_min: 15, invitations_courriel: true,
      retranscription: 'organisateurs', sous_titres: true,
    });

    await taper('a-essai-a', 'camille@orvel.test');
    await cliquer('a-essai');
    await attendreLigne("Courriel d'essai envoyé.");
    const courriels = await (await fetch(`${demo.url}/__banc/courriels`)).json();
    assert.deepEqual(courriels.map((c) => c.a), ['camille@orvel.test']);
    await attendre(async () => (await texte('a-journal')).includes("courriel d'essai · camille@orvel.test"), { message: 'journal repris' });
  });

  await t.test('no console error', () => {
    assert.deepEqual(p.erreursConsole(), []);
  });
});
