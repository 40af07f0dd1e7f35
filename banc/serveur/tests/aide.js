'use strict';
// Shared by the suites: a bench per file, and raw HTTP calls that hide nothing of the answer.
const assert = require('node:assert/strict');
const http = require('node:http');
const path = require('node:path');
const { before, after, beforeEach } = require('node:test');
const { demarrer } = require('..');
const { lancerSepare } = require('../../livekit/separe');

const GRAINE = path.join(__dirname, 'graine-essai.json');

async function banc(options = {}) {
  return demarrer({ port: 0, graine: GRAINE, ...options });
}

// → {statut, entetes, octets, texte, corps (parsed JSON or undefined)}
function appel(base, methode, chemin, { corps, brut, session, participant, entetes = {} } = {}) {
  return new Promise((resoudre, rejeter) => {
    const tetes = { ...entetes };
    if (session) tetes.authorization = `Bearer ${session}`;
    if (participant) tetes['x-participant'] = participant;
    let donnees = null;
    if (brut !== undefined) donnees = Buffer.isBuffer(brut) ? brut : Buffer.from(brut);
    else if (corps !== undefined) {
      donnees = Buffer.from(JSON.stringify(corps));
      tetes['content-type'] = 'application/json';
    }
    const req = http.request(`${base}${chemin}`, { method: methode, headers: tetes, agent: false }, (res) => {
      const morceaux = [];
      res.on('data', (m) => morceaux.push(m));
      res.on('end', () => {
        const octets = Buffer.concat(morceaux);
        const texte = octets.toString('utf8');
        let json;
        try {
          json = texte ? JSON.parse(texte) : undefined;
        } catch {
          json = undefined;
        }
        resoudre({ statut: res.statusCode, entetes: res.headers, octets, texte, corps: json });
      });
      res.on('error', rejeter);
    });
    req.on('error', rejeter);
    if (donnees) req.write(donnees);
    req.end();
  });
}

// A bench control request (`/__banc…`), which must succeed; → the answer's JSON.
async function controler(base, methode, chemin, corps) {
  const r = await appel(base, methode, `/__banc${chemin}`, { corps });
  assert.ok(r.statut < 300, `${chemin} : ${r.statut} ${r.texte}`);
  return r.corps;
}

// Client bound to one bench: c.get(chemin, options), c.post(chemin, corps, options), ...
function client(b) {
  const c = (methode, chemin, options) => appel(b.url, methode, chemin, options);
  return {
    get: (chemin, o) => c('GET', chemin, o),
    delete: (chemin, o) => c('DELETE', chemin, o),
    post: (chemin, corps, o = {}) => c('POST', chemin, { corps, ...o }),
    put: (chemin, corps, o = {}) => c('PUT', chemin, { corps, ...o }),
    patch: (chemin, corps, o = {}) => c('PATCH', chemin, { corps, ...o }),
    appel: c,
  };
}

// The file's one bench, started before its tests and stopped after them; `avantChaque(b, c)` runs
// before each test (by default the bench is reset; null: nothing). `b` stands for the bench once it
// has started, so the file can bind it at load time.
function bancDuFichier(options = {}, avantChaque = (reel) => reel.reinitialiser()) {
  let reel;
  const b = new Proxy(
    {},
    {
      get: (_, cle) => {
        const valeur = reel[cle];
        return typeof valeur === 'function' ? valeur.bind(reel) : valeur;
      },
    },
  );
  const c = client(b);
  before(async () => {
    reel = await banc(options);
  });
  after(() => reel.arreter());
  if (avantChaque) beforeEach(() => avantChaque(b, c));
  return { b, c };
}

// The file's LiveKit stand-in, in a process and session of its own, started before the file's
// tests and stopped after them; its fields (url, http) are set once `await lk.pret()` returns (the
// file's own hooks do not wait for this one's).
function liveKitDuFichier() {
  const lk = {};
  let demarrage = null;
  lk.pret = () => (demarrage ??= lancerSepare().then((r) => Object.assign(lk, r)));
  before(() => lk.pret());
  after(() => lk.arreter?.());
  return lk;
}

async function jusqua(condition, message, delai = 20000) {
  const fin = Date.now() + delai;
  for (;;) {
    const v = await condition();
    if (v) return v;
    if (Date.now() > fin) throw new Error(`délai dépassé : ${message}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The seed's accounts with a session: Ada 1 (administrator), Bruno 2, Chloé 3.
const ADA = { session: 'jeton-ada' };
const BRUNO = { session: 'jeton-bruno' };
const CHLOE = { session: 'jeton-chloe' };

// The body of a 2xx answer; any other status fails the test with the server's text.
const ok = (r) => {
  assert.ok(r.statut >= 200 && r.statut < 300, `${r.statut} ${r.texte}`);
  return r.corps;
};

module.exports = { banc, bancDuFichier, liveKitDuFichier, appel, controler, client, jusqua, GRAINE, ADA, BRUNO, CHLOE, ok };
