'use strict';
// Long-polls. A held request re-checks its condition whenever the state may have changed
// (after every request that can write, and when a module or a test hook says so), and
// answers at the end of its wait otherwise.

class Attentes {
  constructor() {
    this.enCours = new Set();
  }

  // Resolves true when `change()` became true, false at the end of the wait (or when the
  // client went away, or the bench stops).
  attendre(secondes, change, ctx) {
    if (change() || secondes <= 0) return Promise.resolve(change());
    return new Promise((resoudre) => {
      const attente = {
        verifier: () => {
          let fini = false;
          try {
            fini = change();
          } catch {
            fini = true;
          }
          if (fini) terminer(true);
        },
        liberer: () => terminer(false),
      };
      const minuterie = setTimeout(() => terminer(false), secondes * 1000);
      const terminer = (resultat) => {
        if (!this.enCours.delete(attente)) return;
        clearTimeout(minuterie);
        resoudre(resultat);
      };
      this.enCours.add(attente);
      if (ctx) ctx.surFermeture(() => terminer(false));
    });
  }

  signaler() {
    for (const a of [...this.enCours]) a.verifier();
  }

  // Every held request answers now with what it has.
  toutLiberer() {
    for (const a of [...this.enCours]) a.liberer();
  }
}

module.exports = { Attentes };
