"use strict";
// Settings view: sections and preference bindings; account, privacy and administration sections.

// The program's web site, where the release notes live.
const SITE_PROGRAMME = "https://soriel.example.org";

// ---- Message line of the settings --------------------------------------------------------------

let minuterieAccueil = null;

// A success line in the settings' message line, coloured as a success for 4 s.
function toastAccueil(texte) {
  afficherErreur(texte, "erreur-reglages");
  const ligne = $("erreur-reglages");
  if (!ligne) return;
  ligne.classList.add("ok");
  clearTimeout(minuterieAccueil);
  minuterieAccueil = setTimeout(() => ligne.classList.remove("ok"), 4000);
}

function ok(texte) {
  toastAccueil(texte);
}

function echec(e) {
  // An error right after a success must not keep the success colour.
  clearTimeout(minuterieAccueil);
  const ligne = $("erreur-reglages");
  if (ligne) ligne.classList.remove("ok");
  afficherErreur(String(e), "erreur-reglages");
}

function appelVisible() {
  const appel = $("appel");
  return Boolean(appel) && !appel.hidden;
}

// ---- Sections ----------------------------------------------------------------------------------

Orvel.section = function (nom) {
  for (const bouton of document.querySelectorAll("#reg-nav [data-section]")) {
    bouton.classList.toggle("actif", bouton.dataset.section === nom);
  }
  for (const section of document.querySelectorAll("#reg-contenu .reg-section")) {
    section.hidden = section.dataset.section !== nom;
  }
  pref.ecrire("reg-section", nom);
  if (nom !== "appareils") arreterApercu();
  if (nom === "compte" && typeof chargerCompte === "function") chargerCompte();
  else if (nom === "admin" && typeof chargerAdmin === "function") chargerAdmin();
  else if (nom === "confidentialite" && typeof chargerConfidentialite === "function") chargerConfidentialite();
};

Orvel.surReglages = function () {
  const compte = etat.session && etat.session.compte;
  const admin = Boolean(compte && compte.admin === true);
  const navAdmin = $("reg-nav-admin");
  if (navAdmin) navAdmin.hidden = !admin;
  const compteVide = $("compte-vide");
  if (compteVide) compteVide.hidden = Boolean(compte);
  let nom = pref.lire("reg-section", "general");
  // A section that no longer exists would leave the view empty.
  const existe = [...document.querySelectorAll("#reg-nav [data-section]")].some((b) => b.dataset.section === nom);
  if (!existe || (nom === "admin" && !admin)) nom = "general";
  Orvel.section(nom);
};

for (const bouton of document.querySelectorAll("#reg-nav [data-section]")) {
  bouton.addEventListener("click", () => Orvel.section(bouton.dataset.section));
}

// ---- Preferences -------------------------------------------------------------------------------

// Binds a control to a preference: read once now, written on every change.
function lier(id, cle, defaut, apres) {
  const controle = $(id);
  if (!controle) return;
  const caseACocher = controle.type === "checkbox";
  const valeur = pref.lire(cle, defaut);
  if (caseACocher) controle.checked = valeur === "1";
  else controle.value = valeur;
  controle.addEventListener("change", () => {
    pref.ecrire(cle, caseACocher ? (controle.checked ? "1" : "0") : controle.value);
    if (apres) apres(controle);
  });
}

const appliquerApparence = () => Orvel.appliquerApparence();

lier("r-theme", "theme", "auto", appliquerApparence);
lier("r-langue", "langue", "fr", () => location.reload());
lier("r-fermer-barre", "fermer-barre", "1", (c) => {
  invoke("regler_fermeture", { reduire: c.checked }).catch(() => {});
});
lier("r-sonnerie", "sonnerie", "meme");
lier("r-qualite", "qualite", "auto", () => {
  if (appelVisible()) toast("La nouvelle qualité s'appliquera à la prochaine réunion.");
});
lier("r-miroir", "miroir", "1", appliquerApparence);
for (const id of ["n-messages", "n-mentions", "n-appels", "n-reunions", "n-attente", "n-sons"]) lier(id, id, "1");
lier("n-silence", "n-silence", "0");
lier("n-silence-de", "n-silence-de", "18:00");
lier("n-silence-a", "n-silence-a", "08:00");
lier("r-rappel", "rappel", "5");
lier("n-ndd", "n-ndd", "0", (c) => {
  if (typeof Orvel.choisirPresence === "function") Orvel.choisirPresence(c.checked ? "ne_pas_deranger" : "disponible");
});
lier("r-raccourcis", "raccourcis", "1");
lier("r-taille", "taille", "100", appliquerApparence);
lier("r-contraste", "contraste", "0", appliquerApparence);
lier("r-animations", "animations", "0", appliquerApparence);

// ---- Général -----------------------------------------------------------------------------------

(function () {
  const boite = $("auto");
  if (boite) {
    boite.addEventListener("change", async () => {
      const voulu = boite.checked;
      try {
        boite.checked = (await invoke("regler_demarrage_auto", { actif: voulu })) === true;
      } catch (_) {
        boite.checked = !voulu;
      }
    });
  }
  const serveur = $("serveur");
  if (serveur) {
    serveur.addEventListener("change", () => {
      // Setting another address signs out first: the session stays with its own server.
      etat.serveur = serveur.value.trim();
      pref.ecrire("serveur", etat.serveur);
      if (typeof majCompte === "function") majCompte();
    });
  }
})();

// ---- Devices -----------------------------------------------------------------------------------

// Each device has a settings list (sel-) and a call panel list (p-), sharing one preference. The
// call panel may be drawn after this script runs, so its lists are reached by delegation.
const APPAREILS = { camera: "camera", micro: "micro", hp: "hautParleur" };

document.addEventListener("change", (e) => {
  const liste = e.target;
  const m = /^(sel|p)-(camera|micro|hp)$/.exec((liste && liste.id) || "");
  if (!m || liste.localName !== "select") return;
  const [, cote, cle] = m;
  const choisi = liste.value;
  const autre = $((cote === "sel" ? "p-" : "sel-") + cle);
  // The other list still shows the device in use.
  const precedent = autre ? autre.value : pref.lire(cle, "");
  pref.ecrire(cle, choisi);
  if (autre) autre.value = choisi;
  if (!appelVisible()) return;
  const args = { camera: null, micro: null, hautParleur: null };
  args[APPAREILS[cle]] = choisi;
  invoke("changer_peripheriques", args).catch((err) => {
    // The call keeps its device: the lists show it again; the choice stays for the next join.
    for (const l of [liste, autre]) if (l && l.value === choisi) l.value = precedent;
    toast(String(err));
  });
});

(function () {
  const actualiser = $("actualiser");
  if (actualiser) actualiser.addEventListener("click", () => chargerPeripheriques());
})();

// ---- Camera preview ----------------------------------------------------------------------------

let apercuActif = false;
// The channel of the preview being shown: frames still arriving on an earlier one are dropped, so
// a stopped preview keeps its "stopped" label.
let canalApercu = null;

// Draws one frame packet: kind 1, identity, 16-bit width and height, then RGBA rows. Anything
// else, or a packet too short for the size it announces, is ignored.
function dessinerApercu(donnees) {
  let octets;
  try {
    octets = ArrayBuffer.isView(donnees)
      ? new Uint8Array(donnees.buffer, donnees.byteOffset, donnees.byteLength)
      : new Uint8Array(donnees ?? 0);
  } catch (_) {
    return;
  }
  if (octets.length < 2 || octets[0] !== 1) return;
  const n = octets[1];
  if (octets.length < 6 + n) return;
  const largeur = octets[2 + n] | (octets[3 + n] << 8);
  const hauteur = octets[4 + n] | (octets[5 + n] << 8);
  const taille = largeur * hauteur * 4;
  if (taille === 0 || octets.length < 6 + n + taille) return;
  const toile = $("r-apercu");
  if (!toile) return;
  if (toile.width !== largeur || toile.height !== hauteur) {
    toile.width = largeur;
    toile.height = hauteur;
  }
  const pixels = new Uint8ClampedArray(octets.buffer, octets.byteOffset + 6 + n, taille);
  toile.getContext("2d").putImageData(new ImageData(pixels, largeur, hauteur), 0, 0);
  const vide = $("r-apercu-vide");
  if (vide) vide.hidden = true;
}

function arreterApercu() {
  if (!apercuActif) return;
  apercuActif = false;
  canalApercu = null;
  try {
    invoke("apercu_camera", { actif: false, camera: null, images: new Channel() }).catch(() => {});
  } catch (_) {
    // Without a bridge there is no preview to stop.
  }
  const bouton = $("r-apercu-btn");
  if (bouton) bouton.textContent = "Aperçu de la caméra";
  const vide = $("r-apercu-vide");
  if (vide) vide.hidden = false;
}

(function () {
  const bouton = $("r-apercu-btn");
  if (!bouton) return;
  bouton.addEventListener("click", async () => {
    if (apercuActif) {
      arreterApercu();
      return;
    }
    if (appelVisible()) {
      toast("La caméra est déjà utilisée par la réunion.");
      return;
    }
    try {
      const canal = new Channel();
      canalApercu = canal;
      canal.onmessage = (donnees) => {
        if (canalApercu === canal) dessinerApercu(donnees);
      };
      await invoke("apercu_camera", { actif: true, camera: pref.lire("camera", "") || null, images: canal });
      apercuActif = true;
      bouton.textContent = "Arrêter l'aperçu";
      noter("apercu_camera", 1);
    } catch (e) {
      canalApercu = null;
      echec(e);
    }
  });
})();

// ---- Speaker test and test call ----------------------------------------------------------------

(function () {
  const testHp = $("r-test-hp");
  if (testHp) {
    testHp.addEventListener("click", () => {
      let contexte = null;
      // Each test opens an output stream: it is closed once the tone is over, or after a bound
      // when the context never played.
      let ferme = false;
      const fermer = () => {
        if (ferme || !contexte) return;
        ferme = true;
        Promise.resolve()
          .then(() => contexte.close())
          .catch(() => {});
      };
      try {
        contexte = new window.AudioContext();
        const oscillateur = contexte.createOscillator();
        const gain = contexte.createGain();
        oscillateur.frequency.value = 440;
        gain.gain.value = 0.2;
        oscillateur.connect(gain);
        gain.connect(contexte.destination);
        oscillateur.onended = fermer;
        oscillateur.start();
        oscillateur.stop(contexte.currentTime + 1.2);
        setTimeout(fermer, 2500);
        ok("Vous devriez entendre un son d'une seconde.");
      } catch (e) {
        fermer();
        echec(e);
      }
    });
  }

  const essai = $("r-essai");
  if (essai) {
    essai.addEventListener("click", async () => {
      if (!(etat.session && etat.session.compte)) {
        echec("Connectez-vous pour lancer un appel d'essai.");
        return;
      }
      arreterApercu();
      let reunion;
      try {
        reunion = await api("POST", "/api/v1/reunions", { titre: "Appel d'essai" });
      } catch (e) {
        echec(e);
        return;
      }
      if (typeof rejoindre !== "function") return;
      await rejoindre(reunion && reunion.code);
      setTimeout(() => toast("Appel d'essai : parlez, le contour de votre image s'allume quand le serveur vous entend."), 1500);
    });
  }
})();

// ---- Audio and video, mirrored with the call panel ---------------------------------------------

// The call panel's own handlers store these preferences and apply them; the settings only move
// the panel's control and let its handler act. A panel change sets the settings control back
// without an event, so neither side loops.
const AUDIO = ["debruit", "echo", "gain"];

for (const cle of AUDIO) {
  const boite = $("r-" + cle);
  if (!boite) continue;
  boite.checked = pref.lire(cle, "1") === "1";
  boite.addEventListener("change", () => {
    const panneau = $("a-" + cle);
    if (!panneau) return;
    panneau.checked = boite.checked;
    panneau.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

(function () {
  const fond = pref.lire("fond", "aucun");
  for (const radio of document.querySelectorAll('input[name="r-fond"]')) {
    radio.checked = radio.value === fond;
    radio.addEventListener("change", () => {
      if (!radio.checked) return;
      const panneau = [...document.querySelectorAll('input[name="fond"]')].find((r) => r.value === radio.value);
      if (!panneau) return;
      panneau.checked = true;
      panneau.dispatchEvent(new Event("change", { bubbles: true }));
    });
  }
})();

document.addEventListener("change", (e) => {
  const c = e.target;
  if (!c || c.localName !== "input") return;
  const m = /^a-(debruit|echo|gain)$/.exec(c.id || "");
  if (m) {
    const boite = $("r-" + m[1]);
    if (boite) boite.checked = c.checked;
  } else if (c.name === "fond" && c.checked) {
    for (const radio of document.querySelectorAll('input[name="r-fond"]')) radio.checked = radio.value === c.value;
  }
});

// Input level of the local microphone during a call.
listen("niveau", (e) => {
  const charge = e && e.payload;
  if (!charge || charge.identite !== "moi") return;
  const barre = $("r-vumetre");
  if (!barre) return;
  const niveau = Number(charge.niveau);
  const pourcent = niveau > 0 ? Math.min(100, Math.round(Math.sqrt(niveau) * 140)) : 0;
  barre.style.width = pourcent + "%";
});

// ---- Notifications -----------------------------------------------------------------------------

(function () {
  const essai = $("n-essai");
  if (!essai) return;
  // The test ignores the kind preferences, quiet hours, do not disturb and the window focus.
  essai.addEventListener("click", async () => {
    if (typeof Orvel.son === "function") Orvel.son("message");
    try {
      await invoke("notifier", {
        titre: "Orvel Soriel",
        corps: Orvel.traduire("Les notifications fonctionnent."),
        attention: false,
      });
      ok("Notification envoyée.");
    } catch (e) {
      echec("Notification impossible : " + e);
    }
  });
})();

// ---- Updates -----------------------------------------------------------------------------------

(function () {
  const verifier = $("verifier");
  if (verifier) {
    verifier.addEventListener("click", async () => {
      try {
        montrerMaj(await invoke("verifier_maj", {}));
      } catch (e) {
        const ligne = $("etat-maj");
        if (ligne) ligne.textContent = String(e);
      }
    });
  }
  const notes = $("r-notes");
  if (notes) {
    notes.addEventListener("click", () => {
      if (typeof Orvel.ouvrirLien === "function") Orvel.ouvrirLien(SITE_PROGRAMME + "/telecharger");
    });
  }
  const redemarrer = $("redemarrer");
  if (redemarrer) {
    redemarrer.addEventListener("click", async () => {
      if (appelVisible() && !confirm("Redémarrer quittera la réunion. Continuer ?")) return;
      noter("maj_clic", true);
      try {
        await invoke("installer_maj", {});
      } catch (e) {
        alert("Mise à jour impossible : " + e);
      }
    });
  }
})();

// ---- Session: sign-in, first installation, sign-out --------------------------------------------

function montrerSi(id, visible) {
  const e = $(id);
  if (e) e.hidden = !visible;
}

// Redraws every place that depends on the session. Called after each change of `etat.session`.
function majCompte() {
  const compte = (etat.session && etat.session.compte) || null;
  montrerSi("carte-connexion", !compte);
  montrerSi("ligne-nom", !compte);
  for (const id of ["carte-creer", "carte-mes", "carte-enreg", "carte-compte"]) montrerSi(id, Boolean(compte));
  montrerSi("carte-comptes", Boolean(compte && compte.admin === true));

  const avatar = $("avatar");
  if (avatar) {
    const nomInvite = $("nom");
    avatar.textContent = initiales(compte ? compte.nom : nomInvite ? nomInvite.value : "");
    avatar.title = compte ? `${compte.nom} (${compte.courriel})` : "Invité";
  }
  // A temporary password is shown to the administrator who asked for it, never to the next session.
  const resultat = $("n-resultat");
  if (resultat) {
    resultat.textContent = "";
    resultat.hidden = true;
  }

  if (compte) {
    montrerSi("carte-installation", false);
    const info = $("compte-info");
    if (info) info.textContent = compte.nom + " · " + compte.courriel + (compte.admin === true ? " " + Orvel.traduire("· administrateur") : "");
    if (typeof chargerMesReunions === "function") chargerMesReunions();
  } else {
    api("GET", "/api/v1/installation")
      .then((r) => {
        // A sign-in that landed meanwhile keeps the card hidden.
        if (etat.session && etat.session.compte) return;
        montrerSi("carte-installation", !(r && r.installe === true));
      })
      .catch(() => {});
  }
  setTimeout(() => {
    if (typeof majDiscussionsCompte === "function") majDiscussionsCompte();
  }, 0);
  setTimeout(() => {
    if (typeof Orvel.surSession === "function") Orvel.surSession();
  }, 0);
}

function ouvrirSession(rep) {
  etat.session = rep;
  pref.ecrire("session", JSON.stringify(rep));
  majCompte();
}

// The readable sentence of a failure, to follow a prefix of ours.
function texteEchec(e) {
  return typeof erreurClaire === "function" ? erreurClaire(e) : String(e);
}

function texteDuChamp(id) {
  const champ = $(id);
  return champ ? champ.value : "";
}

async function seConnecter() {
  afficherErreur("");
  try {
    const rep = await api("POST", "/api/v1/connexion", {
      courriel: texteDuChamp("c-courriel").trim(),
      mot_de_passe: texteDuChamp("c-mdp"),
    });
    ouvrirSession(rep);
    $("c-mdp").value = "";
  } catch (e) {
    afficherErreur("Connexion impossible : " + texteEchec(e));
  }
}

async function creerPremierAdmin() {
  afficherErreur("");
  try {
    const rep = await api("POST", "/api/v1/installation", {
      code_installation: texteDuChamp("i-code").trim(),
      nom: texteDuChamp("i-nom").trim(),
      courriel: texteDuChamp("i-courriel").trim(),
      mot_de_passe: texteDuChamp("i-mdp"),
    });
    ouvrirSession(rep);
  } catch (e) {
    afficherErreur("Installation impossible : " + texteEchec(e));
  }
}

// Signed out locally even when the server cannot be told; a conference in progress goes on.
async function seDeconnecter() {
  try {
    await api("POST", "/api/v1/deconnexion");
  } catch (_) {
    // The server forgets the session by itself in time.
  }
  etat.session = null;
  pref.ecrire("session", null);
  majCompte();
  montrerVue("reunions");
}

(function () {
  const lierClic = (id, action) => {
    const bouton = $(id);
    if (bouton) bouton.addEventListener("click", action);
  };
  lierClic("se-connecter", seConnecter);
  lierClic("installer", creerPremierAdmin);
  lierClic("se-deconnecter", seDeconnecter);
  const mdp = $("c-mdp");
  if (mdp) {
    mdp.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      $("se-connecter").click();
    });
  }
})();
