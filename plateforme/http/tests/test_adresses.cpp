/*
 * Checks the URL and status helpers as plain functions, with no server or network. URLs are
 * reduced to scheme, host and port, which is also the level at which two addresses are compared.
 * The tables name the failing input, so one bad case doesn't hide the others.
 */
#include <gtest/gtest.h>

#include "plateforme/http.hpp"

using namespace plateforme::http;

TEST(Adresses, Origine) {
  struct Cas {
    const char* url;
    std::optional<Origine> attendu;
  };
  // Scheme and host come out in lower case, an absent port becomes 443 or 80, and IPv6 brackets
  // are dropped.
  const std::vector<Cas> cas = {
      {"https://Exemple.ORG/api", Origine{"https", "exemple.org", 443}},
      {"http://exemple.org:8080", Origine{"http", "exemple.org", 8080}},
      {"HTTP://127.0.0.1/x?y", Origine{"http", "127.0.0.1", 80}},
      {"http://[::1]:9/", Origine{"http", "::1", 9}},
      {"ftp://exemple.org/", std::nullopt},
      {"/relatif", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(origine(c.url), c.attendu) << c.url;

  EXPECT_TRUE(meme_origine("https://a.org/x", "https://A.org:443/y"));
  EXPECT_FALSE(meme_origine("https://a.org/x", "http://a.org/x"));
  EXPECT_FALSE(meme_origine("https://a.org/x", "https://a.org:8443/x"));
  EXPECT_FALSE(meme_origine("https://a.org/x", "https://b.a.org/x"));
  // Text before the @ is user information, so this host is b.org.
  EXPECT_FALSE(meme_origine("https://a.org@b.org/", "https://a.org/"));
}

TEST(Adresses, BoucleLocale) {
  for (const char* h : {"localhost", "LocalHost", "localhost.", "127.0.0.1", "127.8.9.10", "::1", "[::1]", "::ffff:127.0.0.1"})
    EXPECT_TRUE(hote_boucle_locale(h)) << h;
  // A loopback-looking prefix is not enough: 127.0.0.1.nip.io is a DNS name.
  for (const char* h : {"", "localhost.exemple.org", "128.0.0.1", "10.0.0.1", "::2", "::ffff:10.0.0.1", "127.0.0.1.nip.io"})
    EXPECT_FALSE(hote_boucle_locale(h)) << h;
}

TEST(Adresses, PhrasesDeStatut) {
  EXPECT_EQ(phrase_statut(404), "Not Found");
  EXPECT_EQ(phrase_statut(429), "Too Many Requests");
  EXPECT_EQ(phrase_statut(502), "Bad Gateway");
  EXPECT_EQ(phrase_statut(599), std::nullopt);
  EXPECT_EQ(phrase_statut(0), std::nullopt);
}
