/*
 * Exercises PageStore over small Brotli-packed files held in memory: how a request path finds its
 * entry, what happens when an entry cannot be unpacked, how script hashes enter a policy, and
 * which content type an extension gives. Magasin packs the contents and builds the store, and
 * keeps the packed files so that a test can alter one and build another store from them.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "plateforme/coquille/page_store.hpp"

namespace pc = plateforme::coquille;

namespace {

struct Fichier {
  std::string cle, contenu;
  std::vector<std::uint8_t> paquet;
};

// A small store made the way the build step makes it.
struct Magasin {
  std::vector<Fichier> fichiers;
  pc::PageStore store{{}, {}};
  explicit Magasin(std::vector<std::pair<std::string, std::string>> contenus) {
    for (auto& [cle, contenu] : contenus) {
      // The encoder's own upper bound for this input, plus a margin, so that the output fits.
      std::vector<std::uint8_t> paquet(BrotliEncoderMaxCompressedSize(contenu.size()) + 16);
      // Goes in as the room available and comes back as the bytes written, hence the resize below.
      std::size_t n = paquet.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, contenu.size(),
                            reinterpret_cast<const std::uint8_t*>(contenu.data()), &n, paquet.data());
      paquet.resize(n);
      fichiers.push_back({cle, contenu, std::move(paquet)});
    }
    std::vector<pc::PageEntry> entrees;
    // A second pass, run once fichiers has stopped growing: a push_back can move the elements
    // already there.
    for (auto& f : fichiers) entrees.push_back({f.cle, f.paquet, f.contenu.size()});
    store = pc::PageStore(std::move(entrees), {"'sha256-AAAA'", "'sha256-BBBB'"});
  }
};

std::string texte(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

}  // namespace

TEST(PageStore, ResolvesPathsLikeASinglePageApplication) {
  Magasin m({{"/index.html", "<p>accueil</p>"}, {"/style.css", "p{}"}, {"/aide.html", "aide"}, {"/docs/index.html", "docs"}});
  struct Cas {
    const char* chemin;
    const char* cle;
  };
  // A trailing slash is dropped, a bare name tries .html and then its folder's index.html, and %73
  // decodes to "s". Unknown paths get the root page, which leaves routing to the application.
  const Cas cas[] = {
      {"/", "/index.html"},          {"", "/index.html"},        {"/style.css", "/style.css"},
      {"/style.css/", "/style.css"}, {"/aide", "/aide.html"},    {"/docs", "/docs/index.html"},
      {"/reunions", "/index.html"},  {"/caf%C3%A9", "/index.html"}, {"/%73tyle.css", "/style.css"},
  };
  for (const auto& c : cas) {
    auto servi = m.store.serve(c.chemin);
    ASSERT_TRUE(servi) << c.chemin;
    EXPECT_EQ(servi->key, c.cle) << c.chemin;
  }
  EXPECT_EQ(texte(m.store.serve("/")->bytes), "<p>accueil</p>");
}

TEST(PageStore, EntryThatDoesNotUnpackCountsAsAbsent) {
  Magasin m({{"/index.html", "accueil"}, {"/a.js", "x()"}});
  // Three bytes that are no valid Brotli stream; the declared size still comes from the intact
  // content.
  m.fichiers[1].paquet.assign({1, 2, 3});
  std::vector<pc::PageEntry> entrees;
  for (auto& f : m.fichiers) entrees.push_back({f.cle, f.paquet, f.contenu.size()});
  pc::PageStore abime(std::move(entrees), {});
  EXPECT_FALSE(abime.get("/a.js"));
  // The damaged entry is skipped like a missing one, so serve falls back to the root page where
  // get returns nothing.
  EXPECT_EQ(abime.serve("/a.js")->key, "/index.html");
  EXPECT_FALSE(abime.get("/absent.js"));
}

TEST(PageStore, PolicyGetsTheScriptHashesInItsScriptDirective) {
  // The hashes go after the last source of script-src, before its semicolon, and connect-src stays
  // untouched. The second policy ends with script-src, so there is no semicolon to stop at.
  const std::string politique = "default-src 'self'; script-src 'self'; connect-src 'self' blob:";
  EXPECT_EQ(pc::policy_with_hashes(politique, {"'sha256-A='", "'sha256-B='"}),
            "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='; connect-src 'self' blob:");
  EXPECT_EQ(pc::policy_with_hashes("default-src 'self'; script-src 'self'", {"'h'"}),
            "default-src 'self'; script-src 'self' 'h'");
}

TEST(PageStore, ContentTypesByExtension) {
  EXPECT_EQ(pc::content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(pc::content_type_for("/style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(pc::content_type_for("/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(pc::content_type_for("/logo.png"), "image/png");
  EXPECT_EQ(pc::content_type_for("/x"), "application/octet-stream");
}
