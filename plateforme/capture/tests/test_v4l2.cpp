/*
 * Tests the camera layer on a simulated V4L2 kernel, without hardware. Each test describes devices
 * by their modes, hands the fake to the layer through the Kernel interface, then follows the
 * camera's life: open with a format request, start the stream, read frames, destroy. Test and
 * camera share the fake, so a test can stall it, make reads fail or remove the device in
 * mid-stream, and afterwards count the descriptors and mapped buffers still held.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cerrno>
#include <cstring>

#include "plateforme/capture/fake_v4l2.hpp"

using namespace plateforme::capture;
using namespace std::chrono_literals;
using Mode = FakeV4l2::Mode;

namespace {

// Accepting all six formats leaves the choice to size and rate; tests about refusal narrow this
// list.
const std::vector<PixelFormat> tous = {PixelFormat::Mjpeg, PixelFormat::Nv12,  PixelFormat::Yuyv,
                                       PixelFormat::Rgb24, PixelFormat::Bgr24, PixelFormat::Grey};

// MJPEG is named here but not imposed: the table of cases below expects YUYV or NV12 when those
// modes fit better.
FormatRequest proche() { return {FormatRequest::Kind::Closest, 1280, 720, 30, PixelFormat::Mjpeg, tous}; }
// The zeros and the absent format set no target: the rate decides, then the larger picture.
FormatRequest rapide() { return {FormatRequest::Kind::HighestRate, 0, 0, 0, std::nullopt, tous}; }

FakeV4l2::Device camera(std::vector<Mode> modes, std::string nom = "Caméra simulée") {
  FakeV4l2::Device d;
  d.name = std::move(nom);
  d.modes = std::move(modes);
  return d;
}

// Records the paths the layer opens, then hands every call to the fake.
class Espion final : public Kernel {
 public:
  explicit Espion(std::shared_ptr<FakeV4l2> f) : f_(std::move(f)) {}
  std::vector<std::string> ouverts;
  std::vector<std::string> list_nodes() override { return f_->list_nodes(); }
  // The path is recorded before the call is forwarded, so an open that fails is recorded too.
  int open(const char* p, int fl) override { return ouverts.emplace_back(p), f_->open(p, fl); }
  int ioctl(int fd, unsigned long r, void* a) override { return f_->ioctl(fd, r, a); }
  void* mmap(std::size_t l, int p, int fl, int fd, off_t o) override { return f_->mmap(l, p, fl, fd, o); }
  int munmap(void* a, std::size_t l) override { return f_->munmap(a, l); }
  int poll(pollfd* p, nfds_t n, int t) override { return f_->poll(p, n, t); }
  int close(int fd) override { return f_->close(fd); }

 private:
  std::shared_ptr<FakeV4l2> f_;
};

// The first frame, waiting a bounded time for the fake's pace.
Frame premiere(Camera& c) {
  // An empty read means no frame yet and is tried again, 50 times 100 ms at most; an Error from
  // read() passes straight through to the test.
  for (int i = 0; i < 50; ++i)
    if (auto f = c.read(100ms)) return *f;
  throw std::runtime_error("aucune image en 5 s");
}

}  // namespace

TEST(V4l2, ListeLesNoeudsDeCaptureDansLOrdreAvecLeNomDeLaCarte) {
  auto meta = camera({{PixelFormat::Yuyv, 640, 480, 30}}, "métadonnées");
  // This node sits between the two webcams, so skipping it makes the index and the node number
  // differ.
  meta.capture = false;
  FakeV4l2 k({camera({{PixelFormat::Yuyv, 640, 480, 30}}, "Webcam"), meta,
              camera({{PixelFormat::Yuyv, 640, 480, 30}}, "Webcam")});
  const auto l = list_cameras(k);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].index, 0u);
  EXPECT_EQ(l[1].index, 1u);
  EXPECT_EQ(l[0].name, "Webcam");
  EXPECT_EQ(l[1].name, "Webcam");
  // The index counts listed cameras, not nodes: index 1 is /dev/video2 because /dev/video1 does
  // not capture. The names are equal, so only index and path tell the two apart.
  EXPECT_EQ(l[1].path, "/dev/video2");
  EXPECT_EQ(k.open_descriptors(), 0u) << "listing leaves nothing open";
  k.vanish();
  EXPECT_TRUE(list_cameras(k).empty());
}

TEST(V4l2, ChoisitLeFormatSelonLaDemande) {
  struct Cas {
    const char* nom;
    std::vector<Mode> modes;
    FormatRequest demande;
    PixelFormat format;
    int largeur, hauteur;
  };
  // Modes read format, width, height, rate. For the nearest size, 1280x720 has 921600 pixels:
  // 640x480 is 614400 away and 1920x1080 is 1152000 away, so the smaller mode is expected.
  const std::vector<Cas> cas = {
      {"720p MJPEG exact", {{PixelFormat::Yuyv, 1280, 720, 10}, {PixelFormat::Mjpeg, 1280, 720, 30}}, proche(),
       PixelFormat::Mjpeg, 1280, 720},
      {"taille la plus proche", {{PixelFormat::Yuyv, 640, 480, 30}, {PixelFormat::Yuyv, 1920, 1080, 5}}, proche(),
       PixelFormat::Yuyv, 640, 480},
      {"même taille : la cadence la plus proche",
       {{PixelFormat::Yuyv, 1280, 720, 10}, {PixelFormat::Nv12, 1280, 720, 30}}, proche(), PixelFormat::Nv12, 1280,
       720},
      {"format non accepté ignoré", {{PixelFormat::Grey, 1280, 720, 30}, {PixelFormat::Yuyv, 320, 240, 30}},
       {FormatRequest::Kind::Closest, 1280, 720, 30, PixelFormat::Mjpeg, {PixelFormat::Yuyv}}, PixelFormat::Yuyv, 320,
       240},
      {"cadence la plus haute", {{PixelFormat::Mjpeg, 1920, 1080, 30}, {PixelFormat::Yuyv, 640, 480, 60}}, rapide(),
       PixelFormat::Yuyv, 640, 480},
      {"à cadence égale, la plus grande image",
       {{PixelFormat::Yuyv, 640, 480, 30}, {PixelFormat::Mjpeg, 1920, 1080, 30}}, rapide(), PixelFormat::Mjpeg, 1920,
       1080},
  };
  for (const auto& c : cas) {
    // Each case gets its own fake, so no state passes from one to the next, and the case's name in
    // each message tells which one failed.
    auto k = std::make_shared<FakeV4l2>(std::vector{camera(c.modes)});
    const auto cam = Camera::open(k, 0u, c.demande);
    EXPECT_EQ(cam->format(), c.format) << c.nom;
    EXPECT_EQ(cam->width(), c.largeur) << c.nom;
    EXPECT_EQ(cam->height(), c.hauteur) << c.nom;
  }
}

TEST(V4l2, EchecsDOuvertureAvecLeurRaison) {
  auto k = std::make_shared<FakeV4l2>(std::vector{camera({{PixelFormat::Grey, 640, 480, 30}})});
  // Works on a copy of the request. The camera offers only Grey, so accepting MJPEG alone leaves
  // no usable mode.
  auto sans = [](FormatRequest r) { return r.accepted = {PixelFormat::Mjpeg}, r; };
  // EXPECT_THROW checks only the type, so the inner catch compares the text and rethrows for the
  // outer check to see.
  EXPECT_THROW(
      {
        try {
          Camera::open(k, 0u, sans(proche()));
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "aucun format accepté par « Caméra simulée »");
          throw;
        }
      },
      Error);
  // Index 1 is one past the only camera.
  EXPECT_THROW(Camera::open(k, 1u, proche()), Error);
  EXPECT_EQ(k->open_descriptors(), 0u) << "a refused camera is closed again";
}

TEST(V4l2, UnTexteNeDesigneQuUnNoeudListeJamaisUnCheminQuelconque) {
  auto fake = std::make_shared<FakeV4l2>(std::vector{camera({{PixelFormat::Yuyv, 640, 480, 30}})});
  auto espion = std::make_shared<Espion>(fake);
  EXPECT_NO_THROW(Camera::open(espion, std::string("/dev/video0"), proche()));
  // Forgets the valid open above, so the final check covers only what the refused texts caused.
  espion->ouverts.clear();
  for (std::string texte : {"/etc/passwd", "../dev/video0", "-1", ""}) {
    try {
      Camera::open(espion, texte, proche());
      ADD_FAILURE() << texte;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "aucune caméra « " + texte + " »");
    }
  }
  // The record may be empty or hold the listed node; what matters is that none of the refused
  // texts reached open().
  for (const auto& p : espion->ouverts) EXPECT_EQ(p, "/dev/video0") << "only listed nodes are ever opened";
}

TEST(V4l2, ImagesBrutesAvecLeurVraiPasDeLigne) {
  auto d = camera({{PixelFormat::Yuyv, 64, 48, 200}});
  d.row_padding = 24;
  d.bar = false;
  // The fake receives a copy of the device, so the padding has to be set before this line.
  auto k = std::make_shared<FakeV4l2>(std::vector{d});
  auto cam = Camera::open(k, 0u, proche());
  cam->start_stream();
  for (int i = 0; i < 3; ++i) {
    const Frame f = premiere(*cam);
    EXPECT_EQ(f.format, PixelFormat::Yuyv);
    EXPECT_EQ(f.width, 64);
    // 64 pixels of 2 bytes make 128, and 24 bytes of padding bring the row to 152.
    EXPECT_EQ(f.stride, 64 * 2 + 24);
    // The last row need not carry its padding: 152 * 47 + 128 = 7272 bytes suffice, not 7296. It
    // is an ASSERT because the lines below read at those offsets.
    ASSERT_GE(f.size, std::size_t(f.stride) * 47 + 128);
    // Rows start where the stride says: the luma of the last row's first pixel, not padding.
    EXPECT_NE(f.data[std::size_t(f.stride) * 47], 0xEE);
    EXPECT_EQ(f.data[std::size_t(f.stride) * 47], f.data[0]);
    EXPECT_EQ(f.data[128], 0xEE) << "the padding is where the stride puts it";
  }
}

TEST(V4l2, ImagesMjpegDecodablesALaTailleDuFormat) {
  auto k = std::make_shared<FakeV4l2>(std::vector{camera({{PixelFormat::Mjpeg, 320, 240, 200}})});
  auto cam = Camera::open(k, 0u, proche());
  EXPECT_EQ(cam->describe(), "MJPG 320×240 200 i/s");
  cam->start_stream();
  const Frame f = premiere(*cam);
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  // Only the JPEG header is parsed, which is enough for the size. A failure leaves w and h at 0
  // and still reaches tjDestroy, as EXPECT does not end the test.
  EXPECT_EQ(tjDecompressHeader3(tj, f.data, static_cast<unsigned long>(f.size), &w, &h, &sub, &cs), 0);
  tjDestroy(tj);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
}

TEST(V4l2, BlocageErreursEtDisparition) {
  auto k = std::make_shared<FakeV4l2>(std::vector{camera({{PixelFormat::Yuyv, 32, 16, 200}})});
  auto cam = Camera::open(k, 0u, proche());
  cam->start_stream();
  premiere(*cam);

  k->stall(true);  // a stalled camera answers "nothing yet" within the wait, never blocks
  EXPECT_FALSE(cam->read(30ms).has_value());
  k->stall(false);

  // Reads keep failing until the error is set back to 0.
  k->fail_reads(EIO);
  try {
    cam->read(100ms);
    ADD_FAILURE() << "read error not reported";
  } catch (const Error& e) {
    // The system's text for the error may stand anywhere in the message, so its wording around it
    // stays free.
    EXPECT_NE(std::string(e.what()).find(std::strerror(EIO)), std::string::npos) << e.what();
  }
  k->fail_reads(0);
  // The same camera is read again without a new start_stream(): a read error must not end the
  // stream.
  EXPECT_NO_THROW(premiere(*cam)) << "the stream recovers with the device";

  k->vanish();
  EXPECT_THROW(cam->read(30ms), Error);
  EXPECT_THROW(cam->read(30ms), Error) << "and again: a gone device never hands out a frame";
  // Destroying the camera must give back its descriptor even though the device has gone.
  cam.reset();
  EXPECT_EQ(k->open_descriptors(), 0u);
}

TEST(V4l2, LaFinRendTamponsEtDescripteur) {
  auto k = std::make_shared<FakeV4l2>(std::vector{camera({{PixelFormat::Nv12, 32, 16, 200}})});
  auto cam = Camera::open(k, 0u, proche());
  cam->start_stream();
  premiere(*cam);
  // Checked while the stream runs, so that the zeros below prove a release and not that nothing
  // was ever held.
  EXPECT_TRUE(k->streaming());
  EXPECT_GT(k->mapped_buffers(), 0u);
  // No stop is called first: the destructor alone has to unmap the buffers and close the
  // descriptor.
  cam.reset();
  EXPECT_EQ(k->mapped_buffers(), 0u);
  EXPECT_EQ(k->open_descriptors(), 0u);
}
