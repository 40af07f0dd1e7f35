// A received RTP stream, by its codec: decoded into the remote track, or refused with the codec
// named. The stream comes from an encoder and payloader of the test's own pipeline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include "gst.hpp"
#include "plateforme/livekit/media.hpp"
#include "reception.hpp"

using namespace std::chrono_literals;
using namespace plateforme::livekit;

namespace {

struct Pipeline {
  GstElement* p = nullptr;
  explicit Pipeline(const std::string& description) {
    GError* erreur = nullptr;
    p = gst_parse_launch(description.c_str(), &erreur);
    if (erreur) {
      ADD_FAILURE() << erreur->message;
      g_error_free(erreur);
    }
  }
  ~Pipeline() {
    if (!p) return;
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
  }
  GstPad* sortie_rtp() const {
    GstElement* rtp = gst_bin_get_by_name(GST_BIN(p), "rtp");
    GstPad* pad = gst_element_get_static_pad(rtp, "src");
    gst_object_unref(rtp);
    return pad;
  }
};

// Counts the key frames the receiver asks the sender for.
void compter_demandes_cle(GstPad* pad, std::atomic<int>& demandes) {
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
      +[](GstPad*, GstPadProbeInfo* info, gpointer d) -> GstPadProbeReturn {
        if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) ++*static_cast<std::atomic<int>*>(d);
        return GST_PAD_PROBE_OK;
      },
      &demandes, nullptr);
}

}  // namespace

TEST(Reception, ChaqueCodecVideoDecodeOuRefuse) {
  ensure_gstreamer();
  const std::string images = "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! ";
  const std::string rtp = " ! capsfilter name=rtp caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=";
  struct Cas {
    const char* codec;
    std::string source;  // its element "rtp" gives the stream
    const char* refus;   // the error's text when the codec is refused
  };
  const Cas cas[] = {
      {"VP8", images + "vp8enc deadline=1 ! rtpvp8pay" + rtp + "VP8", nullptr},
      {"VP9", images + "vp9enc deadline=1 ! rtpvp9pay" + rtp + "VP9", nullptr},
      {"H264", images + "openh264enc ! rtph264pay config-interval=-1" + rtp + "H264", nullptr},
      // GStreamer 1.22 has no RTP payloader or depayloader of AV1: the stream is only announced.
      {"AV1", "appsrc" + rtp + "AV1",
       "codec vidéo non pris en charge : AV1"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.codec);
    Pipeline pipeline(c.source);
    ASSERT_TRUE(pipeline.p);
    GstPad* pad = pipeline.sortie_rtp();
    std::shared_ptr<ReceiveBranch> branche;
    try {
      branche = ReceiveBranch::create(GST_BIN(pipeline.p), pad, true);
    } catch (const Error& e) {
      EXPECT_EQ(c.refus ? std::string(c.refus) : std::string("décodé"), e.what());
    }
    gst_object_unref(pad);
    if (c.refus) {
      EXPECT_FALSE(branche);
      continue;
    }
    ASSERT_TRUE(branche);
    EXPECT_EQ(branche->kind(), TrackKind::video);
    auto piste = std::make_shared<RemoteTrack>(TrackKind::video, "TR_" + std::string(c.codec));
    branche->set_track(piste);
    auto images = piste->open_video(1);
    ASSERT_NE(gst_element_set_state(pipeline.p, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    std::optional<VideoFrame> image;
    const auto fin = std::chrono::steady_clock::now() + 20s;
    while (!(image = images->try_next()) && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(image) << "aucune image décodée";
    EXPECT_EQ(image->width(), 320);
    EXPECT_EQ(image->height(), 240);
    InboundRtpStats stats;
    branche->fill(stats);
    EXPECT_GT(stats.frames_decoded, 0u);
    EXPECT_EQ(stats.frame_width, 320u);
    branche->remove();
  }
}

// An H.264 sender that makes key frames only when asked, whose first two are lost on the way: the
// branch keeps asking until one arrives, and decodes it (the H.264 depayloader, unlike VP8's,
// asks for none while it waits).
TEST(Reception, ImageCleDemandeeJusquALaPremiereImage) {
  ensure_gstreamer();
  Pipeline pipeline(
      "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "openh264enc name=codeur gop-size=100000 ! rtph264pay config-interval=-1 ! "
      "capsfilter name=rtp caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264");
  ASSERT_TRUE(pipeline.p);
  struct Compte {
    std::atomic<int> demandes{0};
    std::atomic<int> cles_perdues{0};
  } compte;
  GstPad* pad = pipeline.sortie_rtp();
  compter_demandes_cle(pad, compte.demandes);
  GstElement* codeur = gst_bin_get_by_name(GST_BIN(pipeline.p), "codeur");
  GstPad* sortie_codeur = gst_element_get_static_pad(codeur, "src");
  gst_pad_add_probe(
      sortie_codeur, GST_PAD_PROBE_TYPE_BUFFER,
      +[](GstPad*, GstPadProbeInfo* info, gpointer c) -> GstPadProbeReturn {
        auto* k = static_cast<Compte*>(c);
        if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT)) return GST_PAD_PROBE_OK;
        if (k->cles_perdues >= 2) return GST_PAD_PROBE_OK;
        ++k->cles_perdues;
        return GST_PAD_PROBE_DROP;
      },
      &compte, nullptr);
  gst_object_unref(sortie_codeur);
  gst_object_unref(codeur);

  auto branche = ReceiveBranch::create(GST_BIN(pipeline.p), pad, true);
  gst_object_unref(pad);
  auto piste = std::make_shared<RemoteTrack>(TrackKind::video, "TR_VP8");
  branche->set_track(piste);
  auto images = piste->open_video(1);
  ASSERT_NE(gst_element_set_state(pipeline.p, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  std::optional<VideoFrame> image;
  const auto fin = std::chrono::steady_clock::now() + 20s;
  while (!(image = images->try_next()) && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(image) << compte.demandes << " demandes, " << compte.cles_perdues << " images clés perdues";
  EXPECT_EQ(compte.cles_perdues, 2);
  EXPECT_GE(compte.demandes, 2);
  // Once a picture is decoded, packets no longer ask.
  const int apres = compte.demandes;
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(compte.demandes, apres);
  branche->remove();
}

// A refused stream's packets are dropped: they must not fail the receiving path (unlinked, the
// first packet would end it with "not-linked").
TEST(Reception, LesPaquetsDUnCodecRefuseSontJetes) {
  ensure_gstreamer();
  Pipeline pipeline(
      "appsrc name=source format=time ! capsfilter name=rtp "
      "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=AV1,payload=45");
  ASSERT_TRUE(pipeline.p);
  GstPad* pad = pipeline.sortie_rtp();
  EXPECT_THROW(ReceiveBranch::create(GST_BIN(pipeline.p), pad, true), Error);
  ReceiveBranch::discard(GST_BIN(pipeline.p), pad);
  gst_object_unref(pad);
  ASSERT_NE(gst_element_set_state(pipeline.p, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline.p), "source");
  for (int i = 0; i < 3; ++i) {
    GstBuffer* paquet = gst_buffer_new_allocate(nullptr, 100, nullptr);
    GST_BUFFER_PTS(paquet) = i * 10 * GST_MSECOND;
    EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(source), paquet), GST_FLOW_OK);
  }
  gst_app_src_end_of_stream(GST_APP_SRC(source));
  gst_object_unref(source);
  // The end of the stream reaches the sink: nothing failed on the way.
  GstBus* bus = gst_element_get_bus(pipeline.p);
  GstMessage* fin = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_TRUE(fin) << "ni fin ni erreur";
  EXPECT_EQ(GST_MESSAGE_TYPE(fin), GST_MESSAGE_EOS);
  gst_message_unref(fin);
  gst_object_unref(bus);
}

// A picture shows, then a burst of packets is lost and the key frame sent in answer with it: the
// decoder makes nothing more while packets keep coming. The branch asks again, at most once a
// second, until pictures come back.
TEST(Reception, ImageCleRedemandeeQuandLeDecodageSArrete) {
  ensure_gstreamer();
  Pipeline pipeline(
      "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "openh264enc name=codeur gop-size=100000 ! rtph264pay config-interval=-1 ! "
      "capsfilter name=rtp caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264");
  ASSERT_TRUE(pipeline.p);
  struct Reseau {
    std::atomic<int> demandes{0};
    std::atomic<int> a_perdre{0};        // packets still to drop
    std::atomic<bool> perdre_cle{false};  // drop the next key frame
  } reseau;
  GstPad* pad = pipeline.sortie_rtp();
  compter_demandes_cle(pad, reseau.demandes);
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      +[](GstPad*, GstPadProbeInfo*, gpointer r) -> GstPadProbeReturn {
        auto* n = static_cast<Reseau*>(r);
        int reste = n->a_perdre;
        while (reste > 0 && !n->a_perdre.compare_exchange_weak(reste, reste - 1)) {
        }
        return reste > 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
      },
      &reseau, nullptr);
  GstElement* codeur = gst_bin_get_by_name(GST_BIN(pipeline.p), "codeur");
  GstPad* sortie_codeur = gst_element_get_static_pad(codeur, "src");
  gst_pad_add_probe(
      sortie_codeur, GST_PAD_PROBE_TYPE_BUFFER,
      +[](GstPad*, GstPadProbeInfo* info, gpointer r) -> GstPadProbeReturn {
        auto* n = static_cast<Reseau*>(r);
        if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT)) return GST_PAD_PROBE_OK;
        return n->perdre_cle.exchange(false) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
      },
      &reseau, nullptr);
  gst_object_unref(sortie_codeur);
  gst_object_unref(codeur);

  auto branche = ReceiveBranch::create(GST_BIN(pipeline.p), pad, true);
  gst_object_unref(pad);
  const auto decodees = [&] {
    InboundRtpStats stats;
    branche->fill(stats);
    return stats.frames_decoded;
  };
  const auto recues = [&] {
    InboundRtpStats stats;
    branche->fill(stats);
    return stats.frames_received;
  };
  const auto attendre_plus_que = [&](std::uint64_t n, std::chrono::seconds delai) {
    const auto fin = std::chrono::steady_clock::now() + delai;
    while (decodees() <= n && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(5ms);
    return decodees() > n;
  };
  ASSERT_NE(gst_element_set_state(pipeline.p, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(attendre_plus_que(10, 20s)) << "aucune image décodée";

  reseau.perdre_cle = true;
  reseau.a_perdre = 20;
  const auto perte = std::chrono::steady_clock::now();
  const int avant = reseau.demandes;
  // The frames already in the decoder come out first.
  std::this_thread::sleep_for(300ms);
  const auto figees = decodees();
  EXPECT_TRUE(attendre_plus_que(figees, 10s))
      << "image figée : " << figees << " décodées, " << reseau.demandes - avant << " demandes depuis la perte, "
      << recues() << " images reçues";
  const auto reprise = std::chrono::steady_clock::now() - perte;
  EXPECT_FALSE(reseau.perdre_cle) << "la clé envoyée en réponse à la perte n'est jamais partie";
  // The depayloader's own request on the loss, then the branch's, one a second at most.
  const auto secondes = std::chrono::duration_cast<std::chrono::seconds>(reprise).count();
  EXPECT_LE(reseau.demandes - avant, 2 + secondes);
  branche->remove();
}

// Once a picture has shown, the sender's packets give way to padding only (a server probing the
// link on a video it has paused): no picture is due, nothing asks for a key frame.
TEST(Reception, LeBourrageNeDemandePasDImageCle) {
  ensure_gstreamer();
  Pipeline pipeline(
      "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "vp8enc deadline=1 keyframe-max-dist=100000 ! rtpvp8pay ! "
      "capsfilter name=rtp caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8");
  ASSERT_TRUE(pipeline.p);
  struct Reseau {
    std::atomic<int> demandes{0};
    std::atomic<bool> bourrage{false};
  } reseau;
  GstPad* pad = pipeline.sortie_rtp();
  compter_demandes_cle(pad, reseau.demandes);
  // Each packet becomes a padding packet of the same stream, in the same place.
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      +[](GstPad*, GstPadProbeInfo* info, gpointer r) -> GstPadProbeReturn {
        if (!static_cast<Reseau*>(r)->bourrage) return GST_PAD_PROBE_OK;
        GstBuffer* paquet = GST_PAD_PROBE_INFO_BUFFER(info);
        GstRTPBuffer lu = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(paquet, GST_MAP_READ, &lu)) return GST_PAD_PROBE_DROP;
        GstBuffer* vide = gst_rtp_buffer_new_allocate(0, 16, 0);
        GstRTPBuffer ecrit = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(vide, GST_MAP_WRITE, &ecrit);
        gst_rtp_buffer_set_ssrc(&ecrit, gst_rtp_buffer_get_ssrc(&lu));
        gst_rtp_buffer_set_seq(&ecrit, gst_rtp_buffer_get_seq(&lu));
        gst_rtp_buffer_set_timestamp(&ecrit, gst_rtp_buffer_get_timestamp(&lu));
        gst_rtp_buffer_set_payload_type(&ecrit, gst_rtp_buffer_get_payload_type(&lu));
        gst_rtp_buffer_unmap(&ecrit);
        gst_rtp_buffer_unmap(&lu);
        GST_BUFFER_PTS(vide) = GST_BUFFER_PTS(paquet);
        gst_buffer_unref(paquet);
        GST_PAD_PROBE_INFO_DATA(info) = vide;
        return GST_PAD_PROBE_OK;
      },
      &reseau, nullptr);

  auto branche = ReceiveBranch::create(GST_BIN(pipeline.p), pad, true);
  gst_object_unref(pad);
  const auto decodees = [&] {
    InboundRtpStats stats;
    branche->fill(stats);
    return stats.frames_decoded;
  };
  ASSERT_NE(gst_element_set_state(pipeline.p, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  const auto fin = std::chrono::steady_clock::now() + 20s;
  while (decodees() <= 10 && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(5ms);
  ASSERT_GT(decodees(), 10u) << "aucune image décodée";

  reseau.bourrage = true;
  std::this_thread::sleep_for(300ms);
  const int avant = reseau.demandes;
  const auto figees = decodees();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(decodees(), figees) << "des images passent encore";
  EXPECT_EQ(reseau.demandes, avant);
  branche->remove();
}
