'use strict';
// A conference from end to end, as two people use it, with two real programs in media test mode:
// an organiser signed in by a session token creates a conference through the page and copies its
// link; a guest types the link, waits and is turned away. The organiser joins and starts
// recording; the guest asks again and the organiser lets them in. Each then sees the other's test
// pattern, they chat both ways, and the organiser mutes and removes the guest.
// Every step goes through the page's own controls (clicks, typing, confirmations).
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { lancerProgramme, attendre } = require('../programme');
const { demarrer } = require('../../serveur');
const { lancerLiveKit } = require('../livekit-separe');

const GRAINE = path.join(__dirname, '..', '..', 'serveur', 'tests', 'graine-essai.json');
const ORGANISATEUR = 'Ada Admin';
// A name whose test-pattern tint is far from the organiser's.
const INVITE = 'Zoé Invitée';
const TITRE = 'Revue du trimestre';
// Room events reach a loaded machine's page in their time (a participant's requests are handled in
// turn by the media server).
const DELAI_SALLE = 45000;

// ---- reading the test pattern from a tile's canvas ----

// Per column of the pattern's bottom strip (16 squares of 80 of its 1280 × 720, two rows of
// squares below y = 560), the median colour of each square's centre, and the brightest of the
// gradient above it (where the moving bar shows). Positions are relative, so that a 640 × 360
// picture reads as its 1280 × 720 source.
const LIRE_MIRE = `
  const t = etat.tuiles.get(arguments[0]);
  if (!t || !t.video || !t.canvas || !t.canvas.width) return null;
  const l = t.canvas.width, h = t.canvas.height;
  const ctx = t.canvas.getContext('2d');
  // Only the squares read are copied out: the whole picture, three times a poll, kept a loaded
  // page from answering.
  const zone = (x0, x1, y0, y1) => {
    const xa = Math.floor(x0 * l), ya = Math.floor(y0 * h);
    const px = ctx.getImageData(xa, ya, Math.ceil(x1 * l) - xa, Math.ceil(y1 * h) - ya).data;
    const r = [], g = [], b = [];
    for (let i = 0; i < px.length; i += 4) {
      r.push(px[i]); g.push(px[i + 1]); b.push(px[i + 2]);
    }
    const med = (v) => v.sort((p, q) => p - q)[v.length >> 1];
    const lum = r.map((_, i) => 0.299 * r[i] + 0.587 * g[i] + 0.114 * b[i]);
    return { rgb: [med(r), med(g), med(b)], max: Math.max(...lum) };
  };
  const colonnes = [];
  for (let c = 0; c < 16; c++) {
    const x0 = (c * 80 + 22) / 1280, x1 = (c * 80 + 58) / 1280;
    colonnes.push({
      haut: zone(x0, x1, 260 / 720, 300 / 720).max,
      cases: [zone(x0, x1, 582 / 720, 618 / 720).rgb, zone(x0, x1, 662 / 720, 698 / 720).rgb],
    });
  }
  return { taille: l + 'x' + h, colonnes };`;

const luma = ([r, g, b]) => 0.299 * r + 0.587 * g + 0.114 * b;
const chroma = ([r, g, b]) => [-0.169 * r - 0.331 * g + 0.5 * b, 0.5 * r - 0.419 * g - 0.081 * b];
const moyenne = (liste) => liste[0].map((_, i) => liste.reduce((s, v) => s + v[i], 0) / liste.length);

// The strip's checkerboard as read: for each row of squares its light and dark colours, the
// picture's tint, and how clearly the squares alternate. The bar's columns are left out, and the
// checkerboard's phase (it flips twice a second) is whichever the picture shows.
function analyser(lecture) {
  if (!lecture) return null;
  const hauts = lecture.colonnes.map((c) => c.haut).sort((a, b) => a - b);
  const fond = hauts[hauts.length >> 1];
  const colonnes = lecture.colonnes.map((c, i) => ({ ...c, i })).filter((c) => c.haut < fond + 30);
  let meilleur = null;
  for (const phase of [0, 1]) {
    const rangs = [0, 1].map((rang) => {
      const clairs = [];
      const sombres = [];
      for (const c of colonnes) ((c.i + rang + phase) % 2 === 0 ? clairs : sombres).push(c.cases[rang]);
      return { clairs, sombres };
    });
    if (rangs.some((r) => !r.clairs.length || !r.sombres.length)) continue;
    const ecart = Math.min(...rangs.map((r) => Math.min(...r.clairs.map(luma)) - Math.max(...r.sombres.map(luma))));
    if (!meilleur || ecart > meilleur.ecart) {
      meilleur = {
        ecart,
        rangs: rangs.map((r) => ({ clair: moyenne(r.clairs), sombre: moyenne(r.sombres) })),
        teinte: chroma(moyenne(rangs.flatMap((r) => [...r.clairs, ...r.sombres]))),
      };
    }
  }
  return meilleur && { taille: lecture.taille, colonnes: colonnes.length, ...meilleur };
}

// A received picture shows the sender's pattern: a clear checkerboard whose colours are those of
// the sender's own picture within a tolerance (the video codec's losses), and the sender's tint,
// not the receiver's.
function ecartMire(recue, propre, receveur) {
  if (!recue || !propre || !receveur) return 'pas d’image';
  if (recue.colonnes < 12) return `damier masqué (${recue.colonnes} colonnes lisibles)`;
  if (recue.ecart < 12) return `pas de damier net (écart ${recue.ecart.toFixed(1)})`;
  for (const rang of [0, 1]) {
    for (const ton of ['clair', 'sombre']) {
      const d = Math.max(...recue.rangs[rang][ton].map((v, i) => Math.abs(v - propre.rangs[rang][ton][i])));
      if (d > 24) return `${ton} du rang ${rang} : ${recue.rangs[rang][ton].map(Math.round)} contre ${propre.rangs[rang][ton].map(Math.round)}`;
    }
  }
  const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1]);
  if (distance(recue.teinte, propre.teinte) > 12) return `teinte ${recue.teinte.map(Math.round)} contre ${propre.teinte.map(Math.round)} chez l'émetteur`;
  if (distance(propre.teinte, receveur.teinte) < 30) return 'les deux teintes se ressemblent';
  return null;
}

describe('réunion de bout en bout', () => {
  let lk, banc, dossier, sortie;
  const programmes = {};
  const conf = {};

  const page = (qui) => programmes[qui].programme;
  const executer = (qui, script, ...args) => page(qui).executer(script, ...args);
  const element = (qui, selecteur) => page(qui).driver.findElement(selecteur);
  const cliquer = async (qui, id) => (await element(qui, By.id(id))).click();
  const taper = async (qui, id, texte) => {
    const champ = await element(qui, By.id(id));
    await champ.clear();
    await champ.sendKeys(texte);
  };
  // Shown: the element and its ancestors are laid out (none hidden).
  const visible = (qui, id) =>
    executer(qui, 'const e = document.getElementById(arguments[0]); return !!e && e.getClientRects().length > 0;', id);
  const texte = (qui, id) => executer(qui, 'return document.getElementById(arguments[0])?.textContent ?? null;', id);
  const attendreVisible = (qui, id, message, delai = 20000) =>
    attendre(() => visible(qui, id), { delai, message: `${message} (${qui})` });
  // The confirmation the page asks for, accepted; its text is returned. `xpath` names the button
  // `clic` aims at. While no question shows, the click is made again, by the page itself: a
  // WebDriver click on the call's bar can land beside a button that moves as its neighbours
  // arrive, and the WebDriver clicks after such a miss were seen never to reach the page (no
  // pointer event in 30 s). A click refused because the question is open by then counts as made.
  const confirmer = async (qui, clic, xpath) => {
    const fin = Date.now() + 30000;
    let question = null;
    for (let essai = 1; !question; essai++) {
      // The page's click runs after its script has returned: the question holds the page.
      const fait = essai === 1 ? clic() : executer(qui, `
        const b = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
        if (b) setTimeout(() => b.click(), 0);`, xpath);
      await fait.catch((e) => {
        if (e.name !== 'UnexpectedAlertOpenError') throw e;
      });
      question = await attendre(() => page(qui).driver.switchTo().alert().catch(() => null),
        { delai: Math.max(1000, Math.min(10000, fin - Date.now())), message: `question de confirmation (${qui})` })
        .catch(async (e) => {
          if (Date.now() < fin) return null;
          // What the clicks did instead, if anything; a page too busy to tell leaves the first error.
          const evenements = await executer(qui, 'return window.__evenements;').catch(() => null);
          throw new Error(`${e.message}\ntoasts (${qui}) : ${JSON.stringify(await toasts(qui).catch(() => null))}`
            + `\névénements (${qui}) : ${JSON.stringify(evenements)}`);
        });
    }
    const texteQuestion = await question.getText();
    await question.accept();
    return texteQuestion;
  };
  const toasts = (qui) => executer(qui, 'return window.__toasts;');
  // On a timeout, the toasts both sides showed tell what happened instead.
  const attendreToast = (qui, attendu, delai = DELAI_SALLE) =>
    attendre(async () => (await toasts(qui)).includes(attendu), { delai, message: `« ${attendu} » (${qui})` })
      .catch(async (e) => {
        const vus = await Promise.all(Object.keys(programmes).map(async (p) => `${p} : ${JSON.stringify(await toasts(p))}`));
        throw new Error(`${e.message}\n${vus.join('\n')}`);
      });
  // The participants and waiting lists are redrawn at every room event or poll: a button found
  // just before a redraw is gone when clicked, so it is looked up again until a click lands.
  const cliquerSur = (qui, xpath, quoi, delai) =>
    attendre(() => element(qui, By.xpath(xpath)).then((b) => b.click()).then(() => true, () => false),
      { delai, message: `${quoi} (${qui})` });
  const boutonDeLigne = (identite, libelle) =>
    `//*[@id='liste-presents']/*[@data-identite='${identite}']/button[normalize-space()='${libelle}']`;
  const cliquerDans = (qui, identite, libelle, delai) =>
    cliquerSur(qui, boutonDeLigne(identite, libelle), `« ${libelle} » sur la ligne de ${identite}`, delai);
  const mire = async (qui, identite) => analyser(await executer(qui, LIRE_MIRE, identite));

  before(async () => {
    lk = await lancerLiveKit();
    banc = await demarrer({ port: 0, graine: GRAINE, livekit: { url: lk.url } });
    dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-reunion-'));
    sortie = process.env.ORVEL_SORIEL_SORTIE_E2E || path.join(os.tmpdir(), 'orvel-e2e-reunion');
    fs.mkdirSync(sortie, { recursive: true });
    const comptes = { organisateur: { ORVEL_SORIEL_JETON_SESSION: 'jeton-ada' }, invite: {} };
    for (const [qui, env] of Object.entries(comptes)) {
      const fichierEtat = path.join(dossier, `${qui}.json`);
      const programme = await lancerProgramme({
        env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_MEDIA_TEST: '1', ORVEL_SORIEL_ETAT: fichierEtat, ...env },
      });
      programmes[qui] = { programme, fichierEtat };
      // Toasts last 3 s and replace each other: every text shown is kept.
      await programme.executer(`
        window.__toasts = [];
        const zone = document.getElementById('toast');
        new MutationObserver(() => {
          if (!zone.hidden && window.__toasts.at(-1) !== zone.textContent) window.__toasts.push(zone.textContent);
        }).observe(zone, { attributes: true, childList: true, characterData: true, subtree: true });
        // The pointer's events and the questions asked, for a click that comes to nothing.
        window.__evenements = [];
        const noter = (o) => {
          window.__evenements.push({ ...o, t: Math.round(performance.now()) });
          if (window.__evenements.length > 40) window.__evenements.shift();
        };
        for (const type of ['mousedown', 'mouseup', 'click']) {
          window.addEventListener(type, (e) => noter({ type, cible: e.target.id || e.target.nodeName, x: e.clientX, y: e.clientY }), true);
        }
        const demander = window.confirm;
        window.confirm = function (question) {
          noter({ type: 'confirm' });
          const reponse = demander.call(this, question);
          noter({ type: 'réponse', reponse });
          return reponse;
        };`);
    }
  });

  after(async () => {
    // Each program's log stays beside the screenshot: a failure on a loaded machine is read there.
    for (const [qui, { programme }] of Object.entries(programmes)) fs.writeFileSync(path.join(sortie, `${qui}.log`), programme.journal());
    for (const { programme } of Object.values(programmes)) await programme.arreter();
    if (banc) await banc.arreter();
    if (lk) await lk.arreter();
    if (dossier) fs.rmSync(dossier, { recursive: true, force: true });
  });

  test('the organiser creates a conference through the page and copies its link', async () => {
    await attendreVisible('organisateur', 'carte-creer', 'carte « Nouvelle réunion »');
    await taper('organisateur', 'titre', TITRE);
    await cliquer('organisateur', 'creer');
    await attendreVisible('organisateur', 'creee', 'réunion créée');
    conf.code = await texte('organisateur', 'code-cree');
    conf.lien = await executer('organisateur', "return document.getElementById('lien-cree').value;");
    assert.match(conf.code, /^[a-z2-9]{3}-[a-z2-9]{4}-[a-z2-9]{3}$/);
    assert.equal(conf.lien, `${banc.url}/r/${conf.code}`);
    const reunion = banc.etat.reunions.get(conf.code);
    assert.equal(reunion?.titre, TITRE);
    assert.equal(banc.etat.comptes.get(reunion.hote_id).nom, ORGANISATEUR);
    await attendre(async () => (await texte('organisateur', 'liste-mes')).includes(conf.code),
      { message: 'la réunion dans « Mes réunions »' });

    await cliquer('organisateur', 'copier');
    await attendre(async () => (await texte('organisateur', 'copier')) === 'Copié', { message: 'lien copié' });
  });

  test('a guest who types the link waits in the waiting room; a refusal brings them back with the reason', async () => {
    assert.ok(conf.lien, 'no conference was created');
    await taper('invite', 'code', conf.lien);
    await taper('invite', 'nom', INVITE);
    await cliquer('invite', 'rejoindre');
    await attendreVisible('invite', 'attente', "salle d'attente");
    assert.equal(await texte('invite', 'attente-titre'), TITRE);
    assert.equal(await visible('invite', 'appli'), false);
    const attendus = banc.etat.reunions.get(conf.code).participants.filter((p) => p.statut === 'attente');
    assert.deepEqual(attendus.map((p) => p.nom), [INVITE]);

    // The organiser says no (through the bench): the guest's held poll answers at once.
    const r = await fetch(`${banc.url}/__banc/reunions/${conf.code}/admettre`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ admettre: false }),
    });
    assert.deepEqual(await r.json(), { decides: 1 });
    await attendreVisible('invite', 'appli', 'retour sur Réunions');
    assert.equal(await visible('invite', 'attente'), false);
    assert.equal(await texte('invite', 'erreur'), "L'organisateur ne vous a pas laissé entrer dans cette réunion.");
    await attendre(async () => !(await executer('invite', "return document.getElementById('rejoindre').disabled;")),
      { message: 'bouton « Rejoindre » de nouveau utilisable' });
  });

  test('the organiser joins the conference and starts recording', async () => {
    assert.ok(conf.lien, 'no conference was created');
    await cliquer('organisateur', 'rejoindre-creee');
    await attendreVisible('organisateur', 'appel', "l'écran d'appel", DELAI_SALLE);
    assert.equal(await texte('organisateur', 'appel-titre'), TITRE);
    conf.organisateur = await executer('organisateur', 'return etat.identite;');

    await attendreVisible('organisateur', 'b-enreg', 'bouton « Enregistrer »');
    assert.equal(await confirmer('organisateur', () => cliquer('organisateur', 'b-enreg'), "//*[@id='b-enreg']"),
      "Démarrer l'enregistrement ? Tous les participants verront qu'ils sont enregistrés.");
    await attendreVisible('organisateur', 'badge-enreg', "badge d'enregistrement", DELAI_SALLE);
    assert.equal(banc.etat.reunions.get(conf.code).enregistrement?.statut, 'en_cours');
    assert.ok(await executer('organisateur', "return document.getElementById('b-enreg').classList.contains('enreg-actif');"));
  });

  test('the guest asks again and waits; the organiser lets them in; the call opens recorded', async () => {
    assert.ok(conf.organisateur, 'the organiser is not in the call');
    await taper('invite', 'code', conf.lien);
    await cliquer('invite', 'rejoindre');
    await attendreVisible('invite', 'attente', "salle d'attente");
    assert.equal(await texte('invite', 'attente-titre'), TITRE);
    assert.equal(await visible('invite', 'appli'), false);

    // The organiser hears of them, and lets them in from the participants tab.
    await attendreToast('organisateur', `${INVITE} attend dans la salle d'attente`);
    assert.equal(await texte('organisateur', 'nb-attente'), '1');
    await cliquer('organisateur', 'b-participants');
    await attendreVisible('organisateur', 'bloc-attente', "liste d'attente");
    assert.match(await texte('organisateur', 'liste-attente'), new RegExp(`^${INVITE}\\s*attend`));
    await cliquerSur('organisateur', "//*[@id='liste-attente']//button[normalize-space()='Admettre']", '« Admettre »');
    await attendre(async () => !(await visible('organisateur', 'bloc-attente')), { message: 'liste d’attente vidée' });

    // The recording announced during the join survives the call screen's opening. (The bridge may
    // hand the announcement over just after the join's answer: a short bound, not the same instant.)
    await attendreVisible('invite', 'appel', "écran d'appel de l'invitée", DELAI_SALLE);
    await attendreVisible('invite', 'badge-enreg', "badge d'enregistrement chez l'invitée", 5000);
    assert.equal(await visible('invite', 'attente'), false);
    assert.equal(await visible('invite', 'b-enreg'), false, 'a guest has no recording button');
    conf.invite = await executer('invite', 'return etat.identite;');
    const entree = banc.etat.reunions.get(conf.code).participants.find((p) => p.identite === conf.invite);
    assert.equal(entree?.nom, INVITE);
    assert.equal(entree.statut, 'admis');
  });

  test("each side's tile of the other shows the other's test pattern", async (t) => {
    assert.ok(conf.invite, 'the guest is not in the call');
    for (const [moi, autre] of [['organisateur', 'invite'], ['invite', 'organisateur']]) {
      let dernier = 'pas encore lu';
      const lues = await attendre(async () => {
        const [recue, propre, receveur] = await Promise.all([
          mire(moi, conf[autre]), mire(autre, 'moi'), mire(moi, 'moi')]);
        dernier = ecartMire(recue, propre, receveur);
        return dernier === null && { recue, propre };
      }, { delai: DELAI_SALLE, pas: 500, message: `mire de ${autre} chez ${moi}` }).catch((e) => {
        throw new Error(`${e.message} : ${dernier}`);
      });
      t.diagnostic(`${moi} : image de ${autre} en ${lues.recue.taille}, écart du damier ${lues.recue.ecart.toFixed(0)}, ` +
        `teinte ${lues.recue.teinte.map(Math.round)} (la sienne ${lues.propre.teinte.map(Math.round)})`);
    }
    const image = await page('organisateur').driver.takeScreenshot();
    const fichier = path.join(sortie, 'reunion-organisateur.png');
    fs.writeFileSync(fichier, Buffer.from(image, 'base64'));
    t.diagnostic(`capture : ${fichier}`);
  });

  test('they chat both ways; a message arriving while the chat is not shown is counted as unread', async () => {
    assert.ok(conf.invite, 'the guest is not in the call');
    assert.equal(await visible('invite', 'non-lus'), false);
    await cliquer('organisateur', 'o-chat');
    await taper('organisateur', 'message', `Bienvenue ${INVITE} !${Key.ENTER}`);
    assert.equal(await executer('organisateur', "return document.getElementById('message').value;"), '');

    // The guest's panel is closed: the badge counts it; opening the chat shows it and clears the badge.
    await attendre(async () => (await visible('invite', 'non-lus')) && (await texte('invite', 'non-lus')) === '1',
      { delai: DELAI_SALLE, message: "message non lu chez l'invité" });
    await cliquer('invite', 'b-chat');
    assert.equal(await visible('invite', 'non-lus'), false);
    const bulles = (qui) => executer(qui, `return [...document.querySelectorAll('#fil .bulle')]
      .map((b) => [b.classList.contains('moi'), b.querySelector('.bulle-tete').textContent, b.lastChild.textContent]);`);
    const [recue] = await bulles('invite');
    assert.equal(recue[0], false);
    assert.match(recue[1], new RegExp(`^${ORGANISATEUR} · \\d\\d:\\d\\d$`));
    assert.equal(recue[2], `Bienvenue ${INVITE} !`);
    await attendre(async () => (await bulles('organisateur')).length === 1, { message: 'son message chez l’organisateur' });
    assert.deepEqual((await bulles('organisateur'))[0].slice(0, 1), [true]);
    assert.match((await bulles('organisateur'))[0][1], /^Vous · /);

    // The organiser looks at the participants: the answer is counted there, and read in the chat.
    await cliquer('organisateur', 'o-participants');
    await taper('invite', 'message', `Merci, bien reçu.${Key.ENTER}`);
    await attendre(async () => (await visible('organisateur', 'non-lus')) && (await texte('organisateur', 'non-lus')) === '1',
      { delai: DELAI_SALLE, message: "réponse non lue chez l'organisateur" });
    await cliquer('organisateur', 'b-chat');
    assert.equal(await visible('organisateur', 'non-lus'), false);
    assert.deepEqual((await bulles('organisateur')).map(([moi, , t]) => [moi, t]),
      [[true, `Bienvenue ${INVITE} !`], [false, 'Merci, bien reçu.']]);
    // Her own answer, in an open chat, counts nothing for the guest.
    await attendre(async () => (await bulles('invite')).length === 2, { message: "sa réponse chez l'invitée" });
    assert.equal(await visible('invite', 'non-lus'), false);
  });

  test('the organiser mutes the guest, then removes them', async () => {
    assert.ok(conf.invite, 'the guest is not in the call');
    await cliquer('organisateur', 'o-participants');
    // A mute that meets the guest joining the room again after a lost link is aimed at a track the
    // new join replaces, and is lost as on a real server: the organiser, who still sees the
    // microphone on, asks again. The guest's line is away while the guest joins again.
    const coupe = "L'organisateur a coupé votre micro. Vous pouvez le rallumer.";
    for (let essai = 1; ; essai++) {
      await cliquerDans('organisateur', conf.invite, 'Couper le micro', DELAI_SALLE);
      if (essai === 3) break;
      const vu = await attendre(async () => (await toasts('invite')).includes(coupe), { delai: 15000 }).then(() => true, () => false);
      if (vu) break;
    }
    await attendreToast('invite', coupe);
    assert.ok(await executer('invite', "return document.getElementById('b-micro').classList.contains('coupe');"));
    // The organiser sees the guest's microphone off on her tile.
    await attendre(() => executer('organisateur', 'return etat.tuiles.get(arguments[0])?.el.classList.contains("micro-coupe");', conf.invite),
      { delai: DELAI_SALLE, message: "micro coupé sur la tuile de l'invitée" });

    assert.equal(await confirmer('organisateur', () => cliquerDans('organisateur', conf.invite, 'Retirer'),
      boutonDeLigne(conf.invite, 'Retirer')),
      `Retirer ${INVITE} de la réunion ?`);
    await attendreToast('organisateur', `${INVITE} a été retiré de la réunion.`);

    // The guest is back on "Réunions" with the reason, and has left the room.
    await attendreVisible('invite', 'vue-reunions', 'retour sur Réunions', DELAI_SALLE);
    assert.equal(await visible('invite', 'appel'), false);
    assert.equal(await texte('invite', 'erreur'), 'Vous avez été déconnecté de la réunion.');
    await attendre(() => page('invite').invoke('basculer_micro', { actif: true }).then(() => false, (e) => e.texte === 'pas en réunion'),
      { message: 'plus de réunion chez l’invitée' });
    await attendre(() => executer('organisateur', 'return !etat.tuiles.has(arguments[0]);', conf.invite),
      { delai: DELAI_SALLE, message: "tuile de l'invitée retirée chez l'organisateur" });
  });

  test('no console error on either side', () => {
    for (const qui of Object.keys(programmes)) assert.deepEqual(page(qui).erreursConsole(), [], qui);
  });
});
