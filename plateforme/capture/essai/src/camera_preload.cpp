// Preloaded into a real program (LD_PRELOAD), gives it one simulated camera at /dev/video0: the
// V4L2 calls on that node go to the simulated kernel, every other call to the system. The
// camera's name is FAUSSE_CAMERA_NOM (default "Caméra simulée"); it offers MJPEG at 1280 × 720 and
// YUYV at 640 × 480, 30 frames a second, a blue picture under a moving white bar.
#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "plateforme/capture/fake_v4l2.hpp"

namespace {

using plateforme::capture::FakeV4l2;
using plateforme::capture::PixelFormat;

// Set while this thread runs inside the simulated kernel: its own allocations and files go
// straight to the system (and never wait for the kernel's lock they already hold).
thread_local bool dedans = false;

struct Dedans {
  bool avant = dedans;
  Dedans() { dedans = true; }
  ~Dedans() { dedans = avant; }
};

FakeV4l2& noyau() {
  static FakeV4l2* k = [] {
    Dedans d;
    FakeV4l2::Device camera;
    if (const char* nom = std::getenv("FAUSSE_CAMERA_NOM")) camera.name = nom;
    camera.modes = {{PixelFormat::Mjpeg, 1280, 720, 30}, {PixelFormat::Yuyv, 640, 480, 30}};
    return new FakeV4l2({camera});  // lives as long as the process: closes at exit come late
  }();
  return *k;
}

// WebKit starts its helper processes with fork() then exec(); between the two, the child closes
// descriptors through this library.
[[gnu::constructor]] void proteger_les_fork() {
  pthread_atfork([] { noyau().before_fork(); }, [] { noyau().after_fork(); }, [] { noyau().after_fork(); });
}

template <class F>
F systeme(const char* nom) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, nom));
}

bool noeud_simule(const char* chemin) {
  if (dedans || !chemin || std::strncmp(chemin, "/dev/video", 10) != 0) return false;
  Dedans d;
  for (const auto& n : noyau().list_nodes())
    if (n == chemin) return true;
  return false;
}

bool descripteur_simule(int fd) {
  if (dedans || fd < 0) return false;
  Dedans d;
  return noyau().owns(fd);
}

int ouvrir(const char* chemin, int drapeaux) {
  Dedans d;
  return noyau().open(chemin, drapeaux);
}

}  // namespace

extern "C" {

int open(const char* chemin, int drapeaux, ...) {
  mode_t mode = 0;
  if (drapeaux & (O_CREAT | O_TMPFILE)) {
    va_list a;
    va_start(a, drapeaux);
    mode = va_arg(a, mode_t);
    va_end(a);
  }
  if (noeud_simule(chemin)) return ouvrir(chemin, drapeaux);
  static auto vrai = systeme<int (*)(const char*, int, ...)>("open");
  return vrai(chemin, drapeaux, mode);
}

int open64(const char* chemin, int drapeaux, ...) {
  mode_t mode = 0;
  if (drapeaux & (O_CREAT | O_TMPFILE)) {
    va_list a;
    va_start(a, drapeaux);
    mode = va_arg(a, mode_t);
    va_end(a);
  }
  if (noeud_simule(chemin)) return ouvrir(chemin, drapeaux);
  static auto vrai = systeme<int (*)(const char*, int, ...)>("open64");
  return vrai(chemin, drapeaux, mode);
}

int __open_2(const char* chemin, int drapeaux) {
  if (noeud_simule(chemin)) return ouvrir(chemin, drapeaux);
  static auto vrai = systeme<int (*)(const char*, int)>("__open_2");
  return vrai(chemin, drapeaux);
}

int __open64_2(const char* chemin, int drapeaux) {
  if (noeud_simule(chemin)) return ouvrir(chemin, drapeaux);
  static auto vrai = systeme<int (*)(const char*, int)>("__open64_2");
  return vrai(chemin, drapeaux);
}

int ioctl(int fd, unsigned long requete, ...) {
  va_list a;
  va_start(a, requete);
  void* arg = va_arg(a, void*);
  va_end(a);
  if (descripteur_simule(fd)) {
    Dedans d;
    return noyau().ioctl(fd, requete, arg);
  }
  static auto vrai = systeme<int (*)(int, unsigned long, ...)>("ioctl");
  return vrai(fd, requete, arg);
}

void* mmap(void* adresse, size_t longueur, int prot, int drapeaux, int fd, off_t decalage) {
  if (descripteur_simule(fd)) {
    Dedans d;
    return noyau().mmap(longueur, prot, drapeaux, fd, decalage);
  }
  static auto vrai = systeme<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
  return vrai(adresse, longueur, prot, drapeaux, fd, decalage);
}

void* mmap64(void* adresse, size_t longueur, int prot, int drapeaux, int fd, off_t decalage) {
  return mmap(adresse, longueur, prot, drapeaux, fd, decalage);
}

int munmap(void* adresse, size_t longueur) {
  if (!dedans) {
    Dedans d;
    if (noyau().owns_mapping(adresse)) return noyau().munmap(adresse, longueur);
  }
  static auto vrai = systeme<int (*)(void*, size_t)>("munmap");
  return vrai(adresse, longueur);
}

// glibc declares the set write-only; a program hands it filled in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
int poll(struct pollfd* fds, nfds_t nombre, int delai) {
  if (nombre == 1 && descripteur_simule(fds[0].fd)) {
    Dedans d;
    return noyau().poll(fds, nombre, delai);
  }
  static auto vrai = systeme<int (*)(struct pollfd*, nfds_t, int)>("poll");
  return vrai(fds, nombre, delai);
}
#pragma GCC diagnostic pop

int __poll_chk(struct pollfd* fds, nfds_t nombre, int delai, size_t) { return poll(fds, nombre, delai); }

int close(int fd) {
  if (descripteur_simule(fd)) {
    Dedans d;
    return noyau().close(fd);
  }
  static auto vrai = systeme<int (*)(int)>("close");
  return vrai(fd);
}

// The device listing: the simulated nodes, in memory glob's own globfree releases.
int glob(const char* motif, int drapeaux, int (*erreur)(const char*, int), glob_t* resultat) {
  if (!dedans && motif && std::strcmp(motif, "/dev/video*") == 0 && !(drapeaux & GLOB_APPEND)) {
    std::vector<std::string> noeuds;
    {
      Dedans d;
      noeuds = noyau().list_nodes();
    }
    std::memset(resultat, 0, sizeof *resultat);
    if (noeuds.empty()) return GLOB_NOMATCH;
    resultat->gl_pathv = static_cast<char**>(std::calloc(noeuds.size() + 1, sizeof(char*)));
    for (std::size_t i = 0; i < noeuds.size(); ++i) resultat->gl_pathv[i] = strdup(noeuds[i].c_str());
    resultat->gl_pathc = noeuds.size();
    return 0;
  }
  static auto vrai = systeme<int (*)(const char*, int, int (*)(const char*, int), glob_t*)>("glob");
  return vrai(motif, drapeaux, erreur, resultat);
}

}  // extern "C"
