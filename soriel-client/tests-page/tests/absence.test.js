'use strict';
// Status duration, the out-of-office dialog, the one-to-one banner and the profile card, on a fake
// server with the page's clock (and Date) set by the test.
process.env.TZ = 'America/Toronto';
const test = require('node:test');
const assert = require('node:assert/strict');
const { vider } = require('../page');
const { pageCal } = require('./calendrier-outils');

// The server answers a heartbeat with the status it keeps, end included.
function presenceRoutes(routes = {}) {
  return {
    'POST /api/v1/moi/presence': (c) => ({ presence: c.presence || 'disponible', choisie: c.presence || 'disponible', jusqua: c.jusqua ? new Date(c.jusqua).toISOString() : null }),
    ...routes,
  };
}

async function choisir(p, presence, duree = '') {
  p.$('ms-duree').value = duree;
  p.document.querySelector(`#menu-statut [data-presence="${presence}"]`).click();
  await vider();
  return p.de('POST /api/v1/moi/presence').at(-1).corps;
}

test('status duration: the end sent for each choice, "Disponible" never timed, the select reset, "Jusqu\'à" shown', async () => {
  // Sunday 7 June 2026, 14:00 in Toronto.
  const p = await pageCal({ maintenant: '2026-06-07T18:00:00Z', routes: presenceRoutes() });
  const local = (iso) => new p.window.Date(iso).toLocaleString('fr-CA', { hourCycle: 'h23' });
  const cas = [
    ['occupe', '30', '2026-06-07 14 h 30 min 00 s'],
    ['occupe', '60', '2026-06-07 15 h 00 min 00 s'],
    ['absent', '120', '2026-06-07 16 h 00 min 00 s'],
    ['occupe', 'jour', '2026-06-07 23 h 59 min 00 s'],
    ['occupe', 'semaine', '2026-06-07 23 h 59 min 00 s'],
    ['disponible', '60', null],
    ['occupe', '', null],
  ];
  for (const [presence, duree, fin] of cas) {
    const corps = await choisir(p, presence, duree);
    assert.equal(corps.presence, presence);
    assert.equal(corps.jusqua === '' ? null : local(corps.jusqua), fin, `${presence} ${duree}`);
    assert.equal(p.$('ms-duree').value, '', 'back on its empty value');
  }

  await choisir(p, 'occupe', '60');
  assert.equal(p.$('ms-jusqua').hidden, false);
  assert.equal(p.$('ms-jusqua').textContent, "Jusqu'à 15 h 00");
  assert.equal(p.$('pastille-moi').className, 'pastille-presence occupe');
  await choisir(p, 'disponible');
  assert.equal(p.$('ms-jusqua').hidden, true);
  p.fermer();
});

test('"cette semaine" chosen on a Monday ends on the coming Sunday', async () => {
  const p = await pageCal({ maintenant: '2026-06-08T13:00:00Z', routes: presenceRoutes() });
  const fin = new p.window.Date((await choisir(p, 'occupe', 'semaine')).jusqua);
  assert.equal(fin.toLocaleString('fr-CA', { hourCycle: 'h23' }), '2026-06-14 23 h 59 min 00 s');
  p.fermer();
});

test('"Ne pas déranger" writes n-ndd and checks its box; the tray goes through the same choice', async () => {
  const p = await pageCal({ routes: presenceRoutes() });
  await choisir(p, 'ne_pas_deranger', '30');
  assert.equal(p.window.localStorage.getItem('orvel-soriel.n-ndd'), '1');
  assert.equal(p.$('n-ndd').checked, true);
  await choisir(p, 'absent');
  assert.equal(p.window.localStorage.getItem('orvel-soriel.n-ndd'), '0');
  assert.equal(p.$('n-ndd').checked, false);
  p.$('ms-duree').value = '120';
  p.eval('Orvel.choisirPresence')('occupe', '');
  await vider();
  assert.equal(p.de('POST /api/v1/moi/presence').at(-1).corps.jusqua, '', 'an end given overrides the select');
  p.fermer();
});

test('the avatar tooltip carries the end once, even when the status message holds an arrow', async () => {
  const p = await pageCal({ maintenant: '2026-06-03T14:00:00Z', routes: presenceRoutes() });
  p.eval('Orvel.presence').message = 'Réunion → client';
  await choisir(p, 'occupe', '30');
  const attendu = 'Occupé · Réunion → client → 10 h 30';
  assert.equal(p.$('avatar-bouton').title, attendu);
  p.eval('dessinerMaPresence()');
  p.eval('dessinerMaPresence()');
  assert.equal(p.$('avatar-bouton').title, attendu);
  p.fermer();
});

test('out-of-office dialog: proposed period, no end, the end left empty, save and removal', async () => {
  const profil = (o) => ({ id: 1, nom: 'Alex Martin', absence_message: null, absence_debut: null, absence_fin: null, absence_reponse_auto: false, ...o });
  const p = await pageCal({
    maintenant: '2026-06-03T14:07:00Z',
    routes: presenceRoutes({
      'PUT /api/v1/moi/absence': (c) => profil({ absence_message: c.message, absence_debut: c.debut, absence_fin: c.fin, absence_reponse_auto: c.reponse_auto }),
      'DELETE /api/v1/moi/absence': () => profil(),
    }),
  });
  p.eval('Orvel').profil = profil();
  p.$('ms-absence').click();
  const champs = () => ['abs-message', 'abs-debut-d', 'abs-debut-h', 'abs-fin-d', 'abs-fin-h'].map((id) => p.$(id).value);
  assert.deepEqual(champs(), ['', '2026-06-03', '10:00', '2026-06-04', '09:00'], 'opened at 10:07');
  assert.equal(p.$('abs-dialogue').open, true);
  assert.deepEqual([p.$('abs-sans-fin').checked, p.$('abs-l-fin').hidden, p.$('abs-retirer').hidden], [false, false, true]);

  p.$('abs-message').value = '  En congé. ';
  p.$('abs-fin-d').value = '';
  p.$('abs-form').requestSubmit();
  await vider();
  assert.equal(p.de('PUT /api/v1/moi/absence').length, 0);
  assert.equal(p.$('abs-erreur').textContent, 'Indiquez la date de fin, ou cochez « Sans date de fin ».');

  p.$('abs-sans-fin').click();
  assert.equal(p.$('abs-l-fin').hidden, true);
  p.$('abs-auto').checked = true;
  p.$('abs-form').requestSubmit();
  await vider();
  assert.deepEqual(p.de('PUT /api/v1/moi/absence').map((r) => r.corps), [{ message: 'En congé.', debut: '2026-06-03T14:00:00.000Z', fin: null, reponse_auto: true }]);
  assert.equal(p.$('abs-dialogue').open, false);
  assert.equal(p.$('toast').textContent, "Message d'absence enregistré.");
  assert.equal(p.$('ms-absence').textContent, "🌴 Message d'absence (actif)");

  // Reopened: the stored period, no end, and the removal offered.
  p.eval('Orvel.ouvrirAbsence()');
  assert.deepEqual([...champs().slice(0, 3), p.$('abs-sans-fin').checked, p.$('abs-retirer').hidden], ['En congé.', '2026-06-03', '10:00', true, false]);
  p.$('abs-retirer').click();
  await vider();
  assert.equal(p.de('DELETE /api/v1/moi/absence').length, 1);
  assert.equal(p.$('toast').textContent, "Message d'absence retiré.");
  assert.equal(p.$('ms-absence').textContent, "🌴 Message d'absence…");
  p.fermer();
});

test('a refused save stays in the dialog with a readable error', async () => {
  const p = await pageCal({ routes: presenceRoutes({ 'PUT /api/v1/moi/absence': () => { throw 'la fin doit suivre le début (400 Bad Request)'; } }) });
  p.eval('Orvel').profil = { id: 1 };
  p.eval('Orvel.ouvrirAbsence()');
  p.$('abs-message').value = 'Parti';
  p.$('abs-form').requestSubmit();
  await vider();
  assert.equal(p.$('abs-dialogue').open, true);
  assert.equal(p.$('abs-erreur').hidden, false);
  assert.equal(p.$('abs-erreur').textContent, 'La fin doit suivre le début.');
  p.fermer();
});

const CAMILLE = { id: 2, nom: 'Camille Roy' };
const MOI_MEMBRE = { id: 1, nom: 'Alex Martin' };
const chat = (id, o = {}) => ({ id, titre: `Chat ${id}`, groupe: false, membres: [MOI_MEMBRE, CAMILLE], non_lus: 0, dernier_le: '2026-06-03T14:00:00Z', ...o });
const carte = (o = {}) => ({
  id: 2, nom: 'Camille Roy', fonction: 'Technicienne', courriel: 'camille@orvel.test', presence: 'hors_bureau', presence_jusqua: null, agenda_jusqua: null,
  message: '', photo_version: null, absence_message: 'En congé.\nUrgences : Samir', absence_debut: '2026-06-01T12:00:00Z', absence_fin: '2026-06-10T13:00:00Z', absence_en_cours: true, ...o,
});

async function pageChat(cartes) {
  const p = await pageCal({
    maintenant: '2026-06-03T14:00:00Z',
    routes: presenceRoutes({
      'GET /api/v1/discussions/7/messages': [],
      'GET /api/v1/discussions/8/messages': [],
      'GET /api/v1/discussions/7/lectures': [],
      'GET /api/v1/discussions/8/lectures': [],
      'GET /api/v1/comptes/2/carte': cartes,
    }),
  });
  p.eval('disc').liste = [chat(7), chat(8, { groupe: true, membres: [MOI_MEMBRE, CAMILLE, { id: 3, nom: 'Samir Haddad' }] })];
  p.eval("montrerVue('discussion')");
  return p;
}

test('one-to-one banner: texts by case, never in a group, nothing from a card that came too late', async () => {
  const textes = [
    [carte(), "🌴 Camille Roy absent(e) du bureau jusqu'au mer. 10 juin 09 h 00 — En congé.\nUrgences : Samir"],
    [carte({ absence_fin: null }), '🌴 Camille Roy absent(e) du bureau — En congé.\nUrgences : Samir'],
    [carte({ absence_en_cours: false, absence_debut: '2026-06-08T12:00:00Z' }), "🌴 Camille Roy sera absent(e) à partir du lun. 8 juin 08 h 00 jusqu'au mer. 10 juin — En congé.\nUrgences : Samir"],
    [carte({ absence_message: '', presence: 'ne_pas_deranger', presence_jusqua: '2026-06-03T15:30:00Z' }), "⛔ Camille Roy : Ne pas déranger jusqu'à 11 h 30"],
    [carte({ absence_message: '', presence: 'en_reunion', agenda_jusqua: '2026-06-04T15:30:00Z' }), "📅 Camille Roy est en réunion jusqu'à jeu. 4 juin 11 h 30"],
    [carte({ absence_message: '', presence: 'occupe' }), null],
  ];
  let courante;
  const p = await pageChat(() => courante);
  const banniere = p.$('disc-absence');
  for (const [c, attendu] of textes) {
    courante = c;
    await p.eval('ouvrirDiscussion(7)');
    assert.equal(banniere.hidden ? null : banniere.textContent, attendu);
  }
  courante = carte();
  await p.eval('ouvrirDiscussion(8)');
  assert.equal(banniere.hidden, true, 'a group');
  assert.equal(p.de('GET /api/v1/comptes/2/carte').length, textes.length, 'no card read for a group');
  p.fermer();

  // The card of chat 7 arrives after chat 8 was opened.
  let liberer;
  const q = await pageChat(() => new Promise((r) => (liberer = () => r(carte()))));
  const premiere = q.eval('ouvrirDiscussion(7)');
  await vider();
  await q.eval('ouvrirDiscussion(8)');
  liberer();
  await premiere;
  assert.equal(q.$('disc-absence').hidden, true);
  q.fermer();
});

test('profile card: from the chat header, presence and ends, status message, out-of-office; a failed read toasts', async () => {
  let reponse = carte({ presence: 'en_reunion', presence_jusqua: '2026-06-03T16:00:00Z', agenda_jusqua: '2026-06-03T15:00:00Z', message: 'Chez un client' });
  const p = await pageChat(() => reponse);
  await p.eval('ouvrirDiscussion(7)');
  assert.equal(p.$('disc-nom').title, 'Voir la carte de profil');
  p.$('disc-avatar').click();
  await vider();
  const dlg = p.$('carte-profil');
  assert.equal(dlg.open, true);
  const textes = [...dlg.querySelectorAll('b, .aide, p')].map((e) => e.textContent);
  assert.deepEqual(textes, [
    'Camille Roy', 'Technicienne · camille@orvel.test', "En réunion — jusqu'à 12 h 00 — jusqu'à 11 h 00", '« Chez un client »',
    "🌴 absent(e) du bureau jusqu'au mer. 10 juin 09 h 00", 'En congé.\nUrgences : Samir',
  ]);
  assert.equal(dlg.querySelector('.carte-avatar').firstChild.textContent, 'CR');
  assert.equal(dlg.querySelector('.pastille-presence').className, 'pastille-presence en_reunion');
  dlg.close();

  reponse = carte({ presence: null, absence_message: '' });
  await p.eval('Orvel.ouvrirCarte(2)');
  assert.equal(dlg.querySelector('.pastille-presence').className, 'pastille-presence hors_ligne');
  assert.equal(dlg.querySelector('.carte-absence'), null);
  dlg.close();

  reponse = () => {
    throw 'compte inconnu (404 Not Found)';
  };
  await p.eval('Orvel.ouvrirCarte(2)');
  assert.equal(dlg.open, false);
  assert.equal(p.$('toast').textContent, 'Introuvable.');
  p.fermer();
});
