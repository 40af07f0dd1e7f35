// A peer connection whose engine stops while a negotiation step waits on webrtcbin: the step
// resumes later, and must end with an error without touching the connection the engine let go.
// A reply webrtcbin gives past the limit is logged with its delay.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "capture_journal.hpp"
#include "gst.hpp"
#include "pair.hpp"
#include "plateforme/livekit/types.hpp"

using namespace std::chrono_literals;
using namespace plateforme::livekit;

namespace {

// GLib's warnings and criticals (a call on a freed object shows as one) while it lives.
struct AlertesGLib {
  static inline std::atomic<int> nombre{0};
  std::vector<std::pair<const char*, guint>> gestionnaires;
  AlertesGLib() {
    for (const char* domaine : {"GLib", "GLib-GObject", "GStreamer"})
      gestionnaires.emplace_back(domaine, g_log_set_handler(domaine, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                                            +[](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
                                                              ++nombre;
                                                              ADD_FAILURE() << message;
                                                            },
                                                            nullptr));
  }
  ~AlertesGLib() {
    for (auto [domaine, id] : gestionnaires) g_log_remove_handler(domaine, id);
  }
};

TEST(Pair, EtapeDeNegociationRepriseApresLArretDuMoteur) {
  ensure_gstreamer();
  AlertesGLib alertes;
  const int avant = AlertesGLib::nombre;
  boost::asio::io_context io;
  GstElement* pipeline = gst_pipeline_new("essai-pair");
  auto pair = std::make_shared<Peer>(GST_BIN(pipeline), "publication", Peer::Callbacks{});
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  bool commence = false, fini = false;
  std::optional<std::string> erreur;
  auto etape = [&]() -> plateforme::Tache<void> {
    commence = true;
    try {
      co_await pair->create_offer();
    } catch (const Error& e) {
      erreur = e.what();
    }
    fini = true;
  };
  boost::asio::co_spawn(io, etape(), boost::asio::detached);
  // The handler that starts the step runs it up to its wait for webrtcbin's reply, whose
  // resumption is posted: nothing more runs here until the engine has stopped.
  while (!commence && io.run_one_for(1s)) {
  }
  ASSERT_TRUE(commence);
  ASSERT_FALSE(fini);
  // Mostly lets the reply arrive before the engine stops; without it the step resumes at its time
  // limit instead, after the stop all the same.
  std::this_thread::sleep_for(200ms);

  // What the room does when it stops an engine.
  pair->close();
  gst_element_set_state(pipeline, GST_STATE_NULL);
  pair.reset();
  gst_object_unref(pipeline);

  io.run_for(15s);
  ASSERT_TRUE(fini) << "l'étape n'a pas repris";
  ASSERT_TRUE(erreur.has_value());
  EXPECT_NE(erreur->find("fermée"), std::string::npos) << *erreur;
  EXPECT_EQ(AlertesGLib::nombre - avant, 0);
}

// The step has ended with an error naming the action; the reply that comes afterwards is logged
// with its delay (a slow webrtcbin, not a stalled one).
TEST(Pair, ReponseTardiveJournaliseeAvecSonDelai) {
  ensure_gstreamer();
  essais::CaptureJournal journal("libwebrtc");
  boost::asio::io_context io;
  GstPromise* retenue = nullptr;
  std::optional<std::string> erreur;
  bool fini = false;
  auto etape = [&]() -> plateforme::Tache<void> {
    try {
      co_await await_promise([&](GstPromise* promesse) { retenue = gst_promise_ref(promesse); }, 50ms, "essai");
    } catch (const Error& e) {
      erreur = e.what();
    }
    fini = true;
  };
  boost::asio::co_spawn(io, etape(), boost::asio::detached);
  while (!fini && io.run_one_for(2s)) {
  }
  ASSERT_TRUE(fini);
  ASSERT_TRUE(erreur.has_value());
  EXPECT_EQ(*erreur, "webrtcbin ne répond pas (essai)");
  ASSERT_NE(retenue, nullptr);
  EXPECT_EQ(journal.texte().find("a répondu"), std::string::npos);

  gst_promise_reply(retenue, nullptr);
  gst_promise_unref(retenue);
  EXPECT_NE(journal.texte().find("webrtcbin a répondu (essai) après"), std::string::npos) << journal.texte();
}

}  // namespace
