#pragma once
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "plateforme/runtime.hpp"

namespace plateforme::livekit {

// GStreamer once per process; Error when it cannot start.
void ensure_gstreamer();

// An element of the given factory, or Error naming the missing plug-in.
GstElement* make_element(const char* factory, const char* name = nullptr);

// Owned GStreamer references.
struct GstObjectUnref {
  void operator()(gpointer p) const {
    if (p) gst_object_unref(p);
  }
};
struct GstStructureFree {
  void operator()(GstStructure* s) const {
    if (s) gst_structure_free(s);
  }
};
using StructurePtr = std::unique_ptr<GstStructure, GstStructureFree>;

// Emits an action (`what`, for the log) that takes a promise and waits for its reply (a copy; null
// when the promise was interrupted), at most `limit`: Error after that. A reply that comes later is
// logged with its delay, which tells a slow webrtcbin from a stalled one.
Tache<StructurePtr> await_promise(std::function<void(GstPromise*)> emit, std::chrono::milliseconds limit,
                                  const char* what);

// The error a promise reply carries, or "".
std::string promise_error(const GstStructure* reply);

}  // namespace plateforme::livekit
