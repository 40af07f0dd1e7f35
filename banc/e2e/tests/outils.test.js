'use strict';
// In-call tools between two real programs in media test mode, each joined through its own page at
// start-up and driven by the tools automation in one of its two roles: the organiser pins the
// other, sets the timer, runs a poll, writes notes, mutes everyone and opens the attendance
// report; the participant votes, reads the notes and turns its microphone back on. Hands, a
// reaction and a blurred background come from the automation switches; the organiser, on a
// desktop of its own, shares a window of a known colour and starts transcription, and the bench
// sends subtitle lines as the transcription agent and as plain participants.
//
// To check more of the call here: add the switches a role needs to ROLES, and a test that reads
// what it noted (`noteDe`) or what the bench saw.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { lancerProgramme, attendre } = require('../programme');
const { demarrer } = require('../../serveur');
const { lancerLiveKit } = require('../livekit-separe');
const { demarrerBureau, fenetreDeCouleur } = require('../bureau-prive');

const GRAINE = path.join(__dirname, '..', '..', 'serveur', 'tests', 'graine-essai.json');
const CODE = 'abc-defg-hjk'; // Bruno's conference in the seed

// Each role: who it is on the bench, the program's switches, and whether it runs on a desktop of
// its own with a window to share.
const ROLES = {
  organisateur: {
    nom: 'Bruno Borel',
    env: { ORVEL_SORIEL_JETON_SESSION: 'jeton-bruno', ORVEL_SORIEL_TEST_LOT14: 'organisateur', ORVEL_SORIEL_TEST_REACTION: '🎉' },
    bureau: true,
  },
  participant: {
    nom: 'Chloé Caron',
    env: {
      ORVEL_SORIEL_JETON_SESSION: 'jeton-chloe', ORVEL_SORIEL_TEST_LOT14: 'participant',
      ORVEL_SORIEL_TEST_MAIN: '1', ORVEL_SORIEL_TEST_FOND: 'flou',
    },
  },
};
const FENETRE = { titre: 'Tableau partagé', couleur: [230, 120, 20] };

// The whole run takes about 40 s after both have joined; a loaded machine joins slowly.
const DELAI = 120000;

describe('outils en réunion', () => {
  let lk, banc, dossier, bureau, fenetre, pertesEnEntrant;
  const programmes = {};

  // What a program's page noted (the state file's `interface`), or undefined.
  const noteDe = (role, cle) => {
    try {
      return JSON.parse(fs.readFileSync(programmes[role].fichierEtat, 'utf8')).interface?.[cle];
    } catch {
      return undefined; // not written yet
    }
  };
  const attendreNote = (role, cle, message, accepte = (v) => v !== undefined) =>
    attendre(() => {
      const v = noteDe(role, cle);
      return accepte(v) ? { v } : null;
    }, { delai: DELAI, pas: 250, message: `${message} (${role})` }).then((r) => r.v);

  before(async () => {
    lk = await lancerLiveKit();
    banc = await demarrer({ port: 0, graine: GRAINE, livekit: { url: lk.url } });
    dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-outils-'));
    // The participant is in the call first, its microphone published, so that the organiser's
    // steps, timed from its own opening, find it there however slowly a loaded machine joins.
    bureau = await demarrerBureau();
    fenetre = await fenetreDeCouleur(bureau.environnement, FENETRE.titre, FENETRE.couleur);
    for (const [role, { nom, env, bureau: surBureau }] of Object.entries(ROLES).reverse()) {
      const fichierEtat = path.join(dossier, `${role}.json`);
      const programme = await lancerProgramme({
        ...(surBureau ? { maison: bureau.maison } : {}),
        env: {
          ...(surBureau ? bureau.environnement : {}),
          ORVEL_SORIEL_SERVEUR: banc.url,
          ORVEL_SORIEL_MEDIA_TEST: '1',
          ORVEL_SORIEL_ETAT: fichierEtat,
          ORVEL_SORIEL_CODE: CODE,
          ORVEL_SORIEL_NOM: nom,
          ORVEL_SORIEL_AUTO: '1',
          ...env,
        },
      });
      programmes[role] = { programme, fichierEtat };
      await attendreNote(role, 'hote', 'dans la réunion');
    }
    pertesEnEntrant = pertes();
  });

  after(async () => {
    for (const { programme } of Object.values(programmes)) await programme.arreter();
    if (banc) await banc.arreter();
    if (lk) await lk.arreter();
    if (fenetre) await fenetre.arreter();
    if (bureau) await bureau.arreter();
    if (dossier) fs.rmSync(dossier, { recursive: true, force: true });
  });

  const page = (role) => programmes[role].programme;
  const identiteDe = (role) =>
    banc.etat.reunions.get(CODE).participants.find((p) => p.nom === ROLES[role].nom && !p.sorti)?.identite;
  // A reading of the page that a busy driver may fail now and then: asked again within the wait.
  const lire = (role, script) => page(role).executer(script).catch(() => null);
  // How often each program has lost its media room so far. A loaded machine's stall of a few
  // seconds makes a program join the room anew, and what the room carried meanwhile (a mute, a data
  // message) is lost to it, as with a real server: a step that met such a loss is done again.
  const pertes = () =>
    Object.keys(ROLES).map((r) => (page(r).journal().match(/signalisation perdue|muette depuis/g) ?? []).length).join();
  // Waits for `condition` (a truthy value) unless a program loses its room meanwhile: then null.
  const sansPerte = async (condition, options) => {
    const avant = pertes();
    const r = await attendre(async () => (await condition()) || (pertes() !== avant && { perdu: true }), options);
    return r.perdu ? null : r;
  };

  test('the organiser pins the participant as the main tile and sets a 5-minute timer', async () => {
    assert.equal(await attendreNote('organisateur', 'principale', 'tuile principale'), ROLES.participant.nom);
    assert.equal(noteDe('organisateur', 'principale_large'), true);
    assert.equal(await attendreNote('organisateur', 'minuterie_reglee', 'minuterie réglée'), 5);
    // Both see the shared end, about five minutes ahead.
    for (const role of Object.keys(ROLES)) {
      const reste = await attendreNote(role, 'minuterie_vue', 'minuterie vue', (v) => typeof v === 'number');
      assert.ok(reste > 240 && reste <= 300, `${role} : ${reste} s`);
    }
  });

  test('the participant votes for the second option of the poll and everyone sees it', async () => {
    assert.deepEqual(await attendreNote('participant', 'sondage_vote', 'vote'), { id: 1, choix: 1 });
    await attendreNote('organisateur', 'sondage_votants', 'votants du sondage',
      (v) => Array.isArray(v) && v[1]?.includes(ROLES.participant.nom));
    assert.deepEqual(noteDe('organisateur', 'sondage_resultats'), [0, 1]);
  });

  test("the organiser's notes reach the participant", async () => {
    const notes = await attendreNote('participant', 'notes_recues', 'notes reçues');
    // As the editor gives its Markdown back: the heading line, then the list item in bold.
    assert.match(notes, /^Décisions :\n+- \*\*démo\*\* mardi\n?$/);
  });

  test("muting everyone mutes the participant's microphone, which turns it back on", async () => {
    const micro = async () => {
      const r = await fetch(`${lk.url.replace('ws://', 'http://')}/banc/salles/${CODE}`);
      const salle = await r.json();
      return salle.participants?.find((p) => p.identite === identiteDe('participant'))?.pistes.find((x) => x.source === 'MICROPHONE');
    };
    const coupes = () => noteDe('participant', 'micro_coupe_n') ?? 0;
    const automatique = await attendreNote('organisateur', 'couper_tout', 'tout le monde coupé');
    const issue = await attendre(() => (coupes() > 0 ? 'recu' : pertes() !== pertesEnEntrant && 'perdu'),
      { delai: DELAI, message: 'micro coupé (participant)' });
    // A program that lost its room around the automation's mute may have missed it, or been out of
    // the count: the organiser's button once more (confirmed), the participant's microphone on in the room.
    if (issue === 'recu') assert.deepEqual(automatique, { coupes: 1 });
    for (let essai = 1, recu = issue === 'recu'; !recu; essai++) {
      await attendre(async () => (await micro())?.coupe === false, { delai: DELAI, message: 'micro du participant dans la salle' });
      const avant = coupes();
      await page('organisateur').executer("window.confirm = () => true; document.getElementById('b-couper-tout').click();");
      recu = await sansPerte(() => coupes() > avant, { delai: DELAI, message: 'micro coupé de nouveau (participant)' });
      assert.ok(recu || essai < 3, 'la salle perdue à chaque essai');
    }
    assert.deepEqual(noteDe('organisateur', 'couper_tout'), { coupes: 1 });
    assert.equal(noteDe('participant', 'micro_coupe'), true);
    // Its button pressed 2 s later: the media room hears the microphone again.
    await attendre(async () => (await micro())?.coupe === false, { delai: 30000, message: 'micro du participant rallumé' });
  });

  test('the organiser opens the attendance report with both people in it', async () => {
    const rapport = await attendreNote('organisateur', 'rapport', 'rapport de présence');
    assert.deepEqual(rapport.map((p) => p.nom).sort(), [ROLES.organisateur.nom, ROLES.participant.nom].sort());
    for (const p of rapport) assert.equal(p.passages, 1, p.nom);
    // The organiser's heartbeats, every 15 s from the opening, over the 36 s before the report.
    const organisateur = rapport.find((p) => p.nom === ROLES.organisateur.nom);
    assert.ok(organisateur.duree_s >= 15, `${organisateur.duree_s} s`);
  });

  test('the report exports as CSV into the Downloads folder', async () => {
    await attendreNote('organisateur', 'rapport', 'rapport de présence');
    const page = programmes.organisateur.programme;
    await page.executer(`[...document.querySelectorAll('#dlg-presence button')]
      .find((b) => b.textContent === 'Exporter (CSV)').click();`);
    const PREFIXE = 'Enregistré dans Téléchargements : ';
    const toast = await attendre(async () => {
      const t = await page.executer("return document.getElementById('toast').textContent;");
      return t.startsWith(PREFIXE) && t;
    }, { delai: 20000, message: 'export enregistré' });
    const fichier = toast.slice(PREFIXE.length);
    assert.equal(path.basename(fichier), "Présence Réunion d'essai.csv");
    const lignes = fs.readFileSync(fichier, 'utf8').trim().split('\r\n');
    assert.equal(lignes[0], 'nom,invite,role,premiere_entree,derniere_sortie,duree_s,passages');
    assert.deepEqual(lignes.slice(1).map((l) => l.split(',').slice(0, 3)).sort(),
      [[ROLES.organisateur.nom, 'non', 'hote'], [ROLES.participant.nom, 'non', 'participant']].sort());
  });

  test('raised hands cross both ways in the same order, and a reaction reaches the other side', async () => {
    assert.equal(await attendreNote('participant', 'main_levee', 'main levée'), true);
    assert.equal(await attendreNote('organisateur', 'main_vue', 'main vue'), ROLES.participant.nom);
    assert.equal(await attendreNote('participant', 'main_vue', 'main vue'), ROLES.organisateur.nom);
    const ordre = [ROLES.participant.nom, ROLES.organisateur.nom];
    for (const role of Object.keys(ROLES)) {
      await attendreNote(role, 'mains_ordre', "file d'attente des mains", (v) => Array.isArray(v) && v.length === 2);
      assert.deepEqual(noteDe(role, 'mains_ordre'), ordre, role);
    }
    assert.equal(await attendreNote('organisateur', 'reaction_envoyee', 'réaction envoyée'), '🎉');
    assert.equal(await attendreNote('participant', 'reaction_recue', 'réaction reçue'), '🎉');
  });

  test('the blurred background is applied to the camera pictures', async () => {
    assert.equal(await attendreNote('participant', 'fond', 'fond choisi'), 'flou');
    assert.ok(await attendreNote('participant', 'fond_images', 'images floutées', (v) => Number(v) > 0));
  });

  test("the organiser shares a window: the participant's screen tile has its colour, and goes when it stops", async () => {
    const organisateur = page('organisateur');
    const source = await attendre(async () => {
      const liste = JSON.parse((await lire('organisateur', "return JSON.stringify(await window.__ORVEL__.core.invoke('sources_ecran'));")) ?? '[]');
      return liste.find((s) => s.titre === FENETRE.titre);
    }, { delai: 30000, message: 'la fenêtre dans sources_ecran' });
    // A share's publish and unpublish each wait for a negotiation, which a starved machine can hold
    // past one WebDriver call: they are bound like the room's other waits.
    assert.deepEqual(await organisateur.executerLongtemps(
      "await partagerEcran(arguments[0]); return [etat.ecran, document.getElementById('bandeau-ecran').hidden];",
      { delai: DELAI, message: 'partage de la fenêtre' }, source), [true, false]);
    // The tile's picture as the page drew it, read on a 16 × 9 grid: the window's colour, through
    // I420, the codec and back to RGB, within 16 on each component. The shared picture holds the
    // window with a black surround, so the window's colour is looked for, not one fixed point.
    const points = () => lire('participant', `
      const t = document.querySelector('.tuile.ecran canvas');
      if (!t || !t.width) return null;
      const d = t.getContext('2d').getImageData(0, 0, t.width, t.height).data;
      const r = [];
      for (let j = 0; j < 9; j += 1)
        for (let i = 0; i < 16; i += 1) {
          const k = 4 * (Math.floor(((j + 0.5) * t.height) / 9) * t.width + Math.floor(((i + 0.5) * t.width) / 16));
          r.push([d[k], d[k + 1], d[k + 2]]);
        }
      return r;`);
    const proche = (c) => c.every((v, k) => Math.abs(v - FENETRE.couleur[k]) <= 16);
    let lus = null;
    await attendre(async () => {
      lus = await points();
      return lus && lus.filter(proche).length >= 3;
    }, { delai: DELAI, pas: 250, message: "la couleur de la fenêtre dans la tuile d'écran du participant" })
      .catch((e) => assert.fail(`${e.message} ; points lus : ${JSON.stringify(lus)}`));
    assert.equal(await page('participant').executer("return document.querySelector('.tuile.ecran').dataset.identite"),
      `${identiteDe('organisateur')}#ecran`);

    assert.equal(await organisateur.executerLongtemps('await partagerEcran(null); return etat.ecran;',
      { delai: DELAI, message: 'fin du partage' }), false);
    await attendre(() => lire('participant', "return document.querySelector('.tuile.ecran') === null"),
      { delai: 60000, message: "tuile d'écran retirée" });
  });

  test('transcription: everyone is told; subtitles from the agent show on both sides, from a participant never', async () => {
    const organisateur = page('organisateur');
    await attendre(() => lire('organisateur', "return !document.getElementById('b-retr').hidden"),
      { delai: 30000, message: 'bouton de retranscription' });
    await organisateur.executer(`
      document.getElementById('b-retr').click();
      document.querySelector('#dlg-retr button[value="ok"]').click();`);
    for (const role of Object.keys(ROLES)) {
      assert.equal(await attendreNote(role, 'retranscription', 'retranscription annoncée'), true);
      const bandeau = await attendre(() => lire(role,
        "return document.getElementById('bandeau-consent').hidden ? null : document.getElementById('consent-texte').textContent"),
      { delai: 30000, message: `bandeau de consentement (${role})` });
      assert.match(bandeau ?? '', /conservée 30 jours/, role);
      // Every subtitle line that shows from here on.
      await page(role).executer(`
        window.__lignes = [];
        new MutationObserver(() => {
          for (const l of document.querySelectorAll('#sous-titres .st-ligne'))
            if (!window.__lignes.includes(l.textContent)) window.__lignes.push(l.textContent);
        }).observe(document.getElementById('sous-titres'), { childList: true, subtree: true });`);
    }
    const envoyer = async (de, texte) => {
      const r = await fetch(`${banc.url}/__banc/reunions/${CODE}/sous-titre`, {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ nom: 'Bruno Borel', texte, de }),
      });
      assert.equal(r.status, 200, await r.text());
    };
    const roles = Object.keys(ROLES);
    for (let essai = 1; ; essai++) {
      for (const role of roles) await page(role).executer('window.__lignes = [];');
      await envoyer('agent', 'Bonjour à tous');
      await envoyer(identiteDe('organisateur'), 'Texte glissé par un participant');
      await envoyer(identiteDe('participant'), 'Autre texte glissé');
      // Sent after the others on the same room: once it shows, the others have been handled.
      await envoyer('serveur', 'Fin des essais');
      let vues = [];
      const fin = await sansPerte(async () => {
        vues = await Promise.all(roles.map(async (r, k) => (await lire(r, 'return window.__lignes')) ?? vues[k] ?? []));
        return vues.every((l) => l.includes('Bruno Borel : Fin des essais'));
      }, { delai: 60000, message: 'sous-titres' }).catch((e) => assert.fail(`${e.message} ; lignes vues : ${JSON.stringify(vues)}`));
      if (!fin && essai < 3) continue;
      for (const [k, role] of roles.entries())
        assert.deepEqual(vues[k], ['Bruno Borel : Bonjour à tous', 'Bruno Borel : Fin des essais'], role);
      break;
    }
  });

  test("the side panel's tabs and close button all show within it, and the poll form's box reads on its dark ground", async () => {
    const vu = await page('organisateur').executer(`
      ouvrirCote('sondages');
      const cote = document.getElementById('cote').getBoundingClientRect();
      return {
        dehors: [...document.querySelectorAll('#onglets-cote button')]
          .filter((b) => { const r = b.getBoundingClientRect(); return !r.width || r.left < cote.left || r.right > cote.right; })
          .map((b) => b.id),
        case: getComputedStyle(document.getElementById('sondage-anonyme').parentElement).color,
        texte: getComputedStyle(document.getElementById('cote')).color,
      };`);
    assert.deepEqual(vu.dehors, []);
    assert.equal(vu.case, vu.texte);
  });

  test('no console error on either side', () => {
    for (const role of Object.keys(ROLES)) assert.deepEqual(programmes[role].programme.erreursConsole(), [], role);
  });

});
