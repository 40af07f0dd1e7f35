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

// ---- Account section ---------------------------------------------------------------------------

const TAILLE_PHOTO = 192;

function compteDeSession() {
  return (etat.session && etat.session.compte) || null;
}

// Loads the profile into the section, its photo included. Resolves to the profile, or to null
// when there is no account or the server refused (the reason is shown).
async function chargerCompte() {
  if (!compteDeSession()) return null;
  let profil;
  try {
    profil = (await api("GET", "/api/v1/moi/profil")) || {};
  } catch (e) {
    echec(e);
    return null;
  }
  Orvel.profil = profil;
  const nom = $("r-nom");
  if (nom) nom.value = profil.nom ?? "";
  const fonction = $("r-fonction");
  if (fonction) fonction.value = profil.fonction ?? "";
  const sessions = Number(profil.sessions);
  const ligneSessions = $("r-sessions");
  if (ligneSessions) {
    ligneSessions.textContent =
      sessions > 1 ? "Connecté sur " + sessions + " appareils (celui-ci compris)." : "Connecté sur cet appareil seulement.";
  }
  const photo = $("r-photo");
  if (photo) {
    photo.textContent = initiales(profil.nom);
    await poserPhotoProfil(photo, profil);
  }
  return profil;
}

// The photo of a profile on an element, through the presence layer's photo services when loaded.
async function poserPhotoProfil(element, profil) {
  if (typeof Orvel.poserPhoto !== "function") return;
  const version = profil && profil.photo_version;
  const data = version && typeof Orvel.photo === "function" ? await Orvel.photo(profil.id, version) : null;
  Orvel.poserPhoto(element, data || null);
}

async function enregistrerProfil() {
  try {
    const rep = await api("PATCH", "/api/v1/moi/profil", {
      nom: texteDuChamp("r-nom").trim(),
      fonction: texteDuChamp("r-fonction").trim(),
    });
    const session = etat.session;
    if (session && session.compte && rep && typeof rep.nom === "string") {
      session.compte.nom = rep.nom;
      pref.ecrire("session", JSON.stringify(session));
    }
    majCompte();
    ok("Profil enregistré.");
  } catch (e) {
    echec(e);
  }
}

async function changerMotDePasse() {
  afficherErreur("", "erreur-reglages");
  try {
    await api("POST", "/api/v1/moi/mot-de-passe", {
      ancien: texteDuChamp("m-ancien"),
      nouveau: texteDuChamp("m-nouveau"),
    });
    for (const id of ["m-ancien", "m-nouveau"]) $(id).value = "";
    ok("Mot de passe changé.");
  } catch (e) {
    echec(e);
  }
}

// Decodes a chosen file as a picture; a file that is no picture fails with a readable text.
function decoderImage(fichier) {
  return new Promise((resoudre, rejeter) => {
    const url = URL.createObjectURL(fichier);
    const image = new Image();
    const fin = () => URL.revokeObjectURL(url);
    image.onload = () => {
      fin();
      if (image.naturalWidth > 0 && image.naturalHeight > 0) resoudre(image);
      else rejeter("Cette image ne peut pas être lue.");
    };
    image.onerror = () => {
      fin();
      rejeter("Cette image ne peut pas être lue.");
    };
    image.src = url;
  });
}

// The largest centred square of the picture, scaled to the photo's size, as a JPEG data URL.
function photoCarree(image) {
  const largeur = image.naturalWidth;
  const hauteur = image.naturalHeight;
  const cote = Math.min(largeur, hauteur);
  const toile = document.createElement("canvas");
  toile.width = TAILLE_PHOTO;
  toile.height = TAILLE_PHOTO;
  const contexte = toile.getContext("2d");
  if (!contexte) throw "Cette image ne peut pas être lue.";
  contexte.drawImage(image, (largeur - cote) / 2, (hauteur - cote) / 2, cote, cote, 0, 0, TAILLE_PHOTO, TAILLE_PHOTO);
  return toile.toDataURL("image/jpeg", 0.85);
}

async function changerPhoto() {
  const choix = $("r-photo-fichier");
  const fichier = choix.files && choix.files[0];
  // Choosing the same file again is a new choice.
  choix.value = "";
  if (!fichier) return;
  try {
    const data = photoCarree(await decoderImage(fichier));
    await api("PUT", "/api/v1/moi/photo", { data });
    const profil = await chargerCompte();
    if (!profil) return;
    await poserPhotoProfil($("avatar"), profil);
    ok("Photo enregistrée.");
  } catch (e) {
    echec(e);
  }
}

async function retirerPhoto() {
  try {
    await api("DELETE", "/api/v1/moi/photo");
    if (typeof Orvel.poserPhoto === "function") Orvel.poserPhoto($("avatar"), null);
    await chargerCompte();
    ok("Photo retirée.");
  } catch (e) {
    echec(e);
  }
}

async function deconnecterAutres() {
  try {
    const rep = await api("POST", "/api/v1/moi/deconnecter-autres");
    ok(((rep && rep.fermees) ?? 0) + " autre(s) session(s) fermée(s).");
    await chargerCompte();
  } catch (e) {
    echec(e);
  }
}

(function () {
  const lierClic = (id, action) => {
    const bouton = $(id);
    if (bouton) bouton.addEventListener("click", action);
  };
  lierClic("r-profil-enregistrer", enregistrerProfil);
  lierClic("changer-mdp", changerMotDePasse);
  lierClic("r-photo-choisir", () => $("r-photo-fichier").click());
  lierClic("r-photo-retirer", retirerPhoto);
  lierClic("r-deco-autres", deconnecterAutres);
  const choix = $("r-photo-fichier");
  if (choix) choix.addEventListener("change", changerPhoto);
})();

// ---- Privacy section ---------------------------------------------------------------------------

const CASES_CONFIDENTIALITE = { "r-accuses": "accuses_lecture", "r-presence-visible": "presence_visible" };

async function chargerConfidentialite() {
  const compte = compteDeSession();
  for (const id of Object.keys(CASES_CONFIDENTIALITE)) {
    const boite = $(id);
    if (boite) boite.disabled = !compte;
  }
  if (!compte) return;
  try {
    const profil = (await api("GET", "/api/v1/moi/profil")) || {};
    Orvel.profil = profil;
    for (const [id, cle] of Object.entries(CASES_CONFIDENTIALITE)) {
      const boite = $(id);
      if (boite) boite.checked = profil[cle] === true;
    }
  } catch (e) {
    echec(e);
  }
}

for (const [id, cle] of Object.entries(CASES_CONFIDENTIALITE)) {
  const boite = $(id);
  if (!boite) continue;
  // A refused change leaves the box as the user set it: what the server holds shows at the
  // next load of the section.
  boite.addEventListener("change", async () => {
    try {
      await api("PATCH", "/api/v1/moi/profil", { [cle]: boite.checked });
      ok("Enregistré.");
    } catch (e) {
      echec(e);
    }
  });
}

// ---- Administration section --------------------------------------------------------------------

// The mail relay's sender as the administration section states it; the server reports only
// whether a relay is configured.
const EXPEDITEUR_RELAIS = "no-reply@orvel.test";
// The server answers the audit journal by pages of at most this many entries.
const PAGE_JOURNAL = 100;
// The audit entries shown so far, newest first.
const journal = [];

function estAdmin() {
  const compte = compteDeSession();
  return Boolean(compte && compte.admin === true);
}

function cheminCompte(id) {
  return "/api/v1/admin/comptes/" + encodeURIComponent(String(id));
}

function ligneCompte(c, moi) {
  const actif = c.actif !== false;
  const presence = typeof Orvel.libellePresence === "function" ? Orvel.libellePresence(c.presence) : "";
  const detail = [
    c.courriel,
    c.fonction,
    c.admin === true ? Orvel.traduire("administrateur") : "",
    actif ? Orvel.traduire(presence) : Orvel.traduire("désactivé"),
  ]
    .filter((partie) => partie !== undefined && partie !== null && partie !== "")
    .join(" · ");
  if (String(c.id) === String(moi)) return ligne(c.nom, detail, []);
  return ligne(c.nom, detail, [
    actif
      ? ["Désactiver", "second", () => modifierCompte(c.id, { actif: false }, "Désactiver " + c.nom + " ? Ses sessions seront fermées.")]
      : ["Activer", "second", () => modifierCompte(c.id, { actif: true })],
    [c.admin === true ? "Retirer admin" : "Rendre admin", "second", () => modifierCompte(c.id, { admin: c.admin !== true })],
    ["Nouveau mot de passe", "second", () => reinitialiser(c)],
  ]);
}

function afficherPolitique(p) {
  const politique = p || {};
  $("a-enreg").value = politique.enregistrement ?? "";
  $("a-conservation").value = politique.conservation_jours ?? "";
  $("a-rappel").value = politique.rappel_courriel_min ?? "";
  $("a-invitations").checked = politique.invitations_courriel === true;
  $("a-courriel-etat").textContent =
    politique.courriel_configure === true
      ? Orvel.traduire("Relais de courriel configuré (") + EXPEDITEUR_RELAIS + ")."
      : "Relais de courriel non configuré : aucune invitation ne part.";
}

async function chargerAdmin() {
  if (!estAdmin()) return;
  const moi = compteDeSession().id;
  try {
    const comptes = await api("GET", "/api/v1/admin/comptes");
    $("a-comptes").replaceChildren(...(Array.isArray(comptes) ? comptes : []).map((c) => ligneCompte(c, moi)));
    afficherPolitique(await api("GET", "/api/v1/admin/reglages"));
    await chargerJournal(true);
  } catch (e) {
    echec(e);
  }
}

async function modifierCompte(id, changement, question) {
  if (question && !confirm(question)) return;
  try {
    await api("PATCH", cheminCompte(id), changement);
  } catch (e) {
    echec(e);
    return;
  }
  await chargerAdmin();
}

// Shows a temporary password, unless the session that asked for it has ended meanwhile.
function montrerResultat(session, texte) {
  if (etat.session !== session) return;
  const resultat = $("n-resultat");
  resultat.textContent = texte;
  resultat.hidden = false;
}

async function reinitialiser(c) {
  if (!confirm("Donner un nouveau mot de passe provisoire à " + c.nom + " ? Ses sessions seront fermées.")) return;
  const session = etat.session;
  try {
    const rep = await api("POST", cheminCompte(c.id) + "/reinitialiser");
    montrerResultat(session, "Mot de passe provisoire de " + c.nom + " : " + (rep && rep.mot_de_passe_provisoire) + " (affiché une seule fois)");
  } catch (e) {
    echec(e);
  }
}

function creerCompte() {
  afficherErreur("", "erreur-reglages");
  montrerSi("n-resultat", false);
  const session = etat.session;
  api("POST", "/api/v1/comptes", {
    nom: texteDuChamp("n-nom").trim(),
    courriel: texteDuChamp("n-courriel").trim(),
    admin: $("n-admin").checked,
  })
    .then((rep) => {
      const courriel = rep && rep.compte ? rep.compte.courriel : "";
      montrerResultat(
        session,
        "Compte créé pour " + courriel + ". Mot de passe provisoire à lui transmettre : " + (rep && rep.mot_de_passe_provisoire)
      );
      $("n-nom").value = "";
      $("n-courriel").value = "";
      $("n-admin").checked = false;
    })
    .catch(echec);
  // The list is reloaded whatever the outcome; an account created after this reload shows at the
  // next one.
  setTimeout(() => chargerAdmin(), 1000);
}

// A typed number, 0 for an empty field or one that is not a number.
function nombreDuChamp(id) {
  const n = Number(texteDuChamp(id).trim());
  return Number.isFinite(n) ? n : 0;
}

async function enregistrerPolitique() {
  try {
    await api("PUT", "/api/v1/admin/reglages", {
      enregistrement: $("a-enreg").value,
      conservation_jours: nombreDuChamp("a-conservation"),
      rappel_courriel_min: nombreDuChamp("a-rappel"),
      invitations_courriel: $("a-invitations").checked,
    });
  } catch (e) {
    echec(e);
    return;
  }
  ok("Politique enregistrée.");
  await chargerAdmin();
}

async function envoyerCourrielEssai() {
  try {
    await api("POST", "/api/v1/admin/courriel-essai", { a: texteDuChamp("a-essai-a").trim() });
  } catch (e) {
    echec(e);
    return;
  }
  ok("Courriel d'essai envoyé.");
  chargerJournal(true).catch(() => {});
}

function deuxChiffres(n) {
  return String(n).padStart(2, "0");
}

function ligneJournal(entree) {
  const d = new Date(entree.le);
  const quand = Number.isNaN(d.getTime())
    ? String(entree.le ?? "")
    : `${d.getFullYear()}-${deuxChiffres(d.getMonth() + 1)}-${deuxChiffres(d.getDate())} ` +
      `${deuxChiffres(d.getHours())}:${deuxChiffres(d.getMinutes())}:${deuxChiffres(d.getSeconds())}`;
  const parties = [quand, entree.qui || Orvel.traduire("système"), entree.action ?? ""];
  if (entree.detail) parties.push(entree.detail);
  if (entree.ip) parties.push(entree.ip);
  return parties.join(" · ");
}

// Loads run one after the other: two at once (the section opened twice, a save's reload beside a
// click on "more") would both read the same last entry and show its page twice.
let fileJournal = Promise.resolve();

// Loads the next older page of the journal, or the newest again with `reprendre`.
function chargerJournal(reprendre) {
  const chargement = fileJournal.then(() => chargerPageJournal(reprendre));
  fileJournal = chargement.catch(() => {});
  return chargement;
}

async function chargerPageJournal(reprendre) {
  if (reprendre === true) journal.length = 0;
  const dernier = journal.length > 0 ? journal[journal.length - 1].id : null;
  const page = await api(
    "GET",
    "/api/v1/admin/journal" + (dernier === null || dernier === undefined ? "" : "?avant=" + encodeURIComponent(String(dernier)))
  );
  const entrees = Array.isArray(page) ? page : [];
  journal.push(...entrees);
  $("a-journal").replaceChildren(
    ...journal.map((entree) => {
      const rangee = document.createElement("div");
      rangee.className = "journal-ligne";
      rangee.textContent = ligneJournal(entree);
      return rangee;
    })
  );
  montrerSi("a-journal-plus", entrees.length >= PAGE_JOURNAL);
}

(function () {
  const lierClic = (id, action) => {
    const bouton = $(id);
    if (bouton) bouton.addEventListener("click", action);
  };
  lierClic("creer-compte", creerCompte);
  lierClic("a-enregistrer", enregistrerPolitique);
  lierClic("a-essai", envoyerCourrielEssai);
  lierClic("a-journal-plus", () => chargerJournal().catch(echec));
})();
