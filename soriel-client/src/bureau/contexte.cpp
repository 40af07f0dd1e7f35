/*
 * Builds what the shell needs before a window exists, on a thread with a chosen stack size. The
 * thread runs generer_contexte and leaves a context or an error text in a Travail, which the
 * caller reads after the join.
 */
#include "bureau/contexte.hpp"

#include <pthread.h>

#include <exception>

#include "version.hpp"

namespace soriel::bureau {

ContexteApplication generer_contexte(plateforme::coquille::PageStore magasin) {
  ContexteApplication c{std::move(magasin), std::nullopt, {std::string(SCHEMA_LIEN)}, VERSION};
  // 256 pixels is the largest the window and tray icons are drawn at; the logo's own 512 made
  // each of the icon's copies a megabyte.
  if (auto logo = c.magasin.get("/logo.png")) c.icone = plateforme::coquille::decode_png(*logo, 256);
  return c;
}

namespace {
struct Travail {
  std::optional<ContexteApplication> resultat;
  std::string erreur;
};
}  // namespace

std::optional<ContexteApplication> contexte_sur_fil_dedie(std::string* erreur) {
  Travail travail;
  pthread_attr_t attributs;
  pthread_attr_init(&attributs);
  pthread_attr_setstacksize(&attributs, 8u * 1024u * 1024u);
  pthread_t fil;
  const int rc = pthread_create(
      &fil, &attributs,
      [](void* p) -> void* {
        auto* t = static_cast<Travail*>(p);
        // An exception leaving a thread's start function would end the program, so its text is
        // carried back instead.
        try {
          t->resultat = generer_contexte(magasin_pages());
        } catch (const std::exception& e) {
          t->erreur = e.what();
        }
        return nullptr;
      },
      &travail);
  pthread_attr_destroy(&attributs);
  if (rc != 0) {
    if (erreur) *erreur = "le fil de configuration (pile de 8 Mio) n'a pas pu être créé";
    return std::nullopt;
  }
  // `travail` lives in this stack frame: returning before the join would leave the thread writing
  // to dead memory.
  pthread_join(fil, nullptr);
  if (!travail.resultat && erreur) *erreur = "la configuration n'a pas pu être construite : " + travail.erreur;
  return std::move(travail.resultat);
}

}  // namespace soriel::bureau
