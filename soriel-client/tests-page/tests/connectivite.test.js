'use strict';
// Readable errors and the page's belief about whether the server is reachable.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, vider } = require('../page');

const RESEAU = 'Serveur Orvel Soriel injoignable : vérifiez votre connexion Internet. Nouvel essai automatique.';
const SESSION = 'Votre session a expiré : reconnectez-vous (onglet Réunions).';
const PASSERELLE =
  "Le serveur Orvel Soriel ne répond pas pour l'instant (maintenance ou redémarrage). Réessayez dans une minute.";
const SERVEUR = "Erreur du serveur Orvel Soriel. Réessayez ; si cela continue, prévenez l'administrateur.";
const HORS_LIGNE = 'Hors ligne : reconnexion au serveur Orvel Soriel…';

test('erreurClaire turns raw error texts into one sentence', async () => {
  const p = await ouvrirPage();
  const { erreurClaire } = p.window.Orvel;
  const cas = [
    ['courriel invalide (400 Bad Request)', 'Courriel invalide.'],
    ['connexion requise (401 Unauthorized)', SESSION],
    ['Session expirée (401)', SESSION],
    ['mot de passe incorrect (401 Unauthorized)', 'Mot de passe incorrect.'],
    ['trop de requêtes depuis votre adresse, réessayez dans une minute (429 Too Many Requests)',
      'trop de requêtes depuis votre adresse, réessayez dans une minute.'],
    [' (404 Not Found)', ' (404 Not Found)'],
    ['<html><body>Bad Gateway</body></html> (502 Bad Gateway)', PASSERELLE],
    ['<html>page</html>', PASSERELLE],
    ['proxy: BAD GATEWAY', PASSERELLE],
    ['occupé (503 Service Unavailable)', PASSERELLE],
    ['x (504 Gateway Timeout)', PASSERELLE],
    ['x (500 Internal Server Error)', SERVEUR],
    ['serveur Orvel Soriel injoignable : Couldn\'t connect to server', RESEAU],
    ['Error: serveur Orvel Soriel injoignable : Timeout was reached', RESEAU],
    ['error sending request for url', RESEAU],
    ['Connection Refused', RESEAU],
    ['chemin d\'API refusé', 'chemin d\'API refusé'],
    ['réponse illisible : expected value at line 1 column 1', 'réponse illisible : expected value at line 1 column 1'],
    ['ligne un\nligne deux (400 Bad Request)', 'ligne un\nligne deux (400 Bad Request)'],
    ['Error:   introuvable (404 Not Found)', 'Introuvable.'],
    ['xError: introuvable (404 Not Found)', 'XError: introuvable.'],
    ['élément inconnu (404 Not Found)', 'Élément inconnu.'],
    // A message that already ends a sentence keeps one full stop.
    ['Texte. (400 Bad Request)', 'Texte.'],
    ['Réessayez plus tard. (429 Too Many Requests)', 'Réessayez plus tard.'],
    // A server that answered is reachable, whatever words its message holds.
    ['network name invalid (400 Bad Request)', 'Network name invalid.'],
    ['dossier réseau injoignable (409 Conflict)', 'Dossier réseau injoignable.'],
    ['', ''],
  ];
  for (const [brut, attendu] of cas) assert.equal(erreurClaire(brut), attendu, JSON.stringify(brut));
  assert.equal(erreurClaire(undefined), '');
  assert.equal(erreurClaire(null), '');
  assert.equal(erreurClaire(new p.window.Error('fichier trop gros (50 Mo au plus)')), 'fichier trop gros (50 Mo au plus)', 'no status: unchanged');
  assert.equal(erreurClaire(new Error('compte inconnu (404 Not Found)')), 'Compte inconnu.');
  assert.equal(p.window.erreurClaire, erreurClaire, 'also a global');
  p.fermer();
});

test('toast and afficherErreur show the readable form; success texts keep their outside words', async () => {
  const p = await ouvrirPage({ reponses: { telecharger_fichier: '/home/network/Téléchargements/plan (2024)' } });
  const w = p.window;
  const texteToast = () => p.document.getElementById('toast').textContent;
  w.toast('Non enregistré : connexion requise (401 Unauthorized)');
  assert.equal(texteToast(), SESSION);
  w.toast('Profil enregistré.');
  assert.equal(texteToast(), 'Profil enregistré.');
  w.afficherErreur('courriel invalide (400 Bad Request)');
  assert.equal(p.document.getElementById('erreur').textContent, 'Courriel invalide.');
  w.afficherErreur('');
  assert.equal(p.document.getElementById('erreur').hidden, true);
  // A saved path is never taken for an error.
  await w.telechargerPiece({ id: 3, nom: 'plan' });
  assert.equal(texteToast(), 'Enregistré dans /home/network/Téléchargements/plan (2024)');
  p.fermer();
});

test('confirm and alert go through the translation, alert also through the readable form', async () => {
  const vus = [];
  const p = await ouvrirPage({
    avant: (w) => {
      w.confirm = (t) => {
        vus.push(['confirm', t]);
        return true;
      };
      w.alert = (t) => vus.push(['alert', t]);
    },
  });
  p.window.Orvel.traduire = (t) => `[${t}]`;
  assert.equal(p.window.confirm('Quitter ?'), true);
  p.window.alert('x (500 Internal Server Error)');
  assert.deepEqual(vus, [['confirm', '[Quitter ?]'], ['alert', `[${SERVEUR}]`]]);
  p.fermer();
});

// A page whose relay answers from a switchable server.
async function pageAvecServeur() {
  const serveur = { etat: 'ok' };
  const reponse = (a) => {
    if (serveur.etat === 'coupe') throw 'serveur Orvel Soriel injoignable : Could not connect to server';
    if (serveur.etat === '502') throw '<html>Bad Gateway</html> (502 Bad Gateway)';
    if (a.chemin === '/sante') throw ' (404 Not Found)';
    if (a.chemin === '/api/v1/refus') throw 'réservé aux administrateurs (403 Forbidden)';
    if (serveur.etat === 'mots') throw 'network os error: connection refused by the share (409 Conflict)';
    return { ok: true };
  };
  const p = await ouvrirPage({ reponses: { appel_api: reponse } });
  p.serveur = serveur;
  p.bandeau = p.document.getElementById('bandeau-connexion');
  p.sondes = () => p.appelsDe('appel_api').filter((a) => a.args.chemin === '/sante');
  p.notes = () => p.appelsDe('noter_test').filter((a) => a.args.cle === 'hors_ligne').map((a) => a.args.valeur);
  return p;
}

test('offline on a transport failure, probes every 5 s, online again with the banner for 3 s', async () => {
  const p = await pageAvecServeur();
  const w = p.window;
  p.serveur.etat = 'coupe';
  await assert.rejects(w.api('GET', '/api/v1/x'), (e) => e === 'serveur Orvel Soriel injoignable : Could not connect to server');
  assert.equal(w.Orvel.l10.enLigne, false);
  assert.equal(p.bandeau.hidden, false);
  assert.equal(p.bandeau.firstChild.textContent, HORS_LIGNE);
  assert.equal(p.document.body.classList.contains('hors-ligne'), true);
  assert.deepEqual(p.notes(), [1]);

  await p.horloge.avancer(5000);
  await p.horloge.avancer(5000);
  assert.equal(p.sondes().length, 2);
  assert.deepEqual(p.sondes()[0].args, {
    serveur: 'http://127.0.0.1:8080', methode: 'GET', chemin: '/sante', corps: null, session: null, participant: null,
  });
  assert.equal(w.Orvel.l10.enLigne, false);

  // The server is back: a probe answered 404 counts as online.
  p.serveur.etat = 'ok';
  await p.horloge.avancer(5000);
  assert.equal(w.Orvel.l10.enLigne, true);
  assert.equal(p.bandeau.firstChild.textContent, 'Connexion rétablie.');
  assert.equal(p.bandeau.classList.contains('ok'), true);
  assert.equal(p.bandeau.querySelector('button').hidden, true);
  assert.equal(p.document.body.classList.contains('hors-ligne'), false);
  assert.deepEqual(p.notes(), [1, 0]);
  await p.horloge.avancer(2999);
  assert.equal(p.bandeau.hidden, false);
  await p.horloge.avancer(1);
  assert.equal(p.bandeau.hidden, true);
  await p.horloge.avancer(20000);
  assert.equal(p.sondes().length, 3, 'no probe while online');
  p.fermer();
});

test('which api failures mark the page offline', async () => {
  const cas = [
    ['coupe', false],
    ['502', false],
    ['refus', true],
    // An answer with a status came from the server, whatever words its message holds.
    ['mots', true],
  ];
  for (const [etat, enLigne] of cas) {
    const p = await pageAvecServeur();
    if (etat === 'refus') {
      await assert.rejects(p.window.api('GET', '/api/v1/refus'));
    } else {
      p.serveur.etat = etat;
      await assert.rejects(p.window.api('GET', '/api/v1/x'));
    }
    assert.equal(p.window.Orvel.l10.enLigne, enLigne, etat);
    p.fermer();
  }
  // A success while offline marks the page online at once.
  const p = await pageAvecServeur();
  p.window.Orvel.marquerConnexion(false);
  assert.deepEqual(await p.window.api('GET', '/api/v1/x'), { ok: true });
  assert.equal(p.window.Orvel.l10.enLigne, true);
  p.fermer();
  // A probe answered in those words finds the server there too.
  const q = await pageAvecServeur();
  q.serveur.etat = 'mots';
  q.window.Orvel.marquerConnexion(false);
  q.bandeau.querySelector('button').click();
  await vider();
  assert.equal(q.window.Orvel.l10.enLigne, true);
  q.fermer();
});

test('a manual retry that fails keeps the banner and says so without rewriting', async () => {
  const p = await pageAvecServeur();
  p.serveur.etat = '502';
  p.window.Orvel.marquerConnexion(false);
  p.bandeau.querySelector('button').click();
  await vider();
  assert.equal(p.bandeau.hidden, false);
  assert.equal(p.document.getElementById('toast').textContent, 'Toujours hors ligne.');
  assert.equal(p.window.Orvel.l10.enLigne, false);
  p.fermer();
});

test('the banner counts the messages waiting in the chat send queue', async () => {
  const p = await pageAvecServeur();
  p.window.eval('disc.enAttente = []');
  const texte = () => p.bandeau.firstChild.textContent;
  p.window.Orvel.marquerConnexion(false);
  assert.equal(texte(), HORS_LIGNE);
  p.window.eval('disc.enAttente.push({}, {})');
  p.window.Orvel.marquerConnexion(false);
  assert.equal(texte(), `${HORS_LIGNE} 2 messages seront envoyés au retour de la connexion.`);
  p.window.eval('disc.enAttente.pop()');
  p.window.Orvel.marquerConnexion(false);
  assert.equal(texte(), `${HORS_LIGNE} 1 message sera envoyé au retour de la connexion.`);
  p.fermer();
});

test('attendre ends early when the connection comes back, and the queue resumes', async () => {
  const p = await pageAvecServeur();
  const w = p.window;
  w.eval('disc.enAttente = []; var reprises = 0; function reprendreFile() { reprises += 1; }');
  w.Orvel.marquerConnexion(false);
  let fini = false;
  w.attendre(15000).then(() => {
    fini = true;
  });
  await p.horloge.avancer(1000);
  assert.equal(fini, false);
  w.Orvel.marquerConnexion(true);
  await vider();
  assert.equal(fini, true);
  assert.equal(w.eval('reprises'), 1);
  // Online, a sleep lasts its time.
  let seconde = false;
  w.attendre(2000).then(() => {
    seconde = true;
  });
  await p.horloge.avancer(1999);
  assert.equal(seconde, false);
  await p.horloge.avancer(1);
  assert.equal(seconde, true);
  assert.equal(w.Orvel.l10.reveils.length, 0);
  p.fermer();
});

test('the browser offline event marks offline; its online event probes', async () => {
  const p = await pageAvecServeur();
  const w = p.window;
  w.dispatchEvent(new w.Event('offline'));
  assert.equal(w.Orvel.l10.enLigne, false);
  w.dispatchEvent(new w.Event('online'));
  await vider();
  assert.equal(p.sondes().length, 1);
  assert.equal(w.Orvel.l10.enLigne, true);
  p.fermer();
});

test('statutErreur reads only a final status', async () => {
  const p = await ouvrirPage();
  const cas = [
    ['connexion requise (401 Unauthorized)', 401],
    ['serveur Orvel Soriel injoignable : http://127.0.0.1:4010/api (connexion)', 0],
    ['le code 401 est faux', 0],
    ['x (401)', 401],
    ['(502 Bad Gateway) puis du texte', 0],
  ];
  for (const [texte, statut] of cas) assert.equal(p.window.statutErreur(texte), statut, texte);
  assert.equal(p.window.statutErreur(new Error('x (403 Forbidden)')), 403);
  p.fermer();
});
