// A published camera's simulcast layers, negotiated with a second webrtcbin of the same pipeline:
// a key frame request that the RTP session sends up for one layer's SSRC reaches that layer's
// encoder, and only that one.
#include <gtest/gtest.h>

#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <map>
#include <memory>

#include "emission.hpp"
#include "gst.hpp"
#include "plateforme/livekit/media.hpp"

using namespace plateforme::livekit;

namespace {

// The reply of a webrtcbin action signal that takes a promise; nullptr when it fails or takes over 10 s.
GstStructure* repondre(GstElement* webrtc, const char* signal, GstWebRTCSessionDescription* desc = nullptr) {
  // Blocks until the promise is settled. The caller owns the returned structure and frees it.
  GstPromise* promise = gst_promise_new();
  // Both kinds of signal take one argument before the promise: a description to set, or options
  // for create-offer and create-answer, where null means none.
  if (desc)
    g_signal_emit_by_name(webrtc, signal, desc, promise);
  else
    g_signal_emit_by_name(webrtc, signal, nullptr, promise);
  GstStructure* reponse = nullptr;
  // The reply belongs to the promise, so it is copied before the promise is released. A reply
  // without a structure also gives nullptr.
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED && gst_promise_get_reply(promise))
    reponse = gst_structure_copy(gst_promise_get_reply(promise));
  gst_promise_unref(promise);
  return reponse;
}

GstWebRTCSessionDescription* description(GstElement* webrtc, const char* signal, const char* champ) {
  GstStructure* reponse = repondre(webrtc, signal);
  if (!reponse) return nullptr;
  // Stays null when the reply lacks the field, for instance when it carries an error. Otherwise
  // gst_structure_get hands out a copy, which outlives the reply and which the caller frees.
  GstWebRTCSessionDescription* desc = nullptr;
  gst_structure_get(reponse, champ, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
  gst_structure_free(reponse);
  return desc;
}

// Waiting for the reply, even though its content is dropped, makes each negotiation step finish
// before the next one starts. The description remains the caller's, so one offer can be applied to
// both sides.
void appliquer(GstElement* webrtc, const char* signal, GstWebRTCSessionDescription* desc) {
  if (GstStructure* r = repondre(webrtc, signal, desc)) gst_structure_free(r);
}

// Searches nested bins too and returns the first element made by that factory, or nullptr. The
// caller must unref it.
GstElement* element_de(GstBin* bin, const char* fabrique) {
  GstElement* trouve = nullptr;
  GstIterator* it = gst_bin_iterate_recurse(bin);
  GValue item = G_VALUE_INIT;
  while (!trouve && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), fabrique) == 0)
      trouve = GST_ELEMENT(gst_object_ref(e));
    // Drops the iterator's reference to the element, which is why a match takes its own just
    // above.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return trouve;
}

}  // namespace

TEST(Emission, DemandeDImageCleParCoucheJusquASonCodeur) {
  ensure_gstreamer();
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* pub = make_element("webrtcbin");
  GstElement* sub = make_element("webrtcbin");
  g_object_set(pub, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT, nullptr);
  g_object_set(sub, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), pub, sub, nullptr);
  // The webrtcbins have to leave the NULL state before they can negotiate.
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  auto source = std::make_shared<VideoSource>(1280, 720);
  auto branche = VideoBranch::create(GST_BIN(pipeline), pub, source, camera_layers(1280, 720, true, 0, 0), "flux piste");

  // The usual order: the offer is local to pub and remote to sub, then the answer is local to sub
  // and remote to pub. No ICE candidates are passed between them here, as the test sends its key
  // frame requests by hand and needs no media to arrive.
  GstWebRTCSessionDescription* offre = description(pub, "create-offer", "offer");
  ASSERT_TRUE(offre);
  appliquer(pub, "set-local-description", offre);
  appliquer(sub, "set-remote-description", offre);
  GstWebRTCSessionDescription* reponse = description(sub, "create-answer", "answer");
  ASSERT_TRUE(reponse);
  appliquer(sub, "set-local-description", reponse);
  appliquer(pub, "set-remote-description", reponse);
  gst_webrtc_session_description_free(offre);
  gst_webrtc_session_description_free(reponse);

  // Each layer's SSRC (its payloader's) and the requests its encoder receives.
  std::map<guint, std::unique_ptr<std::atomic<int>>> demandes;
  // Looks at the pipeline's direct children only, which is where the payloaders are expected.
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), "rtpvp8pay") == 0) {
      guint ssrc = 0;
      g_object_get(e, "ssrc", &ssrc, nullptr);
      // The probe keeps this raw pointer, so the counter sits on the heap at an address that does
      // not move.
      auto& compte = demandes[ssrc] = std::make_unique<std::atomic<int>>(0);
      GstPad* entree = gst_element_get_static_pad(e, "sink");
      // The pad that feeds the payloader: an upstream event crosses it after leaving the payloader
      // and before entering the element behind.
      GstPad* codeur = gst_pad_get_peer(entree);
      gst_pad_add_probe(
          codeur, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
          +[](GstPad*, GstPadProbeInfo* info, gpointer d) -> GstPadProbeReturn {
            if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) ++*static_cast<std::atomic<int>*>(d);
            // The event is counted and let through, not consumed.
            return GST_PAD_PROBE_OK;
          },
          compte.get(), nullptr);
      gst_object_unref(codeur);
      gst_object_unref(entree);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  // Keyed by SSRC, the map would merge two layers that shared one, so three entries also prove
  // that the SSRCs differ.
  ASSERT_EQ(demandes.size(), 3u);

  branche->set_open(true);
  GstElement* entonnoir = element_de(GST_BIN(pub), "rtpfunnel");
  ASSERT_TRUE(entonnoir) << "webrtcbin n'a pas réuni ses flux";
  // An event sent to this source pad enters the funnel from downstream, as one from the RTP
  // session would, and the funnel picks the branch from the SSRC it carries.
  GstPad* sortie = gst_element_get_static_pad(entonnoir, "src");
  for (const auto& [ssrc, compte] : demandes) {
    SCOPED_TRACE(ssrc);
    std::map<guint, int> avant;
    // Counts are compared with a snapshot, as earlier rounds have already raised some of them.
    for (const auto& [autre, c] : demandes) avant[autre] = c->load();
    // As the RTP session sends it up on a PLI for this SSRC.
    gst_pad_send_event(sortie, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                                    gst_structure_new("GstForceKeyUnit", "ssrc", G_TYPE_UINT, ssrc,
                                                                      "all-headers", G_TYPE_BOOLEAN, FALSE, nullptr)));
    // The event travels up in this same thread, so the counts are read at once. For the first SSRC
    // the differences must be 1, 0 and 0.
    for (const auto& [autre, c] : demandes) EXPECT_EQ(c->load() - avant[autre], autre == ssrc ? 1 : 0) << autre;
  }
  gst_object_unref(sortie);
  gst_object_unref(entonnoir);

  // The branch is taken out while its pipeline still exists. The pipeline then goes to NULL before
  // the last unref, as GStreamer requires of elements being disposed of.
  branche->remove();
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}
