#include "fond/decodage_image.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace soriel::fond {
namespace {

constexpr std::uint8_t SIGNATURE_PNG[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t SIGNATURE_JPEG[] = {0xFF, 0xD8, 0xFF};

bool commence_par(std::span<const std::uint8_t> octets, std::span<const std::uint8_t> signature) {
  return octets.size() >= signature.size() && std::equal(signature.begin(), signature.end(), octets.begin());
}

Erreur trop_grande(std::uint32_t l, std::uint32_t h) {
  return Erreur{"image trop grande (" + std::to_string(l) + " × " + std::to_string(h) +
                " pixels, limite de mémoire 512 Mio)"};
}

bool tient_en_memoire(std::uint32_t l, std::uint32_t h) {
  return static_cast<std::uint64_t>(l) * h * 4 <= LIMITE_DECODAGE;
}

Resultat<ImageRgba> decoder_png(std::span<const std::uint8_t> octets) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, octets.data(), octets.size())) {
    Erreur e{std::string("PNG endommagé : ") + png.message};
    png_image_free(&png);
    return e;
  }
  if (png.width == 0 || png.height == 0 || !tient_en_memoire(png.width, png.height)) {
    const auto e = trop_grande(png.width, png.height);
    png_image_free(&png);
    return e;
  }
  png.format = PNG_FORMAT_RGBA;
  ImageRgba image{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    Erreur e{std::string("PNG endommagé : ") + png.message};
    png_image_free(&png);
    return e;
  }
  return image;
}

Resultat<ImageRgba> decoder_jpeg(std::span<const std::uint8_t> octets) {
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  if (!tj) return Erreur{"décodeur JPEG indisponible"};
  auto texte_erreur = [&] { return Erreur{std::string("JPEG endommagé : ") + tjGetErrorStr2(tj.get())}; };
  int l = 0, h = 0, sous_echantillonnage = 0, couleurs = 0;
  auto* donnees = const_cast<unsigned char*>(octets.data());
  const auto taille = static_cast<unsigned long>(octets.size());
  if (tjDecompressHeader3(tj.get(), donnees, taille, &l, &h, &sous_echantillonnage, &couleurs) != 0)
    return texte_erreur();
  if (l <= 0 || h <= 0 || !tient_en_memoire(l, h))
    return trop_grande(static_cast<std::uint32_t>(std::max(l, 0)), static_cast<std::uint32_t>(std::max(h, 0)));
  ImageRgba image{static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(h),
                  std::vector<std::uint8_t>(static_cast<std::size_t>(l) * h * 4)};
  // A warning (a truncated file, say) still gives a picture; only a fatal error refuses it.
  if (tjDecompress2(tj.get(), donnees, taille, image.pixels.data(), l, 4 * l, h, TJPF_RGBA, 0) != 0 &&
      tjGetErrorCode(tj.get()) == TJERR_FATAL)
    return texte_erreur();
  return image;
}

// The source samples that make one target sample along one axis, and their weights.
struct Poids {
  std::uint32_t debut = 0;
  std::vector<float> valeurs;
};

std::vector<Poids> poids_triangle(std::uint32_t n_source, std::uint32_t n_cible) {
  const double echelle = static_cast<double>(n_source) / n_cible;
  const double rayon = std::max(1.0, echelle);
  std::vector<Poids> tous(n_cible);
  for (std::uint32_t i = 0; i < n_cible; ++i) {
    const double centre = (i + 0.5) * echelle;
    const auto debut = static_cast<std::int64_t>(std::floor(centre - rayon));
    const auto fin = static_cast<std::int64_t>(std::ceil(centre + rayon));
    Poids& p = tous[i];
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

}  // namespace

Resultat<ImageRgba> decoder_image(std::span<const std::uint8_t> octets) {
  if (commence_par(octets, SIGNATURE_PNG)) return decoder_png(octets);
  if (commence_par(octets, SIGNATURE_JPEG)) return decoder_jpeg(octets);
  return Erreur{"format d'image non reconnu (PNG ou JPEG attendu)"};
}

ImageRgba redimensionner_triangle(const ImageRgba& source, std::uint32_t largeur, std::uint32_t hauteur) {
  const auto poids_x = poids_triangle(source.largeur, largeur);
  const auto poids_y = poids_triangle(source.hauteur, hauteur);

  // Horizontal pass into floats, then vertical pass into bytes.
  std::vector<float> intermediaire(static_cast<std::size_t>(largeur) * source.hauteur * 4);
  for (std::uint32_t y = 0; y < source.hauteur; ++y) {
    const std::uint8_t* ligne = source.pixels.data() + static_cast<std::size_t>(y) * source.largeur * 4;
    float* sortie = intermediaire.data() + static_cast<std::size_t>(y) * largeur * 4;
    for (std::uint32_t x = 0; x < largeur; ++x) {
      const Poids& p = poids_x[x];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < p.valeurs.size(); ++k) {
        const std::uint8_t* px = ligne + (p.debut + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p.valeurs[k] * px[c];
      }
      for (int c = 0; c < 4; ++c) sortie[x * 4 + c] = acc[c];
    }
  }

  ImageRgba cible{largeur, hauteur, std::vector<std::uint8_t>(static_cast<std::size_t>(largeur) * hauteur * 4)};
  const std::size_t ligne_f = static_cast<std::size_t>(largeur) * 4;
  std::vector<float> acc(ligne_f);
  for (std::uint32_t y = 0; y < hauteur; ++y) {
    const Poids& p = poids_y[y];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::size_t k = 0; k < p.valeurs.size(); ++k) {
      const float* ligne = intermediaire.data() + (p.debut + k) * ligne_f;
      for (std::size_t i = 0; i < ligne_f; ++i) acc[i] += p.valeurs[k] * ligne[i];
    }
    std::uint8_t* sortie = cible.pixels.data() + y * ligne_f;
    for (std::size_t i = 0; i < ligne_f; ++i)
      sortie[i] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[i]), 0L, 255L));
  }
  return cible;
}

}  // namespace soriel::fond
