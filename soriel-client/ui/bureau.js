"use strict";
// Desktop integration. The global name `Orvel` is bound here to the namespace object that the
// first script created.
const Orvel = window.Orvel;

// ---- Appearance --------------------------------------------------------------------------------
// The root element carries the whole look: data-theme, the classes contraste, sans-animation and
// sans-miroir, and the inline font size. The window's own title bar follows the page's theme
// through the shell's window theme setter.

// The window theme last reported by the shell ("dark" or "light"), or null when unknown.
let themeFenetre = null;
// The theme last handed to the setter: null (follow the system), "dark" or "light"; undefined
// until the first call, so that the first call always reaches the setter.
let themeDemande;

const fenetreCourante = (function () {
  try {
    return pont.window && typeof pont.window.getCurrentWindow === "function" ? pont.window.getCurrentWindow() : null;
  } catch (_) {
    return null;
  }
})();

const requeteSombre = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;

function themeDeRapport(r) {
  // The query answers the theme itself, the event an object carrying it.
  const v = r && typeof r === "object" ? r.payload : r;
  return v === "dark" || v === "light" ? v : null;
}

Orvel.appliquerApparence = function () {
  const racine = document.documentElement;
  const theme = pref.lire("theme", "auto");
  const systemeSombre =
    theme === "auto" && themeFenetre !== null ? themeFenetre === "dark" : Boolean(requeteSombre && requeteSombre.matches);
  const sombre = theme === "sombre" || (theme === "auto" && systemeSombre);
  racine.setAttribute("data-theme", sombre ? "sombre" : "clair");

  const voulu = theme === "auto" ? null : sombre ? "dark" : "light";
  if (fenetreCourante && typeof fenetreCourante.setTheme === "function" && voulu !== themeDemande) {
    themeDemande = voulu;
    try {
      Promise.resolve(fenetreCourante.setTheme(voulu))
        .then(() => {
          if (voulu !== null) return undefined;
          return Promise.resolve(fenetreCourante.theme()).then((t) => {
            themeFenetre = themeDeRapport(t);
            Orvel.appliquerApparence();
          });
        })
        .catch(() => {});
    } catch (_) {
      // The window interface failed: the page's own theme still applies.
    }
  }

  const taille = Number(pref.lire("taille", "100"));
  racine.style.fontSize = (Number.isFinite(taille) && taille > 0 ? (14 * taille) / 100 : 14) + "px";
  racine.classList.toggle("contraste", pref.lire("contraste", "0") === "1");
  racine.classList.toggle("sans-animation", pref.lire("animations", "0") === "1");
  racine.classList.toggle("sans-miroir", pref.lire("miroir", "1") !== "1");
};

if (requeteSombre) {
  requeteSombre.addEventListener("change", () => {
    themeFenetre = null;
    Orvel.appliquerApparence();
  });
}

if (fenetreCourante) {
  try {
    if (typeof fenetreCourante.onThemeChanged === "function") {
      Promise.resolve(
        fenetreCourante.onThemeChanged((r) => {
          if (themeDemande !== null) return;
          themeFenetre = themeDeRapport(r);
          Orvel.appliquerApparence();
        })
      ).catch(() => {});
    }
    if (typeof fenetreCourante.theme === "function") {
      Promise.resolve(fenetreCourante.theme())
        .then((t) => {
          if (themeDemande === null || themeDemande === undefined) {
            themeFenetre = themeDeRapport(t);
            Orvel.appliquerApparence();
          }
        })
        .catch(() => {});
    }
  } catch (_) {
    // The window interface failed: the page's own theme still applies.
  }
}

Orvel.appliquerApparence();

invoke("regler_fermeture", { reduire: pref.lire("fermer-barre", "1") === "1" }).catch(() => {});
