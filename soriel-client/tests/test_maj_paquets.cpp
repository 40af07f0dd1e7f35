/*
 * Exercises the steps an update goes through, in the order a client meets them: comparing
 * versions, reading the manifest, checking the package's signature, extracting it, then switching
 * the link to the new version folder and removing old ones. Refusals come back as values, not
 * exceptions, and many cases compare their French text, so rewording a message breaks tests here.
 * Input is built on the spot: archives from lists of entries, signatures with keys made for the
 * test, and folders under a temporary directory. The helpers at the top encode text in base64 and
 * replace single lines of a signature, so that a case damages one thing at a time.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include "maj/archive.hpp"
#include "maj/installation.hpp"
#include "maj/manifeste.hpp"
#include "maj/minisign.hpp"
#include "maj/version_semantique.hpp"
#include "outils_maj.hpp"

using namespace soriel::maj;
using namespace essai_maj;

namespace {

std::string base64(std::string_view s) {
  // The length macro counts the terminating NUL that sodium writes: 3 input bytes need a buffer of
  // 5, four characters and the NUL.
  std::string sortie(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(sortie.data(), sortie.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL, which would otherwise stay as a last character of the string and make it
  // invalid base64.
  sortie.pop_back();
  return sortie;
}

// Replaces line `n` (from 0) of a signature file's text.
std::string remplacer_ligne(const std::string& texte, std::size_t n, const std::string& ligne) {
  std::vector<std::string> lignes;
  std::istringstream f(texte);
  for (std::string l; std::getline(f, l);) lignes.push_back(l);
  // at() throws when the text has fewer lines than expected, so a case built on a wrong line
  // number cannot pass unnoticed.
  lignes.at(n) = ligne;
  std::string sortie;
  // Each line gets a newline again, the last one included, whether or not the input ended with
  // one.
  for (const auto& l : lignes) sortie += l + "\n";
  return sortie;
}

}  // namespace

TEST(Versions, Precedence) {
  // Strictly ascending; only neighbours are compared, so a new version must go in at its exact
  // place. The list covers numbers compared as numbers (beta.2 before beta.11, 1.6.0 before
  // 1.10.0), a numeric identifier before a word (alpha.1 before alpha.beta), a pre-release before
  // its release, and a leading "v" that does not count.
  const char* ordre[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.4.9", "1.5.0", "v1.5.1", "1.6.0", "1.10.0", "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordre); ++i) {
    auto a = lire_version(ordre[i]), b = lire_version(ordre[i + 1]);
    // Must stop the test here: the next line dereferences both results.
    ASSERT_TRUE(a && b) << ordre[i] << " " << ordre[i + 1];
    EXPECT_LT(*a, *b) << ordre[i] << " < " << ordre[i + 1];
  }
  // Build metadata takes no part in the comparison.
  EXPECT_EQ(*lire_version("1.5.0+build.7"), *lire_version("1.5.0"));
  // Near misses of the format: too few or too many numbers, a leading zero in the core or in a
  // numeric pre-release identifier, an empty part after "-" or "+", and a leading space.
  for (const char* mauvaise : {"", "1.5", "1.5.0.1", "01.5.0", "1.5.x", "1.5.0-", "1.5.0-01", "1..0", "1.5.0+", " 1.5.0"})
    EXPECT_FALSE(lire_version(mauvaise)) << mauvaise;
}

TEST(Manifeste, LectureEtPlateforme) {
  const Version actuelle = *lire_version("1.5.0");
  const std::string https = "https://maj.example.org/p.tar.gz";
  // The Windows entry comes first and has other values, so taking the first platform instead of
  // the matching one would fail the checks below.
  auto plat = lire_manifeste(R"({"version":"1.6.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{
      "windows-x86_64":{"url":"https://x/w.msi","signature":"w"},
      "linux-x86_64":{"url":")" + https + R"(","signature":"s"}}})", actuelle);
  ASSERT_TRUE(plat) << plat.erreur();
  EXPECT_EQ((*plat)->url, https);
  EXPECT_EQ((*plat)->signature, "s");
  // The other accepted form has the address and signature at the top level, without "platforms".
  // The version is kept as written, with its "v".
  auto direct = lire_manifeste(R"({"version":"v1.6.0","url":")" + https + R"(","signature":"s"})", actuelle);
  // Two levels: the outer value says the manifest was readable, the inner one that it offers an
  // update.
  ASSERT_TRUE(direct && *direct);
  EXPECT_EQ((*direct)->version, "v1.6.0");

  // Not newer: nothing offered, whatever else the manifest lacks.
  for (const char* v : {"1.5.0", "1.4.9", "1.6.0-rc.1"}) {
    // The release candidate is compared with 1.6.0, which it precedes; against 1.5.0 it would
    // count as newer and the missing package would be an error. The std::string makes == compare
    // the text rather than two pointers.
    auto r = lire_manifeste(std::string(R"({"version":")") + v + "\"}", *lire_version(v == std::string("1.6.0-rc.1") ? "1.6.0" : "1.5.0"));
    ASSERT_TRUE(r) << v;
    EXPECT_FALSE(*r) << v;
  }
  // Where a valid version is given it is 1.6.0, newer than the current 1.5.0; otherwise reading
  // would end with "nothing offered" before reaching the package checks.
  const struct {
    std::string manifeste, erreur;
  } erreurs[] = {
      {"pas du json", "manifeste de mise à jour illisible : "},
      {"[]", "manifeste de mise à jour illisible : un objet JSON était attendu"},
      {R"({"notes":"x"})", "manifeste de mise à jour sans version"},
      {R"({"version":"1.6"})", "manifeste de mise à jour : version invalide « 1.6 »"},
      {R"({"version":"1.6.0","platforms":{"darwin-aarch64":{"url":"https://x","signature":"s"}}})",
       "manifeste de mise à jour : aucun paquet pour linux-x86_64"},
      {R"({"version":"1.6.0","url":"https://x"})", "manifeste de mise à jour : paquet sans adresse ou sans signature"},
      {R"({"version":"1.6.0","url":"http://x/p.tar.gz","signature":"s"})",
       "manifeste de mise à jour : l'adresse du paquet n'est pas en https"},
  };
  for (const auto& e : erreurs) {
    auto r = lire_manifeste(e.manifeste, actuelle);
    ASSERT_FALSE(r) << e.manifeste;
    // Only the beginning is compared, because the first case's expected text stops at the colon
    // and leaves the detail after it open.
    EXPECT_TRUE(r.erreur().starts_with(e.erreur)) << r.erreur();
  }
}

TEST(Signature, PaquetsSignesParMinisign) {
  Dossier d;
  const Cle cle(d.chemin);
  // Signs only the "autre clé" case, whose signature is well formed but comes from a key other
  // than the one given to verifier_paquet.
  const Cle autre(d.chemin, "autre");
  const std::string paquet = "contenu du paquet\n";
  const std::string commentaire = commentaire_attendu("1.6.0");
  EXPECT_EQ(commentaire, "orvel-soriel 1.6.0 linux-x86_64");
  const std::string signature = cle.signer(d.chemin, paquet, commentaire);
  // The last argument asks for the older signature form, which has to be accepted as well.
  const std::string ancienne = cle.signer(d.chemin, paquet, commentaire, true);

  // The built-in setting is the public-key file in base64; the file's own text is read too.
  auto pub = lire_cle_publique(base64(cle.texte_pub()));
  ASSERT_TRUE(pub) << pub.erreur();
  EXPECT_TRUE(lire_cle_publique(cle.texte_pub()));
  const MajTrouvee maj{"1.6.0", "https://x", signature};
  // An empty result means accepted. The signature may arrive as the file's text or as that text in
  // base64, like the public key.
  EXPECT_EQ(verifier_paquet(paquet, maj, *pub), std::nullopt);
  EXPECT_EQ(verifier_paquet(paquet, MajTrouvee{"1.6.0", "https://x", base64(signature)}, *pub), std::nullopt);
  EXPECT_EQ(verifier_paquet(paquet, MajTrouvee{"1.6.0", "https://x", ancienne}, *pub), std::nullopt);

  std::string modifie = paquet;
  // Flips the lowest bit of the first byte, 'c' (0x63) to 'b' (0x62), so the length stays the same
  // and only the content differs.
  modifie[0] ^= 1;
  const std::string invalide = "signature de la mise à jour invalide";
  // Returns line n, counted from 0 as in remplacer_ligne: 1 is the signature, 2 the trusted
  // comment, 3 the global signature over that comment.
  const auto lignes_sig = [&](std::size_t n) {
    std::istringstream f(signature);
    std::string l;
    for (std::size_t i = 0; i <= n; ++i) std::getline(f, l);
    return l;
  };
  // Each case spoils one thing and leaves the rest valid, so that the expected reason is the one
  // that refuses it. The altered comment, for instance, is announced as 9.0.0 to agree with its
  // new text: only the global signature can then expose it.
  const struct {
    std::string nom, paquet, signature, version, erreur;
  } cas[] = {
      {"un octet changé", modifie, signature, "1.6.0", invalide},
      {"un octet changé (ancienne)", modifie, ancienne, "1.6.0", invalide},
      {"autre clé", paquet, autre.signer(d.chemin, paquet, commentaire), "1.6.0", invalide + " : faite avec une autre clé"},
      {"commentaire altéré", paquet, remplacer_ligne(signature, 2, "trusted comment: orvel-soriel 9.0.0 linux-x86_64"),
       "9.0.0", invalide + " : commentaire de confiance altéré"},
      {"ligne tronquée", paquet, remplacer_ligne(signature, 1, lignes_sig(1).substr(0, 40)), "1.6.0",
       invalide + " : format inconnu"},
      {"base64 invalide", paquet, remplacer_ligne(signature, 3, "@@@"), "1.6.0", invalide + " : format inconnu"},
      {"algorithme inconnu", paquet, [&] {
         std::string b = lignes_sig(1);
         // In base64 the third character carries the low four bits of the second byte. 'X' is 23,
         // or 010111, so those bits become 0101 and "D" (0x44) turns into "E" (0x45), an algorithm
         // that does not exist. The character's last two bits belong to the third byte, which may
         // change too; the expected text therefore gives no precise reason.
         b[2] = 'X';  // the second byte of "ED"/"Ed" lives in the first four characters
         return remplacer_ligne(signature, 1, b);
       }(), "1.6.0", invalide},
      {"vide", paquet, "", "1.6.0", invalide + " : format inconnu"},
      {"ligne de signature vide", paquet, remplacer_ligne(signature, 1, ""), "1.6.0", invalide + " : format inconnu"},
      {"signature globale vide", paquet, remplacer_ligne(signature, 3, ""), "1.6.0", invalide + " : format inconnu"},
      // A genuine signature of an older package, offered as newer: the trusted comment says so.
      {"ancienne version présentée comme nouvelle", paquet, cle.signer(d.chemin, paquet, commentaire_attendu("1.4.0")),
       "1.6.0", "paquet de mise à jour refusé : signé comme « orvel-soriel 1.4.0 linux-x86_64 », annoncé comme la version 1.6.0"},
  };
  for (const auto& c : cas) {
    auto erreur = verifier_paquet(c.paquet, MajTrouvee{c.version, "https://x", c.signature}, *pub);
    ASSERT_TRUE(erreur) << c.nom;
    EXPECT_TRUE(erreur->starts_with(c.erreur)) << c.nom << " : " << *erreur;
  }
  // Nothing at all, a key line far too short, and text that is neither a key file nor base64.
  for (const char* mauvaise : {"", "untrusted comment: x\nRWQ=\n", "pas du base64"})
    EXPECT_FALSE(lire_cle_publique(mauvaise)) << mauvaise;
}

TEST(Archive, ExtractionDUnArbreSain) {
  Dossier d;
  // "share/doc" and "bin" have no entry of their own, so extraction has to create missing parent
  // folders. The link in bin climbs with ".." but stays inside the tree, which is allowed.
  const std::string paquet = tar_gz({{"./", 'd', "", 0755},
                                     {"./orvel-soriel", 'f', "#!/bin/sh\n", 04755},
                                     {"./lib/", 'd', "", 0755},
                                     {"./lib/libx.so.1", 'f', "elf", 0644},
                                     {"./lib/libx.so", 'l', "libx.so.1"},
                                     {"./share/doc/LISEZMOI", 'f', "doc", 0666},
                                     {"./bin/outil", 'l', "../lib/libx.so"}});
  ASSERT_EQ(extraire_tar_gz(paquet, d.chemin.string()), std::nullopt);
  // Reads through two links: bin/outil to lib/libx.so, then to libx.so.1, which holds "elf".
  EXPECT_EQ(lire(d.chemin / "bin/outil"), "elf");
  struct stat st{};
  ::stat((d.chemin / "orvel-soriel").c_str(), &st);
  // The mask 07777 keeps the set-id and sticky bits in view: the entry was packed as 04755, and a
  // mask of 0777 would hide a surviving 04000.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // set-id bits dropped
  ::stat((d.chemin / "share/doc/LISEZMOI").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // no write for others
}

TEST(Archive, ArchivesHostilesRefusees) {
  // Link targets are judged by where they lead, not by counting their parts. In "remontée après
  // descente", d/l points to "..", which is the tree's root and so accepted; e then goes to
  // d/l/.., one level above the root, although the text alone seems to end in d.
  const struct {
    std::string nom;
    std::vector<Entree> entrees;
    std::string erreur;
  } cas[] = {
      {"chemin absolu", {{"/tmp/orvel-evasion", 'f', "x"}}, "chemin hors de l'arborescence « /tmp/orvel-evasion »"},
      {"remontée", {{"a/../../orvel-evasion", 'f', "x"}}, "chemin hors de l'arborescence « a/../../orvel-evasion »"},
      {"lien absolu", {{"l", 'l', "/etc"}}, "lien sortant de l'arborescence « l -> /etc »"},
      {"lien qui remonte", {{"a/l", 'l', "../../x"}}, "lien sortant de l'arborescence « a/l -> ../../x »"},
      {"remontée après descente", {{"d/l", 'l', ".."}, {"e", 'l', "d/l/.."}}, "lien sortant de l'arborescence « e -> d/l/.. »"},
      {"écriture à travers un lien", {{"d", 'd'}, {"l", 'l', "d"}, {"l/x", 'f', "x"}}, "chemin passant par un lien « l/x »"},
      {"lien physique", {{"a", 'f', "x"}, {"b", 'h', "a"}}, "lien physique « b »"},
      {"périphérique", {{"tty", 'c'}}, "type d'entrée non pris en charge « tty »"},
      {"tube", {{"p", 'p'}}, "type d'entrée non pris en charge « p »"},
      {"entrée en double", {{"a", 'f', "1"}, {"a", 'f', "2"}}, "« a » : File exists"},
  };
  for (const auto& c : cas) {
    Dossier d;
    // Extraction goes one level down, so that "a/../../orvel-evasion" would land directly in
    // d.chemin, where the check below looks for it.
    fs::create_directory(d.chemin / "arbre");
    auto erreur = extraire_tar_gz(tar_gz(c.entrees), (d.chemin / "arbre").string());
    ASSERT_TRUE(erreur) << c.nom;
    // Compared in full, so the message must name the offending entry and not just refuse.
    EXPECT_EQ(*erreur, "paquet de mise à jour refusé : " + c.erreur) << c.nom;
    EXPECT_FALSE(fs::exists(d.chemin / "orvel-evasion")) << c.nom;
  }
  Dossier d;
  // Unreadable input, including a gzip stream with no member, for which libarchive has no text.
  for (const std::string& illisible : {std::string("pas une archive"),
                                       std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff\x03\x00", 12)}) {
    // The second input is built with its length of 12 because it contains zero bytes; without it
    // the string would stop after the first three.
    const auto refus = extraire_tar_gz(illisible, d.chemin.string());
    ASSERT_TRUE(refus);
    EXPECT_TRUE(refus->starts_with("paquet de mise à jour refusé : archive illisible")) << *refus;
  }
  std::string contenu(200000, '\0');
  // Random bytes do not compress, so half of the archive ends in the middle of the file's content.
  // 200000 zeros would shrink to almost nothing and the cut would fall elsewhere.
  randombytes_buf(contenu.data(), contenu.size());
  const std::string entiere = tar_gz({{"gros", 'f', contenu}});
  auto erreur = extraire_tar_gz(entiere.substr(0, entiere.size() / 2), d.chemin.string());
  ASSERT_TRUE(erreur);
  EXPECT_TRUE(erreur->starts_with("paquet de mise à jour refusé : archive illisible")) << *erreur;
}

TEST(Installation, DossierDeVersionsEtBascule) {
  Dossier d;
  const fs::path racine = d.chemin / "orvel-soriel";
  fs::create_directories(racine / "1.5.0");
  ecrire(racine / "1.5.0/orvel-soriel", "ancien");
  // The link's target is relative to racine, and the checks below compare it as the bare folder
  // name.
  fs::create_directory_symlink("1.5.0", racine / "courante");

  // The program's folder must bear the running version's name. A program in 1.4.0 that says it is
  // 1.5.0 is therefore refused below, like one outside such a tree.
  EXPECT_EQ(racine_des_versions((racine / "1.5.0/orvel-soriel").string(), "1.5.0").valeur(), racine.string());
  for (const fs::path& ailleurs : {fs::path("/usr/bin/orvel-soriel"), racine / "1.4.0/orvel-soriel",
                                   d.chemin / "build/orvel-soriel"}) {
    auto r = racine_des_versions(ailleurs.string(), "1.5.0");
    ASSERT_FALSE(r) << ailleurs;
    EXPECT_EQ(r.erreur(), "installation de la mise à jour impossible : le programme ne tourne pas depuis un dossier de "
                          "versions (" + ailleurs.string() + ")");
  }

  // A refused package leaves the running version named and nothing half-extracted.
  auto refuse = installer_paquet(racine.string(), "1.6.0", tar_gz({{"orvel-soriel", 'f', "x", 0755}, {"/etc/x", 'f', "x"}}));
  // The first entry is valid and the second is not, so the refusal comes after extraction has
  // begun; the folder listing below shows that nothing of it remains.
  ASSERT_FALSE(refuse);
  auto sans_programme = installer_paquet(racine.string(), "1.6.0", tar_gz({{"autre", 'f', "x", 0755}}));
  EXPECT_EQ(sans_programme.erreur(), "paquet de mise à jour refusé : il ne contient pas le programme « orvel-soriel »");
  EXPECT_EQ(fs::read_symlink(racine / "courante"), "1.5.0");
  // A set, because directory iteration has no defined order. Comparing all the names also reveals
  // a working folder left under any other name.
  std::set<std::string> noms;
  for (const auto& e : fs::directory_iterator(racine)) noms.insert(e.path().filename().string());
  EXPECT_EQ(noms, (std::set<std::string>{"1.5.0", "courante"}));

  // A leftover of an earlier attempt is replaced.
  fs::create_directories(racine / "1.6.0");
  ecrire(racine / "1.6.0/reste", "x");
  auto exe = installer_paquet(racine.string(), "1.6.0", tar_gz({{"orvel-soriel", 'f', "nouveau", 0755}}));
  ASSERT_TRUE(exe) << exe.erreur();
  // The returned path goes through the link, not through 1.6.0, so it stays valid after later
  // switches.
  EXPECT_EQ(*exe, (racine / "courante/orvel-soriel").string());
  EXPECT_EQ(fs::read_symlink(racine / "courante"), "1.6.0");
  EXPECT_EQ(lire(*exe), "nouveau");
  // The old folder is replaced rather than extracted over: a merge would have kept this file.
  EXPECT_FALSE(fs::exists(racine / "1.6.0/reste"));
  // The version switched away from stays intact, since its program may still be running.
  EXPECT_EQ(lire(racine / "1.5.0/orvel-soriel"), "ancien");
  EXPECT_FALSE(installer_paquet(racine.string(), "../x", ""));
}

TEST(Installation, LancementParLeLienEtAnciennesVersionsRetirees) {
  Dossier d;
  const fs::path racine = d.chemin / "orvel-soriel";
  for (const char* v : {"1.3.0", "1.4.0", "1.5.0", "1.6.0", "2.0.0-beta.1", "notes"}) {
    fs::create_directories(racine / v);
    // Each program contains its folder's name, so reading one later tells which version was
    // reached.
    ecrire(racine / v / "orvel-soriel", v);
  }
  fs::create_directory_symlink("1.6.0", racine / "courante");
  // Two entries named like versions that are not folders: a file, and a link to a folder that the
  // removal below does take. Neither may be removed.
  ecrire(racine / "1.2.0", "un fichier, pas un dossier");
  fs::create_directory_symlink("1.3.0", racine / "1.1.0");

  // A start goes through the link, so it always runs the newest installed version.
  EXPECT_EQ(programme_de_lancement((racine / "1.5.0/orvel-soriel").string(), "1.5.0"),
            (racine / "courante/orvel-soriel").string());
  // Outside a versions tree the path comes back unchanged, so an installed package or a
  // development build restarts itself.
  EXPECT_EQ(programme_de_lancement("/usr/bin/orvel-soriel", "1.5.0"), "/usr/bin/orvel-soriel");
  EXPECT_EQ(programme_de_lancement((d.chemin / "build/orvel-soriel").string(), "1.5.0"),
            (d.chemin / "build/orvel-soriel").string());

  // After 1.5.0 switched to 1.6.0: every other version folder goes, anything else stays.
  std::vector<std::string> erreurs;
  // The list names what to keep; age plays no part, which is why 2.0.0-beta.1 goes although it is
  // newer than both. The result is compared in order.
  EXPECT_EQ(retirer_anciennes_versions(racine.string(), {"1.6.0", "1.5.0"}, &erreurs),
            (std::vector<std::string>{"1.3.0", "1.4.0", "2.0.0-beta.1"}));
  EXPECT_TRUE(erreurs.empty());
  std::set<std::string> restes;
  for (const auto& e : fs::directory_iterator(racine)) restes.insert(e.path().filename().string());
  // 1.1.0 is still listed although its target 1.3.0 is gone: iteration reports the link itself
  // without following it.
  EXPECT_EQ(restes, (std::set<std::string>{"1.1.0", "1.2.0", "1.5.0", "1.6.0", "courante", "notes"}));
  EXPECT_EQ(lire(racine / "courante/orvel-soriel"), "1.6.0");
  EXPECT_EQ(lire(racine / "1.5.0/orvel-soriel"), "1.5.0");
}
