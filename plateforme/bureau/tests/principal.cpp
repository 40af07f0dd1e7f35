/*
 * Runs the tests inside a throwaway home folder and provides their helpers: reading files, waiting
 * on a condition, talking to child processes line by line, and starting or stopping the keyring
 * daemon. The main function prepares folders and environment first, runs the tests, then stops the
 * daemon before deleting the home.
 */
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "essai.hpp"

extern char** environ;

namespace essai {

std::filesystem::path racine;

std::string lire_fichier(const std::filesystem::path& chemin) {
  std::ifstream f(chemin);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The condition is tested before the clock, so it is checked at least once even with a zero delay.
bool attendre(const std::function<bool()>& condition, std::chrono::milliseconds delai) {
  const auto fin = std::chrono::steady_clock::now() + delai;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

Processus::Processus(const std::vector<std::string>& argv) {
  int tube[2];
  // Close-on-exec keeps both ends out of other children; the copy that dup2 makes on descriptor 1
  // loses the flag, so this child keeps its output.
  if (::pipe2(tube, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  // The parent's write end is closed next: while it stayed open, reading would never report end of
  // file after the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(tube[1]);
  sortie_ = tube[0];
}

Processus::~Processus() {
  // The guard matters: kill with pid -1 would signal every process we are allowed to signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (sortie_ >= 0) ::close(sortie_);
}

// Serves buffered text before reading more. If "a\nb" arrives, "a" is returned and "b" stays for
// the next call, as does a partial line when time runs out.
std::string Processus::ligne(std::chrono::milliseconds delai) {
  const auto fin = std::chrono::steady_clock::now() + delai;
  for (;;) {
    if (auto n = tampon_.find('\n'); n != std::string::npos) {
      std::string l = tampon_.substr(0, n);
      tampon_.erase(0, n + 1);
      return l;
    }
    // Recomputed each round, so output arriving in small pieces cannot extend the deadline.
    const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
    pollfd p{sortie_, POLLIN, 0};
    if (reste.count() <= 0 || ::poll(&p, 1, static_cast<int>(reste.count())) <= 0) return {};
    char bloc[512];
    const ssize_t n = ::read(sortie_, bloc, sizeof bloc);
    if (n <= 0) return {};
    tampon_.append(bloc, static_cast<std::size_t>(n));
  }
}

namespace {

// The process that owns `nom` on the session bus; 0 when nobody does.
pid_t proprietaire(const char* nom) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "GetConnectionUnixProcessID", g_variant_new("(s)", nom),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  // No owner, a failed call and a timeout all end up as 0.
  if (!r) return 0;
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return static_cast<pid_t>(pid);
}

}  // namespace

void demarrer_trousseau() {
  // The daemon reads the password on its standard input and forks into the background, with
  // nothing of ours open (the test runner waits for its output pipes to close).
  const int rc = std::system("echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1");
  // A failed ASSERT leaves only this function; the calling test is marked failed but continues.
  ASSERT_EQ(rc, 0) << "gnome-keyring-daemon";
  ASSERT_TRUE(attendre([] { return proprietaire("org.freedesktop.secrets") != 0; }, std::chrono::seconds(5)));
}

void arreter_trousseau() {
  // The owner is looked up again after each stop, in case another daemon has taken the name; five
  // rounds bound the loop.
  for (int i = 0; i < 5; ++i) {
    const pid_t pid = proprietaire("org.freedesktop.secrets");
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Signal 0 delivers nothing and only tells whether the process still exists.
    attendre([pid] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(5));
  }
}

}  // namespace essai

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char modele[] = "/tmp/essai-bureau-XXXXXX";
  essai::racine = ::mkdtemp(modele);
  const auto& r = essai::racine;
  for (const char* d : {".config", ".local/share/applications", "run"}) std::filesystem::create_directories(r / d);
  // The XDG rules require a runtime folder that only its owner can access.
  std::filesystem::permissions(r / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  ::setenv("HOME", r.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (r / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (r / ".local/share").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (r / "run").c_str(), 1);
  // Only our own handlers: no system-wide application may answer a link in the tests.
  ::setenv("XDG_DATA_DIRS", (r / "vide").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (r / "vide").c_str(), 1);
  const int resultat = RUN_ALL_TESTS();
  essai::arreter_trousseau();
  std::filesystem::remove_all(r);
  return resultat;
}
