'use strict';
// Shared page helpers: sizes, icons, server files as object URLs, chips, preview, download, upload.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, vider, lireBlob } = require('../page');

const MIO = 1048576;

test('tailleLisible', async () => {
  const p = await ouvrirPage();
  const cas = [
    [0, '0 o'],
    [1023, '1023 o'],
    [1024, '1 Ko'],
    [1536, '2 Ko'],
    [1535, '1 Ko'],
    [MIO - 1, '1024 Ko'],
    [MIO, '1,0 Mo'],
    [5767168, '5,5 Mo'],
    [50 * MIO, '50,0 Mo'],
  ];
  for (const [o, attendu] of cas) assert.equal(p.window.tailleLisible(o), attendu, String(o));
  p.fermer();
});

test('iconeFichier, first matching rule', async () => {
  const p = await ouvrirPage();
  const cas = [
    ['image/png', 'a.pdf', '🖼️'],
    ['application/pdf', 'a', '📕'],
    ['video/mp4', 'a', '🎬'],
    ['application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'a', '📊'],
    ['application/vnd.openxmlformats-officedocument.presentationml.presentation', 'a', '📝'],
    ['text/csv', 'a', '📊'],
    ['', 'BUDGET.XLSX', '📊'],
    ['', 'notes.xls', '📊'],
    ['application/msword', 'a', '📝'],
    ['application/zip', 'a.xlsx.zip', '🗜️'],
    ['application/x-7z-compressed', 'a', '🗜️'],
    ['text/plain', 'a.txt', '📄'],
    [undefined, undefined, '📄'],
  ];
  for (const [mime, nom, icone] of cas) assert.equal(p.window.iconeFichier(mime, nom), icone, `${mime} ${nom}`);
  p.fermer();
});

test('el sets class and text only when given, and never markup', async () => {
  const p = await ouvrirPage();
  const a = p.window.el('span');
  assert.deepEqual([a.className, a.textContent], ['', '']);
  const b = p.window.el('p', 'aide', '<b>x</b>');
  assert.deepEqual([b.className, b.textContent, b.children.length], ['aide', '<b>x</b>', 0]);
  const c = p.window.el('p', '', '');
  assert.equal(c.hasAttribute('class'), false);
  p.fermer();
});

test('moiId', async () => {
  const p = await ouvrirPage();
  const etat = p.eval('etat');
  assert.equal(p.window.moiId(), 0);
  etat.session = { jeton: 'T', compte: null };
  assert.equal(p.window.moiId(), 0);
  etat.session = { jeton: 'T', compte: { id: 12 } };
  assert.equal(p.window.moiId(), 12);
  p.fermer();
});

// A page whose `lire_fichier` answers the bytes of "contenu <path>" and counts the reads.
async function pageFichiers(reponses = {}) {
  return ouvrirPage({
    reponses: {
      lire_fichier: (a) => new TextEncoder().encode(`contenu ${a.chemin}`).buffer,
      ...reponses,
    },
  });
}

test('blobPiece reads a file once per key; a failure caches nothing', async () => {
  let echouer = true;
  const p = await pageFichiers({
    lire_fichier: (a) => {
      if (echouer) throw 'introuvable (404 Not Found)';
      return new TextEncoder().encode(a.chemin).buffer;
    },
  });
  const w = p.window;
  const etat = p.eval('etat');
  etat.session = { jeton: 'T', compte: { id: 1 } };
  etat.code = 'abc-defg-hjk';
  await assert.rejects(w.blobPiece(7, 'image/png'), (e) => e === 'introuvable (404 Not Found)');
  echouer = false;
  const u1 = await w.blobPiece(7, 'image/png');
  const u2 = await w.blobPiece(7, 'text/plain');
  const u3 = await w.blobPiece(7, 'image/png', 'SECRET');
  assert.equal(u1, u2);
  assert.notEqual(u1, u3);
  const lectures = p.appelsDe('lire_fichier').map((a) => a.args);
  assert.deepEqual(lectures.slice(1), [
    { serveur: 'http://127.0.0.1:8080', chemin: '/api/v1/fichiers/7/contenu', session: 'T', participant: null },
    { serveur: 'http://127.0.0.1:8080', chemin: '/api/v1/fichiers/7/contenu?code=abc-defg-hjk', session: 'T', participant: 'SECRET' },
  ]);
  const blob = w.__blobs.get(u1);
  assert.equal(blob.type, 'image/png');
  assert.equal(await lireBlob(w, blob), '/api/v1/fichiers/7/contenu');
  assert.deepEqual([...p.eval('L8').blobs.keys()], ['7', '7:p']);
  p.fermer();
});

test('telechargerPiece reports in a toast and a note, and never rejects', async () => {
  let echec = null;
  const p = await ouvrirPage({
    reponses: {
      telecharger_fichier: () => {
        if (echec) throw echec;
        return '/home/u/Téléchargements/rapport.pdf';
      },
    },
  });
  const w = p.window;
  const texteToast = () => p.document.getElementById('toast').textContent;
  await w.telechargerPiece({ id: 4, nom: 'rapport.pdf' }, 'S');
  assert.equal(texteToast(), 'Enregistré dans /home/u/Téléchargements/rapport.pdf');
  assert.deepEqual(p.appelsDe('telecharger_fichier')[0].args, {
    serveur: 'http://127.0.0.1:8080', chemin: '/api/v1/fichiers/4/contenu?code=', session: null, participant: 'S', nom: 'rapport.pdf',
  });
  await vider();
  assert.deepEqual(p.appelsDe('noter_test').at(-1).args, {
    cle: 'piece_telechargee', valeur: { id: 4, chemin: '/home/u/Téléchargements/rapport.pdf' },
  });
  echec = 'fichier introuvable (404 Not Found)';
  await w.telechargerPiece({ id: 4, nom: 'rapport.pdf' });
  assert.equal(texteToast(), 'Téléchargement impossible : fichier introuvable.');
  p.fermer();
});

test('apercu: images, texts as text and PDFs in the dialog; other files are saved', async () => {
  const p = await pageFichiers({ telecharger_fichier: '/tmp/a.zip' });
  const w = p.window;
  const d = p.document;
  const zone = d.getElementById('apercu-zone');
  const dialogue = d.getElementById('dlg-apercu');

  await w.apercu({ id: 1, nom: 'a.zip', type_mime: 'application/zip', taille: 10 });
  assert.equal(dialogue.open, false);
  assert.equal(p.appelsDe('telecharger_fichier').length, 1);

  await w.apercu({ id: 2, nom: '<b>notes</b>.txt', type_mime: 'text/html', taille: 10 });
  assert.equal(dialogue.open, true);
  assert.equal(d.getElementById('apercu-nom').textContent, '<b>notes</b>.txt');
  const texte = zone.querySelector('.apercu-texte');
  assert.equal(texte.textContent, 'contenu /api/v1/fichiers/2/contenu');
  assert.equal(zone.children.length, 1);

  await w.apercu({ id: 3, nom: 'photo.png', type_mime: 'image/png', taille: 10 });
  const img = zone.querySelector('img');
  assert.deepEqual([img.alt, img.src.startsWith('blob:')], ['photo.png', true]);

  await w.apercu({ id: 4, nom: 'doc.pdf', type_mime: 'application/pdf', taille: 10 });
  const cadre = zone.querySelector('iframe');
  assert.equal(cadre.title, 'doc.pdf');

  // The download button saves the file shown last.
  d.getElementById('apercu-telecharger').click();
  await vider();
  assert.equal(p.appelsDe('telecharger_fichier').at(-1).args.chemin, '/api/v1/fichiers/4/contenu');
  d.getElementById('apercu-fermer').click();
  assert.equal(dialogue.open, false);
  p.fermer();
});

test('apercu shows a loading failure inside the open dialog', async () => {
  const p = await pageFichiers({ lire_fichier: () => { throw 'fichier introuvable (404 Not Found)'; } });
  await p.window.apercu({ id: 9, nom: 'x.png', type_mime: 'image/png', taille: 1 });
  const zone = p.document.getElementById('apercu-zone');
  assert.equal(p.document.getElementById('dlg-apercu').open, true);
  assert.equal(zone.querySelector('p.erreur').textContent, 'fichier introuvable (404 Not Found)');
  p.fermer();
});

test('puce: thumbnail only for images below 15 MiB, icon when it cannot be read', async () => {
  const p = await pageFichiers();
  const w = p.window;
  const juste = w.puce({ id: 1, nom: 'a.png', type_mime: 'image/png', taille: 15 * MIO - 1 });
  const trop = w.puce({ id: 2, nom: 'b.png', type_mime: 'image/png', taille: 15 * MIO });
  await vider();
  assert.equal(juste.classList.contains('image'), true);
  assert.ok(juste.querySelector('img.piece-img').src.startsWith('blob:'));
  assert.equal(trop.querySelector('img'), null);
  assert.equal(trop.classList.contains('image'), false);
  const nom = trop.querySelector('.piece-nom');
  assert.deepEqual([nom.textContent, nom.title], ['🖼️ b.png', 'Aperçu']);
  assert.equal(trop.querySelector('small').textContent, '15,0 Mo');
  assert.deepEqual([trop.querySelector('.piece-dl').textContent, trop.querySelector('.piece-dl').title], ['↓', 'Télécharger']);
  assert.equal(p.appelsDe('lire_fichier').length, 1);
  p.fermer();

  const q = await pageFichiers({ lire_fichier: () => { throw 'illisible'; } });
  const rate = q.window.puce({ id: 3, nom: 'c.png', type_mime: 'image/png', taille: 10 });
  await vider();
  assert.equal(rate.querySelector('img'), null);
  assert.ok(rate.textContent.startsWith('🖼️'));
  assert.ok(rate.querySelector('.piece-nom'), 'the rest of the chip stays');
  q.fermer();
});

test('televerser: 50 MiB at most, raw body with the headers', async () => {
  const p = await ouvrirPage({ reponses: { televerser_fichier: { id: 5, nom: 'x', type_mime: '', taille: 3 } } });
  const w = p.window;
  const fichier = (taille, nom, type) => ({ size: taille, name: nom, type, arrayBuffer: async () => new ArrayBuffer(Math.min(taille, 8)) });
  await assert.rejects(w.televerser(fichier(50 * MIO + 1, 'gros.bin', ''), '/api/v1/fichiers?discussion=1'), (e) => e.message === 'fichier trop gros (50 Mo au plus)');
  assert.equal(p.appelsDe('televerser_fichier').length, 0);

  const r = await w.televerser(fichier(50 * MIO, 'Été à Montréal 日本.txt', ''), '/api/v1/fichiers?discussion=1');
  assert.deepEqual(r, { id: 5, nom: 'x', type_mime: '', taille: 3 });
  let appel = p.appelsDe('televerser_fichier')[0];
  assert.ok(appel.args instanceof w.ArrayBuffer || appel.args instanceof ArrayBuffer);
  assert.deepEqual(appel.entetes, {
    'x-serveur': 'http://127.0.0.1:8080',
    'x-chemin': '/api/v1/fichiers?discussion=1',
    'x-nom': '%C3%89t%C3%A9%20%C3%A0%20Montr%C3%A9al%20%E6%97%A5%E6%9C%AC.txt',
    'x-type': 'application/octet-stream',
  });

  p.eval('etat').session = { jeton: 'T', compte: { id: 1 } };
  await w.televerser(fichier(3, "a(b)!'~*.png", 'image/png'), '/api/v1/fichiers?reunion=abc', 'P');
  appel = p.appelsDe('televerser_fichier')[1];
  assert.deepEqual(appel.entetes, {
    'x-serveur': 'http://127.0.0.1:8080',
    'x-chemin': '/api/v1/fichiers?reunion=abc',
    'x-nom': "a(b)!'~*.png",
    'x-type': 'image/png',
    'x-session': 'T',
    'x-participant': 'P',
  });
  p.fermer();
});
