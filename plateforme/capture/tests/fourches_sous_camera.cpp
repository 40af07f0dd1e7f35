// Run with the simulated camera preloaded: two threads keep closing descriptors (each close asks
// the simulated kernel whether the descriptor is one of its own) while the main thread forks
// children that close one too. Exits 1 as soon as one child does not end within 5 s.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

volatile sig_atomic_t enfant = 0;

void trop_long(int) {
  kill(enfant, SIGKILL);
  static const char texte[] = "un enfant est resté bloqué plus de 5 s\n";
  (void)!write(STDERR_FILENO, texte, sizeof texte - 1);
  _exit(1);
}

}  // namespace

int main() {
  constexpr int enfants = 250;
  std::signal(SIGALRM, trop_long);
  std::atomic<bool> fin{false};
  auto fermer = [&] {
    while (!fin) close(dup(STDERR_FILENO));
  };
  std::thread a(fermer), b(fermer);
  for (int i = 0; i < enfants; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(dup(STDERR_FILENO));
      _exit(0);
    }
    if (pid < 0) return 2;
    enfant = pid;
    alarm(5);
    int statut = 0;
    waitpid(pid, &statut, 0);
    alarm(0);
  }
  fin = true;
  a.join();
  b.join();
  return 0;
}
