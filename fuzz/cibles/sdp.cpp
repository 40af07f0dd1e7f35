#include <string>

#include "../propriete.hpp"
#include "sdp.hpp"

// Session descriptions from the media server (offers, answers) and certificates they announce.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  using namespace plateforme::livekit;
  const std::string sdp(texte(donnees, taille));
  parse_sdp_sections(sdp);
  sdp_sha256_fingerprint(sdp);
  align_ssrc_msid(sdp);
  certificate_sha256_fingerprint(sdp);
  return 0;
}
