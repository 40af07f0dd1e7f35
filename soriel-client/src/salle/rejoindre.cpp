/*
 * Takes a conference from the page's join command to a kept session, and out again on leaving.
 * Both commands wait their turn on the session's lock; a join then ends the previous session,
 * connects, publishes camera and microphone, announces the participants, starts the event loop and
 * stores the new session last. One stop flag is shared by the media requests, the loop and the
 * session, so raising it once reaches them together. Every way out, whether a leave, a new join or
 * a failed publication, raises that flag before the bounded close of the room.
 */
#include "salle/rejoindre.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "environnement.hpp"
#include "journal.hpp"
#include "media/publication.hpp"
#include "salle/boucle.hpp"
#include "salle/controles_appel.hpp"
#include "salle/lecteurs.hpp"
#include "salle/media_distant.hpp"
#include "soriel_commun/code.hpp"
#include "suivi/ecrivain_etat.hpp"

namespace soriel::salle {

namespace lk = plateforme::livekit;

namespace {

auto journal() { return journal::module("soriel_client::salle"); }

// Closes the room, waiting for it at most `limite`: a close stuck on a dead network must not hold
// the session's lock, and with it every later command, for ever.
plateforme::Tache<void> fermer_salle(const std::shared_ptr<lk::Room>& salle, std::chrono::milliseconds limite) {
  // The close and the timer race over one queue: a finished close pushes a value, an expired timer
  // closes the queue, and the wait below ends on whichever comes first. After a timeout the
  // detached coroutine still owns the room, so the close can go on after the caller has moved on.
  auto executeur = co_await boost::asio::this_coro::executor;
  auto fin = std::make_shared<lk::AsyncQueue<bool>>();
  // Room and queue are passed as parameters, which are kept in the coroutine's frame. Captures
  // would live in the temporary lambda and be gone once this statement ends.
  boost::asio::co_spawn(
      executeur,
      [](std::shared_ptr<lk::Room> s, std::shared_ptr<lk::AsyncQueue<bool>> f) -> plateforme::Tache<void> {
        try {
          co_await s->close();
        } catch (const std::exception&) {
          // The room is gone either way.
        }
        // Reached after a throwing close too, so a failure ends the wait at once and does not use
        // up the limit.
        f->push(true);
      }(salle, fin),
      boost::asio::detached);
  auto minuterie = std::make_shared<boost::asio::steady_timer>(executeur, limite);
  minuterie->async_wait([fin](const boost::system::error_code& erreur) {
    // A cancelled timer calls back with an error; an expiry alone may close the queue.
    if (!erreur) fin->close();
  });
  if (!co_await fin->next()) journal()->warn("fermeture de la salle abandonnée ms={}", limite.count());
  minuterie->cancel();
}

// A join that cannot publish leaves nothing behind: no participant left in the room for the others
// to see, no test source running.
plateforme::Tache<void> abandonner(const Arret& arret, const std::shared_ptr<lk::Room>& salle,
                                   std::chrono::milliseconds limite) {
  arret->store(true);
  co_await fermer_salle(salle, limite);
}

}  // namespace

pont::JsonOrdonne serialiser_resultat_rejoindre(const ResultatRejoindre& r) {
  pont::JsonOrdonne j = pont::JsonOrdonne::object();
  j["identite"] = r.identite;
  j["code"] = r.code;
  j["mode_test"] = r.mode_test;
  j["camera"] = r.camera;
  return j;
}

DependancesSalle dependances_reelles(plateforme::Runtime& runtime) {
  DependancesSalle d;
  // The runtime is captured by reference here and in `suivre`, so it must outlive the returned
  // functions.
  d.connecter = [&runtime](std::string url, std::string jeton, lk::RoomOptions options) {
    return lk::connect(runtime.executeur(), std::move(url), std::move(jeton), options);
  };
  d.obtenir_audio = [] { return lk::AudioModule::obtain(); };
  d.mode_test = [] { return mode_test_media(); };
  d.demarrer_camera = [](const std::optional<std::string>& id, std::shared_ptr<lk::VideoSource> source,
                         pont::CanalImages images) {
    return camera::demarrer_camera(id, std::move(source), std::move(images));
  };
  d.suivre = [&runtime](suivi::HandleSuivi suivi) { suivi::suivre_conference(runtime, std::move(suivi)); };
  return d;
}

plateforme::Tache<void> quitter_salle(SessionSalle&& a_quitter, std::chrono::milliseconds limite_fermeture) {
  SessionSalle session = std::move(a_quitter);  // released when the leave ends
  session.arret->store(true);
  // The camera is given back before the room goes: its thread is waited for.
  session.capture.reset();
  // The share has a stop flag of its own, which the session's flag does not reach.
  if (session.ecran) session.ecran->arret->store(true);
  co_await fermer_salle(session.salle, limite_fermeture);
}

plateforme::Tache<Resultat<ResultatRejoindre>> rejoindre_salle(Application& app, const DependancesSalle& d,
                                                               ParametresRejoindre&& p,
                                                               plateforme::VerrouFifo::Rang& rang) {
  // Checked before waiting for the lock: a malformed code returns at once and leaves the current
  // conference running.
  const auto code = commun::normaliser_code(p.code);
  if (!code) co_return Erreur{"code ou lien de réunion invalide"};

  auto garde = co_await rang.attendre();
  if (app.session.session) {
    // Moved out and cleared before the leave is awaited, so a connection that fails afterwards
    // leaves the state empty. With two quick joins, the second waits for the first to finish,
    // finds its session here and leaves it before connecting.
    SessionSalle ancienne = std::move(*app.session.session);
    app.session.session.reset();
    co_await quitter_salle(std::move(ancienne), d.limite_fermeture);
  }

  // Measured from here so that the logged time covers the connection, without the wait for the
  // lock or the previous conference's leave.
  const auto debut = std::chrono::steady_clock::now();
  lk::RoomOptions options;
  options.auto_subscribe = true;
  options.adaptive_stream = false;
  options.single_peer_connection = false;
  std::optional<lk::Connection> connexion;
  std::string echec;
  // A connection that throws becomes a returned error carrying the exception's text; no room
  // exists yet, so nothing has to be closed.
  try {
    std::string url = p.livekit.url_livekit, jeton = p.livekit.jeton;
    connexion = co_await d.connecter(std::move(url), std::move(jeton), options);
  } catch (const std::exception& e) {
    echec = e.what();
  }
  if (!connexion) co_return Erreur{"connexion au serveur média impossible : " + echec};
  std::shared_ptr<lk::Room> salle = connexion->room;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - debut);
  journal()->info("connecté salle={} identite={} ms={}", p.livekit.salle, p.livekit.identite, ms.count());

  const bool mode_test = d.mode_test();
  // Handed to the camera, the microphone, the event loop and the session: it has to be the same
  // object everywhere, or a leave would miss one of them.
  auto arret = std::make_shared<std::atomic<bool>>(false);
  auto suivi = std::make_shared<suivi::SuiviConference>(p.livekit.identite, p.livekit.salle, mode_test);
  d.suivre(suivi);
  const std::uint8_t empreinte = media::empreinte_nom(p.nom);

  // The values go in by position, here and in the microphone's request: a field added or moved in
  // either type must be followed here.
  const media::DemandeCamera demande_camera{p.qualite,     mode_test, p.camera_active, p.camera,
                                           d.demarrer_camera, p.images,    arret,           empreinte};
  auto camera = co_await media::publier_camera(app.runtime, *salle, demande_camera);
  if (!camera) {
    co_await abandonner(arret, salle, d.limite_fermeture);
    co_return Erreur{camera.erreur()};
  }
  const media::DemandeMicro demande_micro{p.micro, p.haut_parleur, mode_test, arret, empreinte, d.obtenir_audio};
  auto micro = co_await media::publier_micro(app.runtime, *salle, demande_micro);
  if (!micro) {
    // The camera was already published and may be capturing. It is released before the room
    // closes, the same order as in a leave.
    camera->capture.reset();
    co_await abandonner(arret, salle, d.limite_fermeture);
    co_return Erreur{micro.erreur()};
  }

  ContexteBoucle contexte{app.evenements, salle, p.images, suivi, arret};
  contexte.lancer_media = lancer_media_de_la_boucle;
  // Both announcements come before the loop starts, so the page is told the initial state ahead of
  // what the loop reports. They also have to precede the next line, which moves the context away.
  annoncer_participants(contexte);
  annoncer_salle(contexte, salle->metadata(), salle->active_recording());
  app.runtime.lancer(boucle_evenements_salle(std::move(contexte), std::move(connexion->events)));

  // Stored after the last step that can return an error, so a session found in the state has been
  // through the whole join. The values follow the order of the fields in SessionSalle.
  app.session.session = SessionSalle{std::move(micro->piste), p.camera,     std::move(camera->piste),
                                     std::move(camera->source), std::move(camera->capture), salle, arret,
                                     p.images,                  std::move(micro->audio_natif), mode_test};
  // The track, source and capture were moved out just above; `active` was not, and can still be
  // read.
  co_return ResultatRejoindre{p.livekit.identite, *code, mode_test, camera->active};
}

namespace {

plateforme::Tache<pont::Reponse> commande_rejoindre(Application& app, const DependancesSalle& d,
                                                    const pont::Arguments& a, plateforme::VerrouFifo::Rang rang) {
  // Decoded in this order before anything else: a refused argument touches no state.
  ParametresRejoindre p{a.texte("code"),           a.texte("nom"),          a.jeton("livekit"),
                        a.texte_opt("camera"),     a.texte_opt("micro"),    a.texte_opt("hautParleur"),
                        a.booleen("cameraActive"), a.texte_opt("qualite"),  a.canal("images")};
  // The place in line belongs to this coroutine's frame and is lent by reference, so it lasts
  // until the join has finished.
  auto resultat = co_await rejoindre_salle(app, d, std::move(p), rang);
  if (!resultat) co_return pont::Reponse::erreur(resultat.erreur());
  co_return pont::Reponse::json(serialiser_resultat_rejoindre(*resultat));
}

plateforme::Tache<pont::Reponse> commande_quitter(Application& app, const DependancesSalle& d,
                                                  plateforme::VerrouFifo::Rang rang) {
  auto garde = co_await rang.attendre();
  // Leaving with no conference joined is no error: the answer is the same null.
  if (app.session.session) {
    SessionSalle session = std::move(*app.session.session);
    app.session.session.reset();
    co_await quitter_salle(std::move(session), d.limite_fermeture);
  }
  co_return pont::Reponse::nul();
}

}  // namespace

void enregistrer_commandes_salle(Application& app, pont::Registre& registre, DependancesSalle dependances) {
  // One shared object for the handlers and the call's controls. The commands take it by reference,
  // which holds because the registered handlers keep it alive.
  auto d = std::make_shared<const DependancesSalle>(std::move(dependances));

  // Each call takes its place in line as it arrives, before its task runs on whichever worker.
  registre.async("rejoindre", [&app, d](const pont::Arguments& a) {
    return commande_rejoindre(app, *d, a, app.session.verrou.prendre_rang());
  });
  registre.async("quitter", [&app, d](const pont::Arguments&) {
    return commande_quitter(app, *d, app.session.verrou.prendre_rang());
  });
  enregistrer_controles_appel(app, registre, d);
}

}  // namespace soriel::salle
