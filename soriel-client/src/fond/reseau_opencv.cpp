#include "fond/reseau_opencv.hpp"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include <mutex>
#include <stdexcept>
#include <string>

namespace soriel::fond {
namespace {

// OpenCV's own text without its source location and call site.
std::runtime_error erreur_opencv(const cv::Exception& e) {
  std::string texte = e.err.empty() ? std::string(e.what()) : e.err;
  while (!texte.empty() && (texte.back() == '\n' || texte.back() == ' ')) texte.pop_back();
  return std::runtime_error(texte);
}

std::vector<int> forme(Disposition d) {
  return d == Disposition::NCHW ? std::vector<int>{1, 3, 256, 256} : std::vector<int>{1, 256, 256, 3};
}

class ReseauOpenCV : public Reseau {
 public:
  ReseauOpenCV(cv::dnn::Net net, Disposition d) : net_(std::move(net)), forme_(forme(d)) {}

  SortieReseau executer(const std::vector<float>& tenseur) override {
    try {
      cv::Mat entree(static_cast<int>(forme_.size()), forme_.data(), CV_32F, const_cast<float*>(tenseur.data()));
      net_.setInput(entree);
      cv::Mat sortie = net_.forward();
      SortieReseau resultat;
      resultat.flottants = sortie.depth() == CV_32F;
      if (resultat.flottants) {
        if (!sortie.isContinuous()) sortie = sortie.clone();
        const auto* debut = sortie.ptr<float>();
        resultat.valeurs.assign(debut, debut + sortie.total());
      }
      return resultat;
    } catch (const cv::Exception& e) {
      throw erreur_opencv(e);
    }
  }

 private:
  cv::dnn::Net net_;
  std::vector<int> forme_;
};

void regler_opencv() {
  static std::once_flag fait;
  std::call_once(fait, [] {
    // Failed layouts are reported by our own log line; OpenCV's would only repeat them on stderr.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // Inference stays on the worker thread: the frame threads keep the other cores.
    cv::setNumThreads(1);
  });
}

}  // namespace

ChargeurReseau chargeur_opencv(std::span<const std::uint8_t> modele) {
  return [modele](Disposition d) -> std::unique_ptr<Reseau> {
    regler_opencv();
    cv::dnn::Net net;
    try {
      try {
        net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(modele.data()), modele.size());
      } catch (const cv::Exception& e) {
        throw erreur_opencv(e);
      }
    } catch (const std::exception&) {
      std::throw_with_nested(std::runtime_error("lecture du modèle impossible"));
    }
    if (net.empty()) throw std::runtime_error("modèle vide");
    // OpenCV has no separate "declare the input, optimise" steps: one run on zeros of the
    // layout's shape does both, so that a layout the model refuses fails here and not later.
    auto reseau = std::make_unique<ReseauOpenCV>(std::move(net), d);
    try {
      reseau->executer(std::vector<float>(TAILLE_TENSEUR, 0.0f));
    } catch (const std::exception&) {
      std::throw_with_nested(std::runtime_error("préparation du modèle impossible"));
    }
    return reseau;
  };
}

}  // namespace soriel::fond
