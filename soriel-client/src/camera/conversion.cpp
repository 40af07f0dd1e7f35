/*
 * Converts one camera frame at a time into a fresh I420 image. The even size is computed first,
 * then compressed frames go through the JPEG decoder while raw ones are checked for length before
 * their format's own loop or libyuv call reads them. The RGB formats and JPEG share one scratch
 * buffer that is overwritten by each such frame, so a converter must not be used by two threads at
 * once.
 */
#include "camera/conversion.hpp"

#include <turbojpeg.h>

#include <cstring>
#include <libyuv.h>

namespace soriel::camera {

namespace {

using plateforme::capture::Frame;
using plateforme::capture::PixelFormat;
using plateforme::livekit::VideoFrame;

// The bytes a raw frame needs: every row but the last at its stride, the last one `ligne` long.
bool assez(const Frame& f, std::size_t debut, int lignes, std::size_t ligne) {
  // Without this test, zero rows would make the unsigned row count below wrap to a huge number.
  if (lignes <= 0) return true;
  // A 640x480 YUYV frame with a stride of 1300 needs 1300 * 479 + 1280 = 623980 bytes, not 624000:
  // the last row may come without its padding.
  return f.size >= debut + std::size_t(f.stride) * std::size_t(lignes - 1) + ligne;
}

void yuyv(const Frame& f, VideoFrame& o, int w, int h) {
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* s = f.data + std::size_t(y) * f.stride;
    std::uint8_t* l = o.data_y() + std::size_t(y) * o.stride_y();
    for (int x = 0; x < w; ++x) l[x] = s[2 * x];
    // One chroma row per pair of rows, from the first of the pair as it is.
    if (y % 2) continue;
    std::uint8_t* u = o.data_u() + std::size_t(y / 2) * o.stride_u();
    std::uint8_t* v = o.data_v() + std::size_t(y / 2) * o.stride_v();
    // Four bytes hold two pixels as Y U Y V, so k = 1 reads U at byte 5 and V at byte 7, shared by
    // pixels 2 and 3. The even width keeps the last group whole.
    for (int k = 0; k < w / 2; ++k) u[k] = s[4 * k + 1], v[k] = s[4 * k + 3];
  }
}

}  // namespace

// The decoder may be null when its creation fails: JPEG frames then give none, while the raw
// formats still convert.
ConvertisseurCamera::ConvertisseurCamera() : jpeg_(tjInitDecompress()) {}
ConvertisseurCamera::~ConvertisseurCamera() {
  if (jpeg_) tjDestroy(jpeg_);
}

std::optional<VideoFrame> ConvertisseurCamera::depuis_jpeg(const Frame& f, int w, int h) {
  int lj = 0, hj = 0, sous = 0, espace = 0;
  if (!jpeg_ || !f.data ||
      tjDecompressHeader3(jpeg_, f.data, static_cast<unsigned long>(f.size), &lj, &hj, &sous, &espace) != 0)
    return std::nullopt;
  // Checked on the header alone, before the buffer grows: at 4 bytes a pixel, 16384x8192 just fits
  // the limit and one more row is refused.
  if (lj < 2 || hj < 2 || std::size_t(lj) * std::size_t(hj) * 4 > MEMOIRE_MAX_JPEG) return std::nullopt;
  rgba_.resize(std::size_t(lj) * hj * 4);
  if (tjDecompress2(jpeg_, f.data, static_cast<unsigned long>(f.size), rgba_.data(), lj, lj * 4, hj, TJPF_RGBA,
                    TJFLAG_FASTDCT) != 0)
    return std::nullopt;
  // The picture decides the size: a camera may send other sizes than the one it announced.
  const int wj = lj & ~1, hj2 = hj & ~1;
  VideoFrame image(wj, hj2);
  // libyuv's ABGR is R, G, B, A in memory, which is what TJPF_RGBA wrote. The stride stays that of
  // the full decoded width, so an odd last column is skipped without shifting the rows.
  libyuv::ABGRToI420(rgba_.data(), lj * 4, image.data_y(), image.stride_y(), image.data_u(), image.stride_u(),
                     image.data_v(), image.stride_v(), wj, hj2);
  return image;
}

std::optional<VideoFrame> ConvertisseurCamera::convertir(const Frame& f) {
  // Clears the lowest bit: 641x481 becomes 640x480, and a side of 1 becomes 0, refused just below.
  const int w = f.width & ~1, h = f.height & ~1;
  if (w <= 0 || h <= 0) return std::nullopt;
  if (f.format == PixelFormat::Mjpeg) return depuis_jpeg(f, w, h);
  if (!f.data) return std::nullopt;
  VideoFrame o(w, h);
  switch (f.format) {
    case PixelFormat::Yuyv:
      if (!assez(f, 0, h, std::size_t(w) * 2)) return std::nullopt;
      yuyv(f, o, w, h);
      break;
    case PixelFormat::Nv12: {
      // The chroma plane follows every luma row the driver wrote, odd last one included.
      const std::size_t debut_uv = std::size_t(f.stride) * std::size_t(f.height);
      // Interleaved chroma has half the rows but the full w bytes in each, one U and one V per two
      // pixels.
      if (!assez(f, debut_uv, h / 2, std::size_t(w))) return std::nullopt;
      libyuv::NV12ToI420(f.data, f.stride, f.data + debut_uv, f.stride, o.data_y(), o.stride_y(), o.data_u(), o.stride_u(), o.data_v(),
                         o.stride_v(), w, h);
      break;
    }
    case PixelFormat::Grey:
      if (!assez(f, 0, h, std::size_t(w))) return std::nullopt;
      for (int y = 0; y < h; ++y) std::memcpy(o.data_y() + std::size_t(y) * o.stride_y(), f.data + std::size_t(y) * f.stride, w);
      // Grey has no colour: 128 is the neutral chroma value, where 0 would tint the picture.
      for (int y = 0; y < h / 2; ++y) {
        std::memset(o.data_u() + std::size_t(y) * o.stride_u(), 128, w / 2);
        std::memset(o.data_v() + std::size_t(y) * o.stride_v(), 128, w / 2);
      }
      break;
    case PixelFormat::Rgb24:
    case PixelFormat::Bgr24: {
      if (!assez(f, 0, h, std::size_t(w) * 3)) return std::nullopt;
      const bool bgr = f.format == PixelFormat::Bgr24;
      rgba_.resize(std::size_t(w) * h * 4);
      for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = f.data + std::size_t(y) * f.stride;
        std::uint8_t* d = rgba_.data() + std::size_t(y) * w * 4;
        for (int x = 0; x < w; ++x, s += 3, d += 4) {
          d[0] = bgr ? s[2] : s[0];
          d[1] = s[1];
          d[2] = bgr ? s[0] : s[2];
          d[3] = 255;
        }
      }
      libyuv::ABGRToI420(rgba_.data(), w * 4, o.data_y(), o.stride_y(), o.data_u(), o.stride_u(), o.data_v(), o.stride_v(), w, h);
      break;
    }
    case PixelFormat::Mjpeg: break;
  }
  return o;
}

}  // namespace soriel::camera
