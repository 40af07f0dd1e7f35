/*
 * Decodes the same bytes twice, as a SignalResponse and as a DataPacket, and takes whichever
 * parses further. Ping settings, session descriptions and trickle candidates each go to their own
 * reader.
 */
#include <nlohmann/json.hpp>

#include "../propriete.hpp"
#include "sdp.hpp"
#include "signal.pb.h"
#include "signal_client.hpp"

// What the media server sends: signalling messages over the WebSocket and data packets over the
// data channels, decoded and read as the client reads them.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  using namespace plateforme::livekit;
  // ParseFromArray takes an int, so the size is capped at 1048576 bytes before the cast.
  const int n = static_cast<int>(std::min<std::size_t>(taille, 1 << 20));
  livekit_pb::SignalResponse message;
  if (message.ParseFromArray(donnees, n)) {
    using R = livekit_pb::SignalResponse;
    switch (message.message_case()) {
      case R::kJoin: {
        const auto delai = ping_timeout(message.join().ping_interval(), message.join().ping_timeout());
        // Covers an interval sent without a usable timeout: interval 10 with timeout 0 must give a
        // delay above 10.
        if (message.join().ping_timeout() <= 0 && message.join().ping_interval() > 0)
          exiger(delai.count() > message.join().ping_interval(), "le délai des pings dépasse leur intervalle");
        break;
      }
      case R::kOffer:
      case R::kAnswer: {
        const auto& sdp = message.has_offer() ? message.offer().sdp() : message.answer().sdp();
        parse_sdp_sections(sdp);
        sdp_sha256_fingerprint(sdp);
        align_ssrc_msid(sdp);
        break;
      }
      case R::kTrickle:
        // The last argument turns exceptions off, so malformed JSON yields a discarded value and
        // does not end the run.
        static_cast<void>(nlohmann::json::parse(message.trickle().candidateinit(), nullptr, false));
        break;
      default:
        break;
    }
  }
  livekit_pb::DataPacket paquet;
  if (paquet.ParseFromArray(donnees, n) && paquet.has_user()) {
    const auto& user = paquet.user();
    exiger(user.payload().size() <= taille, "la charge lue vient de l'entrée");
  }
  return 0;
}
