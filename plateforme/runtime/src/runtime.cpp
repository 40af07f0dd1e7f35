#include "plateforme/runtime.hpp"

#include <cstdio>
#include <exception>

namespace plateforme {

Runtime::Runtime(std::size_t ouvriers, std::size_t bloquants) : ouvriers_(ouvriers), bloquants_(bloquants) {}

Runtime::~Runtime() { arreter(); }

void Runtime::lancer(Tache<void> tache) {
  boost::asio::co_spawn(executeur(), std::move(tache), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "tâche interrompue par une exception : %s\n", ex.what());
    } catch (...) {
      std::fprintf(stderr, "tâche interrompue par une exception inconnue\n");
    }
  });
}

void Runtime::arreter() {
  bloquants_.stop();
  ouvriers_.stop();
  bloquants_.join();
  ouvriers_.join();
}

}  // namespace plateforme
