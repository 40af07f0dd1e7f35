'use strict';
// Route table: "/api/v1/reunions/:code/entrer" style patterns, matched on the raw path and
// decoded per segment.

class Reponse {
  // A handler answer other than plain JSON: raw bytes, a chosen status, extra headers.
  constructor({ statut = 200, corps = null, type = null, entetes = {} } = {}) {
    Object.assign(this, { statut, corps, type, entetes });
  }
}

function compiler(motif) {
  const noms = [];
  const source = motif
    .split('/')
    .map((seg) => {
      if (seg.startsWith(':')) {
        noms.push(seg.slice(1));
        return '([^/]+)';
      }
      return seg.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    })
    .join('/');
  return { re: new RegExp(`^${source}$`), noms };
}

class Routeur {
  constructor() {
    this.routes = [];
  }

  ajouter(methode, motif, gestionnaire, options = {}) {
    this.routes.push({ methode, motif, ...compiler(motif), gestionnaire, options });
  }

  // → {route, params} | {methodeRefusee: true} | null
  trouver(methode, chemin) {
    let autreMethode = false;
    for (const route of this.routes) {
      const m = route.re.exec(chemin);
      if (!m) continue;
      if (route.methode !== methode) {
        autreMethode = true;
        continue;
      }
      const params = {};
      try {
        route.noms.forEach((nom, i) => {
          params[nom] = decodeURIComponent(m[i + 1]);
        });
      } catch {
        return null;
      }
      return { route, params };
    }
    return autreMethode ? { methodeRefusee: true } : null;
  }
}

module.exports = { Routeur, Reponse };
