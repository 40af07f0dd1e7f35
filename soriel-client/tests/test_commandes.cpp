/*
 * Checks how command arguments are decoded and how the registry runs commands and answers them.
 * The decoder tests wrap a JSON payload or a raw body in Arguments and compare the decoded value
 * or the refusal text. The dispatcher tests register three commands, then send payloads through
 * traiter_commande with a responder backed by a promise and read the answer from its future. A
 * sync command has answered when traiter_commande returns; an async one may answer later, so those
 * tests wait with a limit first.
 */
#include <gtest/gtest.h>

#include <future>

#include "faux_pont.hpp"
#include "pont/commandes.hpp"

using namespace soriel::pont;
using namespace std::chrono_literals;

namespace {

using faux::RepondeurPromesse;

// Keeps each sent message and reports success, so a test can count what really went through a
// channel.
struct SortieMemoire : SortieCanal {
  std::vector<std::vector<std::uint8_t>> messages;
  bool envoyer(std::vector<std::uint8_t> m) override {
    messages.push_back(std::move(m));
    return true;
  }
};

// Runs one decoder on `args` and answers its value as JSON text, or the refusal text.
std::string decoder(const std::function<Json(const Arguments&)>& lire, const std::string& args) {
  const Charge charge = Json::parse(args);
  const ResolveurCanaux aucun;
  // Only ArgumentInvalide becomes text; another exception would escape and fail the test instead
  // of passing for a refusal.
  try {
    return lire(Arguments("cmd", charge, aucun)).dump();
  } catch (const ArgumentInvalide& e) {
    return std::string("refus: ") + e.what();
  }
}

}  // namespace

TEST(Decodeurs, Table) {
  auto texte = [](const Arguments& a) { return Json(a.texte("k")); };
  // The optional decoders turn an empty result into the text "<aucun>", so the table can tell
  // "nothing there" from a decoded null.
  auto texte_opt = [](const Arguments& a) { auto v = a.texte_opt("k"); return v ? Json(*v) : Json("<aucun>"); };
  auto booleen = [](const Arguments& a) { return Json(a.booleen("k")); };
  auto u32 = [](const Arguments& a) { return Json(a.u32("k")); };
  auto u64 = [](const Arguments& a) { auto v = a.u64_opt("k"); return v ? Json(*v) : Json("<aucun>"); };
  auto i64 = [](const Arguments& a) { return Json(a.i64("k")); };
  auto octets = [](const Arguments& a) { auto v = a.octets_opt("k"); return v ? Json(*v) : Json("<aucun>"); };
  // For valeur a null is a value like another and only a missing key is refused; valeur_opt below
  // treats null and a missing key alike, as nothing.
  auto valeur = [](const Arguments& a) { return a.valeur("k"); };
  auto valeur_opt = [](const Arguments& a) { auto v = a.valeur_opt("k"); return v ? *v : Json("<aucun>"); };
  // The refusals are compared whole, so the key, the command name and the reason are all fixed by
  // this table.
  const std::string prefixe = "refus: argument « k » invalide pour la commande « cmd » : ";

  struct Cas {
    std::function<Json(const Arguments&)> lire;
    const char* args;
    std::string attendu;
  };
  // A number outside the range is an "invalid value", while a fraction or a string is an "invalid
  // type": u32 takes 4294967295, refuses 4294967296 and -1 as values and 1.5 as a type.
  // 9223372036854775808 is one more than i64 can hold and must be refused, not wrapped to a
  // negative number. Keys are case-sensitive, so "K" does not stand for "k".
  const std::vector<Cas> cas = {
      {texte, R"({"k":"é"})", R"("é")"},
      {texte, R"({"k":5})", prefixe + "invalid type: integer `5`, expected a string"},
      {texte, R"({"k":null})", prefixe + "invalid type: null, expected a string"},
      {texte, R"({})", prefixe + "clé requise absente"},
      {texte, R"({"K":"x"})", prefixe + "clé requise absente"},
      {texte_opt, R"({})", R"("<aucun>")"},
      {texte_opt, R"({"k":null})", R"("<aucun>")"},
      {texte_opt, R"({"k":true})", prefixe + "invalid type: boolean `true`, expected a string"},
      {booleen, R"({"k":false,"autre":1})", "false"},
      {booleen, R"({"k":"true"})", prefixe + "invalid type: string \"true\", expected a boolean"},
      {booleen, R"({"k":1})", prefixe + "invalid type: integer `1`, expected a boolean"},
      {u32, R"({"k":0})", "0"},
      {u32, R"({"k":4294967295})", "4294967295"},
      {u32, R"({"k":4294967296})", prefixe + "invalid value: integer `4294967296`, expected u32"},
      {u32, R"({"k":-1})", prefixe + "invalid value: integer `-1`, expected u32"},
      {u32, R"({"k":1.5})", prefixe + "invalid type: floating point `1.5`, expected u32"},
      {u64, R"({"k":18446744073709551615})", "18446744073709551615"},
      {u64, R"({"k":-3})", prefixe + "invalid value: integer `-3`, expected u64"},
      {u64, R"({})", R"("<aucun>")"},
      {i64, R"({"k":12})", "12"},
      {i64, R"({"k":-9223372036854775808})", "-9223372036854775808"},
      {i64, R"({"k":9223372036854775808})", prefixe + "invalid value: integer `9223372036854775808`, expected i64"},
      {i64, R"({"k":"12"})", prefixe + "invalid type: string \"12\", expected i64"},
      {i64, R"({"k":12.5})", prefixe + "invalid type: floating point `12.5`, expected i64"},
      {octets, R"({"k":[0,255,7]})", "[0,255,7]"},
      {octets, R"({"k":null})", R"("<aucun>")"},
      {octets, R"({"k":[1,256]})", prefixe + "invalid value: integer `256`, expected u8"},
      {octets, R"({"k":[1,-1]})", prefixe + "invalid value: integer `-1`, expected u8"},
      {octets, R"({"k":"AAE="})", prefixe + "invalid type: string \"AAE=\", expected a sequence"},
      {valeur, R"({"k":null})", "null"},
      {valeur, R"({"k":{"b":1,"a":[2]}})", R"({"a":[2],"b":1})"},
      {valeur, R"({})", prefixe + "clé requise absente"},
      {valeur_opt, R"({})", R"("<aucun>")"},
      {valeur_opt, R"({"k":null})", R"("<aucun>")"},
      {valeur_opt, R"({"k":false})", "false"},
  };
  for (const auto& c : cas) EXPECT_EQ(decoder(c.lire, c.args), c.attendu) << c.args;
}

TEST(Decodeurs, JetonEtCanal) {
  auto sortie = std::make_shared<SortieMemoire>();
  // Only channel 7 exists; an empty result for another number must surface as ArgumentInvalide, as
  // 8 does further down.
  const ResolveurCanaux canaux = [&](std::uint64_t id) -> std::optional<CanalImages> {
    if (id == 7) return CanalImages(sortie);
    return std::nullopt;
  };
  const Charge bon = Json::parse(
      R"({"livekit":{"jeton":"j","url_livekit":"u","identite":"i","salle":"s"},"images":{"__canal__":7}})");
  Arguments a("rejoindre", bon, canaux);
  EXPECT_EQ(a.jeton("livekit").salle, "s");
  EXPECT_TRUE(a.canal("images").envoyer({1, 2}));
  EXPECT_EQ(sortie->messages.size(), 1u);

  // Three fields of the token are missing and the refusal names one, url_livekit. Each argument is
  // decoded when it is asked for, so the bad channel is still checked after the bad token.
  const Charge mauvais = Json::parse(R"({"livekit":{"jeton":"j"},"images":{"__canal__":8}})");
  Arguments b("rejoindre", mauvais, canaux);
  try {
    b.jeton("livekit");
    FAIL();
  } catch (const ArgumentInvalide& e) {
    EXPECT_STREQ(e.what(), "argument « livekit » invalide pour la commande « rejoindre » : missing field `url_livekit`");
  }
  EXPECT_THROW(b.canal("images"), ArgumentInvalide);
}

TEST(Decodeurs, ContenuBinaireAuLieuDeJson) {
  // A raw body has bytes and headers but no keys: corps_brut gives access to it, and asking for a
  // named argument is refused with a text that says why.
  const Charge brut = CorpsBrut{{1, 2, 3}, {{"x-nom", "a.txt"}}};
  const ResolveurCanaux aucun;
  Arguments a("noter_test", brut, aucun);
  ASSERT_NE(a.corps_brut(), nullptr);
  EXPECT_EQ(a.corps_brut()->octets.size(), 3u);
  try {
    a.texte("cle");
    FAIL();
  } catch (const ArgumentInvalide& e) {
    EXPECT_NE(std::string(e.what()).find("contenu binaire"), std::string::npos);
  }
}

class Dispatcher : public ::testing::Test {
 protected:
  // Declared before the registry, which is built on it: members are destroyed in reverse order, so
  // the registry goes first.
  plateforme::Runtime runtime{2, 2};
  Registre registre{runtime};
  // Counts the bodies that got past decoding. The increments come after the arguments are read, so
  // a refused call leaves it unchanged.
  int corps_executes = 0;

  void SetUp() override {
    registre.sync("noter_test", [this](const Arguments& a) {
      auto cle = a.texte("cle");
      auto valeur = a.valeur("valeur");
      ++corps_executes;
      return Reponse::json(Json{{"cle", cle}, {"valeur", valeur}});
    });
    // The captured this lives in the closure, not in the coroutine frame, so the registered
    // function must outlive its running tasks. levee is copied into the blocking work, which then
    // needs nothing from the arguments.
    registre.async("lever_main", [this](const Arguments& a) -> plateforme::Tache<Reponse> {
      const bool levee = a.booleen("levee");
      ++corps_executes;
      co_return co_await runtime.bloquant([levee] { return Reponse::json(Json(levee)); });
    });
    registre.async("reagir", [](const Arguments&) -> plateforme::Tache<Reponse> {
      co_return Reponse::erreur("pas en réunion");
    });
  }

  // Returns whether the name was known, with the future of the answer. A promise gives its future
  // only once, so each call needs its own responder.
  std::pair<bool, std::future<Reponse>> appeler(const std::string& nom, Charge charge,
                                                std::shared_ptr<RepondeurPromesse> r = std::make_shared<RepondeurPromesse>()) {
    auto f = r->promesse.get_future();
    const bool connu = registre.traiter_commande({nom, std::move(charge), r, {}});
    return {connu, std::move(f)};
  }
};

TEST_F(Dispatcher, SyncRepondAvantDeRendreLaMain) {
  auto r = std::make_shared<RepondeurPromesse>();
  auto [connu, f] = appeler("noter_test", Json::parse(R"({"cle":"k","valeur":null})"), r);
  EXPECT_TRUE(connu);
  // Checked with no wait in between: the answer was given inside traiter_commande.
  EXPECT_EQ(r->appels, 1);
  EXPECT_EQ(f.get().texte(), R"({"cle":"k","valeur":null})");

  // The name is known, so the call counts as handled even though its argument is refused; the
  // error goes through the responder.
  auto [connu2, refus] = appeler("noter_test", Json::parse(R"({"cle":"k"})"));
  auto reponse = refus.get();
  EXPECT_EQ(reponse.sorte(), Reponse::Sorte::Erreur);
  EXPECT_NE(reponse.texte().find("« valeur »"), std::string::npos);
  EXPECT_EQ(corps_executes, 1);
}

TEST_F(Dispatcher, AsyncDecodeDansSaTacheEtRepondUneFois) {
  auto [connu, f] = appeler("lever_main", Json::parse(R"({"levee":true})"));
  EXPECT_TRUE(connu);
  // The bounded wait makes a lost answer fail the test instead of blocking for ever in get.
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(f.get().texte(), "true");

  auto [connu2, refus] = appeler("lever_main", Json::parse(R"({"levee":"oui"})"));
  ASSERT_EQ(refus.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(refus.get().texte(),
            "argument « levee » invalide pour la commande « lever_main » : invalid type: string \"oui\", expected a boolean");

  auto [connu3, erreur] = appeler("reagir", Json::parse(R"({"emoji":"👍"})"));
  ASSERT_EQ(erreur.wait_for(2s), std::future_status::ready);
  auto e = erreur.get();
  EXPECT_EQ(e.sorte(), Reponse::Sorte::Erreur);
  EXPECT_EQ(e.texte(), "pas en réunion");
  // Only the first lever_main reached its increment: the second threw while decoding "oui", and
  // reagir does not count.
  EXPECT_EQ(corps_executes, 1);
}

TEST_F(Dispatcher, NomsInconnusExactementCompares) {
  // Another case, a trailing space, an empty name, a prefix and a longer name: none may match. The
  // registry returns false and leaves the responder untouched, so answering is left to the caller.
  for (const char* nom : {"Noter_test", "noter_test ", "", "lever", "lever_main_"}) {
    auto r = std::make_shared<RepondeurPromesse>();
    EXPECT_FALSE(registre.traiter_commande({nom, Json::object(), r, {}})) << nom;
    EXPECT_EQ(r->appels, 0);
  }
  EXPECT_EQ(texte_commande_inconnue("Quitter"), "commande « Quitter » introuvable");
}
