'use strict';
// The HTTP side of the bench: routing, bodies, errors, the request log, injected failures and
// the unreachable modes. What each area answers lives in domaines/.
const http = require('node:http');
const { Routeur, Reponse } = require('./routeur');
const { ErreurApi, refus } = require('./erreurs');
const { Attentes } = require('./attentes');

const PREFIXE_CONTROLE = '/__banc';
const LIMITE_JSON = 2 * 1024 * 1024;
const LIMITE_JOURNAL_CORPS = 1024 * 1024;
const PAGE_502 =
  '<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n';

const estBouclage = (adresse) =>
  typeof adresse === 'string' &&
  (adresse === '::1' || adresse.startsWith('127.') || adresse.startsWith('::ffff:127.'));

function decoderUtf8(octets) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(octets);
  } catch {
    return null;
  }
}

class ServeurBanc {
  constructor({ hote, port }) {
    this.hote = hote;
    this.portDemande = port;
    this.api = new Routeur();
    this.controle = new Routeur();
    this.attentes = new Attentes();
    this.requetes = [];
    this.numeroRequete = 0;
    this.pannes = [];
    this.mode = null;
    this.minuterieRetour = null;
    this.sockets = new Set();
    this.etat = null;
    this.services = {};
    this.http = http.createServer((req, res) => this.traiter(req, res));
    // Idle connections are left for the client to close (every client here closes its own after
    // a few seconds; stopping cuts the rest). A server that closes them itself races a client
    // that picks the connection for a new request at that moment: the request fails with no
    // answer ("fetch failed" in a suite, once at load 30).
    this.http.keepAliveTimeout = 0;
    this.http.on('connection', (s) => {
      this.sockets.add(s);
      s.on('close', () => this.sockets.delete(s));
    });
  }

  // ---- life cycle -------------------------------------------------------------------------

  ecouter(port = this.portDemande) {
    return new Promise((resoudre, rejeter) => {
      const echec = (e) => rejeter(e);
      this.http.once('error', echec);
      this.http.listen(port, this.hote, () => {
        this.http.off('error', echec);
        this.port = this.http.address().port;
        resoudre(this.port);
      });
    });
  }

  couperConnexions() {
    for (const s of this.sockets) s.destroy();
  }

  fermerEcoute() {
    return new Promise((resoudre) => {
      if (!this.http.listening) return resoudre();
      this.http.close(() => resoudre());
      this.couperConnexions();
    });
  }

  async arreter() {
    clearTimeout(this.minuterieRetour);
    this.attentes.toutLiberer();
    await this.fermerEcoute();
  }

  // "ferme": nothing listens (connection refused); "coupe": every connection is dropped
  // without an answer; "502": a gateway page in front of a dead server. Test hooks stay
  // reachable in the last two; "ferme" comes back after `dureeMs` or by `joignable()`.
  async injoignable(mode, dureeMs) {
    if (!['ferme', 'coupe', '502'].includes(mode)) throw new Error(`mode inconnu : ${mode}`);
    clearTimeout(this.minuterieRetour);
    this.mode = mode;
    if (mode === 'ferme') {
      this.attentes.toutLiberer();
      await this.fermerEcoute();
    }
    if (dureeMs > 0) this.minuterieRetour = setTimeout(() => this.joignable().catch(() => {}), dureeMs);
  }

  async joignable() {
    clearTimeout(this.minuterieRetour);
    const etaitFerme = this.mode === 'ferme';
    this.mode = null;
    if (etaitFerme && !this.http.listening) await this.ecouter(this.port);
  }

  // ---- requests ---------------------------------------------------------------------------

  async traiter(req, res) {
    const url = new URL(req.url, 'http://banc');
    const estControle = url.pathname === PREFIXE_CONTROLE || url.pathname.startsWith(`${PREFIXE_CONTROLE}/`);
    let panne = null;
    try {
      if (estControle) return await this.traiterControle(req, res, url);
      if (this.mode === 'coupe') return void req.socket.destroy();
      if (this.mode === '502') return this.ecrireBrut(res, 502, PAGE_502, 'text/html');

      const trouve = this.api.trouver(req.method, url.pathname);
      const route = trouve && trouve.route;
      const { octets, depasse } = await this.lireCorps(req, route ? route.options.limite || LIMITE_JSON : LIMITE_JSON);
      this.noter(req, octets, depasse);

      panne = this.prendrePanne(req.method, url);
      if (panne) {
        if (panne.delai_ms) await new Promise((r) => setTimeout(r, panne.delai_ms));
        if (panne.couper) return void req.socket.destroy();
        if (panne.statut) return this.ecrirePanne(res, panne);
      }

      if (!trouve) throw refus(404, 'introuvable');
      if (trouve.methodeRefusee) throw refus(405, 'méthode non permise');
      if (depasse) throw refus(413, route.options.tropGros || 'requête trop grosse');

      const ctx = this.contexte({
        methode: req.method,
        url,
        entetes: req.headers,
        octets,
        brut: !!route.options.brut,
        ip: req.socket.remoteAddress,
        res,
      });
      const resultat = await this.executer(route, trouve.params, ctx);
      if (req.method !== 'GET') this.attentes.signaler();
      // Handled, but the answer is lost on the way back.
      if (panne && panne.couper_apres) return void req.socket.destroy();
      if (!res.destroyed && !res.writableEnded) this.ecrire(res, resultat);
    } catch (e) {
      if (req.method !== 'GET') this.attentes.signaler();
      if (panne && panne.couper_apres) return void req.socket.destroy();
      this.ecrireErreur(res, e);
    }
  }

  async executer(route, params, ctx) {
    ctx.params = params;
    if (!ctx.brut && ctx.octets.length > 0) {
      const texte = decoderUtf8(ctx.octets);
      try {
        ctx.corps = JSON.parse(texte);
      } catch {
        throw refus(400, 'corps JSON invalide');
      }
    }
    return route.gestionnaire(ctx);
  }

  contexte({ methode, url, entetes, octets, brut, ip, res, agir = null }) {
    const fermetures = [];
    let ferme = false;
    if (res) {
      res.on('close', () => {
        ferme = true;
        for (const f of fermetures) f();
      });
    }
    const services = this.services;
    const ctx = {
      methode,
      chemin: url.pathname,
      query: url.searchParams,
      entetes,
      octets,
      brut,
      corps: undefined,
      params: {},
      ip: ip || '',
      etat: this.etat,
      services,
      agir,
      serveur: this,
      surFermeture: (f) => (ferme ? f() : fermetures.push(f)),
      // Bearer token as sent (the sign-out and "other sessions" calls act on it).
      jetonSession() {
        if (agir) return agir.jeton || null;
        const m = /^Bearer (.+)$/.exec(entetes.authorization || '');
        return m ? m[1] : null;
      },
      compteOuNul() {
        if (agir && agir.compte) return agir.compte;
        const jeton = ctx.jetonSession();
        const session = jeton && ctx.etat.sessions.get(jeton);
        const compte = session && ctx.etat.comptes.get(session.compte_id);
        return compte && compte.actif ? compte : null;
      },
      // A bearer that is sent must be valid; no bearer at all is a guest.
      sessionFacultative() {
        const jeton = ctx.jetonSession();
        if (!jeton && !(agir && agir.compte)) return null;
        return ctx.compte();
      },
      compte() {
        const c = ctx.compteOuNul();
        if (!c) throw refus(401, 'connexion requise');
        return c;
      },
      admin() {
        const c = ctx.compte();
        if (!c.admin) throw refus(403, 'réservé aux administrateurs');
        return c;
      },
      secretParticipant() {
        if (agir && agir.participant) return agir.participant;
        return entetes['x-participant'] || null;
      },
      // Long-poll hold time: "attente" seconds, capped.
      attente() {
        const v = url.searchParams.get('attente');
        if (v === null || v === '') return 0;
        const n = Number(v);
        if (!Number.isFinite(n) || n < 0) throw refus(400, 'attente invalide');
        return Math.min(n, 60, services.banc.attenteMax);
      },
      attendre: (secondes, change) => this.attentes.attendre(secondes, change, ctx),
    };
    return ctx;
  }

  lireCorps(req, limite) {
    return new Promise((resoudre, rejeter) => {
      const morceaux = [];
      let taille = 0;
      let depasse = false;
      req.on('data', (m) => {
        taille += m.length;
        if (taille > limite) depasse = true;
        else morceaux.push(m);
      });
      req.on('end', () => resoudre({ octets: Buffer.concat(morceaux), depasse }));
      req.on('error', rejeter);
    });
  }

  noter(req, octets, depasse) {
    const n = ++this.numeroRequete;
    const entree = { n, le: new Date().toISOString(), methode: req.method, chemin: req.url, entetes: { ...req.headers } };
    const garde = octets.subarray(0, LIMITE_JOURNAL_CORPS);
    const texte = decoderUtf8(garde);
    if (octets.length === 0) entree.corps = null;
    else if (texte !== null) entree.corps = texte;
    else entree.corps_base64 = garde.toString('base64');
    entree.taille = octets.length;
    if (depasse) entree.tronque = true;
    this.requetes.push(entree);
  }

  prendrePanne(methode, url) {
    const chemin = url.pathname + url.search;
    const i = this.pannes.findIndex(
      (p) => (!p.methode || p.methode === methode) && (!p.chemin || chemin.startsWith(p.chemin)),
    );
    if (i < 0) return null;
    const p = this.pannes[i];
    p.fois -= 1;
    if (p.fois <= 0) this.pannes.splice(i, 1);
    return p;
  }

  // ---- test hooks -------------------------------------------------------------------------

  async traiterControle(req, res, url) {
    if (!estBouclage(req.socket.remoteAddress)) throw refus(403, 'réservé au bouclage');
    const chemin = url.pathname.slice(PREFIXE_CONTROLE.length) || '/';
    const trouve = this.controle.trouver(req.method, chemin);
    const { octets } = await this.lireCorps(req, 64 * 1024 * 1024);
    if (!trouve) throw refus(404, 'introuvable');
    if (trouve.methodeRefusee) throw refus(405, 'méthode non permise');
    const ctx = this.contexte({ methode: req.method, url, entetes: req.headers, octets, brut: false, ip: req.socket.remoteAddress, res });
    const resultat = await this.executer(trouve.route, trouve.params, ctx);
    this.attentes.signaler();
    if (!res.destroyed && !res.writableEnded) this.ecrire(res, resultat);
  }

  // A call made on behalf of an account or a participant, through the same handlers.
  async appelInterne({ methode = 'GET', chemin, corps, agir }) {
    const url = new URL(chemin, 'http://banc');
    const trouve = this.api.trouver(methode, url.pathname);
    try {
      if (!trouve) throw refus(404, 'introuvable');
      if (trouve.methodeRefusee) throw refus(405, 'méthode non permise');
      const octets = corps === undefined ? Buffer.alloc(0) : Buffer.from(JSON.stringify(corps));
      const ctx = this.contexte({ methode, url, entetes: {}, octets, brut: false, ip: '127.0.0.1', agir });
      const r = await this.executer(trouve.route, trouve.params, ctx);
      this.attentes.signaler();
      if (r === undefined) return { statut: 204, corps: null };
      if (r instanceof Reponse) return { statut: r.statut, corps: Buffer.isBuffer(r.corps) ? null : r.corps };
      return { statut: 200, corps: r };
    } catch (e) {
      this.attentes.signaler();
      if (e instanceof ErreurApi) return { statut: e.statut, corps: { erreur: e.message } };
      throw e;
    }
  }

  // ---- writing answers --------------------------------------------------------------------

  ecrire(res, resultat) {
    if (resultat === undefined) {
      res.writeHead(204);
      return res.end();
    }
    if (resultat instanceof Reponse) {
      const { statut, corps, type, entetes } = resultat;
      if (Buffer.isBuffer(corps) || typeof corps === 'string') {
        return this.ecrireBrut(res, statut, corps, type || 'application/octet-stream', entetes);
      }
      return this.ecrireJson(res, statut, corps, entetes);
    }
    return this.ecrireJson(res, 200, resultat);
  }

  ecrireJson(res, statut, valeur, entetes = {}) {
    this.ecrireBrut(res, statut, JSON.stringify(valeur), 'application/json; charset=utf-8', entetes);
  }

  ecrireBrut(res, statut, corps, type, entetes = {}) {
    if (res.headersSent || res.destroyed) return;
    const octets = Buffer.isBuffer(corps) ? corps : Buffer.from(corps, 'utf8');
    const tetes = { ...entetes, 'content-length': octets.length };
    if (type) tetes['content-type'] = type;
    res.writeHead(statut, tetes);
    res.end(octets);
  }

  ecrireErreur(res, e) {
    if (e instanceof ErreurApi) return this.ecrireJson(res, e.statut, { erreur: e.message });
    console.error('banc-serveur : erreur interne', e);
    this.ecrireJson(res, 500, { erreur: 'erreur interne' });
  }

  ecrirePanne(res, p) {
    if (p.erreur !== undefined) return this.ecrireJson(res, p.statut, { erreur: p.erreur }, p.entetes);
    const corps = p.corps_base64 !== undefined ? Buffer.from(p.corps_base64, 'base64') : Buffer.from(p.corps || '', 'utf8');
    if (!res.socket || res.socket.destroyed) return;
    if (p.statut === 204 || p.statut === 304) {
      // Node never writes a body on these; a socket-level write stands in for a faulty server.
      const tete = `HTTP/1.1 ${p.statut} ${http.STATUS_CODES[p.statut]}\r\ncontent-length: ${corps.length}\r\nconnection: close\r\n\r\n`;
      res.socket.end(Buffer.concat([Buffer.from(tete), corps]));
      return;
    }
    this.ecrireBrut(res, p.statut, corps, p.type === undefined ? 'text/plain; charset=utf-8' : p.type, p.entetes);
  }
}

module.exports = { ServeurBanc, Reponse, PREFIXE_CONTROLE, estBouclage };
