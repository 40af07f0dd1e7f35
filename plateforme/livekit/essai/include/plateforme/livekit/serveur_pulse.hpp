#pragma once
// A private PulseAudio server for tests: its own runtime folder, home and socket, the modules a
// test asks for, nothing of a user's session read or written. PULSE_SERVER=adresse() reaches it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace plateforme::livekit {

class ServeurPulse {
 public:
  // `modules`: what the server loads at start ("module-null-sink sink_name=..."), before the
  // socket it is reached through.
  explicit ServeurPulse(const std::vector<std::string>& modules) {
    char modele[] = "/tmp/pulse-essai-XXXXXX";
    dossier_ = mkdtemp(modele);
    socket_ = dossier_ + "/native";
    std::vector<std::string> args = {"pulseaudio",         "-n",           "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no",  "--realtime=no", "--high-priority=no",
                                     "--log-level=warning"};
    for (const auto& m : modules) args.push_back("--load=" + m);
    args.push_back("--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_);
    // Its own runtime and home: nothing of a user's session is read or written.
    std::vector<std::string> env = {"HOME=" + dossier_, "XDG_RUNTIME_DIR=" + dossier_, "PULSE_RUNTIME_PATH=" + dossier_,
                                    "XDG_CONFIG_HOME=" + dossier_, "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dossier_ + "/journal").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~ServeurPulse() {
    arreter();
    std::error_code ignore;
    std::filesystem::remove_all(dossier_, ignore);
  }

  // Whether the server takes connections within the bound (the modules are loaded before its
  // main loop answers anyone).
  bool pret(std::chrono::milliseconds borne = std::chrono::seconds(10)) {
    const auto fin = std::chrono::steady_clock::now() + borne;
    while (pid_ > 0) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un adresse{};
      adresse.sun_family = AF_UNIX;
      std::snprintf(adresse.sun_path, sizeof adresse.sun_path, "%s", socket_.c_str());
      const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0;
      close(fd);
      if (ok) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= fin) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void arreter() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 150 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (kill(pid_, 0) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  std::string adresse() const { return "unix:" + socket_; }
  std::string journal() const {
    std::ifstream f(dossier_ + "/journal");
    return {std::istreambuf_iterator<char>(f), {}};
  }

 private:
  std::string dossier_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace plateforme::livekit
