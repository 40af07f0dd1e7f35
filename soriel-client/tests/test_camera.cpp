/*
 * Exercises the camera path from device choice and pixel conversion to the capture thread, the
 * preview command and the device lists. A simulated V4L2 kernel feeds the capture, which pushes
 * frames to a video source and sends part of them to the page's channel; recorders at both ends
 * count what arrives. Those recorders are filled from the capture thread, so counts are read under
 * a lock and the vectors directly only once the capture is released. Thread and descriptor counts
 * then show that a release leaves nothing running or open.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "attente.hpp"
#include "camera/capture_camera.hpp"
#include "camera/commandes_camera.hpp"
#include "camera/conversion.hpp"
#include "camera/peripheriques.hpp"
#include "faux_pont.hpp"
#include "journal.hpp"
#include "journal_capture.hpp"
#include "plateforme/capture/fake_v4l2.hpp"
#include "plateforme/livekit/serveur_pulse.hpp"

using namespace soriel;
using namespace std::chrono_literals;
namespace cap = plateforme::capture;
using cap::PixelFormat;

namespace {

// The frame is built from a pointer and a size, so octets must stay alive until the conversion is
// done. Nothing here checks pas or the length against the size, which lets tests describe frames
// that are too short.
cap::Frame image(PixelFormat f, int w, int h, int pas, const std::vector<std::uint8_t>& octets) {
  return {w, h, f, pas, octets.data(), octets.size()};
}

// The expected colour of a uniform frame, one value for each plane.
struct Yuv {
  int y, u, v;
};

// Every sample of each plane of the visible area.
void planes_uniformes(const plateforme::livekit::VideoFrame& i, Yuv attendu, int tolerance, const std::string& cas) {
  // Rows are reached through the stride, which may exceed the width. A failed ASSERT leaves this
  // helper only; the calling test goes on.
  for (int y = 0; y < i.height(); ++y)
    for (int x = 0; x < i.width(); ++x) ASSERT_NEAR(i.data_y()[y * i.stride_y() + x], attendu.y, tolerance) << cas;
  // I420 keeps one U and one V sample for each 2 × 2 block, hence the halved bounds.
  for (int y = 0; y < i.height() / 2; ++y)
    for (int x = 0; x < i.width() / 2; ++x) {
      ASSERT_NEAR(i.data_u()[y * i.stride_u() + x], attendu.u, tolerance) << cas;
      ASSERT_NEAR(i.data_v()[y * i.stride_v() + x], attendu.v, tolerance) << cas;
    }
}

// A single colour keeps JPEG loss small enough for a tight tolerance. The cast comes first so that
// the size is multiplied as size_t and not as int.
std::vector<std::uint8_t> jpeg_uni(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
  return cap::encode_jpeg(rgb.data(), w, h);
}

// Records the time and size of each frame the source delivers. Both vectors grow under one lock,
// so entry i of each belongs to the same frame.
struct VideoEnregistree : plateforme::livekit::detail::VideoSink {
  std::mutex verrou;
  std::vector<std::int64_t> horodatages;
  std::vector<std::pair<int, int>> tailles;
  void deliver(const plateforme::livekit::VideoFrame& i, std::int64_t h) override {
    std::lock_guard g(verrou);
    horodatages.push_back(h);
    tailles.emplace_back(i.width(), i.height());
  }
  std::size_t nombre() {
    std::lock_guard g(verrou);
    return horodatages.size();
  }
};

// Stands for the page's end of an image channel and keeps each packet whole, so a test can look at
// its bytes as well as count them.
struct CanalEnregistre : pont::SortieCanal {
  std::mutex verrou;
  std::vector<std::vector<std::uint8_t>> paquets;
  bool envoyer(std::vector<std::uint8_t> m) override {
    std::lock_guard g(verrou);
    paquets.push_back(std::move(m));
    return false;  // a closed page: the capture goes on all the same
  }
  std::size_t nombre() {
    std::lock_guard g(verrou);
    return paquets.size();
  }
};

using faux::attendre_que;

// Counts this process's threads named "camera" by reading their names from /proc. It shows whether
// a capture thread really ended, which the capture's own interface could not prove.
int fils_camera() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  // When the folder cannot be opened the condition is null at once and the count is 0.
  while (dirent* e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string nom;
    std::getline(f, nom);
    // A thread that ends between the listing and the read leaves the name empty and is not
    // counted.
    n += nom == "camera";
  }
  if (d) closedir(d);
  return n;
}

// A source of the room library with a recorder of what reaches it.
std::pair<std::shared_ptr<plateforme::livekit::VideoSource>, std::shared_ptr<VideoEnregistree>> source_enregistree() {
  auto source = std::make_shared<plateforme::livekit::VideoSource>(1280, 720);
  auto enregistreur = std::make_shared<VideoEnregistree>();
  source->attach(enregistreur);
  return {source, enregistreur};
}

// One camera with a single mode. The default 200 frames a second let a test gather several frames
// in a few hundredths of a second.
std::shared_ptr<cap::FakeV4l2> fausse_camera(PixelFormat f = PixelFormat::Yuyv, int w = 64, int h = 48, int fps = 200) {
  cap::FakeV4l2::Device d;
  d.modes = {{f, w, h, fps}};
  return std::make_shared<cap::FakeV4l2>(std::vector{d});
}

}  // namespace

TEST(Camera, ChoixDeLaCamera) {
  struct Cas {
    std::optional<std::string> texte;
    cap::CameraChoice choix;
  };
  // No text means index 0. Digits with an optional plus sign are an index as long as they fit 32
  // bits: 4294967295 is the last, and 4294967296 stays text like a path. A minus sign, a trailing
  // space or a lone "+" also keep the text as it is.
  const std::vector<Cas> cas = {
      {std::nullopt, 0u},       {"1", 1u},
      {"+1", 1u},               {"0007", 7u},
      {"4294967295", 4294967295u}, {"4294967296", std::string("4294967296")},
      {"-1", std::string("-1")}, {"", std::string("")},
      {"+", std::string("+")},  {"1 ", std::string("1 ")},
      {"/dev/video0", std::string("/dev/video0")},
  };
  for (const auto& c : cas) EXPECT_EQ(camera::choix_camera(c.texte), c.choix) << c.texte.value_or("(aucun)");
}

TEST(Camera, ConversionDeChaqueFormatEnI420) {
  // A 4 × 2 frame of one colour in each format; rows padded by 3 bytes where a stride exists.
  const int w = 4, h = 2;
  // Repeats the pixel pattern px over each row, then adds three bytes of 0xEE. A YUYV row is 8 + 3
  // = 11 bytes, and a converter that took the padding for pixels would show 238 where the colour
  // is expected.
  auto ligne = [&](std::vector<std::uint8_t> px, int largeur_octets) {
    std::vector<std::uint8_t> r;
    for (int y = 0; y < h; ++y) {
      for (int k = 0; k < largeur_octets; ++k) r.push_back(px[k % px.size()]);
      r.insert(r.end(), 3, 0xEE);
    }
    return r;
  };
  struct Cas {
    const char* nom;
    PixelFormat format;
    std::vector<std::uint8_t> octets;
    int pas;
    Yuv attendu;
    int tolerance;
  };
  // Two padded rows of luma, then one padded row of interleaved U and V that serves both: 3 × 7 =
  // 21 bytes.
  auto nv12 = std::vector<std::uint8_t>{81, 81, 81, 81, 0xEE, 0xEE, 0xEE, 81, 81, 81, 81, 0xEE, 0xEE, 0xEE,
                                        90, 240, 90, 240, 0xEE, 0xEE, 0xEE};
  // YUYV, NV12 and grey samples are carried over exactly, so they allow no difference. Red from
  // RGB or BGR is computed and may be off by 1 from rounding. Grey has no colour, so its chroma is
  // the neutral 128.
  const std::vector<Cas> cas = {
      {"YUYV", PixelFormat::Yuyv, ligne({81, 90, 81, 240}, 8), 11, {81, 90, 240}, 0},
      {"NV12", PixelFormat::Nv12, nv12, 7, {81, 90, 240}, 0},
      {"gris", PixelFormat::Grey, ligne({200}, 4), 7, {200, 128, 128}, 0},
      {"RGB", PixelFormat::Rgb24, ligne({255, 0, 0}, 12), 15, {82, 90, 240}, 1},
      {"BGR", PixelFormat::Bgr24, ligne({0, 0, 255}, 12), 15, {82, 90, 240}, 1},
  };
  // One converter serves the whole table, so anything it keeps from one format must not disturb
  // the next.
  camera::ConvertisseurCamera c;
  for (const auto& k : cas) {
    const auto i = c.convertir(image(k.format, w, h, k.pas, k.octets));
    ASSERT_TRUE(i) << k.nom;
    EXPECT_EQ(i->width(), w) << k.nom;
    EXPECT_EQ(i->height(), h) << k.nom;
    planes_uniformes(*i, k.attendu, k.tolerance, k.nom);
    // One byte short of the last row: dropped, never read past the end.
    auto court = k.octets;
    // Three of the four bytes are the last row's padding and the fourth is a pixel byte. For YUYV,
    // 22 bytes become 18, while the last row ends at 11 + 8 = 19.
    court.resize(court.size() - 4);
    EXPECT_FALSE(c.convertir(image(k.format, w, h, k.pas, court))) << k.nom;
  }
  const auto mjpeg = jpeg_uni(16, 16, 255, 0, 0);
  // A compressed frame has no row stride, hence 0. The tolerance is wider because JPEG itself
  // loses precision.
  const auto i = c.convertir(image(PixelFormat::Mjpeg, 16, 16, 0, mjpeg));
  ASSERT_TRUE(i);
  planes_uniformes(*i, {82, 90, 240}, 3, "MJPEG");
}

TEST(Camera, YuyvSansMoyenneDesLignesImpaires) {
  // Row 0 carries U=10, V=20, row 1 U=200, V=220: the chroma is row 0's alone.
  const std::vector<std::uint8_t> o = {50, 10, 60, 20, 70, 10, 80, 20, 1, 200, 2, 220, 3, 200, 4, 220};
  camera::ConvertisseurCamera c;
  const auto i = c.convertir(image(PixelFormat::Yuyv, 4, 2, 8, o));
  ASSERT_TRUE(i);
  EXPECT_EQ(std::vector<int>(i->data_y(), i->data_y() + 4), (std::vector<int>{50, 60, 70, 80}));
  EXPECT_EQ(std::vector<int>(i->data_y() + i->stride_y(), i->data_y() + i->stride_y() + 4), (std::vector<int>{1, 2, 3, 4}));
  // The mean of the two rows would be (10 + 200) / 2 = 105.
  EXPECT_EQ(i->data_u()[0], 10);
  EXPECT_EQ(i->data_u()[1], 10);
  EXPECT_EQ(i->data_v()[0], 20);
}

TEST(Camera, TaillesImpairesTropPetitesEtJpeg) {
  camera::ConvertisseurCamera c;
  // 1279 × 719 → 1278 × 718, chroma strides 639.
  const std::vector<std::uint8_t> gris(1279 * 719, 90);
  const auto i = c.convertir(image(PixelFormat::Grey, 1279, 719, 1279, gris));
  ASSERT_TRUE(i);
  EXPECT_EQ(i->width(), 1278);
  EXPECT_EQ(i->height(), 718);
  // The stride follows the reduced width, not the 1279 bytes of the input row.
  EXPECT_EQ(i->stride_y(), 1278);
  EXPECT_EQ(i->stride_u(), 639);
  EXPECT_EQ(i->stride_v(), 639);

  // Rounding 1 down to an even number leaves 0, so there is no frame to give.
  EXPECT_FALSE(c.convertir(image(PixelFormat::Grey, 1, 480, 1, gris))) << "width 1";
  EXPECT_FALSE(c.convertir(image(PixelFormat::Yuyv, 640, 1, 1280, gris))) << "height 1";

  // A JPEG larger than announced gives a frame of the JPEG's size.
  const auto grand = jpeg_uni(96, 54, 0, 0, 255);
  // The size comes from the decoded image; the announced 64 × 36 is not used to crop or scale it.
  const auto j = c.convertir(image(PixelFormat::Mjpeg, 64, 36, 0, grand));
  ASSERT_TRUE(j);
  EXPECT_EQ(j->width(), 96);
  EXPECT_EQ(j->height(), 54);
  EXPECT_EQ(j->stride_u(), 48);
  // An odd JPEG drops its last row and column.
  const auto impair = jpeg_uni(33, 17, 0, 0, 255);
  const auto k = c.convertir(image(PixelFormat::Mjpeg, 32, 16, 0, impair));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->width(), 32);
  EXPECT_EQ(k->height(), 16);

  std::vector<std::uint8_t> abime = grand;
  // Twenty bytes are too few for a JPEG's headers, so decoding fails. The next check gives bytes
  // that are no JPEG at all; both must yield no frame rather than an exception.
  abime.resize(20);
  EXPECT_FALSE(c.convertir(image(PixelFormat::Mjpeg, 96, 54, 0, abime)));
  EXPECT_FALSE(c.convertir(image(PixelFormat::Mjpeg, 96, 54, 0, std::vector<std::uint8_t>(500, 7))));
  // The announced 2 × 2 would pass, so the minimum size has to be checked again on the decoded
  // image.
  EXPECT_FALSE(c.convertir(image(PixelFormat::Mjpeg, 2, 2, 0, jpeg_uni(1, 8, 1, 2, 3)))) << "decoded width 1";
}

// Runs a capture until frames have come, releases it by leaving the block, then checks the totals.
TEST(Camera, CaptureCadenceEtLiberation) {
  auto noyau = fausse_camera();
  auto [sortie, source] = source_enregistree();
  auto canal = std::make_shared<CanalEnregistre>();
  {
    auto controle = camera::demarrer_camera(std::nullopt, sortie, pont::CanalImages(canal), noyau);
    EXPECT_TRUE(controle.a_un_fil());
    // Seven frames are enough to tell one packet for two frames from one packet for each.
    ASSERT_TRUE(attendre_que([&] { return source->nombre() >= 7; }));
  }
  // Released: the thread has ended and the device is closed; nothing comes any more.
  EXPECT_EQ(noyau->open_descriptors(), 0u);
  EXPECT_EQ(fils_camera(), 0);
  // Read after the thread has ended, so the number is final and can be compared with the
  // channel's.
  const auto poussees = source->nombre();
  // Every second pushed frame went to the page, the first one included: 1, 2 → 1; 3 → 2; ...
  EXPECT_EQ(canal->nombre(), (poussees + 1) / 2);
  // Timestamps must strictly increase; two equal ones fail too.
  for (std::size_t i = 1; i < source->horodatages.size(); ++i)
    EXPECT_GT(source->horodatages[i], source->horodatages[i - 1]);
  EXPECT_EQ(source->tailles.front(), std::make_pair(64, 48));
  const auto& p = canal->paquets.front();
  // The size is asserted first because the next check reads bytes 2 to 4, where the packet carries
  // "moi".
  ASSERT_GE(p.size(), 5u);
  EXPECT_EQ(std::string(p.begin() + 2, p.begin() + 5), "moi");
}

// Breaks a running capture in three ways: reads that stall, reads that fail with EIO and a device
// that disappears. In each case the release must end in bounded time and close the device.
TEST(Camera, UnBlocageOuUnPeripheriqueEnErreurNeRetientPasLaLiberation) {
  for (const char* panne : {"blocage", "EIO", "disparition"}) {
    auto noyau = fausse_camera();
    auto [sortie, source] = source_enregistree();
    // Held by a unique_ptr so that the release can be started at a chosen moment and from another
    // thread.
    auto controle = std::make_unique<camera::ControleCamera>(
        camera::demarrer_camera("0", sortie, pont::CanalImages(std::make_shared<CanalEnregistre>()), noyau));
    ASSERT_TRUE(attendre_que([&] { return source->nombre() >= 1; })) << panne;
    if (std::string(panne) == "blocage") noyau->stall(true);
    if (std::string(panne) == "EIO") noyau->fail_reads(EIO);
    if (std::string(panne) == "disparition") noyau->vanish();
    // A frame already under way may still arrive after the fault, so the test waits for the count
    // to settle instead of comparing it at once.
    EXPECT_TRUE(faux::attendre_le_calme([&] { return source->nombre(); })) << panne << ": no frame while the device fails";
    // The release runs on its own thread, so that its duration can be limited to 5 seconds.
    auto fin = std::async(std::launch::async, [&] { controle.reset(); });
    ASSERT_EQ(fin.wait_for(5s), std::future_status::ready) << panne << ": the release hangs";
    EXPECT_EQ(noyau->open_descriptors(), 0u) << panne;
  }
}

TEST(Camera, EchecDOuvertureUnSeulAvertissement) {
  faux::JournalCapture j("soriel_client::camera");
  // No device at all, so index 2 cannot be found. The null channel shows that a capture can be
  // started without a page.
  auto noyau = std::make_shared<cap::FakeV4l2>(std::vector<cap::FakeV4l2::Device>{});
  auto controle =
      camera::demarrer_camera("2", source_enregistree().first, pont::CanalImages(nullptr), noyau);
  ASSERT_TRUE(attendre_que([&] { return !j.lignes().empty(); }));
  // The thread's end is awaited before the lines are counted; a second warning could otherwise
  // come after the check.
  ASSERT_TRUE(attendre_que([&] { return fils_camera() == 0; })) << "the thread ends by itself";
  ASSERT_EQ(j.lignes().size(), 1u);
  EXPECT_EQ(j.lignes()[0], "warning caméra arrêtée erreur=aucune caméra d'indice 2");
}

namespace {

// The smallest application in which the camera commands can run. The order of the members matters:
// app and registre are built on those above them, and the runtime, declared first, is destroyed
// last.
struct Programme {
  plateforme::Runtime runtime{1, 2};
  faux::FilDirect principal;
  faux::EmetteurMuet emetteur;
  salle::EtatSession session;
  bureau::EtatBureau bureau;
  maj::EtatMaj maj;
  Application app{runtime, principal, emetteur, session, bureau, maj};
  pont::Registre registre{runtime};
  // Recorders by channel id, so that a test can read what a given preview sent.
  std::map<std::uint64_t, std::shared_ptr<CanalEnregistre>> canaux;
  explicit Programme(std::shared_ptr<cap::Kernel> noyau) { camera::enregistrer_commandes_camera(app, registre, noyau); }

  // Sends one command and blocks until its answer arrives through the promise. An error comes back
  // with "erreur: " before its text; another answer comes back as it is, so a command with no
  // result gives "null".
  std::string appeler(const std::string& commande, const pont::Json& args = pont::Json::object()) {
    auto r = std::make_shared<faux::RepondeurPromesse>();
    auto f = r->promesse.get_future();
    // A channel is created when a command first names it and found again afterwards, so two
    // commands with one id would feed the same recorder.
    pont::ResolveurCanaux resoudre = [this](std::uint64_t id) -> std::optional<pont::CanalImages> {
      if (!canaux.contains(id)) canaux[id] = std::make_shared<CanalEnregistre>();
      return pont::CanalImages(canaux[id]);
    };
    EXPECT_TRUE(registre.traiter_commande({commande, args, r, resoudre})) << commande;
    const auto reponse = f.get();
    return reponse.sorte() == pont::Reponse::Sorte::Erreur ? "erreur: " + reponse.texte() : reponse.texte();
  }
};

// The channel travels as an object holding its id under "__canal__", which the resolver of appeler
// turns into a recorder. A null camera leaves the choice to the default.
pont::Json apercu(bool actif, std::uint64_t canal, pont::Json camera = nullptr) {
  return {{"actif", actif}, {"camera", camera}, {"images", {{"__canal__", canal}}}};
}

}  // namespace

TEST(Camera, ApercuUnSeulALaFois) {
  auto noyau = fausse_camera();
  Programme p(noyau);
  // Stopping when no preview runs is not an error and starts no thread.
  EXPECT_EQ(p.appeler("apercu_camera", apercu(false, 1)), "null");
  EXPECT_EQ(fils_camera(), 0);

  EXPECT_EQ(p.appeler("apercu_camera", apercu(true, 2, "0")), "null");
  ASSERT_TRUE(attendre_que([&] { return p.canaux[2]->nombre() >= 1; }));
  EXPECT_EQ(p.appeler("apercu_camera", apercu(true, 3)), "null");
  // The first preview's thread was waited for before the second started: never two at once.
  EXPECT_LE(fils_camera(), 1);
  const auto premier = p.canaux[2]->nombre();
  ASSERT_TRUE(attendre_que([&] { return p.canaux[3]->nombre() >= 2; })) << "the second channel is fed";
  EXPECT_EQ(fils_camera(), 1);
  // The first count was taken after the second preview had started, and the second channel has had
  // two packets since. An old preview still running would have raised it.
  EXPECT_EQ(p.canaux[2]->nombre(), premier) << "the first preview has stopped";

  EXPECT_EQ(p.appeler("apercu_camera", apercu(false, 4)), "null");
  EXPECT_EQ(fils_camera(), 0);
  // The stop command waits for the capture to end, so the thread and the descriptor are checked at
  // once, without a wait.
  EXPECT_EQ(noyau->open_descriptors(), 0u);
}

TEST(Camera, ListeDesPeripheriques) {
  cap::FakeV4l2::Device d;
  d.name = "Webcam USB";
  d.modes = {{PixelFormat::Mjpeg, 640, 480, 30}};
  // Two cameras of one name, told apart in the list by their index.
  auto noyau = std::make_shared<cap::FakeV4l2>(std::vector{d, d});
  // Takes the place of the audio module's factory and fails as it does without a sound server.
  auto sans_audio = []() -> std::shared_ptr<plateforme::livekit::AudioModule> {
    throw plateforme::livekit::Error("Failed to initialize platform audio");
  };
  faux::JournalCapture j("soriel_client::camera");
  EXPECT_EQ(pont::ecrire(pont::serialiser_peripheriques(camera::lister_peripheriques(*noyau, sans_audio))),
            R"({"cameras":[{"id":"0","nom":"Webcam USB"},{"id":"1","nom":"Webcam USB"}],"micros":[],"haut_parleurs":[]})");
  EXPECT_TRUE(j.lignes().empty()) << "no audio server is not worth a log line";

  // A failing listing: one warning, and every key still there.
  struct SansDev final : cap::Kernel {
    // The listing fails at its first step. The other calls merely report failure, as the kernel
    // interface needs them defined.
    std::vector<std::string> list_nodes() override { throw cap::Error("lecture de /dev impossible"); }
    int open(const char*, int) override { return -1; }
    int ioctl(int, unsigned long, void*) override { return -1; }
    void* mmap(std::size_t, int, int, int, off_t) override { return nullptr; }
    int munmap(void*, std::size_t) override { return -1; }
    int poll(pollfd*, nfds_t, int) override { return -1; }
    int close(int) override { return -1; }
  } sans_dev;
  EXPECT_EQ(pont::ecrire(pont::serialiser_peripheriques(camera::lister_peripheriques(sans_dev, sans_audio))),
            R"({"cameras":[],"micros":[],"haut_parleurs":[]})");
  // Both listings failed but one line was written: the camera's, since a missing audio server is
  // kept silent.
  ASSERT_EQ(j.lignes().size(), 1u);
  EXPECT_EQ(j.lignes()[0], "warning liste des caméras impossible erreur=lecture de /dev impossible");
}

TEST(Camera, ListeAudioDUnServeurPulsePrive) {
  // Two speakers share one description, and the monitor of the first is remapped into the
  // microphone.
  plateforme::livekit::ServeurPulse serveur({
      "module-null-sink sink_name=hp_un rate=48000 sink_properties='device.description=\"Haut-parleur USB\"'",
      "module-null-sink sink_name=hp_deux rate=48000 sink_properties='device.description=\"Haut-parleur USB\"'",
      "module-remap-source source_name=micro_un master=hp_un.monitor source_properties='device.description=\"Micro\"'"});
  ASSERT_TRUE(serveur.pret()) << serveur.journal();
  const char* avant = std::getenv("PULSE_SERVER");
  const std::string garde = avant ? avant : "";
  setenv("PULSE_SERVER", serveur.adresse().c_str(), 1);
  cap::FakeV4l2 sans_camera({});
  const auto l = camera::lister_peripheriques(sans_camera);
  EXPECT_TRUE(l.cameras.empty());
  // PulseAudio gives each sink a monitor source as well; those are not offered as microphones, so
  // one entry remains.
  ASSERT_EQ(l.micros.size(), 1u);
  EXPECT_EQ(l.micros[0].nom, "Micro");
  // Two speakers of one name: one name, two ids.
  ASSERT_EQ(l.haut_parleurs.size(), 2u);
  EXPECT_EQ(l.haut_parleurs[0].nom, "Haut-parleur USB");
  EXPECT_EQ(l.haut_parleurs[1].nom, "Haut-parleur USB");
  // The id is what tells them apart when the user picks one, so it cannot be made from the
  // displayed name.
  EXPECT_NE(l.haut_parleurs[0].id, l.haut_parleurs[1].id);

  // No server: empty audio lists, and nothing logged.
  faux::JournalCapture j("soriel_client::camera");
  // A socket path that does not exist makes the connection fail, where an unset variable could
  // reach the user's own server.
  setenv("PULSE_SERVER", "unix:/nulle-part/pulse-native", 1);
  const auto sans = camera::lister_peripheriques(sans_camera);
  EXPECT_TRUE(sans.micros.empty());
  EXPECT_TRUE(sans.haut_parleurs.empty());
  EXPECT_TRUE(j.lignes().empty());
  // Restores the variable as it was, or removes it if there was none, for the tests that follow in
  // this process.
  if (avant) setenv("PULSE_SERVER", garde.c_str(), 1);
  else unsetenv("PULSE_SERVER");
}
