#!/usr/bin/env node
'use strict';
// Memory in a four-person call. Starts the bench's two servers (the organisation server here, the
// stand-in LiveKit server as a child process, so that forwarding the media does not slow this
// script), the real program in media test mode through the end-to-end harness, and three official
// LiveKit clients (plateforme/livekit/tests/pair_officiel.mjs, through banc/pair-officiel.js)
// each sending a 1280 × 720 camera at 30 frames a second and a tone, publishing only. The program joins through its page's bridge
// (`rejoindre`) with a frame channel that draws each packet into a canvas per identity, as the
// call screen does. Reads the proportional set size (PSS, /proc/PID/smaps_rollup) and the private
// memory of every process of the program (the program, WebKit's web and network processes, any
// other child): idle with the page loaded, then each second for the measure once the three
// videos arrive. Prints the figures per process and in total beside the budget (≤ 300 MB in a
// four-person call), and each other's video at every hop: images a second forwarded by the
// stand-in, decoded by the program (its statistics lines), and packets a second reaching the page;
// never judges them. On four processors or more, the program runs on one half of them and the
// official clients on the other. A call that cannot be set up on the machine (an official client
// not in within 90 s, a page too busy to answer during the call) prints "non mesuré", with what the
// stand-in forwarded and the program decoded. Needs a display and a session bus (outils/bancs.sh gives both).
//
//   node banc_memoire_appel.js [--duree S (60)] [--repos S (10)]
//
// ORVEL_SORIEL_BINAIRE names the program (default build/dev/soriel-client/orvel-soriel).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const RACINE = path.resolve(__dirname, '..', '..');
const { lancerProgramme, attendre, BINAIRE } = require(path.join(RACINE, 'banc', 'e2e', 'programme'));
const { lancerLiveKit } = require(path.join(RACINE, 'banc', 'e2e', 'livekit-separe'));
const { pairOfficiel } = require(path.join(RACINE, 'banc', 'pair-officiel'));
const { rejoindre, paquets } = require(path.join(RACINE, 'banc', 'e2e', 'jonction'));
const { demarrer } = require(path.join(RACINE, 'banc', 'serveur'));

const GRAINE = path.join(RACINE, 'banc', 'serveur', 'tests', 'graine-essai.json');
const CODE = 'abc-defg-hjk';
const AUTRES = ['Officiel 1', 'Officiel 2', 'Officiel 3'];
const BUDGET_MO = 300;
const ATTENTE_AUTRES_MS = 90000;

function lireArguments(args) {
  const options = { duree: 60, repos: 10 };
  for (let i = 0; i < args.length; i++) {
    const cle = args[i].replace(/^--/, '');
    if (!(cle in options) || !(Number(args[i + 1]) > 0)) {
      console.error(`argument invalide : ${args[i]}\nusage : banc_memoire_appel.js [--duree S] [--repos S]`);
      process.exit(2);
    }
    options[cle] = Number(args[++i]);
  }
  return options;
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// The call could not be set up on this machine (not a fault of the program measured).
class NonMesure extends Error {}

// ---- processors ----

// The processors this process may run on, as numbers (Cpus_allowed_list: "0-3,6").
function processeursPermis() {
  const liste = fs.readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s*(\S+)/m)?.[1] ?? '';
  return liste.split(',').filter(Boolean).flatMap((morceau) => {
    const [debut, fin = debut] = morceau.split('-').map(Number);
    return Array.from({ length: fin - debut + 1 }, (_, i) => debut + i);
  });
}

// Two taskset lists, each half of `liste`; none (no pinning) on fewer than four processors.
function moities(liste) {
  if (liste.length < 4) return [null, null];
  const m = liste.length >> 1;
  return [liste.slice(0, m).join(','), liste.slice(m).join(',')];
}

// ---- processes and their memory ----

function lireStat(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fin = stat.lastIndexOf(')');
  return { nom: stat.slice(stat.indexOf('(') + 1, fin), parent: Number(stat.slice(fin + 2).split(' ')[1]) };
}

function pids() {
  return fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);
}

// The program started for this home (the driver starts it; its pid is not handed out).
function pidProgramme(maison) {
  const cible = fs.realpathSync(BINAIRE);
  for (const pid of pids()) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, '') !== cible) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${maison}`)) return pid;
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

// pid → name of the process and all its descendants.
function descendants(racine) {
  const parents = new Map();
  for (const pid of pids()) {
    try {
      parents.set(pid, lireStat(pid));
    } catch {
      // gone meanwhile
    }
  }
  const resultat = new Map();
  const pile = [racine];
  while (pile.length) {
    const pid = pile.pop();
    if (!parents.has(pid) || resultat.has(pid)) continue;
    resultat.set(pid, parents.get(pid).nom);
    for (const [p, { parent }] of parents) if (parent === pid) pile.push(p);
  }
  return resultat;
}

function champKo(texte, nom) {
  const m = texte.match(new RegExp(`^${nom}:\\s+(\\d+) kB`, 'm'));
  return m ? Number(m[1]) : 0;
}

// Per process name: { pss, privee } in kB, summed over the processes of that name.
function mesurer(racine) {
  const mesures = {};
  for (const [pid, nom] of descendants(racine)) {
    let rollup;
    try {
      rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const m = (mesures[nom] ??= { pss: 0, privee: 0 });
    m.pss += champKo(rollup, 'Pss');
    m.privee += champKo(rollup, 'Private_Clean') + champKo(rollup, 'Private_Dirty');
  }
  return mesures;
}

const total = (mesures) => Object.values(mesures).reduce((t, m) => ({ pss: t.pss + m.pss, privee: t.privee + m.privee }),
  { pss: 0, privee: 0 });

function mediane(valeurs) {
  if (!valeurs.length) return 0;
  const v = [...valeurs].sort((a, b) => a - b);
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// ---- the video at each hop ----

// Per identity, the stand-in's counters of its camera track: images forwarded (those of the layer
// it sends on) and packets received (all layers), with the layer sent.
async function compteursServeur(urlLiveKit) {
  const salles = await (await fetch(`${urlLiveKit.replace(/^ws/, 'http')}/banc/salles`)).json();
  const compteurs = {};
  for (const salle of salles) {
    for (const p of salle.participants) {
      const camera = p.pistes.find((x) => x.source === 'CAMERA');
      if (camera) {
        compteurs[p.identite] = {
          sid: camera.sid, images: camera.imagesTransmises, paquets: camera.paquetsRecus, couche: camera.coucheTransmise ?? 'aucune',
        };
      }
    }
  }
  return compteurs;
}

// Per identity, the program's "stats vidéo reçue" lines: [time ms, images decoded, width].
function statsProgramme(journal) {
  const stats = {};
  const motif = /^\[(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d\.\d{3})\].*stats vidéo reçue identite=(\S+) .*images_decodees=(\d+) .*largeur=(\d+)/;
  for (const ligne of journal.split('\n')) {
    const m = ligne.match(motif);
    if (m) (stats[m[3]] ??= []).push([Date.parse(`${m[1]}T${m[2]}`), Number(m[4]), Number(m[5])]);
  }
  return stats;
}

const lignesReception = (journal) => journal.split('\n').filter((l) => /stats vidéo reçue|première image vidéo/.test(l)).join('\n');

// Images decoded a second between the first and last statistics line within [debut, fin] (the
// program logs them every 5 s for the first 40 s of each video); null with fewer than two there.
function decodeesParSeconde(lignes = [], debut, fin) {
  let dedans = lignes.filter(([t]) => t >= debut && t <= fin);
  // A count that goes down is a new video of the same identity (joined again): from there on.
  const reprise = dedans.findLastIndex(([, n], i) => i > 0 && n < dedans[i - 1][1]);
  if (reprise > 0) dedans = dedans.slice(reprise);
  if (dedans.length < 2) return null;
  const [t0, n0] = dedans[0];
  const [t1, n1, largeur] = dedans[dedans.length - 1];
  return { parSeconde: ((n1 - n0) * 1000) / (t1 - t0), secondes: (t1 - t0) / 1000, largeur };
}

async function echantillons(racine, secondes) {
  const liste = [];
  for (let i = 0; i < secondes; i++) {
    liste.push(mesurer(racine));
    await pause(1000);
  }
  return liste;
}

// ---- the run ----

const mo = (ko) => (ko / 1024).toFixed(1).padStart(6);

// On a machine without room for three encoders beside the program (two processors), the join or
// the page can run past their bounds: that is a call this machine cannot carry, not a fault of the
// program (the end-to-end call tests judge joins and reception).
async function saturee(promesse) {
  try {
    return await promesse;
  } catch (e) {
    if (e instanceof NonMesure || !/délai dépassé/.test(String(e && e.message))) throw e;
    throw new NonMesure(`l'appel n'a pas tenu sur cette machine (${e.message})`);
  }
}

async function main() {
  const options = lireArguments(process.argv.slice(2));
  const aArreter = [];
  let programme;
  try {
    // The program on one half of the processors, the three others on the other half, so that their
    // encoders do not starve the program measured (nor it them). The stand-in, between them, is free.
    const [pourProgramme, pourAutres] = moities(processeursPermis());
    const enveloppe = (liste) => (liste ? ['taskset', '-c', liste] : []);
    const livekit = await lancerLiveKit();
    aArreter.push(livekit.arreter);
    const banc = await demarrer({ port: 0, graine: GRAINE, livekit: { url: livekit.url } });
    aArreter.push(() => banc.arreter());
    const entrer = async (nom) => {
      const r = await fetch(`${banc.url}/__banc/reunions/${CODE}/participants`, {
        method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ nom, attente: false }),
      });
      if (!r.ok) throw new Error(`entrée de ${nom} : ${r.status}`);
      return (await r.json()).livekit;
    };

    programme = await lancerProgramme({
      env: { ORVEL_SORIEL_SERVEUR: banc.url, ORVEL_SORIEL_MEDIA_TEST: '1' }, enveloppe: enveloppe(pourProgramme),
      delai: 60000,
    });
    const racine = await attendre(() => pidProgramme(programme.maison.HOME), { message: 'processus du programme' });

    // At rest: the page loaded, no call yet.
    await pause(options.repos * 1000);
    const repos = await echantillons(racine, 10);

    // The three others, already in the room when the program joins. They join together: one that
    // joined alone after the others had their encoders running could wait long for a processor.
    const noms = new Map();
    const pairs = [];
    for (const nom of AUTRES) {
      const ticket = await entrer(nom);
      noms.set(ticket.identite, nom);
      const pair = pairOfficiel(ticket, { LARGEUR: '1280', HAUTEUR: '720', IPS: '30', ABONNER: '0' },
        { enveloppe: enveloppe(pourAutres) });
      aArreter.push(pair.arreter);
      pairs.push([nom, pair]);
    }
    await Promise.all(pairs.map(async ([nom, pair]) => {
      try {
        await pair.attendre((j) => j.evt === 'pret', `client officiel ${nom}`, ATTENTE_AUTRES_MS);
      } catch (e) {
        // The machine had no room for the others' encoders: there is no four-person call to measure.
        throw new NonMesure(`${nom} n'a pas rejoint en ${ATTENTE_AUTRES_MS / 1000} s (${e.message})`);
      }
    }));
    const ticket = await entrer('Banc');
    await saturee(rejoindre(programme, ticket, { code: CODE, nom: 'Banc', camera: true, dessiner: true }));
    try {
      await attendre(async () => {
        const p = await paquets(programme);
        return [...noms.keys()].every((identite) => p[identite]?.nombre > 0);
      }, { delai: 60000, pas: 250, message: 'les vidéos des trois autres' });
    } catch {
      // The call's media could not flow on this machine (the end-to-end call tests judge the
      // reception itself): say what arrived.
      const p = await saturee(paquets(programme));
      const serveur = await compteursServeur(livekit.url);
      throw new NonMesure(`les vidéos des trois autres n'ont pas toutes atteint la page en 60 s (${
        [...noms].map(([identite, nom]) => `${nom} : ${serveur[identite]?.images ?? 0} images transmises par le serveur, `
          + `${p[identite]?.nombre ?? 0} paquets sur la page`).join(', ')})`);
    }

    const avant = await saturee(paquets(programme));
    const serveurAvant = await compteursServeur(livekit.url);
    const debut = Date.now();
    const appel = await echantillons(racine, options.duree);
    const apres = await saturee(paquets(programme));
    const serveurApres = await compteursServeur(livekit.url);
    const fin = Date.now();
    const secondes = (fin - debut) / 1000;
    // From its last statistics line before the measure on.
    const decodees = statsProgramme(programme.journal());

    const nomsProcessus = [...new Set([...repos, ...appel].flatMap((m) => Object.keys(m)))].sort();
    console.log(`banc de la mémoire en appel à 4 : 3 clients officiels en 1280 × 720 à 30 images/s avec un son, `
      + `${options.duree} s d'appel, charge de la machine ${os.loadavg()[0].toFixed(1)} sur ${os.availableParallelism()} cœurs`
      + (pourProgramme ? ` (programme sur les processeurs ${pourProgramme}, les autres sur ${pourAutres})` : ''));
    console.log(`  ${'processus'.padEnd(24)} repos PSS (privée)   appel PSS médiane / max (privée médiane)`);
    const ligne = (nom, r, a) => {
      const pss = a.map((m) => m.pss);
      console.log(`  ${nom.padEnd(24)} ${mo(mediane(r.map((m) => m.pss)))} (${mo(mediane(r.map((m) => m.privee)))}) Mo`
        + `   ${mo(mediane(pss))} / ${mo(Math.max(...pss))} (${mo(mediane(a.map((m) => m.privee)))}) Mo`);
    };
    const vide = { pss: 0, privee: 0 };
    for (const nom of nomsProcessus) ligne(nom, repos.map((m) => m[nom] ?? vide), appel.map((m) => m[nom] ?? vide));
    ligne('total', repos.map(total), appel.map(total));
    console.log(`  budget : total ≤ ${BUDGET_MO} Mo en appel à 4`);
    console.log(`vidéo des autres à chaque étape (${secondes.toFixed(0)} s) : images/s transmises par le serveur (couche), `
      + `images/s décodées par le programme, paquets/s sur le canal d'images de la page`);
    const parSeconde = (n) => (n / secondes).toFixed(1).padStart(5);
    for (const [identite, nom] of noms) {
      const sa = serveurApres[identite], sv = serveurAvant[identite];
      // A client that joined again meanwhile has a new track, counted from zero.
      const serveur = sa ? `${parSeconde(sa.images - (sv?.sid === sa.sid ? sv.images : 0))} (${sa.couche}`
        + `${sv?.sid === sa.sid ? '' : ', piste publiée à nouveau'})` : '    —';
      const d = decodeesParSeconde(decodees[identite], debut - 5000, fin);
      const programmeTexte = d ? `${d.parSeconde.toFixed(1).padStart(5)} en ${d.largeur} de large (sur ${d.secondes.toFixed(0)} s)` : '    —';
      const page = apres[identite] ? `${parSeconde(apres[identite].nombre - (avant[identite]?.nombre ?? 0))} en ${apres[identite].taille}` : '    —';
      console.log(`  ${nom.padEnd(24)} serveur ${serveur}   programme ${programmeTexte}   page ${page}`);
    }
    // Its reception lines (packets, images received and decoded, key frames, PLI, NACK), apart.
    console.error(lignesReception(programme.journal()));
    if (apres.moi) console.log(`  ${'moi (mire)'.padEnd(24)} page ${parSeconde(apres.moi.nombre - (avant.moi?.nombre ?? 0))} en ${apres.moi.taille}`);
    return 0;
  } catch (e) {
    if (e instanceof NonMesure) {
      console.log(`banc de la mémoire en appel à 4 : non mesuré sur cette machine, ${e.message} ; `
        + `${os.availableParallelism()} cœurs, charge ${os.loadavg()[0].toFixed(1)}`);
      // What the program received and decoded, to tell where the videos stopped.
      if (programme) console.error(lignesReception(programme.journal()));
      return 0;
    }
    console.error(`banc de la mémoire en appel : ${e.stack || e}`);
    if (programme) console.error(`--- sortie du programme ---\n${programme.journal().slice(-4000)}`);
    return 1;
  } finally {
    // Each within a bound: a process that does not end must not hold the run past its figures.
    const borne = async (promesse) => {
      let minuterie;
      await Promise.race([promesse, new Promise((r) => (minuterie = setTimeout(r, 15000)))]);
      clearTimeout(minuterie);
    };
    if (programme) await borne(programme.arreter());
    for (const arreter of aArreter.reverse()) await borne(arreter());
  }
}

main().then((code) => process.exit(code));
