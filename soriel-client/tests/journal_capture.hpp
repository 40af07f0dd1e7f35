#pragma once
// The lines a log target writes while a test looks, with their line ends removed.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "journal.hpp"

namespace faux {

class JournalCapture {
 public:
  // "%l %v" puts the level before each message.
  explicit JournalCapture(const std::string& cible, const std::string& motif = "%l %v", std::size_t taille = 64)
      : journal_(soriel::journal::module(cible)),
        tampon_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(taille)) {
    tampon_->set_pattern(motif);
    journal_->sinks().push_back(tampon_);
  }
  ~JournalCapture() { arreter(); }
  JournalCapture(const JournalCapture&) = delete;
  JournalCapture& operator=(const JournalCapture&) = delete;

  // Stops listening; the lines seen so far stay readable.
  void arreter() {
    if (!ecoute_) return;
    ecoute_ = false;
    auto& puits = journal_->sinks();
    puits.erase(std::remove(puits.begin(), puits.end(), tampon_), puits.end());
  }

  std::vector<std::string> lignes() const {
    auto l = tampon_->last_formatted();
    for (auto& x : l) x.erase(x.find_last_not_of("\r\n") + 1);
    return l;
  }
  std::vector<std::string> contenant(std::string_view morceau) const {
    std::vector<std::string> choisies;
    for (auto& l : lignes())
      if (l.find(morceau) != std::string::npos) choisies.push_back(std::move(l));
    return choisies;
  }
  std::size_t commencant_par(std::string_view debut) const {
    const auto l = lignes();
    return static_cast<std::size_t>(std::count_if(l.begin(), l.end(), [&](const std::string& x) { return x.starts_with(debut); }));
  }

 private:
  std::shared_ptr<spdlog::logger> journal_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> tampon_;
  bool ecoute_ = true;
};

}  // namespace faux
