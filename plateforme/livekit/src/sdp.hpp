#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plateforme::livekit {

// What we read of a session description, per media section.
struct SdpSection {
  std::string media;  // "audio", "video", "application"
  int port = 0;
  std::string mid;
  std::string direction = "sendrecv";
  std::string stream_id;  // a=msid: first token
  std::string track_id;   // a=msid: second token (LiveKit: the track sid)
  std::string fingerprint;  // "sha-256 AB:CD:…" at media level
  std::vector<std::uint32_t> ssrcs;  // "a=ssrc:N cname:…": the sources webrtcbin ties to this section
};

std::vector<SdpSection> parse_sdp_sections(std::string_view sdp);

// webrtcbin 1.22 writes its own names into "a=ssrc:N msid:" lines; make them say what the
// section's "a=msid:" says, so that a server reading either finds the track's cid.
std::string align_ssrc_msid(const std::string& sdp);

// The SHA-256 fingerprint a description announces (session or first media level), upper case,
// without the algorithm name; none when it gives none (or another algorithm only).
std::optional<std::string> sdp_sha256_fingerprint(std::string_view sdp);

// The SHA-256 fingerprint of a PEM certificate, "AB:CD:…"; none when the PEM does not parse.
std::optional<std::string> certificate_sha256_fingerprint(const std::string& pem);

}  // namespace plateforme::livekit
