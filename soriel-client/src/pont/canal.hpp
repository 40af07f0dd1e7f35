#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace soriel::pont {

// The page's side of one frame channel. The shell implements it; `envoyer` is callable from any
// thread, never waits for the page (while the page falls behind, a source's newer picture takes
// the place of its older one still waiting) and fails for good once the page's channel is gone.
class SortieCanal {
 public:
  virtual ~SortieCanal() = default;
  virtual bool envoyer(std::vector<std::uint8_t> message) = 0;
};

// A cloneable handle on a frame channel given by the page as an argument.
class CanalImages {
 public:
  explicit CanalImages(std::shared_ptr<SortieCanal> sortie) : sortie_(std::move(sortie)) {}
  bool envoyer(std::vector<std::uint8_t> message) const { return sortie_ && sortie_->envoyer(std::move(message)); }

 private:
  std::shared_ptr<SortieCanal> sortie_;
};

}  // namespace soriel::pont
