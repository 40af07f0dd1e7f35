// The page's side of the bridge, injected at document start into the main window's top frame.
// Placeholders: @GLOBAL@ (global name), @ORIGIN@, @TOKEN@ (this process's secret), @HANDLER@,
// @DELIVER@ (the function the native side calls with each event).
(() => {
  'use strict';
  const ORIGINE = '@ORIGIN@';
  if (location.protocol + '//' + location.host !== ORIGINE || window.top !== window) return;
  const JETON = '@TOKEN@';
  // Taken now, before any page script can replace them.
  const poste = window.webkit.messageHandlers['@HANDLER@'];
  const envoyer = poste.postMessage.bind(poste);
  const chercher = window.fetch.bind(window);
  const { stringify } = JSON;
  const lireJson = JSON.parse;
  const texteErreur = (e) => (typeof e === 'string' ? e : e && e.message ? String(e.message) : String(e));

  async function lireReponse(reponse) {
    const type = reponse.headers.get('content-type') || '';
    if (!reponse.ok) throw await reponse.text();
    if (type.startsWith('application/octet-stream')) return reponse.arrayBuffer();
    return lireJson(await reponse.text());
  }

  async function octetsEnAttente(numero) {
    const reponse = await chercher(`${ORIGINE}/__ipc/octets/${numero}`, { headers: { 'x-coquille': JETON } });
    return lireReponse(reponse);
  }

  function appelBrut(commande, octets, options) {
    const entetes = {};
    const source = options && typeof options.headers === 'object' && options.headers !== null ? options.headers : options;
    if (source && typeof source === 'object') for (const [k, v] of Object.entries(source)) entetes[k] = String(v);
    entetes['x-coquille'] = JETON;
    const corps = octets instanceof ArrayBuffer ? octets : new Uint8Array(octets.buffer, octets.byteOffset, octets.byteLength);
    return chercher(`${ORIGINE}/__ipc/appel/${encodeURIComponent(commande)}`, { method: 'POST', body: corps, headers: entetes })
      .then(lireReponse, (e) => Promise.reject(texteErreur(e)));
  }

  function invoke(commande, args, options) {
    if (typeof commande !== 'string') return Promise.reject('nom de commande invalide');
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return appelBrut(commande, args, options);
    let texte;
    try {
      texte = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(texteErreur(e));
    }
    // The native side answers through the rejection's text (an envelope); anything else is
    // WebKit's own failure.
    return envoyer({ j: JETON, c: commande, a: texte }).then(
      () => Promise.reject('aucune réponse'),
      (e) => {
        const texteRecu = texteErreur(e);
        let r;
        try {
          r = lireJson(texteRecu);
        } catch {
          return Promise.reject(texteRecu);
        }
        if (r === null || typeof r !== 'object') return Promise.reject(texteRecu);
        if ('v' in r) return r.v;
        if ('o' in r) return octetsEnAttente(r.o);
        return Promise.reject('e' in r ? r.e : texteRecu);
      },
    );
  }

  // Events: listeners by name, in subscription order.
  const ecouteurs = new Map();
  let prochainEcouteur = 1;
  function listen(evenement, rappel) {
    if (typeof rappel !== 'function') return Promise.reject("l'écouteur doit être une fonction");
    const nom = String(evenement);
    if (!ecouteurs.has(nom)) ecouteurs.set(nom, new Map());
    const numero = prochainEcouteur++;
    ecouteurs.get(nom).set(numero, rappel);
    return Promise.resolve(() => {
      const table = ecouteurs.get(nom);
      if (table) table.delete(numero);
    });
  }
  function recevoir(evenement, charge) {
    const table = ecouteurs.get(evenement);
    if (!table) return;
    for (const rappel of [...table.values()]) {
      try {
        rappel({ event: evenement, payload: charge });
      } catch (e) {
        console.error(e);
      }
    }
  }
  Object.defineProperty(window, '@DELIVER@', { value: recevoir, enumerable: false, writable: false, configurable: false });

  // Frame channels: the shell's web extension hands each message to the channel of its number.
  function nouveauNumero() {
    const m = new Uint32Array(2);
    crypto.getRandomValues(m);
    return (m[0] & 0x1fffff) * 0x100000000 + m[1];  // below 2^53: exact as a JSON number
  }
  const canaux = new Map();

  class Channel {
    #rappel = null;
    #enAttente = [];
    constructor() {
      Object.defineProperty(this, 'id', { value: nouveauNumero(), enumerable: true });
      canaux.set(this.id, (message) => this.#livrer(message));
    }
    set onmessage(rappel) {
      this.#rappel = typeof rappel === 'function' ? rappel : null;
      if (!this.#rappel) return;
      const file = this.#enAttente;
      this.#enAttente = [];
      for (const m of file) this.#livrer(m);
    }
    get onmessage() {
      return this.#rappel;
    }
    toJSON() {
      return { __canal__: this.id };
    }
    // True when the handler had the message (not kept for later).
    #livrer(message) {
      if (!this.#rappel) {
        this.#enAttente.push(message);
        return false;
      }
      try {
        this.#rappel(message);
      } catch (e) {
        console.error(e);
      }
      return true;
    }
  }
  Object.defineProperty(window, '__coquille_canal', {
    value: (numero, message) => {
      const livrer = canaux.get(numero);
      if (!livrer) return false;
      // A handled message was only lent: its memory carries the next message of its size. One kept
      // for a handler still to come is the page's.
      return livrer(message) ? message : true;
    },
    enumerable: false,
    writable: false,
    configurable: false,
  });

  const fenetreCourante = Object.freeze({
    setTheme: (theme) => invoke('plugin:window|set_theme', { theme: theme ?? null }),
    theme: () => invoke('plugin:window|theme', {}),
    onThemeChanged: (rappel) => listen('plugin:window|theme_changed', rappel),
  });

  const pont = Object.freeze({
    core: Object.freeze({ invoke, Channel }),
    event: Object.freeze({ listen }),
    window: Object.freeze({ getCurrentWindow: () => fenetreCourante, getCurrent: () => fenetreCourante }),
  });
  Object.defineProperty(window, '@GLOBAL@', { value: pont, enumerable: false, writable: false, configurable: false });
})();
