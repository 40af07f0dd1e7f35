/*
 * Wraps a GStreamer webrtcbin element as one peer connection and turns its promise-based signals
 * into coroutines. Offers and answers, local and remote, all go through set_description, which
 * stores the text and then looks for new DTLS transports; a remote one also admits the sources it
 * announces and releases candidates that came too early. Packets pass two kinds of pad probe on
 * their way in, one that counts them and one that drops those of unannounced sources. When a
 * watched transport connects, its certificate is compared with the stored remote description and
 * the result goes to a callback. The mutex guards the descriptions, the waiting candidates and the
 * lists of probes and watched transports, which webrtcbin's threads reach too.
 */
#include "pair.hpp"

#include <gst/sdp/sdp.h>

#include <set>
#include <vector>

#include "journal.hpp"
#include "plateforme/livekit/types.hpp"
#include "sdp.hpp"
#include "url.hpp"

namespace plateforme::livekit {

using namespace std::chrono_literals;

// The sources (SSRCs) the applied remote descriptions announced. webrtcbin 1.22 dereferences a
// null transceiver, and the process dies, when the first packet of any other source reaches its
// RTP session while the first section is the data channel's (as in a LiveKit subscriber offer):
// such packets, and the sender reports that would make webrtcbin remember the source unplaced,
// are dropped on the way in. Shared with the probes, which may outlive the peer by a packet.
struct AnnouncedSources {
  std::mutex mutex;
  // Only grows: set_description adds the sources of each remote description and nothing takes one
  // out, so a source missing from a later description still passes.
  std::set<std::uint32_t> announced;
  // Stops growing at 32 entries; a 33rd strange source is dropped without a line in the log.
  std::set<std::uint32_t> reported;

  // Runs on streaming threads for RTP packets and sender reports, while set_description may be
  // adding to the set from another thread, hence the lock even for a lookup.
  bool known(std::uint32_t ssrc) {
    std::lock_guard lock(mutex);
    if (announced.contains(ssrc)) return true;
    // Once per source, and a bounded list: a stream of strange sources must not fill the log.
    if (reported.size() < 32 && reported.insert(ssrc).second)
      log_media()->warn("paquets d'une source que le serveur média n'a pas annoncée ignorés ssrc={}", ssrc);
    return false;
  }
};

namespace {

// Given to each wait separately, so it bounds one step and not a whole exchange: answer_offer goes
// through three such steps and create_offer through two.
constexpr auto NEGOTIATION_LIMIT = 10s;

// Reads the fixed 12-byte RTP header: the top two bits of the first byte are the version, 2, and
// bytes 8 to 11 hold the SSRC in network order. A buffer that is too short or of another version
// passes, since no source can be read from it.
bool rtp_known(GstBuffer* buffer, AnnouncedSources& sources) {
  guint8 header[12];
  if (gst_buffer_extract(buffer, 0, header, sizeof header) < sizeof header || (header[0] >> 6) != 2) return true;
  return sources.known(GST_READ_UINT32_BE(header + 8));
}

// A compound RTCP packet passes unless one of its sender reports comes from an unknown source.
bool rtcp_known(GstBuffer* buffer, AnnouncedSources& sources) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return true;
  bool known = true;
  // Walks the packets of the compound one after the other. It ends at the first unknown source, at
  // a wrong version, or when fewer than 8 bytes are left, the least that holds a header and an
  // SSRC.
  for (std::size_t at = 0; known && at + 8 <= map.size;) {
    const guint8* p = map.data + at;
    if ((p[0] >> 6) != 2) break;
    // Type 200 is a sender report, whose sender's SSRC sits in bytes 4 to 7. Other types are
    // stepped over without a lookup.
    if (p[1] == 200) known = sources.known(GST_READ_UINT32_BE(p + 4));
    // The RTCP length field counts 32-bit words less one: a value of 6 means 6 * 4 + 4 = 28 bytes,
    // a sender report without report blocks. The added 4 also moves the loop forward when the
    // field is 0.
    at += (std::size_t(p[2]) << 8 | p[3]) * 4 + 4;
  }
  gst_buffer_unmap(buffer, &map);
  return known;
}

// The check is a template argument so that each instantiation is a plain function, as a C probe
// callback must be, while the user data stays free for the shared sources. A buffer list is
// filtered entry by entry: the known packets in it go on even when others are removed.
template <bool (*Known)(GstBuffer*, AnnouncedSources&)>
GstPadProbeReturn drop_unknown(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& sources = **static_cast<std::shared_ptr<AnnouncedSources>*>(data);
  if (!(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST))
    return Known(GST_PAD_PROBE_INFO_BUFFER(info), sources) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
  GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
  std::vector<guint> unknown;
  for (guint i = 0; i < gst_buffer_list_length(list); ++i)
    if (!Known(gst_buffer_list_get(list, i), sources)) unknown.push_back(i);
  if (unknown.empty()) return GST_PAD_PROBE_OK;
  // With nothing left to deliver, the whole list is dropped rather than passed on empty.
  if (unknown.size() == gst_buffer_list_length(list)) return GST_PAD_PROBE_DROP;
  // Making the list writable may replace it with a copy, so the probe info must be given the new
  // pointer below; the old one may no longer be valid.
  list = gst_buffer_list_make_writable(list);
  // Goes from the highest index down, because a removal shifts what follows. With entries 1 and 3
  // to remove, taking 1 out first would move the other to index 2.
  for (auto i = unknown.rbegin(); i != unknown.rend(); ++i) gst_buffer_list_remove(list, *i, 1);
  GST_PAD_PROBE_INFO_DATA(info) = list;
  return GST_PAD_PROBE_OK;
}

// The description takes over the parsed message, so the caller has only the description to free.
GstWebRTCSessionDescription* description_from(GstWebRTCSDPType type, const std::string& sdp) {
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || !message)
    throw Error("description de session illisible");
  return gst_webrtc_session_description_new(type, message);
}

// Takes the offer or answer out of a promise's reply. Reading the boxed field gives a copy of our
// own, freed here once its text is taken. A reply without the field becomes an Error that carries
// the promise's own message when there is one.
std::string description_text(const GstStructure* reply, const char* field) {
  GstWebRTCSessionDescription* description = nullptr;
  if (reply) gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
  if (!description) {
    const auto error = promise_error(reply);
    throw Error(std::string("négociation impossible : ") + (error.empty() ? "pas de description" : error));
  }
  gchar* text = gst_sdp_message_as_text(description->sdp);
  std::string out(text);
  g_free(text);
  gst_webrtc_session_description_free(description);
  return out;
}

}  // namespace

std::vector<std::string> webrtcbin_ice_urls(const IceServerConfig& server) {
  std::vector<std::string> out;
  for (const auto& url : server.urls) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) continue;
    const std::string scheme = url.substr(0, colon);
    std::string rest = url.substr(colon + 1);
    while (rest.starts_with("/")) rest.erase(0, 1);
    if (scheme == "stun" || scheme == "stuns") {
      out.push_back("stun://" + rest);
    } else if (scheme == "turn" || scheme == "turns") {
      // Encoding keeps a ":" or "@" inside the credentials from being read as one of the URL's own
      // separators.
      out.push_back(scheme + "://" + percent_encode(server.username) + ":" + percent_encode(server.credential) + "@" +
                    rest);
    }
  }
  return out;
}

Peer::Peer(GstBin* pipeline, const char* name, Callbacks callbacks) : callbacks_(std::move(callbacks)) {
  // Must exist before the handler below is connected: filter_sources copies this pointer into each
  // probe it installs.
  sources_ = std::make_shared<AnnouncedSources>();
  webrtc_ = make_element("webrtcbin", name);
  // Its RTP session's input pads appear once a description is applied.
  if ((rtpbin_ = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin")))
    rtpbin_pads_ = g_signal_connect(rtpbin_, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
                                      static_cast<Peer*>(self)->filter_sources(pad);
                                    }),
                                    this);
  // Every section keeps a port inside one BUNDLE group ("max-bundle" writes bundle-only sections
  // that some answerers reject).
  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT, "latency", 100u, nullptr);
  gst_bin_add(pipeline, webrtc_);
  // Our own reference: the peer may outlive the pipeline by the end of a negotiation step.
  gst_object_ref(webrtc_);
  // libnice asks the local router to open ports (UPnP) unless told not to: a conference client has
  // no business doing that, and gathering waits for the router's answer.
  GObject* ice = nullptr;
  // Properties of the ICE objects are looked up before use, since which ones exist depends on the
  // installed GStreamer and libnice, and setting a missing one only raises a GLib warning.
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
    // Its keep-alives are indications, which need no answer: a server that gave up on the
    // connection would go unnoticed for good. Requests that go unanswered fail the connection.
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "keepalive-conncheck"))
      g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
    if (agent) g_object_unref(agent);
  }
  if (ice) gst_object_unref(ice);

  handlers_.push_back(g_signal_connect(webrtc_, "on-ice-candidate",
                                       G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer self) {
                                         auto* peer = static_cast<Peer*>(self);
                                         if (peer->callbacks_.local_candidate && candidate)
                                           peer->callbacks_.local_candidate(mline, candidate);
                                       }),
                                       this));
  handlers_.push_back(g_signal_connect(webrtc_, "notify::connection-state",
                                       G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                                         auto* peer = static_cast<Peer*>(self);
                                         // The notification carries no value, so the state is read
                                         // back from the element. Two quick changes may therefore
                                         // both report the later state.
                                         if (peer->callbacks_.state) peer->callbacks_.state(peer->state());
                                       }),
                                       this));
  handlers_.push_back(g_signal_connect(webrtc_, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
                                         auto* peer = static_cast<Peer*>(self);
                                         // The element also has sink pads, for media we send; only
                                         // source pads carry received media.
                                         if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC && peer->callbacks_.pad_added)
                                           peer->callbacks_.pad_added(pad);
                                       }),
                                       this));
  handlers_.push_back(g_signal_connect(webrtc_, "pad-removed",
                                       G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
                                         auto* peer = static_cast<Peer*>(self);
                                         if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC && peer->callbacks_.pad_removed)
                                           peer->callbacks_.pad_removed(pad);
                                       }),
                                       this));
  handlers_.push_back(g_signal_connect(webrtc_, "on-data-channel",
                                       G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer self) {
                                         auto* peer = static_cast<Peer*>(self);
                                         if (peer->callbacks_.data_channel) peer->callbacks_.data_channel(channel);
                                       }),
                                       this));
}

Peer::~Peer() {
  // The handlers hold a bare pointer to this peer, so they come off first, while our reference
  // still keeps the element alive.
  for (auto h : handlers_) g_signal_handler_disconnect(webrtc_, h);
  if (rtpbin_) {
    if (rtpbin_pads_) g_signal_handler_disconnect(rtpbin_, rtpbin_pads_);
    gst_object_unref(rtpbin_);
  }
  std::lock_guard lock(mutex_);
  for (auto* t : watched_) {
    // No handler id was kept for the transports, so the handler is found by its user data, this
    // peer.
    g_signal_handlers_disconnect_by_data(t, this);
    gst_object_unref(t);
  }
  // The packet counting probes also point at this peer. Each entry owns a reference to its pad,
  // which is what makes removing the probe possible even after the element has let the pad go.
  for (auto [pad, probe] : probes_) {
    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
  }
  gst_object_unref(webrtc_);
}

// Called at the start of a step and again after each wait, because close() can come while the
// coroutine is suspended.
void Peer::check_open() const {
  if (closed_) throw Error("connexion fermée pendant la négociation");
}

// webrtcbin has a single STUN server property, so the first STUN URL across all servers is used
// and later ones are ignored. TURN servers are added one by one, and a refused one is logged
// without stopping the others.
void Peer::set_ice_servers(const std::vector<IceServerConfig>& servers) {
  bool stun_set = false;
  for (const auto& server : servers) {
    for (const auto& url : webrtcbin_ice_urls(server)) {
      if (url.starts_with("stun://")) {
        if (!stun_set) g_object_set(webrtc_, "stun-server", url.c_str(), nullptr);
        stun_set = true;
      } else {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", url.c_str(), &added);
        if (!added) log_media()->warn("serveur TURN refusé par webrtcbin");
      }
    }
  }
}

// Once libnice has been given an address it gathers on the given ones instead of discovering the
// machine's interfaces. ICE over TCP is turned off too, where the property exists.
void Peer::use_loopback_only() {
  GObject* ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (!ice) return;
  gboolean added = FALSE;
  g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp")) g_object_set(ice, "ice-tcp", FALSE, nullptr);
  gst_object_unref(ice);
}

GstWebRTCPeerConnectionState Peer::state() const {
  GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc_, "connection-state", &s, nullptr);
  return s;
}

std::string Peer::last_remote_sdp() const {
  std::lock_guard lock(mutex_);
  return remote_sdp_;
}

// Counts sections from 0 in the last local description applied. An index beyond them, or a call
// before any local description, gives an empty string.
std::string Peer::local_mid(unsigned mline) const {
  std::lock_guard lock(mutex_);
  const auto sections = parse_sdp_sections(local_sdp_);
  return mline < sections.size() ? sections[mline].mid : std::string();
}

// The text is taken by reference and read again after the wait, so the caller must keep it alive
// until the step ends. The callers here do so by awaiting directly on a string held in their own
// coroutine frame.
Tache<void> Peer::set_description(bool local, GstWebRTCSDPType type, const std::string& sdp) {
  const auto keep = shared_from_this();
  check_open();
  GstWebRTCSessionDescription* description = description_from(type, sdp);
  GstElement* webrtc = webrtc_;
  // No lock is held across the wait: the handlers webrtcbin may run meanwhile take the same mutex.
  auto reply = co_await await_promise(
      [webrtc, description, local](GstPromise* promise) {
        g_signal_emit_by_name(webrtc, local ? "set-local-description" : "set-remote-description", description,
                              promise);
      },
      NEGOTIATION_LIMIT, local ? "set-local-description" : "set-remote-description");
  gst_webrtc_session_description_free(description);
  check_open();
  const auto error = promise_error(reply.get());
  if (!error.empty()) throw Error("négociation impossible : " + error);
  if (local) {
    std::lock_guard lock(mutex_);
    local_sdp_ = sdp;
  } else {
    {
      std::lock_guard lock(mutex_);
      remote_sdp_ = sdp;
      // Set before the candidates are flushed. The other way round, a candidate arriving between
      // the two would join the waiting list after it was emptied and stay there.
      has_remote_ = true;
    }
    {
      // Only now: webrtcbin has placed these sources in their sections.
      std::lock_guard lock(sources_->mutex);
      for (const auto& section : parse_sdp_sections(sdp)) sources_->announced.insert(section.ssrcs.begin(), section.ssrcs.end());
    }
    flush_candidates();
  }
  // Runs after each description, since applying one may create transports. It must follow the
  // storing of the remote text, which the certificate check reads.
  watch_transports();
}

// The edited text is what gets applied and returned, so the other side is sent exactly what
// webrtcbin works from. An exception from the edit ends the step before anything is applied.
Tache<std::string> Peer::create_offer(std::function<std::string(const std::string&)> edit) {
  const auto keep = shared_from_this();
  check_open();
  GstElement* webrtc = webrtc_;
  auto reply = co_await await_promise(
      [webrtc](GstPromise* promise) { g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise); },
      NEGOTIATION_LIMIT, "create-offer");
  check_open();
  std::string sdp = description_text(reply.get(), "offer");
  if (edit) sdp = edit(sdp);
  co_await set_description(true, GST_WEBRTC_SDP_TYPE_OFFER, sdp);
  co_return sdp;
}

// Taken by value so that the text lives in this coroutine's frame for as long as set_description
// refers to it.
Tache<void> Peer::apply_answer(std::string sdp) { co_await set_description(false, GST_WEBRTC_SDP_TYPE_ANSWER, sdp); }

// The offer has to be applied first, because webrtcbin builds its answer from the current remote
// description. If a step fails the Error goes to the caller, and an offer already applied stays
// applied.
Tache<std::string> Peer::answer_offer(std::string sdp) {
  const auto keep = shared_from_this();
  co_await set_description(false, GST_WEBRTC_SDP_TYPE_OFFER, sdp);
  GstElement* webrtc = webrtc_;
  auto reply = co_await await_promise(
      [webrtc](GstPromise* promise) { g_signal_emit_by_name(webrtc, "create-answer", nullptr, promise); },
      NEGOTIATION_LIMIT, "create-answer");
  check_open();
  std::string answer = description_text(reply.get(), "answer");
  co_await set_description(true, GST_WEBRTC_SDP_TYPE_ANSWER, answer);
  co_return answer;
}

// The lock is released before the candidate goes to webrtcbin, and covers only the choice between
// queueing and passing on.
void Peer::add_remote_candidate(unsigned mline, const std::string& candidate) {
  {
    std::lock_guard lock(mutex_);
    if (!has_remote_) {
      pending_candidates_.emplace_back(mline, candidate);
      return;
    }
  }
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, candidate.c_str());
}

// Runs for each pad the RTP session gains. Only the sink pads for received RTP and RTCP get a
// probe; the others, such as those for media we send, are left alone.
void Peer::filter_sources(GstPad* pad) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SINK) return;
  gchar* name = gst_pad_get_name(pad);
  const bool rtp = g_str_has_prefix(name, "recv_rtp_sink_");
  const bool rtcp = g_str_has_prefix(name, "recv_rtcp_sink_");
  g_free(name);
  if (!rtp && !rtcp) return;
  // Each probe owns a heap copy of the shared pointer, deleted by the destroy callback when the
  // probe goes, so the sources outlive the peer if a packet is still in the probe.
  const gulong probe = gst_pad_add_probe(
      pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      rtp ? drop_unknown<rtp_known> : drop_unknown<rtcp_known>, new std::shared_ptr<AnnouncedSources>(sources_),
      [](gpointer data) { delete static_cast<std::shared_ptr<AnnouncedSources>*>(data); });
  std::lock_guard lock(mutex_);
  // The extra reference on the pad is released by the destructor, after it has removed the probe.
  probes_.emplace_back(GST_PAD(gst_object_ref(pad)), probe);
}

// Swaps the list out under the lock and emits outside it, keeping the order in which the
// candidates came.
void Peer::flush_candidates() {
  std::vector<std::pair<unsigned, std::string>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_candidates_);
  }
  for (const auto& [mline, candidate] : pending) g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, candidate.c_str());
}

// Refusal by webrtcbin becomes an Error; otherwise the caller owns the returned reference.
GstWebRTCDataChannel* Peer::create_data_channel(const char* label, bool ordered, int max_retransmits) {
  GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, ordered, nullptr);
  // A negative limit leaves the option out, which gives a fully reliable channel; 0 means a lost
  // message is not sent again.
  if (max_retransmits >= 0) gst_structure_set(options, "max-retransmits", G_TYPE_INT, max_retransmits, nullptr);
  GstWebRTCDataChannel* channel = nullptr;
  g_signal_emit_by_name(webrtc_, "create-data-channel", label, options, &channel);
  gst_structure_free(options);
  if (!channel) throw Error(std::string("canal de données impossible : ") + label);
  return channel;
}

// webrtcbin 1.22 accepts any certificate in the DTLS handshake: compare it with the fingerprint
// the remote description announced as soon as the transport connects.
void Peer::watch_transports() {
  // A set, because sections bundled together lead to the same transport, which must be watched
  // once.
  std::set<GstWebRTCDTLSTransport*> found;
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(webrtc_, "get-transceivers", &transceivers);
  if (transceivers) {
    for (guint i = 0; i < transceivers->len; ++i) {
      auto* t = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
      GstWebRTCRTPSender* sender = nullptr;
      g_object_get(t, "sender", &sender, nullptr);
      if (!sender) continue;
      GstWebRTCDTLSTransport* transport = nullptr;
      g_object_get(sender, "transport", &transport, nullptr);
      if (transport) found.insert(transport);
      gst_object_unref(sender);
    }
    g_array_unref(transceivers);
  }
  // A connection with only a data channel has no transceiver, so its transport is found through
  // SCTP.
  GstWebRTCSCTPTransport* sctp = nullptr;
  g_object_get(webrtc_, "sctp-transport", &sctp, nullptr);
  if (sctp) {
    GstWebRTCDTLSTransport* transport = nullptr;
    g_object_get(sctp, "transport", &transport, nullptr);
    if (transport) found.insert(transport);
    gst_object_unref(sctp);
  }
  for (auto* transport : found) {
    bool known = false;
    {
      std::lock_guard lock(mutex_);
      for (auto* w : watched_) known = known || w == transport;
      // Keeps the reference obtained above until the destructor; a transport already in the list
      // gives its new reference back just below.
      if (!known) watched_.push_back(transport);
    }
    if (known) {
      gst_object_unref(transport);
      continue;
    }
    count_packets(transport);
    g_signal_connect(transport, "notify::state", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer self) {
                       static_cast<Peer*>(self)->check_certificate(GST_WEBRTC_DTLS_TRANSPORT(object));
                     }),
                     this);
    // The transport may have connected before the handler was attached, in which case no further
    // notification would come. The lock must be free here: the check takes it again through
    // last_remote_sdp, and the mutex is not recursive.
    check_certificate(transport);
  }
}

// Probes the ICE transport's source element, ahead of DTLS decryption, so the count does not
// depend on what the packets hold. A list counts for its length: one of 5 buffers adds 5.
void Peer::count_packets(GstWebRTCDTLSTransport* transport) {
  GstWebRTCICETransport* ice = nullptr;
  g_object_get(transport, "transport", &ice, nullptr);
  if (!ice) return;
  if (ice->src) {
    if (GstPad* pad = gst_element_get_static_pad(ice->src, "src")) {
      const gulong probe = gst_pad_add_probe(
          pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
          +[](GstPad*, GstPadProbeInfo* info, gpointer self) {
            const std::uint64_t n =
                (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                    ? gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info))
                    : 1;
            static_cast<Peer*>(self)->packets_received_ += n;
            return GST_PAD_PROBE_OK;
          },
          this, nullptr);
      std::lock_guard lock(mutex_);
      // The pad reference obtained above passes to this list, hence no unref here.
      probes_.emplace_back(pad, probe);
    }
  }
  gst_object_unref(ice);
}

// Acts only on a connected transport, since before that there may be no remote certificate. A
// missing certificate, or a description without a SHA-256 fingerprint, counts as a mismatch.
void Peer::check_certificate(GstWebRTCDTLSTransport* transport) {
  GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
  g_object_get(transport, "state", &state, nullptr);
  if (state != GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED) return;
  gchar* pem = nullptr;
  g_object_get(transport, "remote-certificate", &pem, nullptr);
  const auto actual = pem ? certificate_sha256_fingerprint(pem) : std::nullopt;
  g_free(pem);
  const auto expected = sdp_sha256_fingerprint(last_remote_sdp());
  const bool matches = actual && expected && *actual == *expected;
  if (matches) {
    // Each outcome is reported at most once in the peer's life: two matching transports give one
    // callback, and a mismatch after a match is still reported.
    if (verified_.exchange(true)) return;
  } else {
    if (failed_.exchange(true)) return;
    log_media()->error("certificat DTLS du serveur média différent de l'empreinte annoncée");
  }
  if (callbacks_.dtls_checked) callbacks_.dtls_checked(matches);
}

}  // namespace plateforme::livekit
