/*
 * Starts GStreamer, creates elements and lets a coroutine await a GstPromise. await_promise gives
 * the promise a heap context; the change callback copies the reply into a one-slot queue, from
 * which the coroutine resumes unless the limit passes first. Start-up, factory and timeout
 * failures are thrown as Error, whereas an error carried inside a reply stays in the returned
 * structure for promise_error to extract.
 */
#include "gst.hpp"

#include <mutex>

#include "attente.hpp"
#include "journal.hpp"
#include "plateforme/livekit/types.hpp"

namespace plateforme::livekit {

void ensure_gstreamer() {
  static std::once_flag once;
  static std::string failure;
  // The lambda records the failure instead of throwing: an exception would leave the flag unset
  // and the next call would retry. Later calls throw the same stored text.
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      failure = error ? error->message : "initialisation impossible";
      if (error) g_error_free(error);
    }
  });
  if (!failure.empty()) throw Error("GStreamer indisponible : " + failure);
}

GstElement* make_element(const char* factory, const char* name) {
  GstElement* e = gst_element_factory_make(factory, name);
  if (!e) throw Error(std::string("élément GStreamer manquant : ") + factory);
  return e;
}

namespace {
using Reply = std::shared_ptr<GstStructure>;

struct Pending {
  std::shared_ptr<AsyncQueue<Reply>> queue;
  std::chrono::steady_clock::time_point start;
  std::chrono::milliseconds limit;
  const char* what;
};
}  // namespace

Tache<StructurePtr> await_promise(std::function<void(GstPromise*)> emit, std::chrono::milliseconds limit,
                                  const char* what) {
  // Shared with the callback, which may run after the wait has timed out and this coroutine's
  // frame is gone.
  auto queue = std::make_shared<AsyncQueue<Reply>>(1);
  auto* pending = new Pending{queue, std::chrono::steady_clock::now(), limit, what};
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer data) {
        auto& pending = *static_cast<Pending*>(data);
        // The reply belongs to the promise, hence the copy. An interrupted promise still pushes a
        // null one, so the waiter wakes at once instead of sitting out the limit.
        GstStructure* copy = nullptr;
        if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED) {
          if (const GstStructure* r = gst_promise_get_reply(p)) copy = gst_structure_copy(r);
        }
        // The waiter gives up no sooner than the limit: a reply at or past it found nobody waiting.
        const auto waited = std::chrono::steady_clock::now() - pending.start;
        if (waited >= pending.limit)
          log_media()->warn("webrtcbin a répondu ({}) après {} ms, au-delà du délai de {} ms", pending.what,
                            std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(),
                            pending.limit.count());
        pending.queue->push(Reply(copy, [](GstStructure* s) {
          if (s) gst_structure_free(s);
        }));
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
  emit(promise);
  gst_promise_unref(promise);
  auto reply = co_await wait_for(queue, limit);
  // Two levels of null: no `reply` means the limit passed, a null pointer inside it means there
  // was nothing to copy.
  if (!reply) throw Error(std::string("webrtcbin ne répond pas (") + what + ")");
  StructurePtr out(*reply ? gst_structure_copy(reply->get()) : nullptr);
  co_return out;
}

std::string promise_error(const GstStructure* reply) {
  // A null reply also gives "", so callers must test for an interrupted promise themselves.
  if (!reply || !gst_structure_has_field(reply, "error")) return "";
  GError* error = nullptr;
  gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
  std::string text = error ? error->message : "erreur inconnue";
  if (error) g_error_free(error);
  return text;
}

}  // namespace plateforme::livekit
