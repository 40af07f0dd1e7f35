// Our client and the official LiveKit client in one room of the bench's stand-in server.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>

#include "banc.hpp"
#include "salle_essai.hpp"
#include "plateforme/livekit/room.hpp"
#include "serveur_signal.hpp"

using namespace std::chrono_literals;
using namespace plateforme::livekit;
using essais::executer;
using essais::Json;

namespace {

using essais::Evenements;
using essais::MireVideo;
using essais::Tonalite;
using essais::paquets_recus;
using essais::piste_au_banc;

double frequence(const std::vector<std::int16_t>& e) {
  int passages = 0;
  for (std::size_t i = 1; i < e.size(); ++i)
    if (e[i - 1] < 0 && e[i] >= 0) ++passages;
  return e.empty() ? 0 : passages * 48000.0 / static_cast<double>(e.size());
}

// The median of the frequencies of 100 ms windows: a sender starved of processor time leaves gaps
// that the decoder fills with noise, which must not pass for the tone.
double frequence_mediane(const std::vector<std::int16_t>& e) {
  std::vector<double> fenetres;
  for (std::size_t i = 0; i + 4800 <= e.size(); i += 4800)
    fenetres.push_back(frequence(std::vector<std::int16_t>(e.begin() + static_cast<long>(i), e.begin() + static_cast<long>(i + 4800))));
  if (fenetres.empty()) return 0;
  std::nth_element(fenetres.begin(), fenetres.begin() + static_cast<long>(fenetres.size() / 2), fenetres.end());
  return fenetres[fenetres.size() / 2];
}

class SalleBanc : public ::testing::Test {
 protected:
  plateforme::Runtime runtime{4, 4};
};

// Reads a stream until it ends; false if it still delivers after `delai`.
template <class Flux>
bool lire_jusqu_a_la_fin(plateforme::Runtime& runtime, Flux& flux, std::chrono::seconds delai = 10s) {
  const auto fin = std::chrono::steady_clock::now() + delai;
  while (std::chrono::steady_clock::now() < fin)
    if (!executer(runtime, flux.next())) return true;
  return false;
}

TEST_F(SalleBanc, RencontreLeClientOfficiel) {
  essais::ServeurLiveKit serveur;
  essais::PairOfficiel officiel(serveur.url(), "officiel", "salle-essai");
  ASSERT_TRUE(officiel.attendre("pret", 30s)) << "le client officiel n'a pas rejoint";

  auto connexion = executer(runtime, connect(runtime.executeur(), serveur.url(), essais::jeton("natif", "salle-essai")));
  auto& salle = *connexion.room;
  Evenements evenements(runtime, std::move(connexion.events));
  EXPECT_EQ(salle.local_identity(), "natif");
  ASSERT_TRUE(salle.remote_participant("officiel"));

  auto camera = std::make_shared<VideoSource>(1280, 720);
  MireVideo mire(camera);
  auto piste_camera = LocalTrack::video("camera", camera);
  const auto pub_camera = executer(runtime, salle.publish_track(piste_camera, {.source = TrackSource::camera}));
  EXPECT_EQ(pub_camera.info.source, TrackSource::camera);
  EXPECT_FALSE(pub_camera.sid.empty());

  auto micro = std::make_shared<AudioSource>(48000, 1, 100);
  Tonalite tonalite(micro, 660);
  auto piste_micro = LocalTrack::audio("micro", micro);
  executer(runtime, salle.publish_track(piste_micro, {.source = TrackSource::microphone}));

  // The server saw three simulcast layers announced for the camera.
  Json annoncee;
  const Json etat = serveur.etat();
  for (const auto& p : etat[0]["participants"])
    for (const auto& piste : p["pistes"])
      if (piste["sid"] == pub_camera.sid) annoncee = piste;
  ASSERT_TRUE(annoncee.is_object()) << etat.dump();
  EXPECT_TRUE(annoncee["simulcast"].get<bool>());
  EXPECT_EQ(annoncee["couches"].size(), 3u);

  // Our media at the official client.
  // The stand-in forwards our best simulcast layer once it flows: the full size.
  const auto video = officiel.attendre(
      [](const Json& j) { return j["evt"] == "video" && j["identite"] == "natif" && j["largeur"] == 1280; }, 30s);
  ASSERT_TRUE(video) << "notre vidéo n'est pas arrivée en 1280 × 720";
  EXPECT_EQ((*video)["hauteur"], 720);
  const auto audio = officiel.attendre([](const Json& j) { return j["evt"] == "audio" && j["identite"] == "natif"; }, 30s);
  ASSERT_TRUE(audio) << "notre son n'est pas arrivé";
  EXPECT_NEAR((*audio)["frequence"].get<double>(), 660, 15);

  // The official client's media in our native streams.
  std::shared_ptr<RemoteTrack> sa_video, son_audio;
  for (int i = 0; i < 2; ++i) {
    auto abonne = evenements.attendre<TrackSubscribed>();
    ASSERT_TRUE(abonne) << "pas d'abonnement aux pistes du client officiel";
    EXPECT_EQ(abonne->participant_identity, "officiel");
    (abonne->track->kind() == TrackKind::video ? sa_video : son_audio) = abonne->track;
  }
  ASSERT_TRUE(sa_video && son_audio);
  VideoStream flux_video(sa_video);
  auto image = executer(runtime, flux_video.next());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 320);
  EXPECT_EQ(image->height(), 240);
  AudioStream flux_audio(son_audio);
  std::vector<std::int16_t> echantillons;
  for (int i = 0; i < 150; ++i) {
    auto trame = executer(runtime, flux_audio.next());
    ASSERT_TRUE(trame);
    ASSERT_EQ(trame->samples.size(), 480u);
    if (i >= 50) echantillons.insert(echantillons.end(), trame->samples.begin(), trame->samples.end());
  }
  EXPECT_NEAR(frequence_mediane(echantillons), 440, 15);
  // A key frame is asked for at opening: a PLI, or a FIR when the depayloader asked first (a
  // pending FIR takes the PLI's place). It may leave with the next regular RTCP report (seconds).
  const auto demandes = [](const InboundRtpStats& s) { return s.pli_count + s.fir_count; };
  auto stats = executer(runtime, sa_video->stats());
  const auto fin_stats = std::chrono::steady_clock::now() + 10s;
  while (stats.size() == 1 && demandes(stats[0]) == 0 && std::chrono::steady_clock::now() < fin_stats) {
    std::this_thread::sleep_for(250ms);
    stats = executer(runtime, sa_video->stats());
  }
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].track_sid, sa_video->sid());
  EXPECT_GT(stats[0].packets_received, 0u);
  EXPECT_GT(stats[0].frames_decoded, 0u);
  EXPECT_GE(stats[0].frames_received, stats[0].frames_decoded);
  EXPECT_GE(stats[0].key_frames_decoded, 1u);
  EXPECT_GE(demandes(stats[0]), 1u) << "la demande d'image clé à l'ouverture n'est pas comptée";
  EXPECT_GE(piste_au_banc(serveur, "officiel", "CAMERA")["demandesImageCle"].get<int>(), 1)
      << "aucune demande d'image clé n'est arrivée au serveur";
  EXPECT_EQ(stats[0].frame_width, 320u);
  EXPECT_TRUE(executer(runtime, son_audio->stats()).empty());

  // Both tones make both of us speakers; the levels are in the model when the event is read.
  const auto parle = [](const std::string& qui) {
    return [qui](const ActiveSpeakersChanged& e) {
      return std::find(e.identities.begin(), e.identities.end(), qui) != e.identities.end();
    };
  };
  // The server sends only changes: one announcement may name us both.
  ASSERT_TRUE(evenements.a_vu<ActiveSpeakersChanged>(parle("natif"))) << "notre niveau n'est jamais annoncé";
  EXPECT_GT(salle.local_audio_level(), 0.0f);
  ASSERT_TRUE(evenements.a_vu<ActiveSpeakersChanged>(parle("officiel"))) << "son niveau n'est jamais annoncé";
  EXPECT_GT(salle.remote_participant("officiel")->audio_level, 0.0f);

  // A reaction both ways, with topic and sender.
  const std::string pouce = "\xF0\x9F\x91\x8D";
  executer(runtime, salle.publish_data(std::vector<std::uint8_t>(pouce.begin(), pouce.end()), {.topic = "reaction"}));
  const auto recue = officiel.attendre("donnees");
  ASSERT_TRUE(recue);
  EXPECT_EQ((*recue)["sujet"], "reaction");
  EXPECT_EQ((*recue)["texte"], pouce);
  EXPECT_EQ((*recue)["de"], "natif");
  officiel.commander({{"cmd", "donnees"}, {"sujet", "reaction"}, {"texte", "\xF0\x9F\x8E\x89"}});
  const auto donnees = evenements.attendre<DataReceived>();
  ASSERT_TRUE(donnees);
  EXPECT_EQ(donnees->topic, "reaction");
  EXPECT_EQ(donnees->sender_identity, "officiel");
  EXPECT_EQ(std::string(donnees->payload.begin(), donnees->payload.end()), "\xF0\x9F\x8E\x89");

  // Data from the server has no sender; data from an agent names it.
  serveur.controle("salle-essai", "agents", {{"identite", "agent-1"}, {"nom", "Sous-titreur"}});
  ASSERT_TRUE(evenements.attendre<ParticipantConnected>([](const auto& e) { return e.identity == "agent-1"; }));
  ASSERT_TRUE(salle.remote_participant("agent-1"));
  EXPECT_EQ(salle.remote_participant("agent-1")->kind, ParticipantKind::agent);
  serveur.controle("salle-essai", "donnees", {{"sujet", "sous-titres"}, {"json", {{"texte", "Bonjour"}}}});
  const auto du_serveur = evenements.attendre<DataReceived>();
  ASSERT_TRUE(du_serveur);
  EXPECT_EQ(du_serveur->topic, "sous-titres");
  EXPECT_FALSE(du_serveur->sender_identity.has_value());
  EXPECT_EQ(std::string(du_serveur->payload.begin(), du_serveur->payload.end()), R"({"texte":"Bonjour"})");
  serveur.controle("salle-essai", "donnees", {{"sujet", "sous-titres"}, {"texte", "[]"}, {"de", "agent-1"}});
  const auto de_l_agent = evenements.attendre<DataReceived>();
  ASSERT_TRUE(de_l_agent);
  EXPECT_EQ(de_l_agent->sender_identity, "agent-1");

  // Attributes: ours, seen by the official client; ours and others' changed by the server.
  executer(runtime, salle.set_attributes({{"main", "1700000000000"}}));
  EXPECT_EQ(salle.local_attributes().at("main"), "1700000000000");
  const auto attributs = officiel.attendre([](const Json& j) {
    return j["evt"] == "attributs" && j["identite"] == "natif" && j["attributs"].value("main", "") == "1700000000000";
  });
  EXPECT_TRUE(attributs) << "attribut non vu par le client officiel";
  serveur.controle("salle-essai", "attributs", {{"identite", "officiel"}, {"attributs", {{"role", "cohote"}}}});
  const auto chez_lui = evenements.attendre<ParticipantAttributesChanged>(
      [](const auto& e) { return e.participant_identity == "officiel"; });
  ASSERT_TRUE(chez_lui);
  EXPECT_FALSE(chez_lui->local);
  EXPECT_EQ(chez_lui->changed, (Attributes{{"role", "cohote"}}));
  EXPECT_EQ(salle.remote_participant("officiel")->attributes.at("role"), "cohote");
  serveur.controle("salle-essai", "attributs", {{"identite", "natif"}, {"attributs", {{"role", "hote"}}}});
  const auto chez_moi = evenements.attendre<ParticipantAttributesChanged>(
      [](const auto& e) { return e.local && e.changed.count("role"); });
  ASSERT_TRUE(chez_moi);
  EXPECT_EQ(chez_moi->participant_identity, "natif");
  EXPECT_EQ(salle.local_attributes(), (Attributes{{"main", "1700000000000"}, {"role", "hote"}}));

  // An update the server leaves unanswered fails after 5 s and changes nothing; the next one works
  // and an empty value removes the key.
  serveur.controle("salle-essai", "sans-reponse", {{"identite", "natif"}});
  const auto debut_attente = std::chrono::steady_clock::now();
  try {
    executer(runtime, salle.set_attributes({{"main", ""}}));
    ADD_FAILURE() << "mise à jour sans réponse acceptée";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "request timeout");
  }
  const auto attente = std::chrono::steady_clock::now() - debut_attente;
  EXPECT_GE(attente, 4900ms);
  EXPECT_LT(attente, 8s);
  EXPECT_EQ(salle.local_attributes().at("main"), "1700000000000");
  serveur.controle("salle-essai", "sans-reponse", {{"identite", "natif"}, {"actif", false}});
  executer(runtime, salle.set_attributes({{"main", ""}}));
  EXPECT_EQ(salle.local_attributes(), (Attributes{{"role", "hote"}}));

  // Room metadata and the recording flag reach us as events, the model already updated.
  serveur.controle("salle-essai", "metadonnees", {{"metadonnees", {{"enregistrement", true}}}});
  const auto meta = evenements.attendre<RoomMetadataChanged>();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->metadata, R"({"enregistrement":true})");
  ASSERT_TRUE(evenements.attendre<RoomUpdated>());
  EXPECT_EQ(salle.metadata(), R"({"enregistrement":true})");
  EXPECT_FALSE(salle.active_recording());
  serveur.controle("salle-essai", "enregistrement", {{"actif", true}});
  ASSERT_TRUE(evenements.attendre<RoomUpdated>([](const RoomUpdated& e) { return e.room.active_recording; }));
  EXPECT_TRUE(salle.active_recording());

  // Our own mute stops the camera's packets at the server, tells the others, and is not announced
  // to us; unmuting resumes the packets.
  piste_camera->mute();
  piste_camera->mute();  // a second mute does nothing
  EXPECT_TRUE(piste_camera->muted());
  const auto muet_vu = officiel.attendre(
      [](const Json& j) { return j["evt"] == "muet" && j["identite"] == "natif" && j["source"] == "camera"; });
  ASSERT_TRUE(muet_vu);
  EXPECT_TRUE((*muet_vu)["muet"].get<bool>());
  // Frames already in the encoders still leave (seconds on a starved machine): wait for the count
  // to settle, then it must stay put.
  long avant = paquets_recus(serveur, "natif", "CAMERA");
  const auto fin_arret = std::chrono::steady_clock::now() + 8s;
  while (std::chrono::steady_clock::now() < fin_arret) {
    std::this_thread::sleep_for(700ms);
    const long maintenant = paquets_recus(serveur, "natif", "CAMERA");
    if (maintenant == avant) break;
    avant = maintenant;
  }
  EXPECT_GT(avant, 0);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(paquets_recus(serveur, "natif", "CAMERA"), avant) << "la caméra coupée envoie encore";
  piste_camera->unmute();
  const auto reprise = officiel.attendre(
      [](const Json& j) { return j["evt"] == "muet" && j["identite"] == "natif" && j["source"] == "camera"; });
  ASSERT_TRUE(reprise);
  EXPECT_FALSE((*reprise)["muet"].get<bool>());
  const auto fin_reprise = std::chrono::steady_clock::now() + 5s;
  while (paquets_recus(serveur, "natif", "CAMERA") <= avant && std::chrono::steady_clock::now() < fin_reprise)
    std::this_thread::sleep_for(100ms);
  EXPECT_GT(paquets_recus(serveur, "natif", "CAMERA"), avant) << "la caméra rétablie n'envoie plus";
  EXPECT_FALSE(evenements.attendre<TrackMuted>([](const TrackMuted& m) { return m.local; }, 0ms))
      << "notre propre coupure annoncée comme venant du serveur";

  // A server mute reaches us as a local event.
  serveur.controle("salle-essai", "couper", {{"identite", "natif"}, {"source", "micro"}});
  const auto coupe = evenements.attendre<TrackMuted>([](const TrackMuted& m) { return m.local; });
  ASSERT_TRUE(coupe);
  EXPECT_EQ(coupe->participant_identity, "natif");
  EXPECT_EQ(coupe->publication.source, TrackSource::microphone);
  EXPECT_TRUE(piste_micro->muted());

  // The server takes our microphone down.
  serveur.controle("salle-essai", "depublier", {{"identite", "natif"}, {"source", "micro"}});
  const auto retire = evenements.attendre<TrackUnpublished>(
      [](const auto& e) { return e.participant_identity == "natif"; });
  ASSERT_TRUE(retire);
  EXPECT_EQ(retire->publication.source, TrackSource::microphone);
  EXPECT_TRUE(piste_micro->sid().empty());
  EXPECT_TRUE(officiel.attendre(
      [](const Json& j) { return j["evt"] == "depubliee" && j["identite"] == "natif" && j["source"] == "micro"; }));

  // We take our camera down: the renegotiation stops it at the server.
  executer(runtime, salle.unpublish_track(pub_camera.sid));
  EXPECT_TRUE(piste_camera->sid().empty());
  EXPECT_TRUE(officiel.attendre(
      [](const Json& j) { return j["evt"] == "depubliee" && j["identite"] == "natif" && j["source"] == "camera"; }));
  EXPECT_EQ(paquets_recus(serveur, "natif", "CAMERA"), -1);
  EXPECT_THROW(executer(runtime, salle.unpublish_track(pub_camera.sid)), Error);

  // A screen share published after that (new section beside the inactive ones), one layer, then
  // taken down again.
  auto ecran = std::make_shared<VideoSource>(640, 360, true);
  std::optional<LocalTrackPublication> pub_ecran;
  {
    MireVideo mire_ecran(ecran);
    pub_ecran = executer(runtime, salle.publish_track(LocalTrack::video("ecran", ecran),
                                                      {.source = TrackSource::screen_share, .simulcast = false}));
    const auto partage = officiel.attendre(
        [](const Json& j) { return j["evt"] == "video" && j["identite"] == "natif" && j["largeur"] == 640; }, 30s);
    EXPECT_TRUE(partage) << "le partage d'écran publié après un retrait n'arrive pas";
    const Json au_banc = piste_au_banc(serveur, "natif", "SCREEN_SHARE");
    ASSERT_FALSE(au_banc.is_null());
    EXPECT_FALSE(au_banc["simulcast"].get<bool>());
    executer(runtime, salle.unpublish_track(pub_ecran->sid));
  }
  EXPECT_TRUE(officiel.attendre(
      [](const Json& j) { return j["evt"] == "depubliee" && j["identite"] == "natif" && j["source"] == "ecran"; }));

  // The official client's tracks: muted by the server, then its camera taken down (the stream ends).
  serveur.controle("salle-essai", "couper", {{"identite", "officiel"}, {"source", "micro"}});
  const auto son_coupe = evenements.attendre<TrackMuted>();
  ASSERT_TRUE(son_coupe);
  EXPECT_FALSE(son_coupe->local);
  EXPECT_EQ(son_coupe->participant_identity, "officiel");
  EXPECT_EQ(son_coupe->publication.kind, TrackKind::audio);
  officiel.commander({{"cmd", "depublier"}, {"source", "camera"}});
  const auto sa_camera = evenements.attendre<TrackUnpublished>(
      [](const auto& e) { return e.participant_identity == "officiel"; });
  ASSERT_TRUE(sa_camera);
  EXPECT_EQ(sa_camera->publication.source, TrackSource::camera);
  EXPECT_TRUE(lire_jusqu_a_la_fin(runtime, flux_video)) << "le flux vidéo ne finit pas avec sa piste";
  EXPECT_TRUE(sa_video->ended());
  EXPECT_TRUE(executer(runtime, sa_video->stats()).empty());
  const auto lui = salle.remote_participant("officiel");
  ASSERT_TRUE(lui);
  ASSERT_EQ(lui->tracks.size(), 1u);
  EXPECT_EQ(lui->tracks[0].kind, TrackKind::audio);
  EXPECT_TRUE(lui->tracks[0].muted);

  // The official client leaves: its audio stream ends and it is out of the model.
  officiel.commander({{"cmd", "quitter"}});
  const auto parti = evenements.attendre<ParticipantDisconnected>();
  ASSERT_TRUE(parti);
  EXPECT_EQ(parti->identity, "officiel");
  EXPECT_TRUE(lire_jusqu_a_la_fin(runtime, flux_audio)) << "le flux audio ne finit pas au départ";
  EXPECT_FALSE(salle.remote_participant("officiel"));

  // A removal ends our session and tells why.
  serveur.controle("salle-essai", "retirer", {{"identite", "natif"}});
  const auto fin = evenements.attendre<Disconnected>();
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->reason, DisconnectReason::participant_removed);
  EXPECT_TRUE(evenements.attendre_fin());
}

// A camera the official client sends in H.264 is decoded here as one sent in VP8.
TEST_F(SalleBanc, CameraDuClientOfficielEnH264) {
  essais::ServeurLiveKit serveur;
  essais::PairOfficiel officiel(serveur.url(), "officiel", "salle-h264", "h264");
  ASSERT_TRUE(officiel.attendre("pret", 30s)) << "le client officiel n'a pas rejoint";
  auto connexion = executer(runtime, connect(runtime.executeur(), serveur.url(), essais::jeton("natif", "salle-h264")));
  Evenements evenements(runtime, std::move(connexion.events));
  const auto abonne = evenements.attendre<TrackSubscribed>(
      [](const TrackSubscribed& e) { return e.track && e.track->kind() == TrackKind::video; }, 30s);
  ASSERT_TRUE(abonne) << "pas d'abonnement à la caméra du client officiel";
  std::string mime = abonne->publication.mime_type;
  std::transform(mime.begin(), mime.end(), mime.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(mime, "video/h264");
  VideoStream flux(abonne->track);
  const auto image = executer(runtime, flux.next(), 20s);
  ASSERT_TRUE(image) << "aucune image décodée";
  EXPECT_EQ(image->width(), 320);
  EXPECT_EQ(image->height(), 240);
  // Its frames are grey: rows of one luma value, chroma in the middle.
  EXPECT_NEAR(image->data_u()[60 * image->stride_u() + 80], 128, 8);
  EXPECT_NEAR(image->data_v()[60 * image->stride_v() + 80], 128, 8);
  executer(runtime, connexion.room->close());
}

TEST_F(SalleBanc, FermetureSansEvenementDeDeconnexion) {
  essais::ServeurLiveKit serveur;
  auto connexion = executer(runtime, connect(runtime.executeur(), serveur.url(), essais::jeton("seul", "salle-seule")));
  Evenements evenements(runtime, std::move(connexion.events));
  const auto debut = std::chrono::steady_clock::now();
  executer(runtime, connexion.room->close());
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s);
  EXPECT_TRUE(evenements.attendre_fin(2s));
  EXPECT_FALSE(evenements.a_recu_deconnexion());
  executer(runtime, connexion.room->close());  // a second close does nothing
}

TEST_F(SalleBanc, JetonRefuseEtAttributsSansDroit) {
  essais::ServeurLiveKit serveur;
  try {
    executer(runtime, connect(runtime.executeur(), serveur.url(), essais::jeton("x", "s", true, "autre-secret")));
    FAIL() << "jeton accepté";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("(401)"), std::string::npos) << e.what();
  }
  auto connexion = executer(runtime, connect(runtime.executeur(), serveur.url(), essais::jeton("sans-droit", "s", false)));
  try {
    executer(runtime, connexion.room->set_attributes({{"main", "1"}}));
    FAIL() << "attribut accepté sans le droit";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("permission"), std::string::npos) << e.what();
  }
  executer(runtime, connexion.room->close());
}

}  // namespace
