#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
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

using Horloge = std::chrono::steady_clock;

// How long an abandoned operation may take to end once its prompt was dismissed. Beyond that the
// library is waiting for an answer that will not come (a keyring that went away between the
// dismissal and its answer leaves the call waiting for good), and a fresh thread takes the queue.
constexpr auto GRACE_ABANDON = std::chrono::seconds(2);

// One operation handed to the keyring thread, and the caller who may stop waiting for it.
struct Operation {
  std::function<Issue(GCancellable*)> travail;
  GCancellable* abandon = g_cancellable_new();
  std::optional<Issue> issue;
  std::optional<Horloge::time_point> abandonnee;

  ~Operation() { g_object_unref(abandon); }
};

// Every keyring operation runs on one thread of its own, in the order asked: a write the caller
// stopped waiting for still lands before the next one, never after it. A keyring prompt left
// unanswered then holds only this thread; its caller is told at its bound and the operation is
// abandoned (the prompt dismissed). An abandoned operation that still has not ended after its
// grace is left to itself: it can no longer write anything, and the next ones go on without it.
class FilTrousseau {
 public:
  static FilTrousseau& instance() {
    static auto* fil = new FilTrousseau;  // never destroyed: its thread lives as long as the process
    return *fil;
  }

  Issue executer(std::function<Issue(GCancellable*)> travail, std::chrono::milliseconds delai) {
    auto op = std::make_shared<Operation>();
    op->travail = std::move(travail);
    const auto fin = Horloge::now() + delai;
    std::unique_lock l(mutex_);
    file_.push_back(op);
    travail_.notify_all();
    for (;;) {
      if (op->issue) return *op->issue;
      const auto maintenant = Horloge::now();
      if (maintenant >= fin) break;
      auto reveil = fin;
      if (en_cours_ && en_cours_->abandonnee) {
        const auto limite = *en_cours_->abandonnee + GRACE_ABANDON;
        if (maintenant >= limite) {
          remplacer_fil();
          continue;
        }
        reveil = std::min(reveil, limite);
      }
      fini_.wait_until(l, reveil);
    }
    op->abandonnee = Horloge::now();
    l.unlock();
    g_cancellable_cancel(op->abandon);
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(delai).count();
    return {std::nullopt, "le trousseau n'a pas répondu en " + std::to_string(s) +
                              " s (une demande de déverrouillage est peut-être restée sans réponse)"};
  }

 private:
  FilTrousseau() { remplacer_fil(); }

  // Under mutex_. The thread of an older generation ends with the operation it holds.
  void remplacer_fil() {
    en_cours_.reset();
    const auto generation = ++generation_;
    std::thread([this, generation] { boucle(generation); }).detach();
  }

  void boucle(std::uint64_t generation) {
    for (;;) {
      std::shared_ptr<Operation> op;
      {
        std::unique_lock l(mutex_);
        travail_.wait(l, [&] { return !file_.empty() || generation_ != generation; });
        if (generation_ != generation) return;
        op = std::move(file_.front());
        file_.pop_front();
        en_cours_ = op;
      }
      Issue issue = g_cancellable_is_cancelled(op->abandon) ? Issue{std::nullopt, "abandonné"} : op->travail(op->abandon);
      std::lock_guard g(mutex_);
      op->issue = std::move(issue);
      fini_.notify_all();
      if (generation_ != generation) return;
      en_cours_.reset();
    }
  }

  std::mutex mutex_;
  std::condition_variable travail_;
  std::condition_variable fini_;
  std::deque<std::shared_ptr<Operation>> file_;
  std::shared_ptr<Operation> en_cours_;
  std::uint64_t generation_ = 0;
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
