/*
 * Runs parse_url over a table of inputs and compares href with the expected text, or expects no
 * result where the table holds nullptr. A second test separates the special schemes, which are
 * refused, from other schemes such as mailto, which are accepted.
 */
#include <gtest/gtest.h>

#include "plateforme/coquille/url.hpp"

using plateforme::coquille::parse_url;

// Expected values are what a browser's `new URL(x).href` gives.
TEST(Url, SerialisesAsBrowsersDo) {
  struct Cas {
    const char* entree;
    const char* attendu;  // nullptr: not a URL
  };
  // The scheme is lowered but the host keeps its case, since the scheme is not a special one. Port
  // 080 becomes 80, while 99999 exceeds 65535 and is refused. "%2e%2E" counts as "..", so
  // /a/%2e%2E/c gives /c. A backtick is escaped in the path but not in the query, and a malformed
  // "%zz" passes unchanged.
  const Cas cas[] = {
      {"orvelsoriel://abc-defg-hjk", "orvelsoriel://abc-defg-hjk"},
      {"ORVELSORIEL://abc-defg-hjk", "orvelsoriel://abc-defg-hjk"},
      {"orvelsoriel://ABC-defg-hjk/", "orvelsoriel://ABC-defg-hjk/"},
      {"  orvelsoriel://abc-defg-hjk\n", "orvelsoriel://abc-defg-hjk"},
      {"orvelsoriel://soriel.example.org/r/abc-defg-hjk?x=1 2#f g",
       "orvelsoriel://soriel.example.org/r/abc-defg-hjk?x=1%202#f%20g"},
      {"orvelsoriel://h/a/./b/../c", "orvelsoriel://h/a/c"},
      {"orvelsoriel://h/a/%2e%2E/c", "orvelsoriel://h/c"},
      {"orvelsoriel://h/a/..", "orvelsoriel://h/"},
      {"orvelsoriel://h/\xC3\xA9?\xC3\xA9#\xC3\xA9", "orvelsoriel://h/%C3%A9?%C3%A9#%C3%A9"},
      {"orvelsoriel:abc def", "orvelsoriel:abc def"},
      {"orvelsoriel://u:p@h:080/x", "orvelsoriel://u:p@h:80/x"},
      {"orvelsoriel://@h/", "orvelsoriel://h/"},
      {"orvelsoriel://", "orvelsoriel://"},
      {"orvelsoriel:///x", "orvelsoriel:///x"},
      {"orvelsoriel://h/a{b}`|", "orvelsoriel://h/a%7Bb%7D%60|"},
      {"orvelsoriel://h/?\"<>`", "orvelsoriel://h/?%22%3C%3E`"},
      {"orvelsoriel://h/a\tb", "orvelsoriel://h/ab"},
      {"orvelsoriel:/.//p", "orvelsoriel:/.//p"},
      {"orvelsoriel://h/%zz", "orvelsoriel://h/%zz"},
      {"orvelsoriel://h:99999/", nullptr},
      {"orvelsoriel://h:x/", nullptr},
      {"orvelsoriel://a b/", nullptr},
      {"orvelsoriel://u@/", nullptr},
      {"orvelsoriel", nullptr},
      {"1abc://x", nullptr},
      {"--reduit", nullptr},
      {"orvelsoriel://h/\xFF", nullptr},
  };
  for (const auto& c : cas) {
    const auto url = parse_url(c.entree);
    if (!c.attendu) {
      EXPECT_FALSE(url) << c.entree;
    } else {
      // Stops the test on a refused address, because the next lines dereference url.
      ASSERT_TRUE(url) << c.entree;
      EXPECT_EQ(url->href, c.attendu) << c.entree;
      EXPECT_EQ(url->scheme, "orvelsoriel");
    }
  }
}

TEST(Url, LeavesSpecialSchemesAlone) {
  EXPECT_FALSE(parse_url("https://exemple.org/"));
  // Upper case shows that the scheme is compared after lowering.
  EXPECT_FALSE(parse_url("FILE:///etc/passwd"));
  ASSERT_TRUE(parse_url("mailto:a@b.c"));
  EXPECT_EQ(parse_url("mailto:a@b.c")->scheme, "mailto");
}
