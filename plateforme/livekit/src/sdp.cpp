/*
 * Reads the few facts of SDP text that the media engine needs, and compares certificates with what
 * a description announces. The parser walks the text line by line and attaches each attribute to
 * the latest "m=" line, while the msid rewrite works on whole groups of lines. The two fingerprint
 * functions give the same form, upper-case hex pairs joined by colons, so their results can be
 * compared as plain strings. Nothing here keeps state between calls.
 */
#include "sdp.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace plateforme::livekit {
namespace {

// Removes spaces at both ends but a carriage return only at the back, since callers cut lines at
// the newline and CRLF text leaves one there. The result is a view into the caller's text and must
// not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values, which a plain char above 127 may be, hence the cast
  // through unsigned char.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<SdpSection> parse_sdp_sections(std::string_view sdp) {
  std::vector<SdpSection> sections;
  std::size_t start = 0;
  while (start < sdp.size()) {
    auto end = sdp.find('\n', start);
    if (end == std::string_view::npos) end = sdp.size();
    const std::string_view line = trim(sdp.substr(start, end - start));
    // Advanced before the line is examined, so each continue below moves on to the next line.
    start = end + 1;
    if (line.starts_with("m=")) {
      SdpSection s;
      const auto rest = line.substr(2);
      const auto sp = rest.find(' ');
      s.media = std::string(rest.substr(0, sp));
      if (sp != std::string_view::npos) {
        // For "audio 9 UDP/TLS/RTP/SAVPF 111", sp is 5 and the next space is at 7, so one
        // character is taken: "9". Without a second space the length is huge and substr stops at
        // the end.
        const auto port = rest.substr(sp + 1, rest.find(' ', sp + 1) - sp - 1);
        try {
          s.port = std::stoi(std::string(port));
        } catch (...) {
          // A port that is not a number or does not fit an int reads as 0 instead of failing the
          // whole parse.
          s.port = 0;
        }
      }
      sections.push_back(std::move(s));
      continue;
    }
    // Session-level lines, before the first "m=", are dropped here; a fingerprint given only there
    // is found by sdp_sha256_fingerprint, not in a section.
    if (sections.empty()) continue;
    auto& s = sections.back();
    if (line.starts_with("a=mid:")) {
      s.mid = std::string(line.substr(6));
    } else if (line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" || line == "a=inactive") {
      s.direction = std::string(line.substr(2));
    } else if (line.starts_with("a=msid:")) {
      const auto value = line.substr(7);
      const auto sp = value.find(' ');
      s.stream_id = std::string(value.substr(0, sp));
      if (sp != std::string_view::npos) s.track_id = std::string(trim(value.substr(sp + 1)));
    } else if (line.starts_with("a=fingerprint:")) {
      s.fingerprint = std::string(line.substr(14));
    } else if (line.starts_with("a=ssrc:")) {
      const auto value = line.substr(7);
      const auto sp = value.find(' ');
      // One source may have several "a=ssrc:" lines (cname, msid and so on); only the cname line
      // counts.
      if (sp == std::string_view::npos || !value.substr(sp + 1).starts_with("cname:")) continue;
      std::uint32_t ssrc = 0;
      const auto digits = value.substr(0, sp);
      const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), ssrc);
      // The number must fill the whole token and fit 32 bits: "12x" is refused although from_chars
      // reads 12 from it. A repeated source is kept once.
      if (read.ec == std::errc() && read.ptr == digits.data() + digits.size() &&
          std::find(s.ssrcs.begin(), s.ssrcs.end(), ssrc) == s.ssrcs.end())
        s.ssrcs.push_back(ssrc);
    }
  }
  return sections;
}

std::string align_ssrc_msid(const std::string& sdp) {
  // Split into lines, keeping the line ends as they are.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < sdp.size()) {
    auto end = sdp.find('\n', start);
    // Going one past the newline keeps it inside the line, so joining the pieces at the end gives
    // back the text, including a last line without a newline.
    end = end == std::string::npos ? sdp.size() : end + 1;
    lines.push_back(sdp.substr(start, end - start));
    start = end;
  }
  std::size_t section = 0;
  while (section < lines.size()) {
    // Starting one line further skips the group's own "m=" line, so each round advances. The first
    // group is normally the session header.
    std::size_t next = section + 1;
    while (next < lines.size() && !lines[next].starts_with("m=")) ++next;
    std::string msid;
    for (std::size_t i = section; i < next; ++i)
      if (lines[i].starts_with("a=msid:")) msid = std::string(trim(std::string_view(lines[i]).substr(7)));
    // A group without "a=msid:" has nothing to align to and stays as it was.
    if (!msid.empty()) {
      for (std::size_t i = section; i < next; ++i) {
        auto& l = lines[i];
        if (!l.starts_with("a=ssrc:")) continue;
        const auto at = l.find(" msid:");
        if (at == std::string::npos) continue;
        const std::string ending = l.ends_with("\r\n") ? "\r\n" : (l.ends_with("\n") ? "\n" : "");
        l = l.substr(0, at) + " msid:" + msid + ending;
      }
    }
    section = next;
  }
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

std::optional<std::string> sdp_sha256_fingerprint(std::string_view sdp) {
  std::size_t at = 0;
  while ((at = sdp.find("a=fingerprint:", at)) != std::string_view::npos) {
    auto end = sdp.find('\n', at);
    // 14 is the length of "a=fingerprint:". On the last line, without a newline, npos takes the
    // rest of the text.
    const std::string_view value = trim(sdp.substr(at + 14, end == std::string_view::npos ? end : end - at - 14));
    at += 14;
    const auto sp = value.find(' ');
    if (sp == std::string_view::npos) continue;
    // The algorithm name is compared without regard to case, and the first SHA-256 value wins;
    // other algorithms are passed over.
    if (upper(value.substr(0, sp)) == "SHA-256") return upper(trim(value.substr(sp + 1)));
  }
  return std::nullopt;
}

std::optional<std::string> certificate_sha256_fingerprint(const std::string& pem) {
  // The BIO reads the string's memory in place without copying it, so pem must stay alive until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = X509_digest(cert, EVP_sha256(), digest, &length) == 1;
  // Released before the result is tested, so a failed digest does not leak the certificate.
  X509_free(cert);
  if (!ok) return std::nullopt;
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    // The colon goes before each byte but the first: the 32 bytes of SHA-256 give 64 digits and 31
    // colons, 95 characters.
    if (i) out += ':';
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

}  // namespace plateforme::livekit
