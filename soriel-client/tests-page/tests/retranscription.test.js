'use strict';
// Transcription in the call: the state from the server and the room, the consent banner, the
// start and stop dialog, and the live subtitles.
const test = require('node:test');
const assert = require('node:assert/strict');
const { vider } = require('../page');
const { pageAppel } = require('./appel-outils');

const CHEMIN = '/api/v1/reunions/abc-defg-hjk/retranscription';

// A call screen opened on a conference whose transcription state the test sets in `serveur.etat`
// (a function may throw the relay's error text).
async function enAppel({ etat = {}, reponses = {}, confirmer = () => true, ouvrir = true } = {}) {
  const serveur = {
    etat: typeof etat === 'function' ? etat : { actif: false, sous_titres: false, permis: false, conservation_jours: 30, ...etat },
    envois: [],
  };
  const p = await pageAppel({
    ouvrir: false,
    confirmer,
    reponses: {
      appel_api: (a) => {
        if (a.chemin !== CHEMIN) return null;
        if (a.methode === 'POST') {
          serveur.envois.push(JSON.parse(JSON.stringify(a.corps)));
          if (serveur.refusPost) throw serveur.refusPost;
          return null;
        }
        return typeof serveur.etat === 'function' ? serveur.etat() : serveur.etat;
      },
      ...reponses,
    },
  });
  p.serveur = serveur;
  p.ouvrir = async () => {
    p.eval('etat.code = "abc-defg-hjk"; etat.participant = "secret"; etat.micro = true; ouvrirAppel("Revue")');
    await vider();
    await p.horloge.avancer(500);
  };
  p.fermerAppel = async () => {
    p.eval('fermerAppel()');
    await vider();
  };
  p.lectures = () => p.appelsDe('appel_api').filter((a) => a.args.methode === 'GET' && a.args.chemin === CHEMIN).length;
  p.banniere = () => (p.$('bandeau-consent').hidden ? null : p.$('consent-texte').textContent);
  p.lignes = () => (p.$('sous-titres').hidden ? [] : [...p.$('sous-titres').querySelectorAll('.st-ligne')].map((l) => l.textContent));
  if (ouvrir) await p.ouvrir();
  return p;
}

const consentement = (duree) =>
  "Ce que vous dites dans cette réunion est transcrit par écrit, sur les serveurs de Orvel Zoror seulement (aucun service externe). " +
  `La transcription est conservée ${duree} et visible par l'organisateur et les participants inscrits.` +
  ' Si vous ne souhaitez pas être transcrit, coupez votre micro ou quittez la réunion.';

test('joining while a transcription runs shows the consent banner with the retention, 0 days meaning until deleted', async () => {
  for (const [jours, duree] of [[30, '30 jours'], [0, "jusqu'à sa suppression par l'organisateur"], [undefined, "jusqu'à sa suppression par l'organisateur"]]) {
    const p = await enAppel({ etat: { actif: true, sous_titres: true, conservation_jours: jours } });
    assert.deepEqual([p.banniere(), p.$('badge-retr').hidden, p.notes('retranscription')], [consentement(duree), false, [true]], String(jours));
    p.fermer();
  }
  // Announced by the room before the server answered: the retention is written once it is known.
  const p = await enAppel({ etat: { conservation_jours: 30 }, ouvrir: false });
  p.eval('etat.code = "abc-defg-hjk"; etat.participant = "secret"; ouvrirAppel("Revue")');
  await p.emettre2('retranscription', { actif: true, sous_titres: false });
  assert.equal(p.banniere(), consentement("jusqu'à sa suppression par l'organisateur"));
  p.serveur.etat.actif = true;
  await p.horloge.avancer(500);
  assert.deepEqual([p.banniere(), p.notes('retranscription').length], [consentement('30 jours'), 1]);
  p.fermer();
});

test('the banner comes once per start, stays until dismissed or stopped, and goes with the call screen', async () => {
  const p = await enAppel();
  assert.deepEqual([p.banniere(), p.$('badge-retr').hidden, p.lectures()], [null, true, 1]);
  await p.emettre2('retranscription', { actif: true });
  await p.clic('consent-ok');
  await p.emettre2('retranscription', { actif: true, sous_titres: true });
  assert.deepEqual([p.banniere(), p.$('badge-retr').hidden], [null, false], 'a change of subtitles is no new start');
  await p.emettre2('retranscription', null);
  await p.emettre2('retranscription', { actif: true });
  assert.notEqual(p.banniere(), null);
  await p.emettre2('retranscription', { actif: false });
  assert.deepEqual([p.banniere(), p.$('badge-retr').hidden], [null, true]);
  await p.emettre2('retranscription', { actif: true });
  await p.fermerAppel();
  assert.deepEqual([p.banniere(), p.$('badge-retr').hidden, p.eval('retr.actif')], [null, true, false]);
  assert.equal(p.notes('retranscription').length, 3);
  p.fermer();
});

test('"Couper mon micro" mutes a microphone that is on, and sends nothing when it is already off', async () => {
  let refus = null;
  const p = await enAppel({
    etat: { actif: true },
    reponses: {
      basculer_micro: (a) => {
        if (refus) throw refus;
        return a.actif;
      },
    },
  });
  await p.clic('consent-micro');
  assert.deepEqual([p.banniere(), p.appelsDe('basculer_micro').map((a) => a.args), p.etat.micro, p.$('b-micro').classList.contains('coupe')], [null, [{ actif: false }], false, true]);
  await p.emettre2('retranscription', { actif: false });
  await p.emettre2('retranscription', { actif: true });
  await p.clic('consent-micro');
  assert.equal(p.appelsDe('basculer_micro').length, 1);
  p.eval('etat.micro = true');
  refus = 'pas en réunion';
  await p.emettre2('retranscription', { actif: false });
  await p.emettre2('retranscription', { actif: true });
  await p.clic('consent-micro');
  assert.deepEqual([p.toast(), p.etat.micro], ['pas en réunion', true]);
  p.fermer();
});

test('subtitles: the last two lines, each gone 8 s after it came, only while transcribing with a text', async () => {
  const p = await enAppel({ etat: { actif: true, sous_titres: true } });
  await p.clic('consent-ok');
  await p.emettre2('sous_titres', { nom: 'Ana', texte: 'un' });
  await p.horloge.avancer(3000);
  await p.emettre2('sous_titres', { nom: 'Bo', texte: 'deux' });
  await p.emettre2('sous_titres', { nom: 'Cy', texte: '' });
  await p.emettre2('sous_titres', { texte: 'trois' });
  assert.deepEqual(p.lignes(), ['Bo : deux', ' : trois']);
  assert.equal(p.$('sous-titres').querySelector('b').textContent, 'Bo');
  await p.horloge.avancer(7999);
  assert.equal(p.lignes().length, 2);
  // Dropped at the first redraw at or after 8 s, within the next second.
  await p.horloge.avancer(1000);
  assert.deepEqual([p.lignes(), p.$('sous-titres').hidden], [[], true]);

  await p.emettre2('sous_titres', { nom: 'Ana', texte: '<b>gras</b>' });
  assert.deepEqual([p.lignes(), p.$('sous-titres').querySelectorAll('b').length], [['Ana : <b>gras</b>'], 1]);
  await p.emettre2('retranscription', { actif: true, sous_titres: false });
  assert.deepEqual([p.lignes(), p.$('b-st').hidden], [[], true]);
  await p.emettre2('retranscription', { actif: false });
  await p.emettre2('sous_titres', { nom: 'Ana', texte: 'après' });
  assert.deepEqual(p.lignes(), []);
  p.fermer();
});

test('subtitles hidden by this user stay hidden for later lines and the next conference', async () => {
  const p = await enAppel({ etat: { actif: true, sous_titres: true } });
  assert.deepEqual([p.$('b-st').hidden, p.$('b-st').classList.contains('actif')], [false, true]);
  await p.emettre2('sous_titres', { nom: 'Ana', texte: 'un' });
  await p.clic('b-st');
  assert.deepEqual([p.lignes(), p.$('b-st').classList.contains('actif'), p.toast()], [[], false, 'Sous-titres masqués (pour vous seulement).']);
  await p.emettre2('sous_titres', { nom: 'Ana', texte: 'deux' });
  assert.deepEqual(p.lignes(), []);

  await p.fermerAppel();
  await p.ouvrir();
  assert.deepEqual([p.$('b-st').hidden, p.$('b-st').classList.contains('actif')], [false, false]);
  await p.emettre2('sous_titres', { nom: 'Ana', texte: 'trois' });
  assert.deepEqual(p.lignes(), []);
  await p.clic('b-st');
  await p.emettre2('sous_titres', { nom: 'Ana', texte: 'quatre' });
  assert.deepEqual([p.lignes(), p.toast()], [['Ana : quatre'], 'Sous-titres affichés.']);
  p.fermer();
});

test('the transcription button: shown when allowed or running, disabled unless allowed, hidden after a failed load', async () => {
  const cas = [
    // server state, hidden, disabled, label
    [{ permis: true }, false, false, 'Retranscrire'],
    [{ permis: false }, true, true, 'Retranscrire'],
    [{ permis: false, actif: true }, false, true, 'Arrêter la transcription'],
    [() => { throw 'indisponible (503 Service Unavailable)'; }, true, false, 'Retranscrire'],
  ];
  for (const [etat, cache, inactif, texte] of cas) {
    const p = await enAppel({ etat });
    const b = p.$('b-retr');
    assert.deepEqual([b.hidden, b.disabled, p.$('b-retr-texte').textContent], [cache, inactif, texte], JSON.stringify(etat));
    p.fermer();
  }

  // Promoted: the state is asked again 300 ms after the role changes.
  const p = await enAppel();
  p.serveur.etat.permis = true;
  await p.emettre2('mon_role', 'cohote');
  await p.horloge.avancer(299);
  assert.equal(p.$('b-retr').hidden, true);
  await p.horloge.avancer(1);
  assert.deepEqual([p.$('b-retr').hidden, p.$('b-retr').disabled, p.lectures()], [false, false, 2]);
  p.fermer();
});

test('starting goes through the dialog, stopping through a question; each says how it went', async () => {
  let confirme = false;
  const p = await enAppel({ etat: { permis: true }, confirmer: () => confirme });
  const dialogue = p.$('dlg-retr');
  const fermerDialogue = async (valeur) => {
    dialogue.returnValue = valeur;
    dialogue.close();
    dialogue.dispatchEvent(new p.window.Event('close'));
    await vider();
  };
  p.$('retr-st').checked = false;
  await p.clic('b-retr');
  assert.deepEqual([dialogue.open, p.$('retr-st').checked], [true, true]);
  await fermerDialogue('non');
  assert.deepEqual(p.serveur.envois, []);

  await p.clic('b-retr');
  p.$('retr-st').checked = false;
  p.serveur.etat.actif = true;
  await fermerDialogue('ok');
  assert.deepEqual([p.serveur.envois, p.toast(), p.$('b-retr').disabled], [[{ action: 'demarrer', sous_titres: false }], 'Retranscription lancée : tout le monde en est informé.', false]);
  assert.deepEqual([p.$('b-retr-texte').textContent, p.$('b-retr').classList.contains('enreg-actif'), p.lectures()], ['Arrêter la transcription', true, 2]);

  await p.clic('b-retr');
  assert.equal(p.serveur.envois.length, 1, 'not confirmed: nothing sent');
  confirme = true;
  p.serveur.refusPost = "réservé à l'organisateur (403 Forbidden)";
  await p.clic('b-retr');
  assert.deepEqual([p.serveur.envois[1].action, p.toast(), p.$('b-retr').disabled], ['arreter', "Retranscription : réservé à l'organisateur.", false]);
  p.fermer();
});
