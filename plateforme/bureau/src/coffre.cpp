#include <libsecret/secret.h>

#include "plateforme/bureau/bureau.hpp"

namespace plateforme::bureau {

namespace {

struct Schema {
  SecretSchema schema{};
  GHashTable* attributs;

  explicit Schema(const CleSecret& cle) {
    schema.name = cle.schema.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"cle", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    attributs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributs, const_cast<char*>("cle"), const_cast<char*>(cle.cle.c_str()));
  }
  ~Schema() { g_hash_table_unref(attributs); }
};

std::string texte_erreur(GError* e) {
  std::string t = e->message;
  g_error_free(e);
  return t;
}

// The library keeps one connection to the keyring service for the process, bound to the
// service's instance of that moment; after the keyring restarted it would keep failing. On a
// failure, drop it and try once more with a fresh one.
template <class Operation>
auto avec_reprise(Operation operation, GError** e) {
  auto resultat = operation(e);
  if (*e) {
    g_clear_error(e);
    secret_service_disconnect();
    resultat = operation(e);
  }
  return resultat;
}

}  // namespace

std::optional<std::string> lire_secret(const CleSecret& cle, std::string* erreur) {
  Schema s(cle);
  GError* e = nullptr;
  gchar* valeur = avec_reprise(
      [&](GError** err) { return secret_password_lookupv_sync(&s.schema, s.attributs, nullptr, err); }, &e);
  if (e) {
    if (erreur) *erreur = texte_erreur(e);
    return std::nullopt;
  }
  if (!valeur) return std::nullopt;
  std::string texte(valeur);
  secret_password_free(valeur);
  return texte;
}

std::optional<std::string> ecrire_secret(const CleSecret& cle, const std::optional<std::string>& texte,
                                         const std::string& libelle) {
  Schema s(cle);
  GError* e = nullptr;
  avec_reprise(
      [&](GError** err) {
        return texte ? secret_password_storev_sync(&s.schema, s.attributs, SECRET_COLLECTION_DEFAULT, libelle.c_str(),
                                                   texte->c_str(), nullptr, err)
                     : secret_password_clearv_sync(&s.schema, s.attributs, nullptr, err);
      },
      &e);
  if (e) return texte_erreur(e);
  return std::nullopt;
}

}  // namespace plateforme::bureau
