'use strict';

// An API refusal: the status and the French text the page shows (or translates).
class ErreurApi extends Error {
  constructor(statut, texte) {
    super(texte);
    this.statut = statut;
  }
}

const refus = (statut, texte) => new ErreurApi(statut, texte);

module.exports = { ErreurApi, refus };
