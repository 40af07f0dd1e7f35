/*
 * Reads addresses with libcurl's URL parser, the client's own, so that checks and requests agree
 * on what an address means. refus_adresse explains a refusal, origine extracts the scheme, host
 * and port that meme_origine compares, and hote_boucle_locale judges a host by its text alone,
 * with no name lookup.
 */
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "analyse_url.hpp"
#include "plateforme/http.hpp"

namespace plateforme::http {

namespace {

struct LibererUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies the part before freeing libcurl's string; a part that is absent gives nullopt.
std::optional<std::string> partie(CURLU* u, CURLUPart p, unsigned drapeaux = 0) {
  char* valeur = nullptr;
  if (curl_url_get(u, p, &valeur, drapeaux) != CURLUE_OK || !valeur) return std::nullopt;
  std::string texte(valeur);
  curl_free(valeur);
  return texte;
}

std::string minuscules(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::optional<std::string> refus_adresse(std::string_view url) {
  std::unique_ptr<CURLU, LibererUrl> u(curl_url());
  if (!u) return std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  // With no flags set, an address without a scheme is an error. The temporary string supplies the
  // terminating zero a string_view may lack.
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0);
  if (rc != CURLUE_OK) return "URL rejected: " + std::string(curl_url_strerror(rc));
  const auto schema = minuscules(partie(u.get(), CURLUPART_SCHEME).value_or(""));
  // The parser also accepts other schemes libcurl knows, such as ftp.
  if (schema != "http" && schema != "https") return "URL rejected: unsupported scheme \"" + schema + "\"";
  return std::nullopt;
}

std::optional<Origine> origine(std::string_view url) {
  std::unique_ptr<CURLU, LibererUrl> u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto schema = partie(u.get(), CURLUPART_SCHEME);
  auto hote = partie(u.get(), CURLUPART_HOST);
  auto port = partie(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!schema || !hote || !port) return std::nullopt;
  Origine o{minuscules(*schema), minuscules(*hote), 0};
  if (o.schema != "http" && o.schema != "https") return std::nullopt;
  if (o.hote.size() >= 2 && o.hote.front() == '[' && o.hote.back() == ']') o.hote = o.hote.substr(1, o.hote.size() - 2);
  try {
    o.port = std::stol(*port);
  } catch (...) {
    return std::nullopt;
  }
  return o;
}

// An address that cannot be read matches nothing, not even itself.
bool meme_origine(std::string_view a, std::string_view b) {
  auto oa = origine(a);
  auto ob = origine(b);
  return oa && ob && *oa == *ob;
}

bool hote_boucle_locale(std::string_view hote) {
  std::string h = minuscules(std::string(hote));
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  // A fully qualified name may end with a dot: "localhost." counts as "localhost".
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace plateforme::http
