#!/usr/bin/env node
'use strict';
// A long chat history in the real web view. Starts the bench's organisation server with the demo
// seed, fills one chat with 10,000 messages through its hook, and the real program signed in
// through the end-to-end harness. In the page, on loopback, it times:
// - opening the chat: from the call to the latest page drawn at the bottom and painted (median of
//   several openings);
// - each older page: from reaching the top to the page prepended, the reading position kept and
//   painted (the frame after the list changed), for every page until the whole history is loaded
//   (the last ten are the ones with nearly 10,000 loaded), the share of the server request in it, and
//   the program's processor time per page;
// - a new message with 10,000 loaded: merged and drawn (merge and draw alone, and the whole
//   catching-up request with them);
// - scrolling through the loaded history, one step each frame: the longest frame.
// Prints each figure beside its budget; never judges them. Needs a display and a session bus
// (outils/bancs.sh gives both).
//
//   node banc_discussion.js [--messages N (10000)] [--ouvertures N (7)] [--nouveaux N (20)] [--defilement S (3)]
//
// ORVEL_SORIEL_BINAIRE names the program (default build/dev/soriel-client/orvel-soriel).
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const RACINE = path.resolve(__dirname, '..', '..');
const { lancerProgramme, attendre } = require(path.join(RACINE, 'banc', 'e2e', 'programme'));
const { demarrer } = require(path.join(RACINE, 'banc', 'serveur'));

const GRAINE = path.join(RACINE, 'banc', 'serveur', 'graine-demo.json');

function lireArguments(args) {
  const options = { messages: 10000, ouvertures: 7, nouveaux: 20, defilement: 3 };
  for (let i = 0; i < args.length; i += 2) {
    const cle = args[i].replace(/^--/, '');
    if (!(cle in options) || !(Number(args[i + 1]) > 0)) {
      console.error(`argument invalide : ${args[i]}\nusage : banc_discussion.js [--messages N] [--ouvertures N] [--nouveaux N] [--defilement S]`);
      process.exit(2);
    }
    options[cle] = Number(args[i + 1]);
  }
  return options;
}

function borne(promesse, ms = 15000) {
  let minuterie;
  return Promise.race([
    promesse,
    new Promise((_, rejeter) => {
      minuterie = setTimeout(() => rejeter(new Error(`délai de ${ms} ms dépassé`)), ms);
    }),
  ]).finally(() => clearTimeout(minuterie));
}

const TOPS_PAR_SECONDE = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// Processor time (ms) used so far by this script's descendants: the driver, the program and its web
// processes (not the bench server, which runs in this process). Under load a wall-clock figure moves
// with the neighbours; the processor time per page much less.
function tempsProcesseur() {
  const enfants = new Map();
  const temps = new Map();
  for (const nom of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(nom)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${nom}/stat`, 'utf8');
    } catch (_) {
      continue; // ended meanwhile
    }
    // After the command's closing parenthesis: state, ppid, … utime (12th), stime, cutime, cstime.
    const champs = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const parent = Number(champs[1]);
    temps.set(Number(nom), champs.slice(11, 15).reduce((t, x) => t + Number(x), 0));
    if (!enfants.has(parent)) enfants.set(parent, []);
    enfants.get(parent).push(Number(nom));
  }
  let total = 0;
  const pile = [...(enfants.get(process.pid) || [])];
  while (pile.length) {
    const pid = pile.pop();
    total += temps.get(pid) || 0;
    pile.push(...(enfants.get(pid) || []));
  }
  return (total * 1000) / TOPS_PAR_SECONDE;
}
const mediane = (l) => {
  const t = [...l].sort((a, b) => a - b);
  return t.length ? t[Math.floor((t.length - 1) / 2)] : NaN;
};
const ms = (x) => `${x.toFixed(1)} ms`;

// Page-side helpers: the end of the next frame (bounded: a hidden window paints none), and a wait for a
// condition of the page, both bounded.
const AIDES = `
  const peint = () => new Promise((r) => {
    const fin = setTimeout(r, 1000);
    requestAnimationFrame(() => setTimeout(() => { clearTimeout(fin); r(); }, 0));
  });
  const jusqua = async (f, delai = 10000, pas = 2) => {
    const debut = performance.now();
    while (!f()) {
      if (performance.now() - debut > delai) throw new Error('délai dépassé');
      await new Promise((r) => setTimeout(r, pas));
    }
  };
`;

async function main() {
  const o = lireArguments(process.argv.slice(2));
  const banc = await demarrer({ port: 0, graine: GRAINE });
  let p = null;
  try {
    const controle = async (chemin, corps) => {
      const r = await fetch(`${banc.url}/__banc${chemin}`, {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(corps),
      });
      if (!r.ok) throw new Error(`${chemin} : ${r.status} ${await r.text()}`);
      return r.json();
    };
    const { id } = await controle('/discussions', { membres: ['admin@orvel.test', 'samir@orvel.test'], titre: 'Historique' });
    const debutRemplissage = Date.now();
    await controle(`/discussions/${id}/remplir`, { nombre: o.messages, depuis_min: 60 * 24 * 30, lu: true });
    console.log(`${o.messages} messages écrits en ${Date.now() - debutRemplissage} ms (discussion ${id})`);

    p = await lancerProgramme({
      env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_JETON_SESSION: 'session-demo-admin' },
    });
    const page = (script, ...args) => p.executer(AIDES + script, ...args);
    await attendre(() => page('return Boolean(etat.session && etat.session.compte)'), { delai: 20000, message: 'session' });
    await page("montrerVue('discussion');");
    await attendre(() => page(`return disc.liste.some((d) => d.id === ${id})`), { delai: 15000, message: 'liste' });
    const autre = await page(`return (disc.liste.find((d) => d.id !== ${id}) || {}).id ?? null`);

    // Opening: each time from another chat (or from nothing), so that nothing is reused.
    const ouvertures = [];
    for (let i = 0; i < o.ouvertures; i++) {
      if (autre !== null) await page(`await ouvrirDiscussion(${autre});`);
      ouvertures.push(await page(`
        const t0 = performance.now();
        await ouvrirDiscussion(${id});
        await peint();
        const b = document.getElementById('disc-messages');
        if (b.scrollHeight - b.scrollTop - b.clientHeight > 1) throw new Error('pas en bas');
        return performance.now() - t0;`));
    }
    const charges = await page('return disc.messages.length');

    // Older pages: reach the top, wait for the page and its drawing; the reading position must hold.
    // The request's own time is read through the page's server call, wrapped for these pages only.
    await page(`window.__apiBanc = api; window.__requete = 0;
      api = async (...a) => { const t = performance.now(); try { return await __apiBanc(...a); } finally { __requete = performance.now() - t; } };`);
    const pages = [];
    const processeurAvant = tempsProcesseur();
    for (let n = 0; n < 100000; n++) {
      const mesure = await page(`
        const b = document.getElementById('disc-messages');
        const avant = disc.messages.length;
        const haut = document.querySelector('#disc-messages .disc-msg[data-id="' + disc.messages[0].id + '"]');
        await peint();
        // The page is in place once the history's slices changed: the mutation is seen when the code
        // that placed the page and kept the position has returned. Polling for the end instead could
        // miss the frame that drew it and time one more. (An action bar built under the pointer is
        // not the page.)
        let change;
        let fini = false;
        const place = new Promise((r) => {
          change = new MutationObserver((l) => { if (l.some((m) => m.target === b || m.target.classList.contains('disc-tranche'))) r(); });
          change.observe(b, { childList: true, subtree: true });
        });
        const t0 = performance.now();
        b.scrollTop = 0;
        const y0 = haut.getBoundingClientRect().top;
        b.dispatchEvent(new Event('scroll'));
        await Promise.race([place, jusqua(() => fini || (!disc.chargeAnciens && disc.messages.length === avant), 10000, 20)]);
        fini = true;
        change.disconnect();
        const tDessin = performance.now();
        await peint();
        const t1 = performance.now();
        await jusqua(() => !disc.chargeAnciens);
        if (disc.messages.length === avant) return null;
        return { charges: disc.messages.length, total: t1 - t0, jusquauDessin: tDessin - t0, requete: __requete,
          decalage: Math.abs(haut.getBoundingClientRect().top - y0) };`);
      if (mesure === null) break;
      pages.push(mesure);
    }
    const processeur = tempsProcesseur() - processeurAvant;
    await page('api = __apiBanc;');

    // New messages with everything loaded: another account writes one, then the chat catches up. The
    // long-poll is stopped first: it would otherwise catch up on its own, now and then before the
    // timed merge, which would then merge nothing.
    await page('disc.generation += 1;');
    const nouveaux = [];
    for (let i = 0; i < o.nouveaux; i++) {
      await controle(`/discussions/${id}/remplir`, { nombre: 1, auteurs: ['samir@orvel.test'], texte: `Nouveau ${i}` });
      nouveaux.push(await page(`
        const avant = disc.messages.length;
        const l = await api('GET', '/api/v1/discussions/${id}/messages?rev=' + L8.rev);
        const t0 = performance.now();
        fusionner(l);
        dessinerMessages(false);
        const t1 = performance.now();
        await peint();
        const t2 = performance.now();
        if (disc.messages.length !== avant + 1) throw new Error('message non fusionné');
        // The whole turn the long-poll makes: request, receipts, merge, draw.
        await new Promise((r) => setTimeout(r, 20));
        const t3 = performance.now();
        await lireSuite();
        await peint();
        return { fusion: t1 - t0, peint: t2 - t0, suite: performance.now() - t3 };`));
    }

    // Scrolling the whole history, a fixed step each frame, from the top down.
    const defilement = await page(`
      const b = document.getElementById('disc-messages');
      b.scrollTop = 0;
      await peint();
      const pas = Math.max(1, Math.ceil((b.scrollHeight - b.clientHeight) / (${o.defilement} * 60)));
      const images = [];
      await new Promise((fin) => {
        const debut = performance.now();
        let avant = debut;
        const tour = (t) => {
          images.push(t - avant);
          avant = t;
          if (b.scrollTop + b.clientHeight >= b.scrollHeight - 1 || t - debut > 15000) return fin();
          b.scrollTop += pas;
          requestAnimationFrame(tour);
        };
        requestAnimationFrame((t) => { avant = t; requestAnimationFrame(tour); });
      });
      return { images: images.slice(1), pas, hauteur: b.scrollHeight };`);

    console.log(`\nouverture (${charges} messages chargés sur ${o.messages}, dessinés en bas) : médiane ${ms(mediane(ouvertures))}, `
      + `min ${ms(Math.min(...ouvertures))}, max ${ms(Math.max(...ouvertures))} (${ouvertures.length} fois) — budget ≤ 150 ms`);
    const fin = pages.slice(-10);
    console.log(`pages plus anciennes : ${pages.length} pages, jusqu'à ${pages.at(-1) ? pages.at(-1).charges : 0} messages chargés`);
    console.log(`  toutes : médiane ${ms(mediane(pages.map((x) => x.total)))}, max ${ms(Math.max(...pages.map((x) => x.total)))}`);
    console.log(`  les 10 dernières : médiane ${ms(mediane(fin.map((x) => x.total)))}, max ${ms(Math.max(...fin.map((x) => x.total)))} `
      + `(jusqu'à la page placée : médiane ${ms(mediane(fin.map((x) => x.jusquauDessin)))}, dont la requête : médiane `
      + `${ms(mediane(fin.map((x) => x.requete)))}) — budget ≤ 50 ms`);
    console.log(`  temps processeur du programme : ${ms(processeur / Math.max(1, pages.length))} par page (toutes)`);
    const deplaces = pages.filter((x) => x.decalage > 1).length;
    console.log(`  position de lecture gardée : ${pages.length - deplaces}/${pages.length} pages`);
    console.log(`nouveau message avec ${o.messages} chargés : fusion et dessin médiane ${ms(mediane(nouveaux.map((x) => x.fusion)))}, `
      + `max ${ms(Math.max(...nouveaux.map((x) => x.fusion)))}; jusqu'à l'image peinte médiane ${ms(mediane(nouveaux.map((x) => x.peint)))}, `
      + `max ${ms(Math.max(...nouveaux.map((x) => x.peint)))} — budget ≤ 30 ms`);
    console.log(`  tour complet (requête ?rev=, accusés, fusion, dessin, image) : médiane ${ms(mediane(nouveaux.map((x) => x.suite)))}`);
    const im = defilement.images;
    const tri = [...im].sort((a, b) => a - b);
    console.log(`défilement de tout l'historique (${defilement.hauteur} px, ${defilement.pas} px par image) : ${im.length} images, `
      + `médiane ${ms(mediane(im))}, p99 ${ms(tri[Math.floor(0.99 * (tri.length - 1))] || NaN)}, `
      + `la plus longue ${ms(Math.max(...im))}, au-dessus de 50 ms : ${im.filter((x) => x > 50).length} — budget : aucune au-dessus de 50 ms`);
    const erreurs = await p.erreursConsole();
    if (erreurs.length) console.log(`erreurs de la console : ${erreurs.join(' | ')}`);
    return 0;
  } catch (e) {
    console.error(`banc interrompu : ${e && e.stack ? e.stack : e}`);
    return 1;
  } finally {
    if (p) await borne(p.arreter()).catch(() => {});
    await borne(banc.arreter()).catch(() => {});
  }
}

main().then((code) => process.exit(code));
