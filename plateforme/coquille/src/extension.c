/* Runs inside the web process: hands each frame message the shell sends to the page's channel
 * of that number, as an ArrayBuffer. One message per frame instead of a stream cut into small
 * pieces. (The bytes are copied into the engine's own memory: external buffers are refused.) */
#include <string.h>
#include <webkit2/webkit-web-extension.h>

static WebKitFrame *main_frame(WebKitWebPage *page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page); /* the only way to the page's script context */
  G_GNUC_END_IGNORE_DEPRECATIONS
}

static void on_message(WebKitWebPage *page, WebKitUserMessage *message, gpointer data) {
  (void)data;
  if (g_strcmp0(webkit_user_message_get_name(message), "coquille:canal") != 0) return;
  GVariant *params = webkit_user_message_get_parameters(message);
  guint64 id = 0;
  GVariant *bytes = NULL;
  g_variant_get(params, "(t@ay)", &id, &bytes);
  gsize size = 0;
  gconstpointer raw = g_variant_get_fixed_array(bytes, &size, 1);

  JSCContext *js = webkit_frame_get_js_context(main_frame(page));
  JSCValue *deliver = jsc_context_get_value(js, "__coquille_canal");
  gboolean delivered = FALSE;
  if (jsc_value_is_function(deliver)) {
    JSCValue *array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, size);
    gsize length = 0;
    memcpy(jsc_value_typed_array_get_data(array, &length), raw, size);
    JSCValue *buffer = jsc_value_typed_array_get_buffer(array);
    g_object_unref(array);
    JSCValue *number = jsc_value_new_number(js, (double)id);
    JSCValue *result = jsc_value_function_call(deliver, JSC_TYPE_VALUE, number, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
    delivered = result && jsc_value_is_boolean(result) && jsc_value_to_boolean(result);
    if (result) g_object_unref(result);
    g_object_unref(number);
    g_object_unref(buffer);
  }
  g_object_unref(deliver);
  g_object_unref(js);
  g_variant_unref(bytes);
  /* The reply lets the shell bound the frames in flight, and tells it the channel is gone. */
  webkit_user_message_send_reply(message, webkit_user_message_new(delivered ? "ok" : "absent", NULL));
}

static gboolean on_user_message(WebKitWebPage *page, WebKitUserMessage *message, gpointer data) {
  on_message(page, message, data);
  return TRUE;
}

static void on_page_created(WebKitWebExtension *extension, WebKitWebPage *page, gpointer data) {
  (void)extension;
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), data);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension *extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
