#include <libsecret/secret.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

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
// failure, drop it and try once more with a fresh one (not after the caller gave up).
template <class Operation>
auto avec_reprise(Operation operation, GCancellable* abandon, GError** e) {
  auto resultat = operation(e);
  if (*e && !g_cancellable_is_cancelled(abandon)) {
    g_clear_error(e);
    secret_service_disconnect();
    resultat = operation(e);
  }
  return resultat;
}

// The outcome of one keyring operation: the text read (if any), or the error.
struct Issue {
  std::optional<std::string> texte;
  std::optional<std::string> erreur;
};

// One operation handed to the keyring thread, and the caller who may stop waiting for it.
struct Operation {
  std::function<Issue(GCancellable*)> travail;
  GCancellable* abandon = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable fini;
  std::optional<Issue> issue;

  ~Operation() { g_object_unref(abandon); }
};

// Every keyring operation runs on one thread of its own, in the order asked: a write the caller
// stopped waiting for still lands before the next one, never after it. A keyring prompt left
// unanswered then holds only this thread; its caller is told at its bound and the operation is
// abandoned (the prompt dismissed).
class FilTrousseau {
 public:
  static FilTrousseau& instance() {
    static auto* fil = new FilTrousseau;  // never destroyed: the thread lives as long as the process
    return *fil;
  }

  Issue executer(std::function<Issue(GCancellable*)> travail, std::chrono::milliseconds delai) {
    auto op = std::make_shared<Operation>();
    op->travail = std::move(travail);
    {
      std::lock_guard g(mutex_);
      file_.push_back(op);
    }
    cv_.notify_one();
    std::unique_lock l(op->mutex);
    if (op->fini.wait_for(l, delai, [&] { return op->issue.has_value(); })) return *op->issue;
    g_cancellable_cancel(op->abandon);
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(delai).count();
    return {std::nullopt, "le trousseau n'a pas répondu en " + std::to_string(s) +
                              " s (une demande de déverrouillage est peut-être restée sans réponse)"};
  }

 private:
  FilTrousseau() : fil_([this] { boucle(); }) { fil_.detach(); }

  void boucle() {
    for (;;) {
      std::shared_ptr<Operation> op;
      {
        std::unique_lock l(mutex_);
        cv_.wait(l, [&] { return !file_.empty(); });
        op = std::move(file_.front());
        file_.pop_front();
      }
      Issue issue = g_cancellable_is_cancelled(op->abandon) ? Issue{std::nullopt, "abandonné"} : op->travail(op->abandon);
      {
        std::lock_guard g(op->mutex);
        op->issue = std::move(issue);
      }
      op->fini.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Operation>> file_;
  std::thread fil_;
};

}  // namespace

std::optional<std::string> lire_secret(const CleSecret& cle, std::string* erreur, std::chrono::milliseconds delai) {
  auto issue = FilTrousseau::instance().executer(
      [cle](GCancellable* abandon) -> Issue {
        Schema s(cle);
        GError* e = nullptr;
        gchar* valeur = avec_reprise(
            [&](GError** err) { return secret_password_lookupv_sync(&s.schema, s.attributs, abandon, err); }, abandon,
            &e);
        if (e) return {std::nullopt, texte_erreur(e)};
        if (!valeur) return {};
        std::string texte(valeur);
        secret_password_free(valeur);
        return {std::move(texte), std::nullopt};
      },
      delai);
  if (issue.erreur && erreur) *erreur = *issue.erreur;
  return issue.texte;
}

std::optional<std::string> ecrire_secret(const CleSecret& cle, const std::optional<std::string>& texte,
                                         const std::string& libelle, std::chrono::milliseconds delai) {
  auto issue = FilTrousseau::instance().executer(
      [cle, texte, libelle](GCancellable* abandon) -> Issue {
        Schema s(cle);
        GError* e = nullptr;
        avec_reprise(
            [&](GError** err) {
              return texte ? secret_password_storev_sync(&s.schema, s.attributs, SECRET_COLLECTION_DEFAULT,
                                                         libelle.c_str(), texte->c_str(), abandon, err)
                           : secret_password_clearv_sync(&s.schema, s.attributs, abandon, err);
            },
            abandon, &e);
        if (e) return {std::nullopt, texte_erreur(e)};
        return {};
      },
      delai);
  return issue.erreur;
}

}  // namespace plateforme::bureau
