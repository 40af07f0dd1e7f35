// Frame channels to the page: N channels of RGBA pictures at 30 images a second, measured at the
// page: images a second per channel, latency from the native send to the page's handler and to
// the picture drawn. Prints the figures beside the budget (bancs/README.md) and exits. Needs a
// display (Xvfb). BANC_CANAUX (default 4), BANC_SECONDES (default 5), BANC_LARGEUR × BANC_HAUTEUR
// (default 1280 × 720, the budget's size; the program's packets are at most 640 wide).
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "plateforme/coquille/shell.hpp"

namespace pc = plateforme::coquille;
using Horloge = std::chrono::steady_clock;

pc::PageStore pages_banc();

namespace {

int entier_env(const char* nom, int defaut) {
  const char* v = std::getenv(nom);
  return v && *v ? std::atoi(v) : defaut;
}

// A packet shaped like the program's frame packets, its first 8 pixel bytes the send time (µs).
std::vector<std::uint8_t> paquet_modele(const std::string& identite, int largeur, int hauteur) {
  std::vector<std::uint8_t> p;
  p.push_back(1);
  p.push_back(static_cast<std::uint8_t>(identite.size()));
  p.insert(p.end(), identite.begin(), identite.end());
  p.push_back(static_cast<std::uint8_t>(largeur));
  p.push_back(static_cast<std::uint8_t>(largeur >> 8));
  p.push_back(static_cast<std::uint8_t>(hauteur));
  p.push_back(static_cast<std::uint8_t>(hauteur >> 8));
  p.resize(p.size() + static_cast<std::size_t>(largeur) * hauteur * 4, 0x80);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const int nombre = entier_env("BANC_CANAUX", 4), secondes = entier_env("BANC_SECONDES", 5);
  const int largeur_image = entier_env("BANC_LARGEUR", 1280), hauteur_image = entier_env("BANC_HAUTEUR", 720);
  constexpr int CADENCE = 30;

  pc::ShellOptions options;
  options.application_id = "org.orvelsoriel.BancCanaux";
  options.unique = false;
  options.scheme = "banc";
  options.bridge_global = "__ORVEL__";
  options.policy = "default-src 'self'; script-src 'self'";
  char modele[] = "/tmp/banc-canaux-XXXXXX";
  const char* dossier = mkdtemp(modele);
  options.data_directory = dossier ? dossier : "";
  pc::Shell coquille(std::move(options), pages_banc());

  std::atomic<bool> arret{false};
  std::atomic<int> echecs{0};
  std::vector<std::thread> emetteurs;
  int code = 1;

  coquille.on_ready = [&] {
    std::string erreur;
    pc::WindowOptions fenetre;
    fenetre.title = "banc des canaux";
    if (!coquille.open_window(fenetre, &erreur)) {
      std::fprintf(stderr, "fenêtre impossible : %s\n", erreur.c_str());
      coquille.quit(1);
    }
  };
  coquille.on_call = [&](pc::BridgeCall appel) {
    if (appel.command == "echo") {
      auto* brut = std::get_if<pc::RawBody>(&appel.payload);
      if (!brut || brut->headers["x-nom"] != "caf%C3%A9") return appel.reply->error("corps brut attendu");
      return appel.reply->bytes({brut->bytes.rbegin(), brut->bytes.rend()});
    }
    if (appel.command == "reglages")
      return appel.reply->json(nlohmann::json{{"canaux", nombre}, {"secondes", secondes}}.dump());
    const auto args = nlohmann::json::parse(std::get<std::string>(appel.payload));
    if (appel.command == "demarrer") {
      for (const auto& c : args.at("canaux")) {
        auto canal = coquille.channel(c.at("__canal__").get<std::uint64_t>());
        emetteurs.emplace_back([&, canal, i = emetteurs.size()] {
          auto paquet = paquet_modele("participant-" + std::to_string(i), largeur_image, hauteur_image);
          const std::size_t temps = 2 + paquet[1] + 4;
          auto echeance = Horloge::now();
          while (!arret) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
            std::uint64_t t = static_cast<std::uint64_t>(us);
            std::memcpy(&paquet[temps], &t, 8);  // little-endian machine
            if (!canal->send(paquet)) {
              ++echecs;
              return;  // the page's end is gone: the sender ends
            }
            echeance += std::chrono::microseconds(1000000 / CADENCE);
            std::this_thread::sleep_until(echeance);
          }
        });
      }
      return appel.reply->json("null");
    }
    if (appel.command == "resultats") {
      arret = true;
      appel.reply->json("null");
      if (args.contains("erreur")) {
        std::printf("banc des canaux : échec dans la page : %s\n", args["erreur"].get<std::string>().c_str());
      } else {
        const auto& ips = args.at("images_par_seconde");
        std::printf("banc des canaux : %d canaux de %dx%d RGBA à %d i/s, mesurés %.1f s dans la page\n", nombre,
                    largeur_image, hauteur_image, CADENCE, args.at("duree").get<double>());
        for (std::size_t i = 0; i < ips.size(); ++i)
          std::printf("  canal %zu : %.1f images/s reçues\n", i, ips[i].get<double>());
        auto ms = [](const nlohmann::json& v) { return v.is_number() ? v.get<double>() : -1.0; };
        // The page's clock is coarsened by the engine: the figures hold to about 1 ms.
        auto latence = [&](const char* quoi, const nlohmann::json& l) {
          std::printf("  latence envoi → %s : médiane %.1f ms, p95 %.1f ms, max %.1f ms (à ~1 ms près)\n", quoi,
                      ms(l["mediane"]), ms(l["p95"]), ms(l["max"]));
        };
        latence("page", args.at("latence_ms"));
        latence("image dessinée", args.at("latence_dessin_ms"));
        std::printf("  budget : 4 canaux de 1280x720 RGBA à 30 i/s, p95 ≤ 5 ms de latence ajoutée\n");
        std::printf("  corps brut et réponse en octets : %s\n", args.at("echo").get<bool>() ? "ok" : "ÉCHEC");
        code = args.at("echo").get<bool>() ? 0 : 1;
      }
      std::fflush(stdout);
      coquille.quit(code);
      return;
    }
    appel.reply->error("inconnue");
  };

  // A bound on the whole run: a stuck page must not hang the bench.
  std::thread garde([&] {
    for (int i = 0; i < (secondes + 30) * 10 && !arret; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!arret) {
      std::fprintf(stderr, "banc des canaux : délai dépassé\n");
      std::fflush(stderr);
      _exit(1);
    }
  });
  coquille.run(argc, argv);
  arret = true;
  for (auto& t : emetteurs) t.join();
  garde.join();
  return code;
}
