'use strict';
// The connectivity probe: answers without credentials.
module.exports = {
  nom: 'sante',
  routes(api) {
    api.get('/sante', () => ({ etat: 'ok' }));
  },
};
