'use strict';
// Direct calls between two real programs in media test mode on the bench with the LiveKit
// stand-in: Ada calls a chat with video, Bruno's ringing dialog answers "Audio", both are in one
// conference; Ada hangs up and the server is told once. A call nobody answers leaves its notice.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const { lancerProgramme, attendre } = require('../programme');
const { demarrer } = require('../../serveur');
const { controler } = require('../../serveur/tests/aide');
const { lancerLiveKit } = require('../livekit-separe');

const GRAINE = path.join(__dirname, '..', '..', 'serveur', 'tests', 'graine-essai.json');
// The ringing lasts 25 s here: long enough for a loaded machine to show it and answer.
const BORNE = { delai: 40000 };

describe('appel direct', () => {
  let lk, banc, dossier, chat;
  const programmes = {};

  const page = (qui) => programmes[qui].programme;
  const executer = (qui, script, ...args) => page(qui).executer(script, ...args);
  const cliquer = async (qui, id) => (await page(qui).driver.findElement(By.id(id))).click();
  const etatFichier = (qui) => {
    try {
      return JSON.parse(fs.readFileSync(programmes[qui].fichierEtat, 'utf8'));
    } catch {
      return null;
    }
  };
  const controle = (methode, chemin, corps) => controler(banc.url, methode, chemin, corps);
  const requetes = async (chemin) => (await controle('GET', `/requetes?chemin=${encodeURIComponent(chemin)}`)).filter((q) => q.methode === 'POST');
  const enAppel = (qui) => executer(qui, "return !document.getElementById('appel').hidden;");

  before(async () => {
    lk = await lancerLiveKit();
    banc = await demarrer({ port: 0, graine: GRAINE, livekit: { url: lk.url }, attente_max_s: 5, duree_sonnerie_ms: 25000 });
    chat = (await controle('POST', '/discussions', { membres: ['ada@essai.test', 'bruno@essai.test'] })).id;
    dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-appel-direct-'));
    for (const [qui, jeton] of [['ada', 'jeton-ada'], ['bruno', 'jeton-bruno']]) {
      const fichierEtat = path.join(dossier, `${qui}.json`);
      const programme = await lancerProgramme({
        env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_MEDIA_TEST: '1', ORVEL_SORIEL_ETAT: fichierEtat, ORVEL_SORIEL_JETON_SESSION: jeton },
      });
      programmes[qui] = { programme, fichierEtat };
      await attendre(() => executer(qui, 'return typeof connecte === "function" && connecte()'), { ...BORNE, message: `session ${qui}` });
      await executer(qui, 'montrerVue("discussion"); await ouvrirDiscussion(arguments[0]);', chat);
    }
  });

  after(async () => {
    for (const { programme } of Object.values(programmes)) await programme.arreter();
    if (banc) await banc.arreter();
    if (lk) await lk.arreter();
    if (dossier) fs.rmSync(dossier, { recursive: true, force: true });
  });

  test('Ada appelle en vidéo, Bruno répond « Audio » : une seule réunion, sa caméra coupée, son choix gardé', async () => {
    // The camera switch each page joins with (in media test mode the test pattern is sent anyway).
    for (const qui of ['ada', 'bruno']) {
      await executer(qui, `window.cameras = [];
        rejoindre = (function (base) {
          return function (code) {
            window.cameras.push(document.getElementById('cam-active').checked);
            return base(code);
          };
        })(rejoindre);`);
    }
    assert.equal(await executer('bruno', "return document.getElementById('cam-active').checked;"), true);
    await cliquer('ada', 'disc-appel-video');
    await attendre(() => executer('bruno', "return document.getElementById('dlg-appel').open;"), { ...BORNE, message: 'Bruno sonne' });
    assert.equal(await executer('bruno', "return document.getElementById('da-titre').textContent;"), 'Appel vidéo');
    assert.equal(await executer('bruno', "return document.getElementById('da-qui').textContent;"), 'Ada Admin');
    // The dialog's own button, clicked in the page (the driver refuses pointer clicks inside a modal dialog).
    await executer('bruno', "document.getElementById('da-audio').click();");

    // Each state file names the other: one conference.
    await attendre(() => {
      const a = etatFichier('ada');
      const b = etatFichier('bruno');
      return a && b && a.salle === b.salle && Object.values(a.participants || {}).includes('Bruno Borel')
        && Object.values(b.participants || {}).includes('Ada Admin');
    }, { ...BORNE, message: 'une seule réunion' });
    assert.deepEqual(await executer('bruno', 'return window.cameras;'), [false], "Bruno's camera is off");
    assert.deepEqual(await executer('ada', 'return window.cameras;'), [true]);
    assert.equal(await executer('bruno', "return document.getElementById('cam-active').checked;"), true, 'his switch as before');
    await attendre(async () => !(await executer('ada', "return document.getElementById('etat-connexion').textContent;")).startsWith('Sonnerie'), { ...BORNE, message: 'plus de sonnerie' });

    await cliquer('ada', 'b-quitter');
    await attendre(async () => !(await enAppel('ada')), { ...BORNE, message: 'Ada a raccroché' });
    await attendre(async () => (await requetes('/api/v1/appels/')).some((q) => q.chemin.endsWith('/terminer')), { ...BORNE, message: 'terminer' });
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal((await requetes('/api/v1/appels/')).filter((q) => q.chemin.endsWith('/terminer')).length, 1, 'one "terminer"');
    await cliquer('bruno', 'b-quitter');
    await attendre(async () => !(await enAppel('bruno')), { ...BORNE, message: 'Bruno a raccroché' });
  });

  test('un appel sans réponse laisse « Appel manqué » dans la discussion', async () => {
    for (const qui of ['ada', 'bruno']) await executer(qui, 'montrerVue("discussion"); await ouvrirDiscussion(arguments[0]);', chat);
    await cliquer('ada', 'disc-appel-audio');
    await attendre(() => executer('bruno', "return document.getElementById('dlg-appel').open;"), { ...BORNE, message: 'Bruno sonne' });
    // Bruno lets it ring out; his dialog closes with the ringing.
    await attendre(async () => !(await executer('bruno', "return document.getElementById('dlg-appel').open;")), { ...BORNE, message: 'sonnerie finie' });
    await attendre(() => executer('bruno', "return [...document.querySelectorAll('#disc-messages .disc-systeme.manque')].map((n) => n.textContent);")
      .then((l) => l.length === 1 && l[0].startsWith('📞 Appel manqué — Ada Admin · ')), { ...BORNE, message: 'avis manqué' });
    await cliquer('ada', 'b-quitter');
    await attendre(async () => !(await enAppel('ada')), { ...BORNE, message: 'Ada a raccroché' });
    for (const qui of ['ada', 'bruno']) assert.deepEqual(await page(qui).erreursConsole(), [], qui);
  });
});
