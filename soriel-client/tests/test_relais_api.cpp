/*
 * Checks the relay that sends an API call to the server and turns the result into JSON or an error
 * text. Each test describes an AppelApi, runs it against a local scripted server, then compares
 * both the text obtained and the requests the server recorded. That record is what proves that a
 * refused call sent nothing. The checks follow a call's life: path and method, headers and body,
 * answer, network failure, redirects, and the rule that keeps secrets off unencrypted links. The
 * last test makes the same calls through the command dispatcher.
 */
#include <gtest/gtest.h>

#include <future>

#include "plateforme/serveur_essai.hpp"
#include "salle/relais_api.hpp"
#include "faux_programme.hpp"

using namespace soriel;
using namespace soriel::salle;
using plateforme::http::essai::RequeteRecue;
using plateforme::http::essai::reponse;
using plateforme::http::essai::Script;
using plateforme::http::essai::ServeurEssai;
using namespace std::chrono_literals;

namespace {

const std::string INJOIGNABLE(PREFIXE_INJOIGNABLE);

// The call's JSON answer as text, or "erreur: " and the rejection text.
std::string appeler(const AppelApi& a, std::chrono::milliseconds delai = 5s) {
  // Success and failure become one string so that a table of cases can compare both in the same
  // way; dump writes compact JSON.
  auto r = appeler_api(a, delai);
  return r ? r->dump() : "erreur: " + r.erreur();
}

// The plainest call: no body and no credentials. Tests change single fields from there.
AppelApi get(const ServeurEssai& s, std::string chemin) {
  return AppelApi{s.adresse(), "GET", std::move(chemin), std::nullopt, std::nullopt, std::nullopt};
}

// Starting rfind at position 0 allows a match only at the beginning, without searching the rest of
// the text.
bool commence(const std::string& texte, const std::string& debut) { return texte.rfind(debut, 0) == 0; }

}  // namespace

TEST(RelaisApi, CheminsEtMethodes) {
  // The server accepts everything, so any refusal below comes from the client side.
  ServeurEssai s([](const RequeteRecue&) { return reponse(200, "{}"); });
  struct Cas {
    std::string methode;
    std::string chemin;
    std::string attendu;  // "{}" when the call goes through
  };
  const std::string refuse = "erreur: chemin d'API refusé";
  // The paths that hold a NUL are built with an explicit length, 11 and 22 bytes, because a plain
  // literal would stop at the NUL and test another path. Dot segments and double slashes are
  // refused in the path only; after "?" they pass.
  const std::vector<Cas> cas = {
      {"GET", "/api/v1", refuse},
      {"GET", "/api/v1/", "{}"},
      {"GET", "/API/v1/x", refuse},
      {"GET", "/sante", "{}"},
      {"GET", "/sante/", refuse},
      {"GET", "/santex", refuse},
      {"GET", "api/v1/x", refuse},
      {"get", "/x", refuse},  // the path is checked first
      {"get", "/api/v1/x", "erreur: méthode get refusée"},
      {"OPTIONS", "/api/v1/x", "erreur: méthode OPTIONS refusée"},
      {"HEAD", "/api/v1/x", "erreur: méthode HEAD refusée"},
      {"DELETE", "/api/v1/x", "{}"},
      // No way out of the API by dot segments, encoded or not, backslashes or empty segments.
      {"GET", "/api/v1/../admin", refuse},
      {"GET", "/api/v1/%2e%2e/admin", refuse},
      {"GET", "/api/v1/%2E/x", refuse},
      {"GET", "/api/v1/a/..", refuse},
      {"GET", "/api/v1/a/.", refuse},
      {"GET", "/api/v1/a%2F..%2Fb", refuse},
      {"GET", "/api/v1/a\\..\\b", refuse},
      {"GET", "/api/v1/a%5cb", refuse},
      {"GET", "/api/v1//x", refuse},
      {"GET", "/api/v1/a..b/.c?retour=../x//y", "{}"},
      // A control character would cut the address or the request line short: never sent.
      {"GET", std::string("/api/v1/..\0", 11), refuse},
      {"GET", std::string("/api/v1/x\0/../../admin", 22), refuse},
      {"GET", "/api/v1/x\r\nX-Injecte: 1", refuse},
      {"GET", "/api/v1/x\ty", refuse},
      {"GET", "/api/v1/x\x7f", refuse},
      {"GET", "/api/v1/x%00y", refuse},
      {"GET", "/api/v1/x%0d%0ay", refuse},
  };
  std::size_t envoyees = 0;
  for (const auto& c : cas) {
    AppelApi a = get(s, c.chemin);
    a.methode = c.methode;
    EXPECT_EQ(appeler(a), c.attendu) << c.methode << " " << c.chemin;
    if (c.attendu == "{}") {
      // The count must grow by exactly one for each accepted call. ASSERT stops here because
      // back() would otherwise read an older request, or none.
      ASSERT_EQ(s.recues().size(), ++envoyees) << c.chemin;
      EXPECT_EQ(s.recues().back().methode, c.methode);
      // The target arrives exactly as given, query included, with nothing rewritten on the way.
      EXPECT_EQ(s.recues().back().cible, c.chemin);
    }
    // For a refused case envoyees has not moved, so any request that slipped out makes this fail.
    EXPECT_EQ(s.recues().size(), envoyees) << "refusé mais envoyé : " << c.chemin;
  }
}

TEST(RelaisApi, AdresseIdentifiantsEtCorps) {
  ServeurEssai s([](const RequeteRecue&) { return reponse(200, "{}"); });
  AppelApi a = get(s, "/api/v1/a?b=1");
  // Slashes at the end of the address are dropped before the path is joined, so the target does
  // not begin with several of them.
  a.serveur += "///";
  EXPECT_EQ(appeler(a), "{}");
  EXPECT_EQ(s.recues().back().cible, "/api/v1/a?b=1");

  struct Cas {
    std::optional<std::string> session, participant;
    std::optional<std::string> authorization, x_participant;
  };
  // An empty credential counts as an absent one: no header is sent, rather than "Bearer " with
  // nothing behind it.
  for (const auto& c : std::vector<Cas>{{std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                        {"", "", std::nullopt, std::nullopt},
                                        {"abc", "p-1", "Bearer abc", "p-1"}}) {
    a = get(s, "/api/v1/x");
    a.session = c.session;
    a.participant = c.participant;
    EXPECT_EQ(appeler(a), "{}");
    EXPECT_EQ(s.recues().back().entete("authorization"), c.authorization);
    EXPECT_EQ(s.recues().back().entete("x-participant"), c.x_participant);
  }

  struct CasCorps {
    std::optional<pont::Json> corps;
    std::string envoye;
  };
  // false and 0 are real bodies and must not be confused with having none. Object keys go out
  // sorted, so {"b":1,"a":"é"} is sent with "a" first.
  for (const auto& c : std::vector<CasCorps>{{std::nullopt, ""},
                                             {pont::Json(false), "false"},
                                             {pont::Json(0), "0"},
                                             {pont::Json::parse(R"({"b":1,"a":"é"})"), R"({"a":"é","b":1})"}}) {
    a = get(s, "/api/v1/x");
    a.methode = "POST";
    a.corps = c.corps;
    EXPECT_EQ(appeler(a), "{}");
    const auto vue = s.recues().back();
    EXPECT_EQ(vue.corps, c.envoye);
    // The content type goes with the body: a POST without a body has none.
    EXPECT_EQ(vue.entete("content-type"), c.corps ? std::optional<std::string>("application/json") : std::nullopt);
  }

  // A header value the client refuses sends nothing and never shows the secret.
  a = get(s, "/api/v1/x");
  // The line break would end the header and start another one of the caller's choosing.
  a.session = "abc\r\nx-injecte: 1";
  const auto avant = s.recues().size();
  const auto texte = appeler(a);
  EXPECT_TRUE(commence(texte, "erreur: " + INJOIGNABLE)) << texte;
  EXPECT_EQ(texte.find("abc"), std::string::npos);
  EXPECT_EQ(s.recues().size(), avant);
}

TEST(RelaisApi, ReponsesDeSucces) {
  // Well-formed JSON, but 10,000 brackets deep in all, 5,000 of them nested: it must give an error
  // and not exhaust the stack. It is declared before the server, whose handler refers to it.
  const std::string profond = std::string(5000, '[') + std::string(5000, ']');
  ServeurEssai s([&](const RequeteRecue& r) {
    // A 204 gives null whatever body comes with it.
    if (r.cible == "/api/v1/204") return reponse(204, "{\"ignoré\":1}");
    if (r.cible == "/api/v1/vide") return reponse(200, "");
    if (r.cible == "/api/v1/null") return reponse(200, "null");
    if (r.cible == "/api/v1/tableau") return reponse(200, " [1,2] ");
    if (r.cible == "/api/v1/html") return reponse(200, "<html></html>");
    if (r.cible == "/api/v1/deux") return reponse(200, "{} {}");
    if (r.cible == "/api/v1/profond") return reponse(200, profond);
    // The two quotes bring the body to two bytes over the limit.
    if (r.cible == "/api/v1/enorme") return reponse(200, "\"" + std::string(LIMITE_CORPS_SUCCES, 'a') + "\"");
    // 1e999 follows JSON's grammar but does not fit a double, so the answer is refused and not
    // turned into infinity.
    if (r.cible == "/api/v1/infini") return reponse(200, R"({"n":1e999})");
    // Announces 50 bytes and delivers 5, so the body ends early.
    if (r.cible == "/api/v1/coupe") return Script{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"a\":", 0ms, "", true};
    return reponse(201, R"({"id":7})");
  });
  EXPECT_EQ(appeler(get(s, "/api/v1/204")), "null");
  EXPECT_EQ(appeler(get(s, "/api/v1/null")), "null");
  EXPECT_EQ(appeler(get(s, "/api/v1/tableau")), "[1,2]");
  EXPECT_EQ(appeler(get(s, "/api/v1/cree")), R"({"id":7})");
  EXPECT_EQ(appeler(get(s, "/api/v1/enorme")), "erreur: réponse du serveur trop volumineuse (plus de 16 Mio)");
  for (const char* chemin :
       {"/api/v1/vide", "/api/v1/html", "/api/v1/deux", "/api/v1/profond", "/api/v1/coupe", "/api/v1/infini"}) {
    // Only the beginning is compared; the detail that follows depends on what was wrong with the
    // body.
    const auto texte = appeler(get(s, chemin));
    EXPECT_TRUE(commence(texte, "erreur: réponse illisible : ")) << chemin << " → " << texte;
  }
}

TEST(RelaisApi, ReponsesDErreur) {
  // An HTML error page, as a proxy might answer, is shown as it is because it is not JSON.
  const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  const std::string gros(100 * 1024, 'x');
  struct Cas {
    int statut;
    std::string corps;
    std::string attendu;
  };
  // The "erreur" text is used only if the entire body parses as JSON and that field is a string;
  // 5, trailing "zz" or 1e999 fall back to the raw body. The status always follows in brackets. An
  // invalid byte becomes U+FFFD. The literals around \xFF and \xBD are split because "b" is a
  // hexadecimal digit and would be read as part of the escape. The cut counts characters: 299 "x"
  // and "éé" make 301, so one "é" goes and "…" is added.
  const std::vector<Cas> cas = {
      {404, R"({"erreur":"introuvable"})", "introuvable (404 Not Found)"},
      {404, R"( {"erreur":"a","autre":[1]} )", "a (404 Not Found)"},
      {404, "", " (404 Not Found)"},
      {404, R"({"erreur":5})", R"({"erreur":5} (404 Not Found))"},
      {404, R"({"erreur":"x"} zz)", R"({"erreur":"x"} zz (404 Not Found))"},
      {401, R"({"erreur":"session expirée"})", "session expirée (401 Unauthorized)"},
      {502, html, html + " (502 Bad Gateway)"},
      {429, "", " (429 Too Many Requests)"},
      {503, "", " (503 Service Unavailable)"},
      {599, "", " (599 <unknown status code>)"},
      {301, "déplacé", "déplacé (301 Moved Permanently)"},  // a redirect without a target stays an answer
      {400, "a\xFF" "b", "a\xEF\xBF\xBD" "b (400 Bad Request)"},
      // A body that is not the error record is shown short, cut at a character.
      {500, gros, std::string(CARACTERES_ERREUR_BRUTE, 'x') + "… (500 Internal Server Error)"},
      {500, std::string(299, 'x') + "éé", std::string(299, 'x') + "é… (500 Internal Server Error)"},
      {500, R"({"erreur":"x","n":1e999})", R"({"erreur":"x","n":1e999} (500 Internal Server Error))"},
  };
  for (const auto& c : cas) {
    // Each case has its own server, since the handler always answers with that case's status and
    // body.
    ServeurEssai s([&](const RequeteRecue&) { return reponse(c.statut, c.corps); });
    EXPECT_EQ(appeler(get(s, "/api/v1/x")), "erreur: " + c.attendu) << c.statut << " " << c.corps.substr(0, 40);
  }

  // An error answer whose body cannot be read counts as an empty body.
  ServeurEssai coupe([](const RequeteRecue&) {
    return Script{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 50\r\n\r\n{\"erreur\":", 0ms, "", true};
  });
  // The two spaces are expected: the empty text comes first, then the space before the bracket.
  EXPECT_EQ(appeler(get(coupe, "/api/v1/x")), "erreur:  (500 Internal Server Error)");
}

TEST(RelaisApi, ServeurInjoignable) {
  // The port comes from a server that is destroyed at the end of the block, so connecting to it is
  // refused.
  int port_ferme;
  {
    ServeurEssai s([](const RequeteRecue&) { return reponse(200); });
    port_ferme = s.port();
  }
  AppelApi a{"http://127.0.0.1:" + std::to_string(port_ferme), "GET", "/api/v1/x", std::nullopt, std::nullopt,
             std::nullopt};
  EXPECT_TRUE(commence(appeler(a), "erreur: " + INJOIGNABLE));
  // Addresses without a scheme, or with one other than HTTP, are reported like a server that does
  // not answer.
  for (const char* serveur : {"", "pas une adresse", "127.0.0.1", "ftp://127.0.0.1", "file://"}) {
    a.serveur = serveur;
    EXPECT_TRUE(commence(appeler(a), "erreur: " + INJOIGNABLE)) << serveur;
  }

  // Three behaviours: "coupe" closes without a word, "muet" waits 3 s against a limit of 300 ms,
  // and "patient" waits 200 ms against a limit of 1 s.
  ServeurEssai lent([](const RequeteRecue& r) {
    if (r.cible == "/api/v1/coupe") return Script{{}, 0ms, {}, true};
    return Script{{}, r.cible == "/api/v1/muet" ? 3000ms : 200ms, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"};
  });
  const auto texte = appeler(get(lent, "/api/v1/muet"), 300ms);
  EXPECT_TRUE(commence(texte, "erreur: " + INJOIGNABLE)) << texte;
  // Without this, any other connection failure would pass for the expiry of the delay.
  EXPECT_NE(texte.find("timed out"), std::string::npos) << texte;
  // A slow answer within the delay is a normal success.
  EXPECT_EQ(appeler(get(lent, "/api/v1/patient"), 1s), "{}");
  EXPECT_TRUE(commence(appeler(get(lent, "/api/v1/coupe")), "erreur: " + INJOIGNABLE));
}

TEST(RelaisApi, LesIdentifiantsNeQuittentPasLOrigine) {
  // Same machine but another port, hence another origin. It is declared before s, whose handler
  // uses its address.
  ServeurEssai ailleurs([](const RequeteRecue&) { return reponse(200, R"("ailleurs")"); });
  ServeurEssai s([&](const RequeteRecue& r) {
    if (r.cible == "/api/v1/ici") return reponse(307, "", {{"Location", "/api/v1/cible"}});
    if (r.cible == "/api/v1/ailleurs") return reponse(302, "", {{"Location", ailleurs.adresse() + "/api/v1/x"}});
    if (r.cible == "/api/v1/en-clair") return reponse(302, "", {{"Location", "https://127.0.0.1:1/api/v1/x"}});
    return reponse(200, R"("cible")");
  });
  AppelApi a = get(s, "/api/v1/ici");
  a.participant = "secret";
  EXPECT_EQ(appeler(a), R"("cible")");
  // A redirect within the same server is followed and keeps the credential.
  EXPECT_EQ(s.recues().back().entete("x-participant"), "secret");

  a.chemin = "/api/v1/ailleurs";
  // A redirect to another origin is not followed; it comes back as an error with its own status
  // and an empty body.
  EXPECT_EQ(appeler(a), "erreur:  (302 Found)");
  a.chemin = "/api/v1/en-clair";
  EXPECT_EQ(appeler(a), "erreur:  (302 Found)");
  // The failure text alone would not prove it: the other server must have received nothing at all.
  EXPECT_TRUE(ailleurs.recues().empty());

  // Secrets go in clear only to this machine. Only a name that can never resolve is called for
  // real; a numeric remote address is only checked, so a broken rule sends nothing anywhere.
  for (const char* serveur : {"http://exemple.invalid", "http://10.1.2.3:8080/"}) {
    // Each credential is tried alone, since either one must be enough to refuse the call. A null
    // pointer means absent and must not reach the string, hence the two tests below.
    for (auto [session, participant] : {std::pair<const char*, const char*>{"s", nullptr}, {nullptr, "p"}}) {
      a = AppelApi{serveur, "GET", "/api/v1/x", std::nullopt, std::nullopt, std::nullopt};
      if (session) a.session = session;
      if (participant) a.participant = participant;
      EXPECT_EQ(refus_en_clair(a), std::optional<std::string>(TEXTE_NON_CHIFFRE)) << serveur;
      if (std::string_view(serveur).ends_with(".invalid"))
        EXPECT_EQ(appeler(a), "erreur: " + std::string(TEXTE_NON_CHIFFRE)) << serveur;
    }
  }
  // The name "localhost" counts as this machine, so plain HTTP may carry a credential there.
  a = AppelApi{"http://localhost:" + std::to_string(s.port()), "GET", "/api/v1/x", std::nullopt, "s", std::nullopt};
  EXPECT_EQ(appeler(a), R"("cible")");
}

// Signing in, creating the first administrator and a guest's entry carry a password or answer a
// secret without any credential of their own: the same rule holds for them, and the free calls go.
TEST(RelaisApi, EchangesSecretsEnClair) {
  ServeurEssai local([](const RequeteRecue&) { return reponse(200, "{}"); });
  const std::string port = std::to_string(local.port());
  const std::string NON_CHIFFRE(TEXTE_NON_CHIFFRE);
  // permis is left empty: refus_en_clair returns no text when the call may go.
  const std::optional<std::string> refuse(NON_CHIFFRE), permis;
  struct Appel {
    const char* methode;
    const char* chemin;
    bool secret;
  };
  // The decision takes both method and path: GET on installation is free, POST is not. A query
  // changes nothing. Between "reunions" and "entrer" there must be exactly one non-empty segment;
  // "abc%2Fdef" is still one because its slash is encoded, while "a/b" is two.
  const Appel appels[] = {
      {"POST", "/api/v1/connexion", true},
      {"POST", "/api/v1/installation", true},
      {"POST", "/api/v1/reunions/abc-defg-hjk/entrer", true},
      {"POST", "/api/v1/reunions/abc%2Fdef/entrer", true},
      {"POST", "/api/v1/connexion?suite=1", true},
      {"GET", "/sante", false},
      {"GET", "/api/v1/installation", false},
      {"POST", "/api/v1/deconnexion", false},
      {"POST", "/api/v1/reunions", false},
      {"POST", "/api/v1/reunions//entrer", false},
      {"POST", "/api/v1/reunions/a/b/entrer", false},
      {"GET", "/api/v1/reunions/abc-defg-hjk/entrer", false},
      {"POST", "/api/v1/connexions", false},
  };
  for (const auto& [methode, chemin, secret] : appels) {
    SCOPED_TRACE(std::string(methode) + " " + chemin);
    // Both credentials stay empty, so a refusal can only come from the path and method.
    AppelApi a{"", methode, chemin, pont::Json::object(), std::nullopt, std::nullopt};
    // Never reached: the rule refuses before anything leaves, and a free call is only checked.
    for (const char* distant : {"http://exemple.invalid", "http://192.0.2.1:8080/", "HTTP://10.1.2.3"}) {
      a.serveur = distant;
      EXPECT_EQ(refus_en_clair(a), secret ? refuse : permis) << distant;
    }
    // Over HTTPS every call of the table may go, even to a remote machine.
    for (const char* chiffre : {"https://exemple.invalid", "https://192.0.2.1:8443"}) {
      a.serveur = chiffre;
      EXPECT_EQ(refus_en_clair(a), permis) << chiffre;
    }
    for (std::string boucle : {"http://127.0.0.1:", "http://localhost:", "http://127.9.8.7:", "http://[::1]:",
                               "http://[::ffff:127.0.0.1]:", "http://LOCALHOST.:"}) {
      a.serveur = boucle + port;
      EXPECT_EQ(refus_en_clair(a), permis) << boucle;
    }
  }

  // Through the call itself: refused before any connection, and sent as usual to this machine.
  const auto avant = local.recues().size();
  AppelApi connexion{"http://exemple.invalid", "POST", "/api/v1/connexion",
                     pont::Json{{"courriel", "a@b.c"}, {"mot_de_passe", "secret-10-car"}}, std::nullopt, std::nullopt};
  EXPECT_EQ(appeler(connexion), "erreur: " + NON_CHIFFRE);
  connexion.serveur = "http://127.0.0.1:" + port + "/";
  EXPECT_EQ(appeler(connexion), "{}");
  // Exactly one request more: the one addressed to this machine.
  ASSERT_EQ(local.recues().size(), avant + 1);
  EXPECT_EQ(local.recues().back().cible, "/api/v1/connexion");
}

namespace {

}  // namespace

// Through the dispatcher: arguments in their order, and held calls that never hold up others.
TEST(RelaisApi, CommandeAppelApi) {
  ServeurEssai s([](const RequeteRecue& r) {
    // The whole answer is moved behind the pause, so the client gets no byte for 800 ms.
    if (r.cible.starts_with("/api/v1/attendre")) return Script{{}, 800ms, reponse(200, "{}").avant};
    return reponse(200, R"({"vite":true})");
  });
  faux::Programme<> p(1, 8);
  // The commands must be registered before p.lancer can find "appel_api" by name.
  enregistrer_commandes(p.app, p.registre);

  auto invoquer = [&](pont::Json args) { return p.lancer("appel_api", std::move(args)); };
  auto args = [&](const std::string& chemin) {
    // Optional arguments are passed as null, which the command must accept as absent.
    return pont::Json{{"serveur", s.adresse()}, {"methode", "GET"}, {"chemin", chemin},
                      {"corps", nullptr}, {"session", nullptr}, {"participant", nullptr}};
  };

  auto mauvais = invoquer(pont::Json{{"serveur", 1}, {"methode", 2}});
  // Both arguments have the wrong type and others are missing; the message must name "serveur",
  // the first in order.
  EXPECT_NE(mauvais.get().texte().find("« serveur »"), std::string::npos);

  std::vector<std::future<pont::Reponse>> longues;
  // The five held calls start before the quick one, so they are already occupying the dispatcher
  // when it arrives.
  for (int i = 0; i < 5; ++i) longues.push_back(invoquer(args("/api/v1/attendre?n=" + std::to_string(i))));
  auto vite = invoquer(args("/api/v1/vite"));
  // Run one after another, the five calls would take 5 * 800 ms = 4 s. Two seconds are therefore
  // enough only if the quick call does not wait behind them.
  ASSERT_EQ(vite.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(vite.get().texte(), R"({"vite":true})");
  for (auto& l : longues) {
    ASSERT_EQ(l.wait_for(5s), std::future_status::ready);
    // A future gives its value once, so the answer is kept for the two checks.
    const auto r = l.get();
    EXPECT_EQ(r.sorte(), pont::Reponse::Sorte::Json);
    EXPECT_EQ(r.texte(), "{}");
  }
  // The runtime is stopped last, once every future has been read.
  p.runtime.arreter();
}
