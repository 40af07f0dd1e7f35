// A room of ours that loses its link or its media on the bench's stand-in and gets back: a
// resumed session, a new join when the server refuses the resume, and the give-up after the limit;
// and what a server sends out of turn (a source ahead of the offer that announces it).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <regex>
#include <thread>

#include "banc.hpp"
#include "capture_journal.hpp"
#include "salle_essai.hpp"
#include "serveur_signal.hpp"

using namespace std::chrono_literals;
using namespace plateforme::livekit;
using essais::Evenements;
using essais::executer;
using essais::Json;
using essais::MireVideo;

namespace {

constexpr const char* SALLE = "salle-reprise";

using essais::Participant;
using essais::images_recues;
using essais::messages_recus;
using essais::octets;
using essais::paquets_continuent;

// Where each kind of event first stands among all of them (-1: never).
template <class T>
int rang(const std::vector<RoomEvent>& tous) {
  for (std::size_t i = 0; i < tous.size(); ++i)
    if (std::holds_alternative<T>(tous[i])) return static_cast<int>(i);
  return -1;
}
template <class T>
int nombre(const std::vector<RoomEvent>& tous) {
  return static_cast<int>(std::count_if(tous.begin(), tous.end(), [](const RoomEvent& e) { return std::holds_alternative<T>(e); }));
}

// Two fresh frames of a track we receive.
bool joue(plateforme::Runtime& runtime, std::shared_ptr<RemoteTrack> piste) {
  VideoStream flux(std::move(piste));
  try {
    for (int images = 0; images < 2; ++images)
      if (!executer(runtime, flux.next(), 10s)) return false;
  } catch (const std::runtime_error&) {
    return false;  // no frame within the bound
  }
  return true;
}

class RepriseBanc : public ::testing::Test {
 protected:
  // Both see each other's camera before the fault.
  void SetUp() override {
    natif.emplace(runtime, serveur, SALLE, "natif");
    temoin.emplace(runtime, serveur, SALLE, "temoin");
    ASSERT_TRUE(images_recues(runtime, *temoin, "natif"));
    ASSERT_TRUE(images_recues(runtime, *natif, "temoin"));
  }
  void TearDown() override {
    for (auto* p : {&natif, &temoin})
      if (*p) executer(runtime, (*p)->salle->close(), 10s);
  }

  // After the fault: Reconnecting then Reconnected, once each, and media both ways again.
  void retour_verifie(std::chrono::seconds limite = 40s) {
    ASSERT_TRUE(natif->evenements.attendre<Reconnected>({}, limite)) << "la salle n'est pas revenue";
    const auto tous = natif->evenements.tous();
    EXPECT_EQ(nombre<Reconnecting>(tous), 1);
    EXPECT_EQ(nombre<Reconnected>(tous), 1);
    EXPECT_LT(rang<Reconnecting>(tous), rang<Reconnected>(tous));
    EXPECT_EQ(nombre<Disconnected>(tous), 0);
    EXPECT_TRUE(paquets_continuent(serveur, "natif")) << "notre caméra n'arrive plus au serveur";
    EXPECT_TRUE(images_recues(runtime, *temoin, "natif")) << "l'autre ne reçoit plus notre caméra";
    EXPECT_TRUE(images_recues(runtime, *natif, "temoin")) << "nous ne recevons plus sa caméra";
  }

  // A request sent while the server keeps its answer: the link drops before any answer, the request
  // must end well on the resumed link, and the room comes back whole.
  template <class Demande>
  void reponse_perdue_puis_reprise(Demande& demande) {
    std::this_thread::sleep_for(200ms);
    serveur.controle(SALLE, "sans-reponse", {{"identite", "natif"}, {"actif", false}});
    serveur.controle(SALLE, "couper-signalisation", {{"identite", "natif"}});
    ASSERT_EQ(demande.wait_for(15s), std::future_status::ready);
    EXPECT_NO_THROW(demande.get());
    retour_verifie();
  }

  // Reliable messages published during the outage reach the other once each, in order.
  void messages_pendant_la_coupure() {
    ASSERT_TRUE(natif->evenements.attendre<Reconnecting>({}, 10s));
    for (int i = 1; i <= 3; ++i)
      executer(runtime, natif->salle->publish_data(octets("m" + std::to_string(i)), {.topic = "essai"}), 5s);
  }

  plateforme::Runtime runtime{4, 4};
  essais::ServeurLiveKit serveur;
  std::optional<Participant> natif, temoin;
};

TEST_F(RepriseBanc, ReprendLaSessionApresUneCoupureDeSignalisation) {
  executer(runtime, natif->salle->publish_data(octets("m0"), {.topic = "essai"}));
  ASSERT_EQ(messages_recus(*temoin, "essai", 1), std::vector<std::string>{"m0"});
  const std::string sid = natif->salle->local_sid();
  serveur.controle(SALLE, "couper-signalisation", {{"identite", "natif"}, {"duree_ms", 3000}});
  messages_pendant_la_coupure();
  retour_verifie();
  EXPECT_EQ(natif->salle->local_sid(), sid) << "une reprise garde la session";
  EXPECT_EQ(messages_recus(*temoin, "essai", 3), (std::vector<std::string>{"m1", "m2", "m3"}));
  // The other never saw us leave.
  EXPECT_EQ(nombre<ParticipantDisconnected>(temoin->evenements.tous()), 0);
}

TEST_F(RepriseBanc, RentreAvecSesPistesEtAttributsQuandLaRepriseEstRefusee) {
  auto micro = std::make_shared<AudioSource>(48000, 1, 100);
  essais::Tonalite tonalite(micro, 500);
  auto piste_micro = LocalTrack::audio("micro", micro);
  executer(runtime, natif->salle->publish_track(piste_micro, {.source = TrackSource::microphone}));
  piste_micro->mute();
  executer(runtime, natif->salle->set_attributes({{"main", "1"}}));
  const std::string sid = natif->salle->local_sid();

  serveur.controle(SALLE, "refuser-reprise", {{"identite", "natif"}});
  serveur.controle(SALLE, "couper-signalisation", {{"identite", "natif"}});
  messages_pendant_la_coupure();
  retour_verifie();
  EXPECT_NE(natif->salle->local_sid(), sid) << "une nouvelle entrée fait une nouvelle session";

  // The server holds our new session with both tracks, the microphone still muted, and our hand.
  Json moi;
  const Json etat = serveur.etat();
  for (const auto& p : etat[0]["participants"])
    if (p["identite"] == "natif") moi = p;
  ASSERT_TRUE(moi.is_object());
  EXPECT_EQ(moi["sid"], natif->salle->local_sid());
  EXPECT_EQ(moi["attributs"].value("main", ""), "1");
  ASSERT_EQ(moi["pistes"].size(), 2u) << moi.dump();
  for (const auto& piste : moi["pistes"]) EXPECT_EQ(piste["coupe"].get<bool>(), piste["source"] == "MICROPHONE") << piste.dump();
  EXPECT_TRUE(piste_micro->muted());
  EXPECT_EQ(natif->salle->local_attributes().at("main"), "1");

  // Our earlier subscription ended before the new one.
  const auto tous = natif->evenements.tous();
  EXPECT_GE(nombre<TrackUnsubscribed>(tous), 1);
  EXPECT_EQ(messages_recus(*temoin, "essai", 3), (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(temoin->salle->remote_participant("natif")->attributes.at("main"), "1");
}

// An attribute update whose link drops before the server answered is sent again on the resumed
// link: the caller gets the server's answer, not a timeout, and the other sees the value.
TEST_F(RepriseBanc, AttributsRedemandesQuandLeLienTombeAvantLaReponse) {
  serveur.controle(SALLE, "sans-reponse", {{"identite", "natif"}});
  auto demande = boost::asio::co_spawn(runtime.executeur(), natif->salle->set_attributes({{"main", "7"}}),
                                       boost::asio::use_future);
  // Sent on the old link (or, on a slow machine, asked while the room is already getting back:
  // it must then wait for the link too).
  reponse_perdue_puis_reprise(demande);
  if (HasFatalFailure()) return;
  const auto fin = std::chrono::steady_clock::now() + 10s;
  std::string vue;
  while (vue != "7" && std::chrono::steady_clock::now() < fin) {
    const auto p = temoin->salle->remote_participant("natif");
    vue = p && p->attributes.contains("main") ? p->attributes.at("main") : "";
    if (vue != "7") std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(vue, "7");
}

// The same for a track: its announcement asked again on the resumed link, the publication done.
TEST_F(RepriseBanc, PisteRedemandeeQuandLeLienTombeAvantLaReponse) {
  serveur.controle(SALLE, "sans-reponse", {{"identite", "natif"}});
  auto micro = std::make_shared<AudioSource>(48000, 1, 100);
  essais::Tonalite tonalite(micro, 500);
  auto demande = boost::asio::co_spawn(runtime.executeur(),
                                       natif->salle->publish_track(LocalTrack::audio("micro", micro),
                                                                   {.source = TrackSource::microphone}),
                                       boost::asio::use_future);
  reponse_perdue_puis_reprise(demande);
}

// The other starts sharing its screen and our link drops with the offer that brings it: the offer
// never reached us, or our answer never reached the server. After the resume the server offers
// again, and the shared screen must play.
TEST_F(RepriseBanc, PartageDEcranRecuQuandLeLienTombeAvecSonOffre) {
  for (const std::string perdue : {"offre", "reponse"}) {
    SCOPED_TRACE("perdue : " + perdue);
    serveur.controle(SALLE, "couper-apres-offre", {{"identite", "natif"}, {"perdue", perdue}});
    auto ecran = std::make_shared<VideoSource>(320, 240);
    MireVideo mire(ecran);
    auto piste = LocalTrack::video("ecran-" + perdue, ecran);
    executer(runtime, temoin->salle->publish_track(piste, {.source = TrackSource::screen_share, .simulcast = false}));
    ASSERT_TRUE(natif->evenements.attendre<Reconnected>({}, 40s)) << "la salle n'est pas revenue";
    auto abonne = natif->evenements.attendre<TrackSubscribed>(
        [&](const TrackSubscribed& e) { return e.publication.name == "ecran-" + perdue; }, 20s);
    ASSERT_TRUE(abonne) << "pas d'abonnement au partage d'écran";
    EXPECT_TRUE(joue(runtime, abonne->track)) << "le partage d'écran reste noir";
    executer(runtime, temoin->salle->unpublish_track(piste->sid()));
  }
}

// The server sends packets of a source before the offer that announces it (RTP, then a sender
// report): they are ignored, the room lives on, and once offered the source plays.
TEST_F(RepriseBanc, SourceEnvoyeeAvantSonOffre) {
  serveur.controle(SALLE, "retenir-offres", {{"identite", "natif"}});
  auto ecran = std::make_shared<VideoSource>(320, 240);
  MireVideo mire(ecran);
  auto piste = LocalTrack::video("ecran", ecran);
  executer(runtime, temoin->salle->publish_track(piste, {.source = TrackSource::screen_share, .simulcast = false}));
  // The stand-in makes our subscription once the other's track is negotiated.
  Json rtp;
  for (const auto fin = std::chrono::steady_clock::now() + 10s;; std::this_thread::sleep_for(50ms)) {
    rtp = serveur.controle(SALLE, "source-inconnue", {{"identite", "natif"}});
    if (rtp.value("abonnement", false) || std::chrono::steady_clock::now() >= fin) break;
  }
  ASSERT_TRUE(rtp.value("abonnement", false)) << rtp.dump();
  const Json rapport = serveur.controle(SALLE, "source-inconnue", {{"identite", "natif"}, {"rapport", true}});
  ASSERT_EQ(rtp["ssrc"], rapport["ssrc"]);
  EXPECT_TRUE(images_recues(runtime, *natif, "temoin")) << "la caméra de l'autre n'arrive plus";

  serveur.controle(SALLE, "retenir-offres", {{"identite", "natif"}, {"actif", false}});
  auto abonne = natif->evenements.attendre<TrackSubscribed>(
      [](const TrackSubscribed& e) { return e.publication.source == TrackSource::screen_share; }, 20s);
  ASSERT_TRUE(abonne) << "pas d'abonnement au partage d'écran";
  EXPECT_TRUE(joue(runtime, abonne->track)) << "le partage d'écran reste noir";
}

// Our UDP cut both ways for 5 s while signalling stays up: the silent media are noticed and the
// room joins again once the network is back.
TEST_F(RepriseBanc, RentreApresUneCoupureMedia) {
  serveur.controle(SALLE, "couper-media", {{"identite", "natif"}, {"duree_ms", 5000}});
  messages_pendant_la_coupure();
  retour_verifie();
  EXPECT_EQ(messages_recus(*temoin, "essai", 3), (std::vector<std::string>{"m1", "m2", "m3"}));
}

// Media cut again soon after a return for silence: that silence is judged lost only after twice
// as long, so a server that keeps pausing cannot make the room join again and again.
TEST_F(RepriseBanc, UneSecondeCoupureMediaRapprocheeAttendDeuxFoisPlus) {
  essais::CaptureJournal journal("libwebrtc");
  serveur.controle(SALLE, "couper-media", {{"identite", "natif"}, {"duree_ms", 3000}});
  ASSERT_TRUE(natif->evenements.attendre<Reconnected>({}, 40s)) << "pas de premier retour";
  ASSERT_TRUE(images_recues(runtime, *natif, "temoin"));
  serveur.controle(SALLE, "couper-media", {{"identite", "natif"}, {"duree_ms", 6000}});
  ASSERT_TRUE(natif->evenements.attendre<Reconnected>({}, 40s)) << "pas de second retour";

  std::vector<long> silences;
  const std::string texte = journal.texte();
  const std::regex ligne("muette depuis ([0-9]+) ms");
  for (auto it = std::sregex_iterator(texte.begin(), texte.end(), ligne); it != std::sregex_iterator(); ++it)
    silences.push_back(std::stol((*it)[1]));
  // One judgement per cut (a loaded machine may add one of its own, always earlier); the last is
  // the second cut's.
  ASSERT_GE(silences.size(), 2u) << texte;
  EXPECT_GE(silences.front(), 2000);
  EXPECT_GE(silences.back(), 4000) << texte;
}

// The server gives up on our subscriber connection and falls silent on it, while our camera still
// reaches it and its reports still come back on the other path: only our own checks of the silent
// path can tell (libnice fails a path 50 s after its last answer), and the room must join again.
TEST_F(RepriseBanc, RentreQuandLeServeurAbandonneLAbonnement) {
  serveur.controle(SALLE, "abandonner-abonnement", {{"identite", "natif"}});
  retour_verifie(90s);
}

TEST(RepriseBancLimite, AbandonneApresLeDelaiAvecSignalClose) {
  plateforme::Runtime runtime{4, 4};
  essais::ServeurLiveKit serveur;
  RoomOptions options;
  options.reconnect_timeout = 3s;
  Participant natif(runtime, serveur, SALLE, "natif", options);
  serveur.controle(SALLE, "couper-signalisation", {{"identite", "natif"}, {"duree_ms", 60000}});
  const auto debut = std::chrono::steady_clock::now();
  ASSERT_TRUE(natif.evenements.attendre<Reconnecting>({}, 10s));
  auto fin = natif.evenements.attendre<Disconnected>({}, 20s);
  ASSERT_TRUE(fin) << "la salle n'abandonne pas";
  EXPECT_EQ(fin->reason, DisconnectReason::signal_close);
  EXPECT_GE(std::chrono::steady_clock::now() - debut, 2500ms);
  EXPECT_TRUE(natif.evenements.attendre_fin(10s)) << "le flux d'événements ne se termine pas";
  EXPECT_THROW(executer(runtime, natif.salle->publish_data(octets("après"), {})), Error);
  executer(runtime, natif.salle->close(), 10s);
}

}  // namespace
