'use strict';
// The calendar in the real program: WebKit's own time-zone data, the grids as laid out, the
// scroll kept over a minute, the .ics invitation and a recording saved in Downloads; planning
// through the form across the clock changes, and a time-slot poll voted by a second program.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { lancerProgramme, lancerDemo, attendre } = require('../programme');

test('the calendar in the real web view', async (t) => {
  const { banc, p, page } = await lancerDemo(t, { env: { TZ: 'America/Toronto' } });
  const telechargements = path.join(p.maison.HOME, 'Downloads');
  await attendre(() => page('return Boolean(etat.session && etat.session.compte)'), { delai: 15000, message: 'session de démonstration' });

  await t.test('time zones through WebKit\'s Intl', async () => {
    const r = await page(`
      const u = (d, h, z) => new Date(versUtc(d, h, z)).toISOString();
      return {
        local: FUSEAU_LOCAL,
        saute: u('2026-03-08', '02:30', 'America/Toronto'),
        sauteVu: versMural(Date.parse('2026-03-08T06:30:00Z'), 'America/Toronto'),
        double: u('2026-11-01', '01:30', 'America/Toronto'),
        ete: u('2026-06-01', '09:00', 'America/Toronto'),
        parisAutomne: u('2026-10-25', '02:30', 'Europe/Paris'),
        parisPrintemps: u('2026-03-29', '02:30', 'Europe/Paris'),
        parisVu: versMural(Date.parse('2026-06-01T13:00:00Z'), 'Europe/Paris'),
        zones: document.querySelectorAll('#cf-fuseau option').length,
      };`);
    assert.deepEqual(r, {
      local: 'America/Toronto',
      saute: '2026-03-08T06:30:00.000Z',
      sauteVu: ['2026-03-08', '01:30'],
      double: '2026-11-01T05:30:00.000Z',
      ete: '2026-06-01T13:00:00.000Z',
      parisAutomne: '2026-10-25T01:30:00.000Z',
      parisPrintemps: '2026-03-29T01:30:00.000Z',
      parisVu: ['2026-06-01', '15:00'],
      zones: r.zones,
    });
    assert.ok(r.zones > 100, `the web view lists its zones (${r.zones})`);
  });

  await t.test('the seeded week, then the month grid as laid out', async () => {
    await page('document.querySelector(\'.onglet[data-vue="calendrier"]\').click(); document.querySelector(\'#cal-modes [data-mode="semaine"]\').click();');
    const semaine = await attendre(() => page(`
      const blocs = document.querySelectorAll('.cal-ev');
      return blocs.length ? { blocs: blocs.length, colonnes: document.querySelectorAll('.cal-colonne').length,
        hauteur: document.querySelector('.cal-lignes').getBoundingClientRect().height } : null;`), { delai: 10000, message: 'semaine dessinée' });
    assert.equal(semaine.colonnes, 7);
    assert.equal(semaine.hauteur, 1152);
    assert.ok(semaine.blocs >= 8, `seeded conferences drawn (${semaine.blocs})`);
    await page('document.querySelector(\'#cal-modes [data-mode="mois"]\').click();');
    const mois = await attendre(() => page(`
      const cases = [...document.querySelectorAll('.cal-case')].map((c) => c.getBoundingClientRect());
      return cases.length === 42 ? { largeurs: [...new Set(cases.map((c) => Math.round(c.width)))], lignes: new Set(cases.map((c) => Math.round(c.top))).size,
        hauteur: Math.round(cases[0].height) } : null;`), { delai: 10000, message: 'mois dessiné' });
    assert.equal(mois.lignes, 6);
    assert.ok(mois.largeurs.length <= 2 && mois.hauteur > 40, JSON.stringify(mois));
  });

  await t.test('the minute redraw keeps the scroll', async () => {
    await page('document.querySelector(\'#cal-modes [data-mode="semaine"]\').click();');
    await attendre(() => page('return document.querySelector(".cal-corps") && document.querySelector(".cal-corps").scrollTop === 336'), { delai: 10000, message: 'défilement à 07:00' });
    const avant = await page('const c = document.querySelector(".cal-corps"); c.scrollTop = 500; return [c.scrollTop, document.querySelector(".cal-ev").isConnected];');
    assert.equal(avant[0], 500);
    // The redraw replaces the grid: a block from before it is gone, the scroll stays.
    await page('window.__blocAvant = document.querySelector(".cal-ev");');
    await attendre(() => page('return !window.__blocAvant.isConnected'), { delai: 70000, pas: 1000, message: 'nouveau dessin' });
    assert.equal(await page('return document.querySelector(".cal-corps").scrollTop'), 500);
  });

  await t.test('the .ics invitation lands in Downloads', async () => {
    const chemin = await page(`
      const o = cal.occ.find((x) => x.titre === 'Démo client');
      await ouvrirDetail(o);
      document.getElementById('cd-ics').click();
      return o.evenement_id;`);
    const fichier = path.join(telechargements, `reunion-${chemin}.ics`);
    await attendre(() => fs.existsSync(fichier), { delai: 10000, message: fichier });
    const contenu = fs.readFileSync(fichier, 'utf8');
    assert.ok(contenu.startsWith('BEGIN:VCALENDAR\r\n') && contenu.includes('SUMMARY:Démo client'));
    // The file is on disk a moment before the page has the command's answer and says so.
    const toast = () => page('return document.getElementById("toast").textContent');
    await attendre(async () => /^Invitation enregistrée : .*reunion-\d+\.ics$/.test(await toast()),
      { message: 'message « Invitation enregistrée : … »' });
    await page('document.getElementById("cal-detail").close();');
  });

  await t.test('a recording downloaded from the card', async () => {
    const r = await fetch(`${banc.url}/__banc/enregistrements`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ reunion: 'abc-defg-hjk', taille: 4096, duree_s: 600 }),
    });
    const enr = await r.json();
    await page('montrerVue("reunions");');
    await attendre(() => page('return [...document.querySelectorAll("#liste-enreg button")].length > 0'), { delai: 10000, message: 'carte des enregistrements' });
    await page('document.querySelector("#liste-enreg button").click();');
    const fichier = path.join(telechargements, `Orvel-Soriel-abc-defg-hjk-${enr.id}.mp4`);
    await attendre(() => fs.existsSync(fichier) && fs.statSync(fichier).size === 4096, { delai: 15000, message: fichier });
    assert.equal(crypto.createHash('sha256').update(fs.readFileSync(fichier)).digest('hex'), enr.empreinte);
    // The file is whole on disk a moment before the page has the command's answer and says so.
    const ligne = () => page('return document.getElementById("erreur").textContent');
    await attendre(async () => (await ligne()) !== '', { message: 'ligne du téléchargement' });
    assert.equal(await ligne(), `Enregistrement téléchargé : ${fichier}`);
  });

  // Fills fields as the form's own listeners expect them (dates and selects are set, not typed:
  // typed dates follow the input's locale).
  const remplir = (champs) => page(`
    for (const [id, valeur] of Object.entries(arguments[0])) {
      const e = document.getElementById(id);
      if (e.type === 'checkbox') e.checked = valeur; else e.value = valeur;
      e.dispatchEvent(new Event('input', { bubbles: true }));
      e.dispatchEvent(new Event('change', { bubbles: true }));
    }`, champs);
  const nouvelleReunion = async () => {
    await page('montrerVue("calendrier"); document.querySelector(\'#cal-modes [data-mode="semaine"]\').click();');
    await p.driver.findElement(By.id('cal-nouvelle')).click();
    await attendre(() => page('return document.getElementById("cal-dialogue").open'), { message: 'formulaire ouvert' });
  };

  await t.test('a weekly conference planned in Paris keeps its Paris hour across both clock changes', async () => {
    // Toronto moves on 14 March 2027, Paris on 28 March: 10:00 in Paris is 04:00, then 05:00 for
    // two weeks, then 04:00 again here.
    await nouvelleReunion();
    await remplir({ 'cf-titre': 'Point Paris', 'cf-fuseau': 'Europe/Paris', 'cf-date': '2027-03-01', 'cf-heure': '10:00', 'cf-repetition': 'hebdomadaire', 'cf-fin': 'nombre', 'cf-fin-nombre': '6', 'cf-envoyer': false });
    assert.equal(await page('return [...document.querySelectorAll("#cf-jours input:checked")].map((c) => c.value).join()'), '1', 'Monday ticked from the date');
    await p.driver.findElement(By.id('cf-enregistrer')).click();
    const semaine = () => page(`
      const b = [...document.querySelectorAll('.cal-ev')].filter((x) => x.title.startsWith('Point Paris'));
      // The grid drawn is the range asked for once the load's answer is in.
      const dessinee = vueDessinee === 'semaine@' + lundi(cal.ref).getTime() && cal.occ.length > 0;
      return { lundi: isoUtc(lundi(cal.ref)).slice(0, 10), dessinee, blocs: b.map((x) => [x.querySelector(".cal-ev-heure").textContent, parseFloat(x.style.top)]) };`);
    const attendus = [
      ['2027-03-01', '04 h 00 – 04 h 30', 192],
      ['2027-03-15', '05 h 00 – 05 h 30', 240],
      ['2027-03-29', '04 h 00 – 04 h 30', 192],
    ];
    let suivantes = 0;
    for (const [jour, heures, haut] of attendus) {
      for (; suivantes > 0; suivantes -= 1) await p.driver.findElement(By.id('cal-suiv')).click();
      suivantes = 2;
      const vu = await attendre(async () => {
        const s = await semaine();
        return s.lundi === jour && s.dessinee ? s : null;
      }, { delai: 10000, message: `semaine du ${jour}` }).catch(() => semaine());
      assert.deepEqual([vu.lundi, vu.blocs], [jour, [[heures, haut]]]);
    }
    const serie = [...banc.etat.evenements.values()].find((e) => e.titre === 'Point Paris');
    assert.equal(serie.fuseau, 'Europe/Paris');
  });

  await t.test('a second account votes a time-slot poll and "Retenir" makes the conference', async () => {
    await nouvelleReunion();
    // The form's availability block may appear and move the box between the driver's aim and its
    // click: click until the poll rows show.
    await attendre(async () => {
      if (await page('return document.querySelectorAll("#cf-creneaux .cf-rangee").length > 0 && !document.getElementById("cf-creneaux").hidden')) return true;
      if (!(await page('return document.getElementById("cf-sondage").checked'))) await p.driver.findElement(By.id('cf-sondage')).click();
      return false;
    }, { pas: 250, message: 'mode sondage' });
    await remplir({ 'cf-titre': 'Atelier budget', 'cf-fuseau': 'America/Toronto', 'cf-date': '2027-02-02', 'cf-heure': '14:00', 'cf-envoyer': false });
    await page(`const [date, heure] = document.querySelectorAll('#cf-creneaux .cf-rangee input');
      date.value = '2027-02-03'; heure.value = '15:30';
      for (const e of [date, heure]) e.dispatchEvent(new Event('change', { bubbles: true }));`);
    const invite = await p.driver.findElement(By.id('cf-invite'));
    await invite.sendKeys('camille');
    await attendre(() => page('return !document.getElementById("cf-suggestions").hidden'), { message: 'suggestion de Camille' });
    await invite.sendKeys(Key.ENTER);
    // The invitee's availability row appears above the button once loaded and moves it: a click
    // aimed before that lands elsewhere, or on nothing.
    await attendre(() => page(`return [...document.querySelectorAll('#cf-dispo:not([hidden]) .dispo-nom')]
      .some((n) => /camille/i.test(n.textContent));`), { delai: 20000, message: 'disponibilités de Camille' });
    await p.cliquer(By.id('cf-enregistrer'));
    const sondage = await attendre(() => [...banc.etat.sondages.values()].find((s) => s.titre === 'Atelier budget'), { message: 'sondage créé' });
    assert.deepEqual(sondage.propositions.map((x) => new Date(x.debut).toISOString()), ['2027-02-02T19:00:00.000Z', '2027-02-03T20:30:00.000Z']);
    assert.equal(sondage.invites.length, 1);

    const connexion = await fetch(`${banc.url}/api/v1/connexion`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ courriel: 'camille@orvel.test', mot_de_passe: 'camille-orvel-2024' }),
    });
    const { jeton } = await connexion.json();
    const camille = await lancerProgramme({ env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_JETON_SESSION: jeton, TZ: 'America/Toronto' } });
    try {
      const cote = (script, ...args) => camille.executer(script, ...args);
      await attendre(() => cote('return Boolean(etat.session && etat.session.compte)'), { delai: 15000, message: 'Camille connectée' });
      await cote('montrerVue("calendrier");');
      await attendre(() => cote('return document.getElementById("badge-sondages").textContent === "1"'), { delai: 10000, message: 'badge des sondages' });
      await camille.driver.findElement(By.id('cal-sondages')).click();
      const ligne = await attendre(() => camille.driver.findElement(By.xpath('//button[contains(@class,"sondage-element")][.//b[text()="Atelier budget"]]')).catch(() => null), { message: 'sondage listé' });
      await ligne.click();
      // Second slot: "oui"; first slot: "si besoin" (two steps of the same button).
      const votes = await attendre(async () => {
        const b = await camille.driver.findElements(By.css('.sondage-table tr.moi button.vote'));
        return b.length === 2 ? b : null;
      }, { message: 'boutons de vote' });
      await votes[1].click();
      await votes[0].click();
      await votes[0].click();
      await camille.driver.findElement(By.xpath('//button[text()="Enregistrer mes réponses"]')).click();
      await attendre(() => sondage.invites[0].a_vote, { message: 'vote enregistré' });
      assert.deepEqual(sondage.invites[0].votes, { 1: 'si_besoin', 2: 'oui' });
    } finally {
      await camille.arreter();
    }

    await page('Orvel.ouvrirSondages(arguments[0]);', sondage.id);
    const retenir = await attendre(() => p.driver.findElement(By.css('.sondage-table th.meilleur button')).catch(() => null), { message: 'bouton Retenir' });
    assert.equal(await retenir.getText(), 'Retenir');
    await retenir.click();
    const question = await attendre(() => p.driver.switchTo().alert().catch(() => null), { message: 'confirmation' });
    await question.accept();
    await attendre(() => sondage.statut === 'retenu', { message: 'créneau retenu' });
    const reunion = banc.etat.evenements.get(sondage.evenement_id);
    assert.equal(reunion.titre, 'Atelier budget');
    assert.equal(new Date(reunion.debut).toISOString(), '2027-02-03T20:30:00.000Z', 'the best slot is the one voted "oui"');
    await attendre(() => page('return [...document.querySelectorAll(".cal-ev")].some((x) => x.title.startsWith("Atelier budget\\n15 h 30"))'), { delai: 10000, message: 'réunion dans la semaine' });
  });

  await t.test('no console error', () => {
    assert.deepEqual(p.erreursConsole(), []);
  });
});
