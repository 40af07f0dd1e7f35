#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// What the test program set up before any test: a private home with its XDG folders (GLib reads
// them once per process), and a keyring daemon on the private session bus.
namespace essai {

extern std::filesystem::path racine;  // the private home
std::string lire_fichier(const std::filesystem::path& chemin);
// Waits until `condition` holds, at most `delai`.
bool attendre(const std::function<bool()>& condition, std::chrono::milliseconds delai);

// A child process started without a shell; stopped (SIGTERM) and reaped when destroyed.
class Processus {
 public:
  explicit Processus(const std::vector<std::string>& argv);
  ~Processus();
  Processus(const Processus&) = delete;
  Processus& operator=(const Processus&) = delete;
  // The next line of its standard output, empty when none came in time.
  std::string ligne(std::chrono::milliseconds delai);
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int sortie_ = -1;
  std::string tampon_;
};

// Starts the keyring daemon for the private home and unlocks it with an empty password.
void demarrer_trousseau();
// Stops whatever keyring daemon owns the service (started here or by the bus).
void arreter_trousseau();

}  // namespace essai
