'use strict';
// The main window on a desktop with a window manager, with and without a tray host: the window
// can always be brought back (hidden only when a tray shows the icon, minimised otherwise), a
// tray click shows it, its geometry comes from the environment; a start without a display stops
// with the program's own message and code 101.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { lancerProgramme, lancerDirect, attendre } = require('../programme');
const { demarrerBureau } = require('../bureau-prive');

let bureau;

// The program on the suite's desktop, with its main window found.
async function demarrer(args = [], env = {}) {
  const p = await lancerProgramme({ maison: bureau.maison, env: { ...bureau.environnement, ...env }, args });
  p.fenetre = await attendre(() => bureau.idFenetre(), { message: 'fenêtre principale' });
  return p;
}

const etat = (p) => bureau.etatFenetre(p.fenetre);
const attendreEtat = (p, voulu) =>
  attendre(() => etat(p) === voulu, { message: `fenêtre ${voulu} (elle est ${etat(p)})` });
// The close button, as the window manager sends it.
const fermer = (p) => execFileSync('wmctrl', ['-i', '-c', p.fenetre], { env: bureau.environnementX() });
const vivant = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// The tray item the host knows last, and a primary click on it.
const itemBarre = (veilleur) =>
  attendre(() => veilleur.lignes.findLast((l) => l.startsWith('org.kde.StatusNotifierItem-')), { message: 'icône de barre' });
const cliquerIcone = (service) =>
  bureau.gdbus('--dest', service, '--object-path', '/StatusNotifierItem', '--method', 'org.kde.StatusNotifierItem.Activate', '0', '0');

describe('fenêtre principale', () => {
  before(async () => {
    bureau = await demarrerBureau();
  });

  after(async () => {
    if (bureau) await bureau.arreter();
  });

  test('sans hôte de barre : --reduit démarre réduit, fermer réduit, et sans le choix fermer termine', async () => {
    const p = await demarrer(['--reduit']);
    try {
      await attendreEtat(p, 'Iconic');
      const pid = bureau.pidFenetre(p.fenetre);
      await p.invoke('montrer_fenetre');
      await attendreEtat(p, 'Normal');
      await p.invoke('regler_fermeture', { reduire: true });
      fermer(p);
      await attendreEtat(p, 'Iconic');
      assert.equal(await p.invoke('fenetre_active'), false);
      await p.invoke('regler_fermeture', { reduire: false });
      await p.invoke('montrer_fenetre');
      await attendreEtat(p, 'Normal');
      fermer(p);
      await attendre(() => !vivant(pid), { message: 'fin du programme' });
    } finally {
      await p.arreter();
    }
  });

  test("avec un hôte : --reduit cache, un clic montre, fermer cache, et l'hôte parti la fenêtre revient réduite", async () => {
    let veilleur = await bureau.demarrerVeilleur();
    const p = await demarrer(['--reduit']);
    try {
      const service = await itemBarre(veilleur);
      assert.equal(etat(p), 'Withdrawn');
      cliquerIcone(service);
      await attendreEtat(p, 'Normal');
      await attendre(() => p.invoke('fenetre_active'), { message: 'focus' });

      await p.invoke('regler_fermeture', { reduire: true });
      fermer(p);
      await attendreEtat(p, 'Withdrawn');
      await veilleur.arreter();
      await attendreEtat(p, 'Iconic');

      // A host that comes later gets the icon, and a click on it brings the window up.
      veilleur = await bureau.demarrerVeilleur();
      cliquerIcone(await itemBarre(veilleur));
      await attendreEtat(p, 'Normal');
      fermer(p);
      await attendreEtat(p, 'Withdrawn');
    } finally {
      await p.arreter();
      await veilleur.arreter();
    }
  });

  test("taille, position et taille minimale depuis l'environnement", async () => {
    const p = await demarrer([], {
      ORVEL_SORIEL_FENETRE_X: '100', ORVEL_SORIEL_FENETRE_Y: '5e1', ORVEL_SORIEL_FENETRE_L: '1000', ORVEL_SORIEL_FENETRE_H: '700',
    });
    try {
      await attendreEtat(p, 'Normal');
      const info = () => execFileSync('xwininfo', ['-id', p.fenetre], { encoding: 'utf8', env: bureau.environnementX() });
      const valeur = (texte, nom) => Number(texte.match(new RegExp(`${nom}:\\s+(-?\\d+)`))[1]);
      // The frame's top-left corner at the position asked, the inside at the size asked.
      const coin = () => {
        const t = info();
        return [valeur(t, 'Absolute upper-left X') - valeur(t, 'Relative upper-left X'),
          valeur(t, 'Absolute upper-left Y') - valeur(t, 'Relative upper-left Y')];
      };
      await attendre(() => coin()[0] === 100 && coin()[1] === 50, { message: `coin en 100,50 (${coin()})` });
      assert.deepEqual([valeur(info(), 'Width'), valeur(info(), 'Height')], [1000, 700]);
      const indices = execFileSync('xprop', ['-id', p.fenetre, 'WM_NORMAL_HINTS'], { encoding: 'utf8', env: bureau.environnementX() });
      assert.match(indices, /minimum size: 820 by 560/);
    } finally {
      await p.arreter();
    }
  });

  test('sans affichage : le texte du programme et le code 101', () => {
    for (const [env, raison] of [
      [{ DISPLAY: '', WAYLAND_DISPLAY: '' }, /aucun affichage/],
      [{ DISPLAY: ':97531', WAYLAND_DISPLAY: '' }, /affichage « :97531 » inaccessible/],
    ]) {
      const r = lancerDirect({ env: { ...env, ORVEL_SORIEL_MULTI: '1' } });
      assert.equal(r.code, 101, r.sortie);
      assert.match(r.sortie, /^lancement de Orvel Soriel impossible : /m);
      assert.match(r.sortie, raison);
      assert.doesNotMatch(r.sortie, /Gtk-WARNING|cannot open display/);
    }
  });
});
