#pragma once
// The GStreamer elements of one factory that the process makes while a test watches, through a
// tracer hook: what a module set on an element of its own pipelines can then be read back.
#include <gst/gst.h>

#include <mutex>
#include <string>
#include <vector>

namespace plateforme::livekit {

class ElementsCrees {
 public:
  explicit ElementsCrees(std::string fabrique) {
    std::lock_guard verrou(etat().m);
    etat().fabrique = std::move(fabrique);
    accrocher();
  }
  ~ElementsCrees() {
    std::lock_guard verrou(etat().m);
    etat().fabrique.clear();
    for (auto* e : etat().vus) gst_object_unref(e);
    etat().vus.clear();
  }
  ElementsCrees(const ElementsCrees&) = delete;
  ElementsCrees& operator=(const ElementsCrees&) = delete;

  std::size_t nombre() const {
    std::lock_guard verrou(etat().m);
    return etat().vus.size();
  }
  // A boolean property of the last one made (false when none was).
  bool booleen(const char* propriete) const {
    std::lock_guard verrou(etat().m);
    gboolean v = FALSE;
    if (!etat().vus.empty()) g_object_get(etat().vus.back(), propriete, &v, nullptr);
    return v;
  }

 private:
  struct Etat {
    std::mutex m;
    std::string fabrique;  // empty: nobody watches
    std::vector<GstElement*> vus;
  };
  static Etat& etat() {
    static Etat e;
    return e;
  }

  static void element_cree(GstTracer*, guint64, GstElement* element) {
    GstElementFactory* f = gst_element_get_factory(element);
    if (!f) return;
    std::lock_guard verrou(etat().m);
    if (!etat().fabrique.empty() && etat().fabrique == gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)))
      etat().vus.push_back(GST_ELEMENT(gst_object_ref(element)));
  }

  // A hook cannot be taken off again: it is set once for the process and reads who watches.
  static void accrocher() {
    static const bool fait = [] {
      gst_init(nullptr, nullptr);
      const GType type = g_type_register_static_simple(GST_TYPE_TRACER, "PlateformeElementsCrees", sizeof(GstTracerClass),
                                                       nullptr, sizeof(GstTracer), nullptr, GTypeFlags(0));
      auto* sonde = static_cast<GstTracer*>(g_object_new(type, nullptr));
      gst_tracing_register_hook(sonde, "element-new", G_CALLBACK(element_cree));
      return true;
    }();
    (void)fait;
  }
};

}  // namespace plateforme::livekit
