'use strict';
// Sending chat messages: one loop per message until the server accepts or refuses it, the stored
// queue of each account, and the account-wide long-poll. Fake server, manual clock.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, vider } = require('../page');

const ALICE = { id: 1, nom: 'Alice Martin', courriel: 'alice@orvel.test' };
const BRUNO = { id: 2, nom: 'Bruno Roy', courriel: 'bruno@orvel.test' };
const CLE = (id) => `orvel-soriel.file-envoi.${id}`;
const CHEMIN = '/api/v1/discussions/7/messages';

// A fake server: `envoi(corps, args)` answers each POST of a message (a value, or throws the
// relay's error text); the long-poll is held until the test answers it (`attentes`).
function serveur() {
  const s = {
    envoi: (corps) => ({ id: 500, rev: 1, client_id: corps.client_id, texte: corps.texte, auteur_id: 1 }),
    posts: [],
    attentes: [],
    autres: [],
    // The open chat (7) and its messages; `routes` ("METHOD path" → function of the body) answer first.
    liste: [{ id: 7, titre: 'Équipe', groupe: true, membres: [{ id: 1, nom: 'Alice Martin' }, { id: 2, nom: 'Bruno Roy' }, { id: 3, nom: 'Marie Tremblay' }], non_lus: 0 }],
    messages: [],
    routes: {},
    televerser: () => {
      throw 'pas de téléversement ici';
    },
  };
  s.appel = (args) => {
    if (args.methode === 'POST' && args.chemin === CHEMIN) {
      s.posts.push({ corps: JSON.parse(JSON.stringify(args.corps)), session: args.session });
      return s.envoi(args.corps, args);
    }
    if (args.chemin.startsWith('/api/v1/discussions/attendre')) {
      return new Promise((resoudre, rejeter) => s.attentes.push({ chemin: args.chemin, session: args.session, resoudre, rejeter }));
    }
    // The probe of the offline page finds the same failing server.
    if (args.chemin === '/sante') throw 'occupé (503 Service Unavailable)';
    s.autres.push(`${args.methode} ${args.chemin}`);
    const cle = `${args.methode} ${args.chemin.replace(/[?&]canaux=true$/, '')}`;
    if (Object.hasOwn(s.routes, cle)) return s.routes[cle](args.corps === null ? null : JSON.parse(JSON.stringify(args.corps)));
    if (cle === 'GET /api/v1/discussions') return s.liste;
    if (cle === 'GET /api/v1/discussions/7/messages?apres=0') return s.messages;
    if (args.methode === 'GET' && /\/messages\?rev=/.test(args.chemin)) return [];
    if (/\/(lectures|lu)$/.test(args.chemin)) return [];
    throw 'ressource introuvable (404 Not Found)';
  };
  return s;
}

async function ouvrir({ stockage, compte = ALICE, jeton = 'jeton-a' } = {}) {
  const s = serveur();
  const p = await ouvrirPage({
    reponses: {
      appel_api: (args) => s.appel(args),
      televerser_fichier: (octets, entetes) => s.televerser(entetes),
      fenetre_active: false,
      notifier: null,
      regler_badge: null,
    },
    avant(window) {
      window.HTMLCanvasElement.prototype.getContext = () => null;
    },
    stockage,
  });
  p.s = s;
  p.connecter = async (c, j) => {
    p.window.eval(`etat.session = ${JSON.stringify(c ? { jeton: j, compte: c } : null)}; majCompte();`);
    await p.horloge.avancer(0);
  };
  // The start-up's own turns run first.
  await p.horloge.avancer(0);
  if (compte) await p.connecter(compte, jeton);
  return p;
}

function entree(p, texte, modif = {}) {
  return p.window.eval(`(() => {
    const e = { discussion: 7, texte: ${JSON.stringify(texte)}, client_id: crypto.randomUUID(), auteur_id: moiId(),
      auteur: 'Alice Martin', envoye_le: new Date().toISOString(), etat: 'attente', reponse_a: null, reponse: null,
      mentions: [], pieces: [], piecesLocales: [], genre: 'texte', ...${JSON.stringify(modif)} };
    disc.enAttente.push(e);
    envoyerEnAttente(e);
    return e;
  })()`);
}

const depuisPage = (p, expr) => JSON.parse(p.window.eval(`JSON.stringify(${expr})`));
const enAttente = (p) => depuisPage(p, 'disc.enAttente.map((e) => e.texte)');
const stockee = (p, id) => JSON.parse(p.window.localStorage.getItem(CLE(id)) || 'null');
const toast = (p) => p.document.getElementById('toast').textContent;

test('each refusal is classified by its status alone', async () => {
  const GARDE = 'garde';
  const ABANDON = 'abandon';
  const ARRET = 'arrêt';
  const cas = [
    ['message vide (400 Bad Request)', ABANDON, 'Message non envoyé : Message vide.'],
    ['accès refusé (403 Forbidden)', ABANDON],
    ['discussion introuvable (404 Not Found)', ABANDON],
    ["client_id déjà pris (409 Conflict)", ABANDON],
    ['trop gros (413 Payload Too Large)', ABANDON],
    ['illisible (422 Unprocessable Entity)', ABANDON],
    ['connexion requise (401 Unauthorized)', ARRET],
    ['occupé (503 Service Unavailable)', GARDE],
    ['panne (500 Internal Server Error)', GARDE],
    ['trop vite (429 Too Many Requests)', GARDE],
    // Words of a transport text never decide: a server named "video…" holds "vide".
    ['serveur Orvel Soriel injoignable : Could not resolve host: video.exemple.org', GARDE],
    ['message introuvable', GARDE],
    ['déjà envoyée', GARDE],
    ['réponse illisible : expected value', GARDE],
  ];
  const p = await ouvrir();
  p.window.eval('disc.ouverte = 7');
  const champ = p.document.getElementById('disc-texte');
  for (const [erreur, attendu, texteToast] of cas) {
    p.s.posts.length = 0;
    p.s.envoi = () => {
      throw erreur;
    };
    champ.value = '';
    const e = entree(p, 'Bonjour');
    await p.horloge.avancer(1000);
    const message = `${erreur} → ${attendu}`;
    if (attendu === ABANDON) {
      assert.equal(p.s.posts.length, 1, message);
      assert.deepEqual(enAttente(p), [], message);
      assert.equal(stockee(p, 1), null, message);
      assert.equal(champ.value, 'Bonjour', `${message}: the text is back in the composer`);
      assert.match(toast(p), /^Message non envoyé : /, message);
      if (texteToast) assert.equal(toast(p), texteToast);
    } else if (attendu === ARRET) {
      await p.horloge.avancer(60000);
      assert.equal(p.s.posts.length, 1, message);
      assert.equal(e.etat, 'echec', message);
      assert.deepEqual(enAttente(p), ['Bonjour'], message);
      assert.deepEqual(stockee(p, 1).map((x) => x.texte), ['Bonjour'], message);
    } else {
      assert.equal(p.s.posts.length, 2, message);
      assert.equal(e.etat, 'echec', message);
      assert.deepEqual(enAttente(p), ['Bonjour'], message);
    }
    // The next case starts with an empty queue: a loop whose entry left ends at its next wake.
    p.window.eval('disc.enAttente.length = 0');
    p.window.Orvel.sauverFile();
    await p.horloge.avancer(20000);
  }

  // Refused in a chat that is not open: given back when it opens, to its author only.
  p.s.routes['POST /api/v1/discussions/8/messages'] = () => {
    throw 'trop gros (413 Payload Too Large)';
  };
  p.s.routes['GET /api/v1/discussions/8/messages?apres=0'] = () => [];
  champ.value = '';
  entree(p, 'Pour le chat 8', { discussion: 8 });
  await vider();
  assert.equal(champ.value, '');
  await p.connecter(BRUNO, 'jeton-b');
  await p.window.ouvrirDiscussion(8);
  assert.equal(champ.value, '', "never in another account's composer");
  await p.connecter(ALICE, 'jeton-a');
  await p.window.ouvrirDiscussion(8);
  assert.equal(champ.value, 'Pour le chat 8');
  p.fermer();
});

test('retries wait 1, 2, 4, 8, 15, 15 s, always with the same client_id, and wake when the connection returns', async () => {
  const p = await ouvrir();
  const instants = [];
  p.s.envoi = () => {
    instants.push(p.horloge.maintenant);
    throw 'occupé (503 Service Unavailable)';
  };
  const e = entree(p, 'Encore');
  await p.horloge.avancer(45000);
  assert.deepEqual(instants.slice(1).map((t, i) => t - instants[i]), [1000, 2000, 4000, 8000, 15000, 15000]);
  assert.ok(p.s.posts.every((x) => x.corps.client_id === e.client_id));
  assert.deepEqual(p.s.posts[0].corps, { texte: 'Encore', client_id: e.client_id, reponse_a: null, mentions: [], pieces: [] });

  // Offline during a 15 s wait, back online: the next try goes out at once and is accepted.
  const avant = p.s.posts.length;
  p.window.Orvel.marquerConnexion(false);
  assert.match(p.document.getElementById('bandeau-connexion').textContent, /1 message sera envoyé au retour de la connexion\./);
  p.s.envoi = (corps) => ({ id: 900, rev: 3, client_id: corps.client_id, texte: corps.texte, auteur_id: 1 });
  p.window.Orvel.marquerConnexion(true);
  await vider();
  assert.equal(p.s.posts.length, avant + 1);
  assert.deepEqual(enAttente(p), []);
  assert.equal(p.window.eval('disc.dernierId'), 900);
  assert.equal(stockee(p, 1), null);
  p.fermer();
});

test('the stored queue follows additions and departures at once, per account, without etat', async () => {
  const p = await ouvrir();
  const ecritures = [];
  const setItem = p.window.Storage.prototype.setItem;
  p.window.Storage.prototype.setItem = function (k, v) {
    if (k.startsWith('orvel-soriel.file-envoi.')) ecritures.push(k);
    return setItem.call(this, k, v);
  };
  let accepter = false;
  p.s.envoi = (corps) => {
    if (!accepter) throw 'occupé (503 Service Unavailable)';
    return { id: 600, rev: 2, client_id: corps.client_id, texte: corps.texte, auteur_id: 1 };
  };
  entree(p, 'Un', { fil_de: 40 });
  assert.deepEqual(stockee(p, 1).map((x) => x.texte), ['Un'], 'written as soon as it is added');
  assert.equal('etat' in stockee(p, 1)[0], false);
  assert.equal(stockee(p, 1)[0].fil_de, 40);
  assert.equal(p.s.posts[0].corps.fil_de, 40);
  // An attachment still uploading cannot be sent later: that entry is not stored.
  entree(p, 'Deux', { piecesLocales: [{ nom: 'a.pdf', type_mime: 'application/pdf' }] });
  const n = ecritures.length;
  // The periodic write finds nothing new to write.
  await p.horloge.avancer(3000);
  assert.equal(ecritures.length, n);
  assert.deepEqual(stockee(p, 1).map((x) => x.texte), ['Un']);
  accepter = true;
  await p.horloge.avancer(20000);
  assert.deepEqual(enAttente(p), []);
  assert.equal(p.window.localStorage.getItem(CLE(1)), null, 'the key goes with the last entry');
  p.fermer();
});

test('sauverFile writes nothing without an account, nor before the account’s key was read back', async () => {
  const stocke = JSON.stringify([{ discussion: 7, texte: 'Ancien', client_id: 'c-1', auteur_id: 1, genre: 'texte' }]);
  const p = await ouvrir({ compte: null, stockage: { [CLE(1)]: stocke } });
  p.window.eval("disc.enAttente.push({ discussion: 7, texte: 'Sans compte', client_id: 'c-0', auteur_id: 0 })");
  p.window.Orvel.sauverFile();
  assert.equal(p.window.localStorage.getItem(CLE(0)), null);
  p.window.eval('disc.enAttente.length = 0');
  // Signed in, the key not read back yet: the stored entry survives an empty queue.
  p.window.eval(`etat.session = ${JSON.stringify({ jeton: 'j', compte: ALICE })}`);
  p.window.Orvel.sauverFile();
  assert.equal(p.window.localStorage.getItem(CLE(1)), stocke);
  p.fermer();
});

test('the stored queue is resumed after start, once, with its toast; another account never reads it', async () => {
  const stocke = (n, auteur = 1) =>
    JSON.stringify(Array.from({ length: n }, (_, i) => ({ discussion: 7, texte: `M${i}`, client_id: `c-${i}`, auteur_id: auteur, genre: 'texte' })));
  for (const [n, texte] of [[1, "1 message écrit hors ligne est en cours d'envoi."], [2, "2 messages écrits hors ligne sont en cours d'envoi."]]) {
    const p = await ouvrir({ compte: null, stockage: { [CLE(1)]: stocke(n), [CLE(2)]: stocke(1, 2) } });
    // The account is known at start, before any list is loaded.
    p.window.eval(`etat.session = ${JSON.stringify({ jeton: 'j', compte: ALICE })}`);
    await p.horloge.avancer(1499);
    assert.equal(p.s.posts.length, 0);
    await p.horloge.avancer(1);
    assert.deepEqual(p.s.posts.map((x) => x.corps.client_id), Array.from({ length: n }, (_, i) => `c-${i}`));
    assert.equal(toast(p), texte);
    // A second resumption while they are pending starts no second loop.
    p.window.Orvel.reprendreFile();
    await vider();
    assert.equal(p.s.posts.length, n);
    assert.equal(p.window.localStorage.getItem(CLE(1)), null);
    assert.equal(p.window.localStorage.getItem(CLE(2)), stocke(1, 2), "Bruno's queue is left alone");
    p.fermer();
  }
  // An unreadable value counts as empty and is overwritten at the next write.
  const p = await ouvrir({ stockage: { [CLE(1)]: '{pas du json' } });
  await p.horloge.avancer(1500);
  p.s.envoi = () => {
    throw 'occupé (503 Service Unavailable)';
  };
  entree(p, 'Neuf');
  assert.deepEqual(stockee(p, 1).map((x) => x.texte), ['Neuf']);
  p.fermer();
});

test("a change of account stores the leaving account's messages, never sends them with the new session, and resumes them on return", async () => {
  const p = await ouvrir();
  p.s.envoi = () => {
    throw 'serveur Orvel Soriel injoignable : Connection refused';
  };
  await p.horloge.avancer(1500);
  const e = entree(p, 'De Alice');
  await p.horloge.avancer(1000);
  assert.equal(p.s.posts.length, 2);
  await p.connecter(BRUNO, 'jeton-b');
  assert.deepEqual(enAttente(p), []);
  assert.deepEqual(stockee(p, 1).map((x) => x.client_id), [e.client_id]);
  await p.horloge.avancer(60000);
  assert.ok(p.s.posts.every((x) => x.session === 'jeton-a'), "never with Bruno's session");
  assert.equal(p.window.eval('L8.jeton'), '', 'the long-poll token is reset');

  p.s.envoi = (corps) => ({ id: 700, rev: 4, client_id: corps.client_id, texte: corps.texte, auteur_id: 1 });
  await p.connecter(ALICE, 'jeton-a2');
  p.window.Orvel.reprendreFile();
  await p.horloge.avancer(20000);
  const derniers = p.s.posts.filter((x) => x.session === 'jeton-a2');
  assert.equal(derniers.length, 1, 'sent once more, by one loop');
  assert.equal(derniers[0].corps.client_id, e.client_id);
  assert.deepEqual(enAttente(p), []);
  assert.equal(p.window.localStorage.getItem(CLE(1)), null);
  p.fermer();
});

test('a message stopped by a refused session starts again at the next sign-in', async () => {
  const p = await ouvrir();
  await p.horloge.avancer(1500);
  p.s.envoi = () => {
    throw 'connexion requise (401 Unauthorized)';
  };
  entree(p, 'Plus tard');
  await p.horloge.avancer(30000);
  assert.equal(p.s.posts.length, 1);
  p.s.envoi = (corps) => ({ id: 800, rev: 5, client_id: corps.client_id, texte: corps.texte, auteur_id: 1 });
  await p.connecter(ALICE, 'jeton-neuf');
  await vider();
  assert.equal(p.s.posts.length, 2);
  assert.equal(p.s.posts[1].session, 'jeton-neuf');
  assert.deepEqual(enAttente(p), []);
  p.fermer();
});

test('the long-poll: "-" then the token, catching up only on a change, one loop, stops at sign-out, 3 s after a failure', async () => {
  const p = await ouvrir();
  const w = p.window;
  w.eval('disc.ouverte = 7; L8.rev = 12');
  const reponse = (jeton, dernier = 50) => ({ jeton, dernier, discussions: [{ id: 7, titre: 'Équipe', groupe: true, membres: [], non_lus: 0 }], activite_non_lues: 0 });
  const lecturesRev = () => p.s.autres.filter((c) => c.includes('?rev='));
  await vider();
  assert.equal(p.s.attentes.length, 1);
  assert.equal(p.s.attentes[0].chemin, '/api/v1/discussions/attendre?jeton=-&canaux=true');
  // Showing the view again keeps the one loop.
  w.chargerDiscussions();
  w.chargerDiscussions();
  await vider();
  assert.equal(p.s.attentes.length, 1);

  p.s.attentes[0].resoudre(reponse('a/1'));
  await vider();
  assert.equal(p.s.attentes[1].chemin, '/api/v1/discussions/attendre?jeton=a%2F1&canaux=true');
  assert.deepEqual(lecturesRev(), [], 'the first answer only sets the baseline');
  p.s.attentes[1].resoudre(reponse('a/1'));
  await vider();
  assert.deepEqual(lecturesRev(), [], 'same token: no catching up');
  assert.equal(p.s.attentes.length, 3);
  p.s.attentes[2].resoudre(reponse('a/2', 51));
  await vider();
  assert.deepEqual(lecturesRev(), ['GET /api/v1/discussions/7/messages?rev=12']);
  assert.equal(w.eval('disc.dernierId'), 51);
  assert.equal(p.s.attentes[3].chemin, '/api/v1/discussions/attendre?jeton=a%2F2&canaux=true');

  // A failure waits 3 s.
  p.s.attentes[3].rejeter('occupé (503 Service Unavailable)');
  await p.horloge.avancer(2999);
  assert.equal(p.s.attentes.length, 4);
  await p.horloge.avancer(1);
  assert.equal(p.s.attentes.length, 5);

  // An answer without a token (a server or proxy answering at once) waits 3 s too, never spins.
  p.s.attentes[4].resoudre({ installe: false });
  await p.horloge.avancer(2999);
  assert.equal(p.s.attentes.length, 5);
  await p.horloge.avancer(1);
  assert.equal(p.s.attentes.length, 6);
  assert.equal(p.s.attentes[5].chemin, '/api/v1/discussions/attendre?jeton=a%2F2&canaux=true');

  // Signed out while waiting: that answer is dropped and nothing more is asked.
  await p.connecter(null);
  p.s.attentes[5].resoudre(reponse('a/3', 99));
  await p.horloge.avancer(10000);
  assert.equal(p.s.attentes.length, 6);
  assert.equal(w.eval('disc.dernierId'), 0);
  p.fermer();
});

// ---- Composing and acting on messages ----

const message = (id, o = {}) => ({
  id, rev: id, client_id: '', auteur: 'Marie Tremblay', auteur_id: 3, texte: `m${id}`, envoye_le: '2026-03-10T15:00:00Z',
  genre: 'texte', modifie: false, supprime: false, reponse: null, mentions: [], pieces: [], reactions: [], ...o,
});

async function ouvrirChat(messages) {
  const p = await ouvrir();
  p.s.messages = messages;
  p.eval("montrerVue('discussion')");
  await vider();
  await p.eval('ouvrirDiscussion(7)');
  await vider();
  p.$ = (id) => p.document.getElementById(id);
  p.soumettre = async () => {
    p.$('disc-form').dispatchEvent(new p.window.Event('submit', { cancelable: true }));
    await vider();
  };
  p.bloc = (id) => p.document.querySelector(`#disc-messages .disc-msg[data-id="${id}"]`);
  p.clic = (e) => e.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true, cancelable: true }));
  p.survoler = (id) => p.bloc(id).dispatchEvent(new p.window.MouseEvent('mouseover', { bubbles: true }));
  return p;
}

test('composer: refusals keep what was written; attachments only, mentions still in the text, replies', async () => {
  const p = await ouvrirChat([message(40, { texte: '', pieces: [{ id: 9, nom: 'plan.pdf', type_mime: 'application/pdf', taille: 3 }] })]);
  const champ = p.$('disc-texte');
  champ.value = 'x'.repeat(4001);
  await p.soumettre();
  assert.equal(toast(p), 'Message trop long (4 000 caractères au plus).');
  assert.equal(champ.value.length, 4001);
  p.eval("L8.pieces = [{ nom: 'a.pdf', type_mime: 'application/pdf' }]; dessinerPiecesEnAttente()");
  champ.value = 'avec pièce';
  await p.soumettre();
  assert.equal(toast(p), "Patientez : fichier en cours d'envoi.");
  assert.equal(champ.value, 'avec pièce');
  assert.equal(p.s.posts.length, 0);

  p.eval('L8.pieces[0].id = 31; dessinerPiecesEnAttente()');
  champ.value = '';
  await p.soumettre();
  assert.deepEqual(p.s.posts[0].corps.pieces, [31]);
  assert.equal(p.s.posts[0].corps.texte, '');
  assert.equal(p.$('disc-pieces').hidden, true);

  // Two members chosen, one erased before sending. The web view's text insertion, as it behaves:
  // the selection replaced by the text, the caret after it, an input event.
  p.document.execCommand = (commande, _, texte) => {
    assert.equal(commande, 'insertText');
    const r = p.window.getSelection().getRangeAt(0);
    r.deleteContents();
    const n = p.document.createTextNode(texte);
    r.insertNode(n);
    p.window.getSelection().collapse(n, n.length);
    champ.dispatchEvent(new p.window.Event('input', { bubbles: true }));
    return true;
  };
  const taper = (texte) => {
    champ.value = texte;
    const dernier = champ.querySelector('.md-p').lastChild;
    p.window.getSelection().collapse(dernier, dernier.length);
    champ.dispatchEvent(new p.window.Event('input', { bubbles: true }));
  };
  taper('Bonjour @tr');
  assert.deepEqual([...p.$('disc-mentions').children].map((b) => [b.textContent, b.className]), [['Marie Tremblay', 'actif']]);
  p.$('disc-mentions').firstChild.dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true, cancelable: true }));
  // The value is Markdown, trimmed: the blank typed after the name is not part of it.
  assert.equal(champ.value, 'Bonjour @Marie Tremblay');
  assert.equal(p.$('disc-mentions').hidden, true);
  taper(champ.value + ' et @b');
  p.$('disc-mentions').firstChild.dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true, cancelable: true }));
  assert.equal(champ.value, 'Bonjour @Marie Tremblay et @Bruno Roy');
  champ.value = 'Bonjour @Marie Tremblay et Bruno';
  // A reply to a message with only an attachment.
  p.eval('repondreA(disc.messages[0])');
  assert.equal(p.$('disc-reponse-texte').textContent, 'Marie Tremblay : pièce jointe');
  await p.soumettre();
  const envoi = p.s.posts[1].corps;
  assert.deepEqual(envoi.mentions, [3]);
  assert.equal(envoi.reponse_a, 40);
  assert.equal(p.$('disc-reponse').hidden, true);
  assert.equal(champ.value, '');
  p.fermer();
});

test('editing: an empty text keeps it open, a refused edit stays open with its text, an accepted one closes', async () => {
  const p = await ouvrirChat([message(40, { auteur_id: 1, auteur: 'Alice Martin', texte: 'avant' }), message(41, { texte: 'y'.repeat(200) })]);
  const champ = p.$('disc-texte');
  const barre = p.$('disc-reponse');
  const modifs = [];
  p.eval('repondreA(disc.messages[1])');
  assert.equal(p.$('disc-reponse-texte').textContent, `Marie Tremblay : ${'y'.repeat(140)}`);
  p.eval('modifierMessage(disc.messages[0])');
  assert.equal(p.eval('L8.reponse'), null, 'an edit ends the reply');
  assert.equal(p.$('disc-reponse-texte').textContent, 'Modification du message');
  assert.equal(barre.className, 'disc-reponse edition');
  assert.equal(champ.value, 'avant');

  p.s.routes['POST /api/v1/discussions/7/messages/40/modifier'] = (corps) => {
    modifs.push(corps);
    throw 'message supprimé (409 Conflict)';
  };
  for (const texte of ['   ', 'z'.repeat(4001)]) {
    champ.value = texte;
    await p.soumettre();
  }
  assert.deepEqual(modifs, []);
  champ.value = 'après';
  await p.soumettre();
  assert.equal(toast(p), 'Message supprimé.');
  assert.equal(p.eval('L8.edition && L8.edition.id'), 40);
  assert.equal(champ.value, 'après');
  assert.equal(barre.hidden, false);

  p.s.routes['POST /api/v1/discussions/7/messages/40/modifier'] = (corps) => {
    modifs.push(corps);
    return message(40, { auteur_id: 1, auteur: 'Alice Martin', texte: corps.texte, modifie: true, rev: 90 });
  };
  await p.soumettre();
  assert.deepEqual(modifs.at(-1), { texte: 'après' });
  assert.equal(p.eval('L8.edition'), null);
  assert.equal(champ.value, '');
  assert.equal(barre.hidden, true);
  assert.match(p.bloc(40).textContent, /après/);
  assert.match(p.bloc(40).textContent, /modifié/);
  assert.equal(p.s.posts.length, 0, 'an edit never sends a new message');

  // Cancelling an edit empties the composer.
  p.eval('modifierMessage(disc.messages[0])');
  p.clic(p.$('disc-reponse-annuler'));
  assert.equal(champ.value, '');
  assert.equal(barre.hidden, true);
  p.fermer();
});

test('action bar, reactions, menu placement and deletion', async () => {
  const p = await ouvrirChat([
    message(40, { auteur_id: 1, auteur: 'Alice Martin' }),
    message(41),
    message(42, { genre: 'appel', texte: 'manque' }),
  ]);
  const titres = (id) => [...p.bloc(id).querySelectorAll('.disc-actions button')].map((b) => b.title);
  const communs = ['Réagir 👍', 'Réagir ❤️', 'Réagir 😂', 'Autres réactions', 'Répondre'];
  // Each bar is built the first time the pointer, the keyboard or a finger reaches its message, once,
  // right after the bubble; the message itself takes the keyboard's focus.
  assert.equal(p.document.querySelectorAll('#disc-messages .disc-actions').length, 0);
  assert.deepEqual([40, 41].map((id) => p.bloc(id).tabIndex), [0, 0]);
  const evenements = [
    [40, new p.window.FocusEvent('focusin', { bubbles: true })],
    [41, new p.window.Event('touchstart', { bubbles: true })],
  ];
  for (const [id, e] of evenements) {
    p.bloc(id).querySelector('.disc-bulle').dispatchEvent(e);
    p.survoler(id);
    assert.deepEqual([...p.bloc(id).children].map((n) => n.classList[0]), ['disc-meta', 'disc-bulle', 'disc-actions'], `message ${id}`);
  }
  assert.deepEqual(titres(40), [...communs, 'Modifier', 'Supprimer', "Plus d'actions"]);
  assert.deepEqual(titres(41), [...communs, "Plus d'actions"]);
  const notice = p.document.querySelector('#disc-messages .disc-systeme');
  notice.dispatchEvent(new p.window.MouseEvent('mouseover', { bubbles: true }));
  assert.equal(p.document.querySelectorAll('#disc-messages .disc-actions').length, 2, 'a call notice has none');
  assert.equal(notice.tabIndex, -1);

  const reactions = [];
  let comptes = [];
  p.s.routes['POST /api/v1/discussions/7/messages/41/reaction'] = (corps) => {
    reactions.push(corps.emoji);
    comptes = comptes.length ? [] : [1];
    return message(41, { rev: 100 + reactions.length, reactions: comptes.length ? [{ emoji: corps.emoji, comptes }] : [] });
  };
  p.clic(p.bloc(41).querySelector('.disc-actions button'));
  await vider();
  const pastille = p.bloc(41).querySelector('.disc-reactions button');
  assert.equal(pastille.className, 'mienne');
  p.clic(pastille);
  await vider();
  assert.deepEqual(reactions, ['👍', '👍'], 'the same request adds and removes');
  assert.equal(p.bloc(41).querySelector('.disc-reactions'), null);

  const menu = p.$('disc-menu-reac');
  const ouvrirMenu = (top, left) => {
    p.survoler(41);
    const b = p.bloc(41).querySelector('button[title="Autres réactions"]');
    b.getBoundingClientRect = () => ({ top, left, right: left + 20, bottom: top + 20, width: 20, height: 20 });
    p.clic(b);
  };
  for (const [top, left, attendu] of [[10, 20, ['8px', '8px']], [300, 400, ['254px', '280px']]]) {
    ouvrirMenu(top, left);
    assert.equal(menu.hidden, false);
    assert.deepEqual([menu.style.top, menu.style.left], attendu);
  }
  assert.deepEqual([...menu.children].map((b) => b.textContent), ['👍', '❤️', '😂', '😮', '😢', '🎉', '👏', '🙏', '✅', '👀', '＋']);
  p.clic(p.document.body);
  assert.equal(menu.hidden, true, 'a click elsewhere closes it');
  ouvrirMenu(300, 400);
  p.clic(menu.children[9]);
  await vider();
  assert.equal(menu.hidden, true);
  assert.equal(reactions.at(-1), '👀');
  // "＋" opens the full picker in its place; an emoji chosen there is a reaction.
  ouvrirMenu(300, 400);
  p.clic(menu.lastChild);
  assert.equal(menu.hidden, true);
  assert.equal(p.$('disc-emojis').hidden, false);
  p.$('emo-filtre').value = 'fusée';
  p.$('emo-filtre').dispatchEvent(new p.window.Event('input'));
  p.clic(p.$('emo-grille').querySelector('button'));
  await vider();
  assert.equal(p.$('disc-emojis').hidden, true);
  assert.equal(reactions.at(-1), '🚀');

  const suppressions = [];
  p.s.routes['POST /api/v1/discussions/7/messages/40/supprimer'] = () => {
    suppressions.push(40);
    return message(40, { auteur_id: 1, auteur: 'Alice Martin', texte: '', supprime: true, rev: 200 });
  };
  for (const reponse of [false, true]) {
    p.window.confirm = () => reponse;
    p.survoler(40);
    p.clic(p.bloc(40).querySelector('button[title="Supprimer"]'));
    await vider();
  }
  assert.deepEqual(suppressions, [40]);
  assert.match(p.bloc(40).textContent, /Ce message a été supprimé/);
  p.fermer();
});

test('uploads: one at a time, a file over 50 MiB refused before reading, a chip removed during its upload not sent', async () => {
  const p = await ouvrirChat([]);
  const fichier = (name, size) => ({ name, size, type: 'text/plain', arrayBuffer: async () => new ArrayBuffer(3) });
  const envois = [];
  p.s.televerser = (entetes) =>
    new Promise((resoudre) => envois.push({ nom: decodeURIComponent(entetes['x-nom']), chemin: entetes['x-chemin'], resoudre }));
  await p.window.ajouterFichiers([fichier('gros.bin', 50 * 1048576 + 1)]);
  assert.equal(toast(p), 'gros.bin : fichier trop gros (50 Mo au plus)');
  assert.equal(envois.length, 0);
  assert.equal(p.$('disc-pieces').hidden, true);

  const fini = p.window.ajouterFichiers([fichier('a.txt', 3), fichier('b.txt', 3)]);
  await vider();
  assert.deepEqual(envois.map((e) => [e.nom, e.chemin]), [['a.txt', '/api/v1/fichiers?discussion=7']]);
  const puce = p.$('disc-pieces').firstChild;
  assert.equal(puce.className, 'puce-attente envoi');
  p.clic(puce.querySelector('button'));
  envois[0].resoudre({ id: 51, nom: 'a.txt', type_mime: 'text/plain', taille: 3 });
  await vider();
  assert.equal(envois.length, 2);
  envois[1].resoudre({ id: 52, nom: 'b.txt', type_mime: 'text/plain', taille: 3 });
  await fini;
  assert.deepEqual([...p.$('disc-pieces').children].map((c) => c.className), ['puce-attente']);
  p.$('disc-texte').value = 'pièces';
  await p.soumettre();
  assert.deepEqual(p.s.posts[0].corps.pieces, [52]);

  // Files are dropped only on an open chat.
  const glisser = () => p.$('disc-messages').dispatchEvent(new p.window.Event('dragover', { bubbles: true, cancelable: true }));
  assert.equal(glisser(), false);
  p.eval('disc.ouverte = null');
  assert.equal(glisser(), true);
  p.fermer();
});
