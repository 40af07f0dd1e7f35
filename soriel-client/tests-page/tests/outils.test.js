'use strict';
// Conference tools of the call screen: the shared state's long-poll, the countdown, polls, shared
// notes, mute everyone and the attendance report, against a fake organisation server.
process.env.TZ = 'America/Toronto';
const test = require('node:test');
const assert = require('node:assert/strict');
const { ouvrirPage, vider } = require('../page');
const { enAttente, fauxServeur } = require('./salle-outils');

const CODE = 'abc-defg-hjk';
const R = `/api/v1/reunions/${CODE}`;
const T0 = Date.parse('2026-06-03T18:00:00Z');
const iso = (ms) => new Date(ms).toISOString();

// The call screen open in a conference. The long-poll (`?attente=`) waits for the test
// (`p.attente.repondre(etat)`); a read without waiting answers `p.serveur.etatOutils` at once.
async function pageOutils({ hote = true, routes = {}, reponses = {}, confirmer = () => true } = {}) {
  const serveur = fauxServeur();
  const attente = enAttente();
  serveur.etatOutils = { empreinte: 'e0', maintenant: iso(T0), minuterie_fin: null, sondages: [] };
  Object.assign(serveur.routes, {
    [`GET ${R}/outils`]: (_, a) => (a.chemin.includes('attente=') ? attente() : serveur.etatOutils),
    [`POST ${R}/presence`]: null,
    [`GET ${R}/messages`]: () => new Promise(() => {}),
    [`GET ${R}/attente`]: () => new Promise(() => {}),
    ...routes,
  });
  const p = await ouvrirPage({
    maintenant: T0,
    reponses: { appel_api: serveur.repondre, quitter: null, basculer_micro: (a) => a.actif, ...reponses },
    avant: (w) => {
      w.confirm = (q) => {
        (w.__confirmations ??= []).push(q);
        return confirmer(q);
      };
    },
  });
  p.serveur = serveur;
  p.attente = attente;
  p.$ = (id) => p.document.getElementById(id);
  p.l14 = () => p.eval('Orvel.l14');
  p.toast = () => (p.$('toast').hidden ? null : p.$('toast').textContent);
  p.notes = (cle) => p.appelsDe('noter_test').filter((a) => a.args.cle === cle).map((a) => a.args.valeur);
  p.clic = async (cible) => {
    (typeof cible === 'string' ? p.$(cible) : cible).click();
    await vider();
  };
  p.bouton = (texte, dans = p.document) => [...dans.querySelectorAll('button')].find((b) => b.textContent === texte);
  p.eval(`etat.session = { jeton: "jeton-moi", compte: null }; etat.code = "${CODE}"; etat.participant = "secret-moi"; etat.hote = ${hote};`);
  p.eval('etat.micro = true; etat.noms.set("moi", "Camille Roy (vous)"); ouvrirAppel("Point hebdo")');
  await p.horloge.avancer(0);
  return p;
}

// The state the long-poll answers, a new fingerprint each time.
let empreintes = 0;
const etatOutils = (champs) => ({ empreinte: `e${++empreintes}`, maintenant: iso(T0), minuterie_fin: null, sondages: [], ...champs });
const sondage = (champs) => ({ id: 1, question: 'Quel jour ?', options: ['Lundi', 'Mardi'], ouvert: true, anonyme: true, total: 0, compte: [0, 0], mon_choix: null, votants: [], ...champs });

test('long-poll: asks with the fingerprint, backs off 2, 4, 8 then 15 s after failures, stops for good on 404', async () => {
  const p = await pageOutils();
  const demandes = () => p.serveur.de(`GET ${R}/outils`).map((r) => r.chemin);
  await p.attente.repondre(etatOutils({ empreinte: 'a b' }));
  assert.deepEqual(demandes(), [`${R}/outils?attente=25`, `${R}/outils?attente=25&vu=a%20b`]);
  assert.equal(p.serveur.de(`GET ${R}/outils`)[0].participant, 'secret-moi');

  for (const attente of [2000, 4000, 8000, 15000, 15000]) {
    const avant = demandes().length;
    await p.attente.echouer('erreur du serveur (500 Internal Server Error)');
    await p.horloge.avancer(attente - 1);
    assert.equal(demandes().length, avant, `pas avant ${attente} ms`);
    await p.horloge.avancer(1);
    assert.equal(demandes().length, avant + 1, `après ${attente} ms`);
  }
  // A success counts again from 2 s.
  await p.attente.repondre(etatOutils());
  const avant = demandes().length;
  await p.attente.echouer('erreur (502 Bad Gateway)');
  await p.horloge.avancer(2000);
  assert.equal(demandes().length, avant + 1);

  await p.attente.echouer('réunion introuvable ou expirée (404 Not Found)');
  await p.horloge.avancer(120000);
  assert.equal(demandes().length, avant + 1, 'stopped');
  // The heartbeat too, once the server says the conference is gone.
  p.serveur.routes[`POST ${R}/presence`] = () => { throw 'réunion introuvable ou expirée (404 Not Found)'; };
  const battements = p.serveur.de(`POST ${R}/presence`).length;
  await p.horloge.avancer(15000);
  await p.horloge.avancer(60000);
  assert.equal(p.serveur.de(`POST ${R}/presence`).length, battements + 1);
  p.fermer();
});

test('attendance heartbeat every 15 s with the secret; leaving sends unsaved notes first, then the leaving heartbeat', async () => {
  const p = await pageOutils({ routes: { [`POST ${R}/notes`]: { version: 4 } } });
  // At the opening, then every 15 s.
  await p.horloge.avancer(29999);
  assert.equal(p.serveur.de(`POST ${R}/presence`).length, 2);
  await p.horloge.avancer(1);
  const battements = p.serveur.de(`POST ${R}/presence`);
  assert.deepEqual(battements.map((r) => [r.corps, r.participant]), [[{}, 'secret-moi'], [{}, 'secret-moi'], [{}, 'secret-moi']]);

  await p.attente.repondre(etatOutils({ notes: { version: 3, texte: 'a', maj_par: 'Zoé', maj_le: iso(T0) } }));
  const ed = p.$('notes-texte');
  ed.value = 'a\nb';
  ed.dispatchEvent(new p.window.Event('input', { bubbles: true }));
  p.serveur.requetes.length = 0;
  await p.clic('b-quitter');
  await vider();
  // Past the call's end, with that conference's code and secret, the kept version, before leaving.
  assert.deepEqual(p.serveur.requetes.filter((r) => r.cle.startsWith('POST')).map((r) => [r.cle, r.corps, r.participant]), [
    [`POST ${R}/notes`, { texte: 'a\nb', version: 3 }, 'secret-moi'],
    [`POST ${R}/presence`, { sortie: true }, 'secret-moi'],
  ]);
  // Nothing more once closed.
  await p.horloge.avancer(60000);
  assert.equal(p.serveur.de(`POST ${R}/presence`).length, 1);
  p.fermer();
});

test('countdown on the server clock: 240:00 with a local clock 2 min fast, "proche" in the last minute, "Temps écoulé" announced once', async () => {
  const p = await pageOutils();
  const m = p.$('minuterie14');
  assert.equal(m.hidden, true);
  // The local clock reads two minutes more than the server's.
  await p.attente.repondre(etatOutils({ maintenant: iso(T0 - 120000), minuterie_fin: iso(T0 - 120000 + 240 * 60000) }));
  await p.horloge.avancer(500);
  assert.deepEqual([m.hidden, m.textContent, m.className], [false, '⏳ 240:00', 'minuterie14']);
  assert.deepEqual(p.notes('minuterie_vue'), [14400]);

  const maintenant = T0 + 500;
  await p.attente.repondre(etatOutils({ maintenant: iso(maintenant - 120000), minuterie_fin: iso(maintenant - 120000 + 62000) }));
  await p.horloge.avancer(1000);
  assert.deepEqual([m.textContent, m.className], ['⏳ 01:01', 'minuterie14']);
  await p.horloge.avancer(1000);
  assert.deepEqual([m.textContent, m.className], ['⏳ 01:00', 'minuterie14 proche']);
  await p.horloge.avancer(60000);
  assert.deepEqual([m.textContent, m.className], ['⏳ 00:00 · Temps écoulé', 'minuterie14 ecoulee']);
  assert.equal(p.toast(), '⏳ Temps écoulé');
  await p.horloge.avancer(3500);
  await p.horloge.avancer(10000);
  assert.equal(p.toast(), null, 'announced once');

  // Stopped: hidden.
  await p.attente.repondre(etatOutils({ minuterie_fin: null }));
  await p.horloge.avancer(500);
  assert.equal(m.hidden, true);
  p.fermer();
});

test('timer dialog: presets and the other duration set the timer, out of range is refused, stop sends 0', async () => {
  const p = await pageOutils({ routes: { [`POST ${R}/minuterie`]: null } });
  await p.clic('b-minuterie');
  const dlg = p.$('dlg-minuterie');
  assert.equal(dlg.open, true);
  await p.clic(p.bouton('5 min', dlg));
  assert.equal(dlg.open, false);
  for (const valeur of ['0', '241', '', '-3']) {
    await p.clic('b-minuterie');
    p.$('minuterie-autre').value = valeur;
    await p.clic(p.bouton('Lancer', dlg));
    assert.equal(p.toast(), 'Entre 1 et 240 minutes.', valeur);
  }
  p.$('minuterie-autre').value = '240';
  await p.clic(p.bouton('Lancer', dlg));
  await p.clic('b-minuterie');
  await p.clic(p.bouton('Arrêter la minuterie', dlg));
  assert.deepEqual(p.serveur.de(`POST ${R}/minuterie`).map((r) => r.corps.minutes), [5, 240, 0]);
  assert.deepEqual(p.notes('minuterie_reglee'), [5, 240, 0]);
  // Each setting is followed by a read of the state.
  assert.equal(p.serveur.de(`GET ${R}/outils`).filter((r) => !r.chemin.includes('attente')).length, 3);
  p.fermer();
});

test('polls: newest first, percentages of the total, own answer, voters, closed polls disabled', async () => {
  const p = await pageOutils({ hote: false, routes: { [`POST ${R}/sondages/2/reponse`]: null } });
  assert.equal(p.$('liste-sondages').textContent, "Aucun sondage pour l'instant.");
  assert.equal(p.$('b-nouveau-sondage').hidden, true);
  await p.attente.repondre(etatOutils({
    sondages: [
      sondage({ id: 1, ouvert: false, question: 'Vide ?' }),
      sondage({ id: 2, question: 'Café ?', options: ['Oui', 'Non', 'Thé'], anonyme: false, total: 3, compte: [1, 2, 0], mon_choix: 1, votants: [['Zoé'], ['Ana', 'Moi'], []] }),
    ],
  }));
  const cartes = [...p.document.querySelectorAll('#liste-sondages .sondage')];
  const lire = (c) => ({
    classe: c.className,
    tete: [c.children[0].textContent, c.children[1].textContent],
    choix: [...c.querySelectorAll('.sondage-choix')].map((b) => [b.textContent, b.className, b.disabled, b.getAttribute('aria-pressed'), b.querySelector('.sondage-barre').style.width]),
    votants: [...c.querySelectorAll('.sondage-votants')].map((v) => v.textContent),
  });
  assert.deepEqual(lire(cartes[0]), {
    classe: 'sondage',
    tete: ['Café ?', 'En cours · nominatif · 3 réponses'],
    choix: [
      ['Oui33 % (1)', 'sondage-choix', false, 'false', '33%'],
      ['✓ Non67 % (2)', 'sondage-choix choisi', false, 'true', '67%'],
      ['Thé0 % (0)', 'sondage-choix', false, 'false', '0%'],
    ],
    votants: ['Zoé', 'Ana, Moi'],
  });
  assert.deepEqual(lire(cartes[1]), {
    classe: 'sondage ferme',
    tete: ['Vide ?', 'Terminé · anonyme · 0 réponse'],
    choix: [['Lundi0 % (0)', 'sondage-choix', true, 'false', '0%'], ['Mardi0 % (0)', 'sondage-choix', true, 'false', '0%']],
    votants: [],
  });
  assert.equal(p.bouton('Terminer le sondage'), undefined, 'organisers only');
  await p.clic(cartes[0].querySelectorAll('.sondage-choix')[2]);
  assert.deepEqual(p.serveur.de(`POST ${R}/sondages/2/reponse`).map((r) => r.corps), [{ choix: 2 }]);
  assert.deepEqual(p.notes('sondage_vote'), [{ id: 2, choix: 2 }]);
  p.fermer();
});

test('a new open poll: toast and dot while the polls tab is hidden, nothing while it shows; the tab clears the dot', async () => {
  const p = await pageOutils({ hote: false });
  const pastille = p.document.querySelector('#o-sondages .pastille-o');
  await p.attente.repondre(etatOutils({ sondages: [sondage({ id: 1, ouvert: false, question: 'Ancien ?' })] }));
  assert.deepEqual([p.toast(), pastille.hidden], [null, true], 'a closed poll is not announced');
  await p.attente.repondre(etatOutils({ sondages: [sondage({ id: 1, ouvert: false }), sondage({ id: 2, question: 'Quel jour ?' })] }));
  assert.deepEqual([p.toast(), pastille.hidden], ['📊 Nouveau sondage : Quel jour ?', false]);
  await p.horloge.avancer(3000);
  await p.clic('o-sondages');
  assert.equal(pastille.hidden, true);
  assert.equal(p.$('p-sondages').hidden, false);
  await p.attente.repondre(etatOutils({ sondages: [sondage({ id: 2 }), sondage({ id: 3, question: 'Et demain ?' })] }));
  assert.deepEqual([p.toast(), pastille.hidden], [null, true]);
  assert.deepEqual(p.notes('sondage_vu'), ['Quel jour ?', 'Et demain ?']);
  // Another tab hides the polls; b-outils opens them, or closes the panel showing them.
  await p.clic('o-chat');
  assert.deepEqual([p.$('p-sondages').hidden, p.$('p-chat').hidden], [true, false]);
  await p.clic('b-outils');
  assert.deepEqual([p.$('cote').hidden, p.$('p-sondages').hidden, p.$('o-sondages').classList.contains('actif')], [false, false, true]);
  await p.clic('b-outils');
  assert.equal(p.$('cote').hidden, true);
  p.fermer();
});

test('poll form: a non-blank question and two non-blank answers; the question goes as typed; the own poll is not announced', async () => {
  const p = await pageOutils({ routes: { [`POST ${R}/sondages`]: { id: 7 } } });
  assert.equal(p.$('liste-sondages').textContent, "Aucun sondage. Lancez-en un : chacun répond en un clic, les résultats s'affichent en direct.");
  await p.clic('b-nouveau-sondage');
  assert.deepEqual([p.$('sondage-form').hidden, p.$('b-nouveau-sondage').hidden], [false, true]);
  const options = () => [...p.$('sondage-options').querySelectorAll('input')];
  assert.deepEqual(options().map((o) => o.placeholder), ['Réponse 1', 'Réponse 2']);
  const soumettre = async (question, reponses) => {
    p.$('sondage-question').value = question;
    reponses.forEach((r, i) => { options()[i].value = r; });
    p.$('sondage-form').requestSubmit();
    await vider();
  };
  for (const [question, reponses] of [['   ', ['Lundi', 'Mardi']], ['Quel jour ?', ['Lundi', '  ']]]) {
    await soumettre(question, reponses);
    assert.equal(p.toast(), 'Une question et au moins deux réponses.', JSON.stringify([question, reponses]));
  }
  assert.equal(p.serveur.de(`POST ${R}/sondages`).length, 0);
  await p.clic(p.bouton('+ Réponse'));
  assert.equal(p.document.activeElement, options()[2]);
  p.$('sondage-anonyme').checked = false;
  await soumettre('  Quel jour ?', [' Lundi ', '', 'Mardi']);
  assert.deepEqual(p.serveur.de(`POST ${R}/sondages`).map((r) => r.corps), [{ question: '  Quel jour ?', options: ['Lundi', 'Mardi'], anonyme: false }]);
  assert.deepEqual([p.$('sondage-form').hidden, p.$('sondage-question').value, options().map((o) => o.value)], [true, '', ['', '']]);
  await p.horloge.avancer(3000);
  await p.attente.repondre(etatOutils({ sondages: [sondage({ id: 7 })] }));
  assert.equal(p.toast(), null);

  p.serveur.routes[`POST ${R}/sondages`] = () => { throw "réservé à l'organisateur (403 Forbidden)"; };
  await p.clic('b-nouveau-sondage');
  await soumettre('Q ?', ['a', 'b']);
  assert.equal(p.toast(), "Sondage non créé : Réservé à l'organisateur.");
  p.fermer();
});

test('notes: typing saves 1200 ms later on the kept version; received notes fill a clean editor', async () => {
  const p = await pageOutils({ routes: { [`POST ${R}/notes`]: { version: 1 } } });
  const ed = p.$('notes-texte');
  const statut = p.$('notes-statut');
  ed.value = '- a';
  ed.dispatchEvent(new p.window.Event('input', { bubbles: true }));
  assert.equal(statut.textContent, 'Modification…');
  await p.horloge.avancer(1199);
  assert.equal(p.serveur.de(`POST ${R}/notes`).length, 0);
  await p.horloge.avancer(1);
  assert.deepEqual(p.serveur.de(`POST ${R}/notes`).map((r) => r.corps), [{ texte: '- a', version: 0 }]);
  assert.deepEqual([statut.textContent, p.l14().notes.sale, p.l14().notes.version], ['Enregistré', false, 1]);

  await p.attente.repondre(etatOutils({ notes: { version: 2, texte: '- a\n- b', maj_par: 'Zoé', maj_le: '2026-06-03T18:05:00Z' } }));
  assert.equal(ed.value, '- a\n- b');
  assert.equal(statut.textContent, 'Modifié par Zoé · 14 h 05');
  assert.deepEqual(p.notes('notes_recues'), ['- a\n- b']);

  // A save that fails otherwise says why.
  p.serveur.routes[`POST ${R}/notes`] = () => { throw 'erreur du serveur (500 Internal Server Error)'; };
  ed.value = '- c';
  ed.dispatchEvent(new p.window.Event('input', { bubbles: true }));
  ed.dispatchEvent(new p.window.Event('blur'));
  await vider();
  assert.match(statut.textContent, /^Non enregistré : Erreur du serveur Orvel Soriel/);
  p.fermer();
});

test('notes conflict: with unsaved edits the received version is never taken silently; the 409 box offers both choices', async () => {
  for (const choix of ['Garder mes notes', 'Prendre les siennes']) {
    const p = await pageOutils();
    let version = 2;
    p.serveur.routes[`POST ${R}/notes`] = (corps) => {
      if (corps.version !== version) throw 'notes modifiées entre-temps (409 Conflict)';
      version += 1;
      return { version };
    };
    const notes = (v, texte) => ({ version: v, texte, maj_par: 'Zoé', maj_le: iso(T0) });
    await p.attente.repondre(etatOutils({ notes: notes(2, 'base') }));
    const ed = p.$('notes-texte');
    const boite = p.$('notes-conflit');
    ed.value = 'base + moi';
    ed.dispatchEvent(new p.window.Event('input', { bubbles: true }));
    // Zoé saved meanwhile: nothing of hers replaces the editor, and the kept version stays.
    version = 3;
    p.serveur.etatOutils = etatOutils({ notes: notes(3, 'base + Zoé') });
    await p.attente.repondre(p.serveur.etatOutils);
    assert.deepEqual([ed.value, p.l14().notes.version, boite.hidden], ['base + moi', 2, true]);
    await p.horloge.avancer(1200);
    assert.deepEqual(p.serveur.de(`POST ${R}/notes`).map((r) => r.corps), [{ texte: 'base + moi', version: 2 }]);
    assert.equal(boite.hidden, false, choix);
    assert.equal(boite.querySelector('p').textContent, 'Zoé a modifié les notes en même temps.');
    await p.clic(p.bouton(choix, boite));
    if (choix === 'Garder mes notes') {
      assert.deepEqual(p.serveur.de(`POST ${R}/notes`).at(-1).corps, { texte: 'base + moi', version: 3 });
      assert.deepEqual([ed.value, p.l14().notes.version, p.l14().notes.sale, boite.hidden], ['base + moi', 4, false, true]);
    } else {
      assert.equal(p.serveur.de(`POST ${R}/notes`).length, 1);
      assert.deepEqual([ed.value, p.l14().notes.version, p.l14().notes.sale, boite.hidden], ['base + Zoé', 3, false, true]);
    }
    p.fermer();
  }
});

test('mute everyone: asks first, counts what the server muted, says why it failed', async () => {
  for (const [reponse, texte] of [[{ coupes: 3 }, '3 micros coupés'], [{ coupes: 1 }, '1 micro coupé'], [{ coupes: 0 }, '0 micro coupé']]) {
    const p = await pageOutils({ routes: { [`POST ${R}/couper-tout`]: reponse } });
    await p.clic('b-couper-tout');
    assert.deepEqual(p.window.__confirmations, ['Couper le micro de tous les participants ? Chacun pourra le rallumer.']);
    assert.deepEqual([p.toast(), p.notes('couper_tout')], [texte, [reponse]]);
    p.fermer();
  }
  const p = await pageOutils({ confirmer: () => false, routes: { [`POST ${R}/couper-tout`]: () => { throw 'serveur média injoignable (502 Bad Gateway)'; } } });
  await p.clic('b-couper-tout');
  assert.equal(p.serveur.de(`POST ${R}/couper-tout`).length, 0, 'declined');
  p.window.confirm = () => true;
  await p.clic('b-couper-tout');
  assert.match(p.toast(), /ne répond pas pour l'instant/);
  assert.deepEqual(p.notes('couper_tout_erreur'), ['serveur média injoignable (502 Bad Gateway)']);
  // Only organisers see the block.
  assert.equal(p.$('outils-hote').hidden, false);
  p.eval('etat.hote = false; majPresents()');
  assert.equal(p.$('outils-hote').hidden, true);
  p.fermer();
});

test('attendance report: durations, guests and roles; from "Mes réunions" with the session alone; CSV export', async () => {
  const rapport = {
    titre: 'Point hebdo',
    participants: [
      { nom: 'Bruno', invite: false, role: 'hote', premiere_entree: '2026-06-03T18:00:00Z', derniere_sortie: '2026-06-03T19:02:05Z', duree_s: 3725, passages: 1 },
      { nom: 'Zoé', invite: true, role: 'invite', premiere_entree: '2026-06-03T18:10:00Z', derniere_sortie: '2026-06-03T18:12:05Z', duree_s: 125, passages: 2 },
      { nom: 'Chloé', invite: false, role: 'participant', premiere_entree: '2026-06-03T18:20:00Z', derniere_sortie: '2026-06-03T18:20:42Z', duree_s: 41.6, passages: 1 },
    ],
  };
  const p = await pageOutils({
    routes: { [`GET ${R}/rapport-presence`]: rapport },
    reponses: { telecharger_fichier: '/home/moi/Téléchargements/Présence Point hebdo.csv' },
  });
  await p.clic('b-quitter');
  p.serveur.requetes.length = 0;
  await p.eval(`Orvel.rapportPresence("${CODE}", null)`);
  const dlg = p.$('dlg-presence');
  assert.deepEqual(p.serveur.requetes.map((r) => [r.cle, r.participant, r.session]), [[`GET ${R}/rapport-presence`, null, 'jeton-moi']]);
  assert.equal(dlg.open, true);
  assert.equal(dlg.querySelector('h2').textContent, 'Rapport de présence — Point hebdo');
  assert.equal(dlg.querySelector('p').textContent, "3 participants · entrées et sorties notées par l'application");
  const lignes = [...dlg.querySelectorAll('.tableau-presence tr')].map((tr) => [...tr.children].map((c) => c.textContent));
  assert.deepEqual(lignes, [
    ['Nom', 'Rôle', 'Entrée', 'Sortie', 'Durée', 'Passages'],
    ['Bruno', 'organisateur', '14 h 00', '15 h 02', '1 h 02', '1'],
    ['Zoé · invité', 'invité', '14 h 10', '14 h 12', '2 min 05 s', '2'],
    ['Chloé', 'participant', '14 h 20', '14 h 20', '42 s', '1'],
  ]);
  assert.deepEqual(p.notes('rapport'), [[{ nom: 'Bruno', duree_s: 3725, passages: 1 }, { nom: 'Zoé', duree_s: 125, passages: 2 }, { nom: 'Chloé', duree_s: 41.6, passages: 1 }]]);

  await p.clic(p.bouton('Exporter (CSV)', dlg));
  assert.deepEqual(p.appelsDe('telecharger_fichier').map((a) => a.args), [{
    serveur: p.eval('etat.serveur'),
    chemin: `${R}/rapport-presence?format=csv`,
    nom: 'Présence Point hebdo.csv',
    session: 'jeton-moi',
    participant: null,
  }]);
  assert.equal(p.toast(), 'Enregistré dans Téléchargements : /home/moi/Téléchargements/Présence Point hebdo.csv');

  // One person, no title, then nobody, then a refusal.
  await p.eval(`Orvel.rapportPresence("${CODE}", "secret", { titre: null, participants: [${JSON.stringify(rapport.participants[0])}] })`);
  assert.deepEqual([dlg.querySelector('h2').textContent, dlg.querySelector('p').textContent], ['Rapport de présence', "1 participant · entrées et sorties notées par l'application"]);
  await p.eval(`Orvel.rapportPresence("${CODE}", null, { titre: null, participants: [] })`);
  assert.equal(dlg.querySelectorAll('p')[1].textContent, "Personne n'est encore entré.");
  p.serveur.routes[`GET ${R}/rapport-presence`] = () => { throw "réservé à l'organisateur (403 Forbidden)"; };
  await p.eval(`Orvel.rapportPresence("${CODE}", null)`);
  assert.deepEqual([...dlg.children].map((e) => e.textContent), ['Rapport de présence', "Réservé à l'organisateur.", 'Fermer']);
  assert.equal(dlg.querySelector('.erreur').textContent, "Réservé à l'organisateur.");
  await p.clic(p.bouton('Fermer', dlg));
  assert.equal(dlg.open, false);
  assert.deepEqual(p.erreurs, []);
  p.fermer();
});
