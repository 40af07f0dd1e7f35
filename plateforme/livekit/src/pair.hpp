#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gst.hpp"

namespace plateforme::livekit {

struct IceServerConfig {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

struct AnnouncedSources;

// One peer connection: a webrtcbin in the room's pipeline. Offers, answers and candidates are
// driven from the room's strand; webrtcbin's own signals arrive on its threads and go to the
// callbacks, which must only hand work over (never block, never touch the pipeline's state).
// Held by shared_ptr: a negotiation step keeps its peer alive while it waits on webrtcbin, since
// the engine may be stopped meanwhile.
class Peer : public std::enable_shared_from_this<Peer> {
 public:
  struct Callbacks {
    std::function<void(unsigned mline, std::string candidate)> local_candidate;
    std::function<void(GstWebRTCPeerConnectionState state)> state;
    // Once per negotiation that brings DTLS up: whether the peer's certificate matches the
    // fingerprint of the remote description.
    std::function<void(bool matches)> dtls_checked;
    std::function<void(GstPad* pad)> pad_added;
    std::function<void(GstPad* pad)> pad_removed;
    std::function<void(GstWebRTCDataChannel* channel)> data_channel;
  };

  Peer(GstBin* pipeline, const char* name, Callbacks callbacks);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  GstElement* element() const { return webrtc_; }
  // Its engine stopped: a negotiation step that resumes afterwards ends with Error without
  // touching the connection.
  void close() { closed_ = true; }
  void set_ice_servers(const std::vector<IceServerConfig>& servers);
  // A server on this machine is reached over loopback, which ICE does not gather by default.
  void use_loopback_only();

  // We offer: the offer (after `edit`, when given) is applied locally and its text returned.
  Tache<std::string> create_offer(std::function<std::string(const std::string&)> edit = {});
  Tache<void> apply_answer(std::string sdp);
  // The other side offers: applied, answered, the answer applied locally and returned.
  Tache<std::string> answer_offer(std::string sdp);

  // Before the remote description is known, candidates wait here.
  void add_remote_candidate(unsigned mline, const std::string& candidate);

  GstWebRTCDataChannel* create_data_channel(const char* label, bool ordered, int max_retransmits);

  GstWebRTCPeerConnectionState state() const;
  // Datagrams received on its transports so far (media, RTCP, DTLS, STUN): a path gone silent
  // shows here, which webrtcbin 1.22 may take long to report as a failure.
  std::uint64_t packets_received() const { return packets_received_.load(); }
  bool verified() const { return verified_.load(); }
  std::string last_remote_sdp() const;
  // The mid of a section of the local description, for outgoing candidates.
  std::string local_mid(unsigned mline) const;

 private:
  Tache<void> set_description(bool local, GstWebRTCSDPType type, const std::string& sdp);
  void flush_candidates();
  void watch_transports();
  void check_certificate(GstWebRTCDTLSTransport* transport);
  void count_packets(GstWebRTCDTLSTransport* transport);
  void check_open() const;
  void filter_sources(GstPad* rtpbin_pad);

  GstElement* webrtc_;
  GstElement* rtpbin_ = nullptr;
  gulong rtpbin_pads_ = 0;
  std::shared_ptr<AnnouncedSources> sources_;
  Callbacks callbacks_;
  std::vector<gulong> handlers_;
  mutable std::mutex mutex_;
  bool has_remote_ = false;
  std::vector<std::pair<unsigned, std::string>> pending_candidates_;
  std::string remote_sdp_;
  std::string local_sdp_;
  std::vector<GstWebRTCDTLSTransport*> watched_;
  std::vector<std::pair<GstPad*, gulong>> probes_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> verified_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> packets_received_{0};
};

// "stun:host:port" / "turn:host:port?transport=udp" / "turns:…" → webrtcbin's forms.
std::vector<std::string> webrtcbin_ice_urls(const IceServerConfig& server);

}  // namespace plateforme::livekit
