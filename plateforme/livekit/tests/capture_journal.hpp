#pragma once
// Everything logged under one of the layer's loggers during a test; the previous one comes back
// after.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

namespace essais {

class CaptureJournal {
 public:
  explicit CaptureJournal(std::string nom) : nom_(std::move(nom)), precedent_(spdlog::get(nom_)) {
    spdlog::drop(nom_);
    auto journal = std::make_shared<spdlog::logger>(nom_, std::make_shared<spdlog::sinks::ostream_sink_mt>(texte_));
    journal->set_level(spdlog::level::trace);
    spdlog::register_logger(journal);
  }
  ~CaptureJournal() {
    spdlog::drop(nom_);
    if (precedent_) spdlog::register_logger(precedent_);
  }
  CaptureJournal(const CaptureJournal&) = delete;
  CaptureJournal& operator=(const CaptureJournal&) = delete;

  std::string texte() {
    spdlog::get(nom_)->flush();
    return texte_.str();
  }

 private:
  std::string nom_;
  std::shared_ptr<spdlog::logger> precedent_;
  std::ostringstream texte_;
};

}  // namespace essais
