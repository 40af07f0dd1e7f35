/*
 * Decodes a PNG or JPEG held in memory into an RGBA picture shrunk to a requested side. The first
 * bytes choose the decoder, which reads the header, refuses excessive sizes, computes the target
 * size, then pushes rows from top to bottom into a `Reechantillonneur` and moves the finished
 * picture out of it. libpng and libjpeg report errors by jumping, so header and row reading sit in
 * small functions whose `setjmp` turns the jump into a false return, while the message waits in a
 * structure owned by the decoder. `redimensionner_triangle` feeds the same resampler from a
 * picture already in memory.
 */
#include "fond/decodage_image.hpp"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <string>

namespace soriel::fond {
namespace {

constexpr std::uint8_t SIGNATURE_PNG[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t SIGNATURE_JPEG[] = {0xFF, 0xD8, 0xFF};

// A progressive JPEG keeps every coefficient of the picture until its last scan: at most this much.
constexpr std::size_t MEMOIRE_JPEG_MAX = 256u * 1024 * 1024;

bool commence_par(std::span<const std::uint8_t> octets, std::span<const std::uint8_t> signature) {
  // The length is compared first, so an input shorter than the signature, even an empty one, is
  // refused without reading past its end.
  return octets.size() >= signature.size() && std::equal(signature.begin(), signature.end(), octets.begin());
}

Erreur trop_grande(std::uint32_t l, std::uint32_t h) {
  return Erreur{"image trop grande (" + std::to_string(l) + " × " + std::to_string(h) +
                " pixels, limite de mémoire 512 Mio)"};
}

// The product is widened to 64 bits before multiplying, since two accepted sides can overflow 32
// bits. 20,000 × 6,000 needs 480,000,000 bytes and passes; 20,000 × 7,000 needs 560,000,000 and is
// refused.
bool dimensions_acceptees(std::uint32_t l, std::uint32_t h) {
  return l > 0 && h > 0 && l <= COTE_MAX_DECODAGE && h <= COTE_MAX_DECODAGE &&
         static_cast<std::uint64_t>(l) * h * 4 <= LIMITE_DECODAGE;
}

// The source samples that make one target sample along one axis, and their weights.
struct Poids {
  // Index of the first source sample; `valeurs[k]` weighs sample `debut + k`.
  std::uint32_t debut = 0;
  std::vector<float> valeurs;
};

std::vector<Poids> poids_triangle(std::uint32_t n_source, std::uint32_t n_cible) {
  const double echelle = static_cast<double>(n_source) / n_cible;
  // When shrinking, the triangle widens with the ratio; when enlarging, it keeps a radius of one
  // sample and interpolates between neighbours.
  const double rayon = std::max(1.0, echelle);
  std::vector<Poids> tous(n_cible);
  for (std::uint32_t i = 0; i < n_cible; ++i) {
    const double centre = (i + 0.5) * echelle;
    const auto debut = static_cast<std::int64_t>(std::floor(centre - rayon));
    const auto fin = static_cast<std::int64_t>(std::ceil(centre + rayon));
    Poids& p = tous[i];
    // The window is cut at the picture's edges, and dividing by `somme` makes up for the missing
    // part. From 4 samples to 2, target 0 has its centre at 1 and radius 2: samples 0, 1 and 2 get
    // 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7.
    p.debut = static_cast<std::uint32_t>(std::clamp<std::int64_t>(debut, 0, n_source - 1));
    double somme = 0;
    std::vector<double> w;
    for (std::int64_t s = p.debut; s < std::min<std::int64_t>(fin, n_source); ++s) {
      const double x = std::abs((s + 0.5 - centre) / rayon);
      w.push_back(std::max(0.0, 1.0 - x));
      somme += w.back();
    }
    if (somme <= 0) {  // a point exactly between samples: take the nearest
      w.assign(1, 1.0);
      somme = 1;
    }
    for (double v : w) p.valeurs.push_back(static_cast<float>(v / somme));
  }
  return tous;
}

// Receives a picture's rows from the top, one at a time, and builds the resized picture: each
// row is resampled across at once, and only the target rows it still contributes to are kept as
// sums. Memory: the result plus a few rows.
class Reechantillonneur {
 public:
  Reechantillonneur(std::uint32_t l_source, std::uint32_t h_source, std::uint32_t l_cible, std::uint32_t h_cible)
      : copie_(l_source == l_cible && h_source == h_cible),
        cible_{l_cible, h_cible, std::vector<std::uint8_t>(static_cast<std::size_t>(l_cible) * h_cible * 4)} {
    // At equal sizes the weight tables stay empty, so `ajouter_ligne` must take its copy branch
    // before it looks at them.
    if (copie_) return;
    poids_x_ = poids_triangle(l_source, l_cible);
    poids_y_ = poids_triangle(h_source, h_cible);
    ligne_x_.resize(static_cast<std::size_t>(l_cible) * 4);
  }

  // `rgba`: one source row of l_source × 4 bytes.
  void ajouter_ligne(const std::uint8_t* rgba) {
    // The row's number is simply the count of calls so far: rows must arrive in order, each
    // exactly once.
    const std::uint32_t s = ligne_source_++;
    const std::size_t largeur_octets = static_cast<std::size_t>(cible_.largeur) * 4;
    if (copie_) {
      if (s < cible_.hauteur) std::memcpy(cible_.pixels.data() + s * largeur_octets, rgba, largeur_octets);
      return;
    }
    for (std::uint32_t x = 0; x < cible_.largeur; ++x) {
      const Poids& p = poids_x_[x];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < p.valeurs.size(); ++k) {
        const std::uint8_t* px = rgba + (p.debut + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p.valeurs[k] * px[c];
      }
      for (int c = 0; c < 4; ++c) ligne_x_[x * 4 + c] = acc[c];
    }
    // Target rows open in order as the source rows reach them, and close in order too.
    while (prochaine_ouverte_ < cible_.hauteur && poids_y_[prochaine_ouverte_].debut <= s) {
      ouvertes_.emplace_back(largeur_octets, 0.0f);
      ++prochaine_ouverte_;
    }
    for (std::size_t i = 0; i < ouvertes_.size(); ++i) {
      const Poids& p = poids_y_[premiere_ouverte_ + i];
      // The order of the two tests matters: the subtraction is unsigned and would wrap if s were
      // below `debut`.
      if (s < p.debut || s - p.debut >= p.valeurs.size()) continue;
      const float w = p.valeurs[s - p.debut];
      std::vector<float>& acc = ouvertes_[i];
      for (std::size_t k = 0; k < largeur_octets; ++k) acc[k] += w * ligne_x_[k];
    }
    while (!ouvertes_.empty()) {
      const Poids& p = poids_y_[premiere_ouverte_];
      // A target row is complete once s is the last sample of its window. From 4 rows to 2, target
      // 0 uses rows 0 to 2 and closes after row 2, while target 1 has been open since row 1.
      if (p.debut + p.valeurs.size() > s + 1) break;
      fermer(ouvertes_.front(), premiere_ouverte_);
      ouvertes_.pop_front();
      ++premiere_ouverte_;
    }
  }

  std::uint32_t lignes_recues() const { return ligne_source_; }
  // Moves the picture out, so the object is spent afterwards. Call it after the last source row: a
  // target row not yet closed would still be all zeros.
  ImageRgba terminer() && { return std::move(cible_); }

 private:
  void fermer(const std::vector<float>& acc, std::uint32_t y) {
    // `acc` holds one whole target row, so its length is also the stride in bytes. Values are
    // rounded and clamped before the narrowing cast.
    std::uint8_t* sortie = cible_.pixels.data() + static_cast<std::size_t>(y) * acc.size();
    for (std::size_t i = 0; i < acc.size(); ++i)
      sortie[i] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[i]), 0L, 255L));
  }

  bool copie_;
  ImageRgba cible_;
  std::vector<Poids> poids_x_, poids_y_;
  // The current source row at target width, four floats per pixel; overwritten by each call.
  std::vector<float> ligne_x_;
  // `ouvertes_[i]` holds the sums of target row `premiere_ouverte_ + i`, and `prochaine_ouverte_`
  // is the first row not opened yet. Opening at the back and closing at the front must move these
  // indices in step.
  std::deque<std::vector<float>> ouvertes_;
  std::uint32_t premiere_ouverte_ = 0, prochaine_ouverte_ = 0;
  std::uint32_t ligne_source_ = 0;
};

// ---- PNG (libpng reports errors by longjmp: the functions that call it hold no C++ objects) ----

struct LecturePng {
  std::span<const std::uint8_t> octets;
  // Never exceeds `octets.size()`, which keeps the subtraction in `lire_png_memoire` from
  // wrapping.
  std::size_t position = 0;
  char message[160] = "";
};

void lire_png_memoire(png_structp png, png_bytep sortie, png_size_t n) {
  auto* l = static_cast<LecturePng*>(png_get_io_ptr(png));
  if (n > l->octets.size() - l->position) png_error(png, "données tronquées");
  std::memcpy(sortie, l->octets.data() + l->position, n);
  l->position += n;
}

// libpng requires that this handler not return. The text is copied before the jump because it may
// lie in a stack frame the jump abandons.
void erreur_png(png_structp png, png_const_charp message) {
  auto* l = static_cast<LecturePng*>(png_get_error_ptr(png));
  std::snprintf(l->message, sizeof l->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings do not stop the decoding; this empty handler replaces libpng's default, which prints
// them.
void avertissement_png(png_structp, png_const_charp) {}

struct EntetePng {
  png_uint_32 largeur = 0, hauteur = 0;
  int passes = 1;
};

// Reads the header and asks libpng for 8-bit RGBA rows.
bool lire_entete_png(png_structp png, png_infop info, EntetePng* entete) {
  // Each function that reads sets its own return point, because one set by a function that has
  // returned can no longer be jumped to.
  if (setjmp(png_jmpbuf(png))) return false;
  // Must come before `png_read_info`, so that libpng itself refuses an oversized header.
  png_set_user_limits(png, COTE_MAX_DECODAGE, COTE_MAX_DECODAGE);
  png_read_info(png, info);
  int profondeur = 0, couleurs = 0;
  png_get_IHDR(png, info, &entete->largeur, &entete->hauteur, &profondeur, &couleurs, nullptr, nullptr, nullptr);
  const bool transparence = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Expands palettes to RGB, low-depth grey to 8 bits and a tRNS chunk to an alpha channel. That
  // last case is why opaque alpha is added below only when the file has neither alpha nor tRNS.
  png_set_expand(png);
  png_set_scale_16(png);
  if (!(couleurs & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  if (!(couleurs & PNG_COLOR_MASK_ALPHA) && !transparence) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  entete->passes = png_set_interlace_handling(png);
  // Must follow all the conversions: the row size tested next then describes converted rows, and
  // the row buffers rely on it being four bytes per pixel.
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(entete->largeur) * 4) png_error(png, "format de pixels inattendu");
  return true;
}

// Reads `n` rows into `lignes` (`pas` bytes apart; all at the same place when pas is 0), pass
// after pass, handing each finished row of the last pass to `rappel`.
bool lire_lignes_png(png_structp png, png_uint_32 n, int passes, std::uint8_t* lignes, std::size_t pas,
                     void (*rappel)(void*, const std::uint8_t*), void* contexte) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int passe = 0; passe < passes; ++passe) {
    for (png_uint_32 y = 0; y < n; ++y) {
      // With `pas` at 0 every row overwrites the last. Interlaced passes each fill in some of the
      // pixels, so there every row needs its own place until the final pass.
      std::uint8_t* ligne = lignes + y * pas;
      png_read_row(png, ligne, nullptr);
      if (passe == passes - 1) rappel(contexte, ligne);
    }
  }
  return true;
}

void vers_reechantillonneur(void* r, const std::uint8_t* ligne) { static_cast<Reechantillonneur*>(r)->ajouter_ligne(ligne); }

Resultat<ImageRgba> decoder_png(std::span<const std::uint8_t> octets, std::uint32_t cote_max) {
  LecturePng lecture{octets};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &lecture, erreur_png, avertissement_png);
  if (!png) return Erreur{"décodeur PNG indisponible"};
  png_infop info = png_create_info_struct(png);
  // Holds the addresses of both pointers and is declared before `info` is tested, so every return
  // from here on frees whatever was created.
  struct Liberation {
    png_structp* png;
    png_infop* info;
    ~Liberation() { png_destroy_read_struct(png, info, nullptr); }
  } liberation{&png, &info};
  if (!info) return Erreur{"décodeur PNG indisponible"};
  png_set_read_fn(png, &lecture, lire_png_memoire);

  auto endommage = [&] { return Erreur{std::string("PNG endommagé : ") + lecture.message}; };
  EntetePng entete;
  if (!lire_entete_png(png, info, &entete)) return endommage();
  if (!dimensions_acceptees(entete.largeur, entete.hauteur)) return trop_grande(entete.largeur, entete.hauteur);

  const auto [l, h] = taille_reduite(entete.largeur, entete.hauteur, cote_max);
  Reechantillonneur reduction(entete.largeur, entete.hauteur, l, h);
  // An interlaced picture is complete only after its last pass: it is held whole (within the
  // limit above); any other is read one row at a time.
  const bool entrelacee = entete.passes > 1;
  // 4,000 × 3,000 pixels take 16,000 bytes row by row, but 48,000,000 when interlaced. The buffer
  // belongs to this function so that a jump out of the row reader never skips its destructor.
  std::vector<std::uint8_t> lignes(static_cast<std::size_t>(entete.largeur) * 4 * (entrelacee ? entete.hauteur : 1));
  if (!lire_lignes_png(png, entete.hauteur, entete.passes, lignes.data(), entrelacee ? static_cast<std::size_t>(entete.largeur) * 4 : 0,
                       vers_reechantillonneur, &reduction))
    return endommage();
  return std::move(reduction).terminer();
}

// ---- JPEG (libjpeg reports errors by longjmp, as above) ----

struct ErreurJpeg {
  // Must stay the first member: the handlers cast libjpeg's `err` pointer back to the whole
  // `ErreurJpeg`.
  jpeg_error_mgr base;
  std::jmp_buf saut;
  bool tronque = false;
  char message[JMSG_LENGTH_MAX] = "";
};

void erreur_jpeg(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErreurJpeg*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->saut, 1);
}

void message_jpeg(j_common_ptr cinfo, int niveau) {
  // Data that ends before the picture does (the file, or its data segment at a marker) is
  // completed with grey by the decoder: refused, not shown half grey.
  const int code = cinfo->err->msg_code;
  // A negative level marks a warning. Only these two codes condemn the picture; other warnings are
  // ignored and decoding goes on.
  if (niveau < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
    reinterpret_cast<ErreurJpeg*>(cinfo->err)->tronque = true;
}

struct EnteteJpeg {
  std::uint32_t largeur = 0, hauteur = 0;
  bool progressive = false;
  int composantes = 0;
};

bool lire_entete_jpeg(jpeg_decompress_struct* cinfo, std::span<const std::uint8_t> octets, EnteteJpeg* entete) {
  auto* e = reinterpret_cast<ErreurJpeg*>(cinfo->err);
  if (setjmp(e->saut)) return false;
  // libjpeg reads straight from this memory without copying it, so `octets` must stay alive until
  // the last row is read.
  jpeg_mem_src(cinfo, octets.data(), static_cast<unsigned long>(octets.size()));
  jpeg_read_header(cinfo, TRUE);
  entete->largeur = cinfo->image_width;
  entete->hauteur = cinfo->image_height;
  entete->progressive = cinfo->progressive_mode;
  entete->composantes = cinfo->num_components;
  return true;
}

// Decodes at 1/`diviseur` of the size (the decoder's own reduction, which costs nothing) and hands
// each row to `reduction`.
bool lire_lignes_jpeg(jpeg_decompress_struct* cinfo, unsigned diviseur, Reechantillonneur* reduction,
                      std::uint8_t* ligne) {
  auto* e = reinterpret_cast<ErreurJpeg*>(cinfo->err);
  if (setjmp(e->saut)) return false;
  cinfo->scale_num = 1;
  cinfo->scale_denom = diviseur;
  // Four bytes per pixel, the row layout the resampler expects.
  cinfo->out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < cinfo->output_height && !e->tronque) {
    JSAMPROW rangee = ligne;
    jpeg_read_scanlines(cinfo, &rangee, 1);
    reduction->ajouter_ligne(ligne);
  }
  // Finishing is valid only once all rows are read; after a truncation the decoder is just
  // destroyed. True is returned in both cases, so the caller must still test `tronque`.
  if (!e->tronque) jpeg_finish_decompress(cinfo);
  return true;
}

// Rounds up as libjpeg does when it scales: 1,001 at 1/8 gives 126.
unsigned taille_divisee(std::uint32_t cote, unsigned diviseur) { return (cote + diviseur - 1) / diviseur; }

Resultat<ImageRgba> decoder_jpeg(std::span<const std::uint8_t> octets, std::uint32_t cote_max) {
  jpeg_decompress_struct cinfo{};
  ErreurJpeg erreur{};
  // Fills in the default handlers, so the two replacements must come after it, and all three
  // before `jpeg_create_decompress`, which can already report an error.
  cinfo.err = jpeg_std_error(&erreur.base);
  erreur.base.error_exit = erreur_jpeg;
  erreur.base.emit_message = message_jpeg;
  jpeg_create_decompress(&cinfo);
  struct Liberation {
    jpeg_decompress_struct* c;
    ~Liberation() { jpeg_destroy_decompress(c); }
  } liberation{&cinfo};
  // `mem` exists only once the decoder has been created.
  cinfo.mem->max_memory_to_use = MEMOIRE_JPEG_MAX;

  auto endommage = [&] { return Erreur{std::string("JPEG endommagé : ") + erreur.message}; };
  EnteteJpeg entete;
  if (!lire_entete_jpeg(&cinfo, octets, &entete)) return endommage();
  if (!dimensions_acceptees(entete.largeur, entete.hauteur)) return trop_grande(entete.largeur, entete.hauteur);
  // Two bytes per coefficient, with every component counted at full size: 10,000 × 5,000 with
  // three components comes to 300,000,000 bytes, above the limit of 268,435,456.
  if (entete.progressive &&
      static_cast<std::uint64_t>(entete.largeur) * entete.hauteur * entete.composantes * 2 > MEMOIRE_JPEG_MAX)
    return Erreur{"image trop grande (" + std::to_string(entete.largeur) + " × " + std::to_string(entete.hauteur) +
                  " pixels en JPEG progressif)"};

  const auto [l, h] = taille_reduite(entete.largeur, entete.hauteur, cote_max);
  unsigned diviseur = 8;
  // Picks the strongest reduction that still covers the target, so the resampler never has to
  // enlarge. For 4,000 × 3,000 shrunk to 640 × 480, 1/8 gives 500 × 375, too small; 1/4 gives
  // 1,000 × 750 and is kept.
  while (diviseur > 1 && (taille_divisee(entete.largeur, diviseur) < l || taille_divisee(entete.hauteur, diviseur) < h))
    diviseur /= 2;
  const std::uint32_t l_lue = taille_divisee(entete.largeur, diviseur), h_lue = taille_divisee(entete.hauteur, diviseur);
  Reechantillonneur reduction(l_lue, h_lue, l, h);
  std::vector<std::uint8_t> ligne(static_cast<std::size_t>(l_lue) * 4);
  if (!lire_lignes_jpeg(&cinfo, diviseur, &reduction, ligne.data())) return endommage();
  if (erreur.tronque || reduction.lignes_recues() != h_lue) return Erreur{"JPEG endommagé : fichier tronqué"};
  return std::move(reduction).terminer();
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> taille_reduite(std::uint32_t largeur, std::uint32_t hauteur,
                                                       std::uint32_t cote_max) {
  // A limit of 0 is treated as 1, so the result never has an empty side for that reason.
  cote_max = std::max<std::uint32_t>(cote_max, 1);
  if (largeur <= cote_max && hauteur <= cote_max) return {largeur, hauteur};
  // The tighter side sets the scale: 4,000 × 1,000 within 256 gives 0.064, hence 256 × 64. With
  // 10,000 × 10, the short side rounds to 0 and is raised to 1.
  const double echelle = std::min(static_cast<double>(cote_max) / largeur, static_cast<double>(cote_max) / hauteur);
  auto cote = [&](std::uint32_t v) {
    return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(v * echelle)), 1, cote_max);
  };
  return {cote(largeur), cote(hauteur)};
}

Resultat<ImageRgba> decoder_image(std::span<const std::uint8_t> octets, std::uint32_t cote_max) {
  if (commence_par(octets, SIGNATURE_PNG)) return decoder_png(octets, cote_max);
  if (commence_par(octets, SIGNATURE_JPEG)) return decoder_jpeg(octets, cote_max);
  return Erreur{"format d'image non reconnu (PNG ou JPEG attendu)"};
}

ImageRgba redimensionner_triangle(const ImageRgba& source, std::uint32_t largeur, std::uint32_t hauteur) {
  Reechantillonneur reduction(source.largeur, source.hauteur, largeur, hauteur);
  const std::size_t pas = static_cast<std::size_t>(source.largeur) * 4;
  // `pixels` must hold every row without padding; feeding them all is what closes the last target
  // rows.
  for (std::uint32_t y = 0; y < source.hauteur; ++y) reduction.ajouter_ligne(source.pixels.data() + y * pas);
  return std::move(reduction).terminer();
}

}  // namespace soriel::fond
