'use strict';
// The calendar in the real program: WebKit's own time-zone data, the grids as laid out, the
// scroll kept over a minute, the .ics invitation and a recording saved in Downloads.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { lancerProgramme, attendre, RACINE } = require('../programme');
const { demarrer } = require(path.join(RACINE, 'banc', 'serveur'));

const GRAINE = path.join(RACINE, 'banc', 'serveur', 'graine-demo.json');

test('the calendar in the real web view', async (t) => {
  const banc = await demarrer({ port: 0, graine: GRAINE });
  const p = await lancerProgramme({
    env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_JETON_SESSION: 'session-demo-admin', TZ: 'America/Toronto' },
  });
  t.after(async () => {
    await p.arreter();
    await banc.arreter();
  });
  const page = (script, ...args) => p.executer(script, ...args);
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
    assert.match(await page('return document.getElementById("toast").textContent'), /^Invitation enregistrée : .*reunion-\d+\.ics$/);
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
    assert.equal(await page('return document.getElementById("erreur").textContent'), `Enregistrement téléchargé : ${fichier}`);
  });

  await t.test('no console error', () => {
    assert.deepEqual(p.erreursConsole(), []);
  });
});
