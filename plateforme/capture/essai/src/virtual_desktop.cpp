/*
 * Runs a private Xvfb and, if asked, openbox as child processes, and drives them through one Xlib
 * connection. The constructor returns only once the server answers and the window manager has been
 * seen managing a window. Opening or closing a window then waits for the client list to follow, so
 * a test starts from a settled desktop. The waits for a window or the manager poll up to a time
 * limit. DISPLAY and the X error handler belong to the whole process, so they affect code outside
 * this object too.
 */
#include "plateforme/capture/virtual_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace plateforme::capture {

namespace {

// Returns the child's pid, or -1 when fork fails. The child keeps keep_fd open besides the
// standard streams; -1 keeps none.
pid_t spawn(const std::vector<std::string>& argv, int keep_fd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // A process group of its own lets stop signal the program and its children together through the
  // negated pid.
  setpgid(0, 0);
  // Gone with the test even when it crashes: a display left behind outlives every suite.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int null = ::open("/dev/null", O_RDWR);
  dup2(null, 0), dup2(null, 1), dup2(null, 2);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep_fd) ::close(fd);
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  execvp(a[0], a.data());
  // _exit skips the exit handlers inherited from the test process, which must not run twice.
  _exit(127);
}

// Allows 200 × 10 ms, about two seconds, for a clean end before SIGKILL, and reaps the child
// either way. Setting pid to -1 makes a second call harmless.
void stop(pid_t& pid) {
  // Without this guard, -1 would be negated into process 1, and 0 would signal the caller's own
  // group.
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return void(pid = -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// A fixture's refused request fails its test through what follows, never ends the test binary.
int ignore_error(Display*, XErrorEvent*) { return 0; }

Atom atom(Display* d, const char* n) { return XInternAtom(d, n, False); }

}  // namespace

VirtualDesktop::VirtualDesktop(int width, int height, bool window_manager) : with_wm_(window_manager) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Xvfb must inherit the write end across exec, so only that end loses its close-on-exec flag.
  fcntl(p[1], F_SETFD, 0);
  // With -displayfd, Xvfb picks a free display number itself and writes it to the pipe once it is
  // ready, so parallel suites do not collide.
  xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(p[1]), "-screen", "0",
                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "+extension",
                 "RANDR", "+extension", "Composite"},
                p[1]);
  ::close(p[1]);
  std::string number;
  pollfd pf{p[0], POLLIN, 0};
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The number may arrive in pieces, and only the newline ends it: "99\n" becomes ":99". If Xvfb
  // dies, read returns 0 because the parent has closed its own write end, and the loop stops
  // early.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < limit) {
    if (::poll(&pf, 1, 100) <= 0) continue;
    char buf[16];
    const auto n = ::read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, std::size_t(n));
  }
  ::close(p[0]);
  if (number.find('\n') == std::string::npos) {
    stop(xvfb_);
    throw std::runtime_error("Xvfb n'a pas démarré");
  }
  name_ = ":" + number.substr(0, number.find('\n'));
  if (const char* d = std::getenv("DISPLAY")) previous_ = d, had_previous_ = true;
  setenv("DISPLAY", name_.c_str(), 1);
  // Xlib's default handler ends the process on a protocol error.
  XSetErrorHandler(ignore_error);
  dpy_ = XOpenDisplay(name_.c_str());
  if (!dpy_) {
    stop(xvfb_);
    throw std::runtime_error("affichage virtuel injoignable");
  }
  if (window_manager) {
    wm_ = spawn({"openbox", "--sm-disable"}, -1);
    // A window mapped while openbox still starts can be missed for good: ready means a probe
    // window got managed (a missed probe is simply tried again).
    bool ready = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready && std::chrono::steady_clock::now() < limit) {
      // Nothing is probed until the client list exists, since a window mapped earlier may be
      // missed.
      if (!wait_for("openbox", 2000, &VirtualDesktop::wm_ready, 0)) continue;
      const Window probe = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 10, 10, 0, 0, 0);
      XMapWindow(dpy_, probe);
      XSync(dpy_, False);
      ready = wait_for("sonde", 2000, &VirtualDesktop::listed, probe);
      XDestroyWindow(dpy_, probe);
      XSync(dpy_, False);
      // The probe must also leave the list, or a test could find it among its own windows.
      if (ready) ready = wait_for("sonde", 5000, &VirtualDesktop::unlisted, probe);
    }
    if (!ready) {
      // The destructor does not run when the constructor throws, so the children are stopped here.
      teardown();
      throw std::runtime_error("openbox n'a pas démarré");
    }
  }
}

VirtualDesktop::~VirtualDesktop() { teardown(); }

void VirtualDesktop::teardown() {
  // The connection closes before the server stops, because Xlib ends the process by default when
  // it loses its server.
  if (dpy_) XCloseDisplay(dpy_), dpy_ = nullptr;
  stop(wm_);
  stop(xvfb_);
  if (had_previous_) setenv("DISPLAY", previous_.c_str(), 1);
  else unsetenv("DISPLAY");
}

// Runs the test every 20 ms until it holds or ms have passed; false means the time ran out.
bool VirtualDesktop::wait_for(const std::string&, int ms, bool (VirtualDesktop::*test)(std::uint64_t), std::uint64_t arg) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < limit) {
    if ((this->*test)(arg)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Openbox announces itself early; it manages windows once it has published its client list.
bool VirtualDesktop::wm_ready(std::uint64_t) {
  Atom type = None;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), atom(dpy_, "_NET_CLIENT_LIST"), 0, 1, False, XA_WINDOW, &type,
                     &format, &n, &after, &data);
  if (data) XFree(data);
  // The type stays None while the property is missing, so an existing but empty list already
  // counts as ready.
  return type == XA_WINDOW;
}

bool VirtualDesktop::listed(std::uint64_t w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), atom(dpy_, "_NET_CLIENT_LIST"), 0, 4096, False, XA_WINDOW,
                         &type, &format, &n, &after, &data) == Success &&
      data) {
    // Xlib delivers 32-bit property items as unsigned long, even where that type has 64 bits, so
    // the ids cannot be read as 32-bit integers.
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < n; ++i) found = found || ids[i] == w;
  }
  if (data) XFree(data);
  return found;
}

bool VirtualDesktop::unlisted(std::uint64_t w) { return !listed(w); }

std::uint64_t VirtualDesktop::open_window(const std::string& title, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                          int width, int height) {
  // Packs the colour for the 24-bit screen: 0x12, 0x34, 0x56 gives 0x123456. As the window's
  // background it is painted by the server, with no redraw code here.
  const unsigned long pixel = (unsigned long)r << 16 | (unsigned long)g << 8 | b;
  const Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, unsigned(width), unsigned(height), 0, 0, pixel);
  XStoreName(dpy_, w, title.c_str());
  XChangeProperty(dpy_, w, atom(dpy_, "_NET_WM_NAME"), atom(dpy_, "UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
  // Must come before XMapWindow, or the MapNotify awaited below could be missed.
  XSelectInput(dpy_, w, StructureNotifyMask);
  XMapWindow(dpy_, w);
  XFlush(dpy_);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool mapped = false;
  while (!mapped && std::chrono::steady_clock::now() < limit) {
    // XNextEvent blocks on an empty queue, so XPending is asked first to keep the time limit
    // effective.
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == MapNotify && e.xmap.window == w) mapped = true;
    }
    if (!mapped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!mapped) throw std::runtime_error("fenêtre d'essai jamais montrée");
  if (with_wm_ && !wait_for("liste", 10000, &VirtualDesktop::listed, w))
    throw std::runtime_error("fenêtre d'essai absente de la liste du gestionnaire");
  XSync(dpy_, False);
  return w;
}

void VirtualDesktop::close_window(std::uint64_t id) {
  XDestroyWindow(dpy_, Window(id));
  XSync(dpy_, False);
  if (with_wm_ && !wait_for("liste", 10000, &VirtualDesktop::unlisted, id))
    throw std::runtime_error("fenêtre d'essai toujours listée");
}

void VirtualDesktop::set_monitors(const std::vector<Rect>& monitors) {
  Window root = DefaultRootWindow(dpy_);
  int n = 0;
  XRRMonitorInfo* old = XRRGetMonitors(dpy_, root, False, &n);
  // Automatic monitors come from the server, so only those set by a client are deleted. An empty
  // list therefore leaves just the automatic ones.
  for (int i = 0; i < n; ++i)
    if (!old[i].automatic) XRRDeleteMonitor(dpy_, root, old[i].name);
  XRRFreeMonitors(old);
  XRRScreenResources* res = XRRGetScreenResources(dpy_, root);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    // Only the first monitor gets an output slot, and only when the screen has an output; this is
    // also why res can be read below whenever noutput is set.
    XRRMonitorInfo* m = XRRAllocateMonitor(dpy_, i == 0 && res && res->noutput ? 1 : 0);
    m->name = atom(dpy_, ("ESSAI-" + std::to_string(i + 1)).c_str());
    m->primary = i == 0;
    m->automatic = False;
    m->x = monitors[i].x, m->y = monitors[i].y;
    m->width = monitors[i].width, m->height = monitors[i].height;
    // The physical size in millimetres assumes 4 pixels per millimetre: 1280 pixels become 320 mm.
    m->mwidth = monitors[i].width / 4, m->mheight = monitors[i].height / 4;
    if (m->noutput) m->outputs[0] = res->outputs[0];
    XRRSetMonitor(dpy_, root, m);
    XRRFreeMonitors(m);
  }
  if (res) XRRFreeScreenResources(res);
  // Waits until the server has handled the requests, so the new layout is in place on return.
  XSync(dpy_, False);
}

}  // namespace plateforme::capture
