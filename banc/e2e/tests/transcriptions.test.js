'use strict';
// The Transcriptions view in the real program: the demo's seeded transcript with its minutes and
// passages, and two exports of it landing in Downloads, the second under a numbered name.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { lancerDemo, attendre } = require('../programme');

test('transcripts in the real web view', async (t) => {
  const { banc, p, page } = await lancerDemo(t);
  const telechargements = path.join(p.maison.HOME, 'Downloads');
  await attendre(() => page('return Boolean(etat.session && etat.session.compte)'), { delai: 15000, message: 'session de démonstration' });

  await t.test('the seeded transcript shows with its minutes and passages', async () => {
    await page('document.querySelector(\'.onglet[data-vue="transcriptions"]\').click();');
    const item = await attendre(
      () => page(`
        const b = document.querySelector('#trs-liste .trs-item');
        return b ? { titre: b.querySelector('b').textContent, pastille: Boolean(b.querySelector('.trs-pastille')), texte: b.textContent } : null;`),
      { delai: 10000, message: 'liste des transcriptions' }
    );
    assert.equal(item.titre, "Réunion d'équipe");
    assert.ok(item.pastille);
    assert.match(item.texte, /21 min · 5 répliques/);
    await page("document.querySelector('#trs-liste .trs-item').click();");
    const detail = await attendre(
      () => page(`
        const d = document.getElementById('trs-detail');
        const rangees = d.querySelectorAll('.trs-passage');
        return rangees.length ? { rangees: rangees.length, premier: rangees[0].textContent, decision: d.querySelector('.md li strong')?.textContent,
          boutons: [...d.querySelectorAll('.trs-boutons button')].map((b) => b.textContent) } : null;`),
      { delai: 10000, message: 'transcription ouverte' }
    );
    assert.equal(detail.rangees, 5);
    assert.match(detail.premier, /^00:04Alex Martin/);
    assert.equal(detail.decision, 'Gel');
    assert.deepEqual(detail.boutons, ['Refaire le compte rendu', 'Exporter (.md)', 'Exporter (.txt)', 'Supprimer']);
  });

  await t.test('exported twice, the second copy is numbered', async () => {
    const id = await page('return trs.ouverte;');
    const attendu = Buffer.from(await (await fetch(`${banc.url}/api/v1/transcriptions/${id}/export?format=md`, {
      headers: { authorization: 'Bearer session-demo-admin' },
    })).arrayBuffer());
    const exporter = async (avant) => {
      await page(`
        document.getElementById('toast').textContent = '';
        [...document.querySelectorAll('#trs-detail .trs-boutons button')].find((b) => b.textContent === 'Exporter (.md)').click();`);
      const toast = await attendre(
        () => page("const t = document.getElementById('toast').textContent; return t.startsWith('Enregistré : ') ? t : null;"),
        { delai: 15000, message: `export ${avant}` }
      );
      return toast.slice('Enregistré : '.length);
    };
    const premier = await exporter(1);
    const second = await exporter(2);
    assert.equal(path.dirname(premier), telechargements);
    assert.equal(path.dirname(second), telechargements);
    const ext = path.extname(premier);
    assert.equal(ext, '.md');
    assert.equal(path.basename(second), `${path.basename(premier, ext)} (2)${ext}`);
    assert.match(path.basename(premier), /^Transcription .+\.md$/);
    for (const f of [premier, second]) assert.deepEqual(fs.readFileSync(f), attendu, f);
    assert.deepEqual(fs.readdirSync(telechargements).sort(), [path.basename(premier), path.basename(second)].sort());
  });
});
