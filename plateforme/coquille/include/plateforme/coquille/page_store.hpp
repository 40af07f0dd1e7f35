#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plateforme::coquille {

// One file of the page as compiled into the program: its key ("/app.js"), its Brotli bytes and
// its unpacked size (so the decoder allocates once).
struct PageEntry {
  std::string_view key;
  std::span<const std::uint8_t> stored;
  std::size_t unpacked_size = 0;
};

// The page's files, compressed at build time and served from memory. Nothing is read from disk
// and no unpacked copy is kept: each request unpacks its file.
class PageStore {
 public:
  PageStore(std::vector<PageEntry> entries, std::vector<std::string> script_hashes)
      : entries_(std::move(entries)), script_hashes_(std::move(script_hashes)) {}

  // The unpacked bytes; none when the key is absent or its bytes do not unpack.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  const std::vector<PageEntry>& entries() const { return entries_; }
  // The script hash sources ('sha256-…') followed by the page's own (none: no inline script).
  std::vector<std::string> hashes(std::string_view html_key) const;

  struct Served {
    std::string key;
    std::vector<std::uint8_t> bytes;
  };
  // The request path resolved as a single-page application: one trailing "/" dropped,
  // percent-decoded, then the key, the key + ".html", the key + "/index.html", "/index.html".
  std::optional<Served> serve(std::string_view request_path) const;

 private:
  std::vector<PageEntry> entries_;
  std::vector<std::string> script_hashes_;
};

// The request path's lookup key ("/" for the empty path becomes "/index.html").
std::string lookup_key(std::string_view request_path);
std::string percent_decode(std::string_view text);
std::string content_type_for(std::string_view key);
// The policy with the hash sources appended to its script-src directive.
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes);

}  // namespace plateforme::coquille
