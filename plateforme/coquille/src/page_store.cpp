/*
 * Turns a request path into the unpacked bytes of a stored file, and gives the content type and
 * policy that go with it. serve builds a key, tries variants of it through get and returns the one
 * that matched, from which the shell derives the type. Entries stay Brotli-compressed and are
 * unpacked afresh on each get.
 */
#include "plateforme/coquille/page_store.hpp"

#include <brotli/decode.h>

#include "log.hpp"

namespace plateforme::coquille {

std::optional<std::vector<std::uint8_t>> PageStore::get(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.key != key) continue;
    std::vector<std::uint8_t> out(e.unpacked_size);
    std::size_t size = out.size();
    // size goes in as the room in out and comes back as the bytes written, so an entry that
    // unpacks short is refused too.
    if (BrotliDecoderDecompress(e.stored.size(), e.stored.data(), &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != e.unpacked_size)
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> PageStore::hashes(std::string_view /*html_key*/) const {
  // Pages carry no inline script, so no page adds hashes of its own.
  return script_hashes_;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%41" gives 4 * 16 + 1 = 65, "A"; a % without two hex digits after it, as in "%4", is kept
    // as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string lookup_key(std::string_view path) {
  // Cut before decoding, so only a literal final slash goes: "/docs/" gives "/docs", but
  // "/docs%2F" gives "/docs/".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string_view rest = decoded;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) return "/index.html";
  return "/" + std::string(rest);
}

std::optional<PageStore::Served> PageStore::serve(std::string_view request_path) const {
  const std::string key = lookup_key(request_path);
  // "/docs" tries "/docs", "/docs.html" and "/docs/index.html"; the index page comes last, so it
  // answers unknown paths.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    if (i > 0) journal()->debug("page {} introuvable, essai de {}", key, candidates[i]);
    if (auto bytes = get(candidates[i])) return Served{candidates[i], std::move(*bytes)};
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type TYPES[] = {
      {".html", "text/html; charset=utf-8"},       {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},   {".png", "image/png"},
      {".json", "application/json"},               {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},                    {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : TYPES)
    if (key.ends_with(t.ext)) return std::string(t.type);
  return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  std::string out(policy);
  const auto start = out.find("script-src");
  if (start == std::string::npos || hashes.empty()) return out;
  // With one hash H, "script-src 'self'; img-src *" becomes "script-src 'self' H; img-src *".
  auto end = out.find(';', start);
  if (end == std::string::npos) end = out.size();
  std::string added;
  for (const auto& h : hashes) added += " " + h;
  out.insert(end, added);
  return out;
}

}  // namespace plateforme::coquille
