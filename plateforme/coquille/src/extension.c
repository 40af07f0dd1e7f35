/* Runs inside the web process: hands each frame message of the shell to the page's channel of
 * that number, as an ArrayBuffer. The shell writes the bytes into a few buffers per channel that
 * it shares with this process (their files come with the first message that uses them); each
 * message names the buffer and the length. The bytes are copied into the engine's own memory, so
 * the buffer is free again when the reply leaves and the engine's collector counts the memory.
 * The page gives each message's memory back once its handler has run; the next message of that
 * size is written into it, so a call's pictures do not each leave a megabyte for the collector. */
#include <gio/gunixfdlist.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#define SLOTS 32 /* the buffers of one channel of the shell (MessageChannel::BUFFERS) */
/* Page buffers kept per channel, one per message size in use (sources whose names differ in
 * length have packets of different sizes). */
#define SPARES 4

typedef struct {
  const guint8 *data;
  gsize size;
} Slot;

typedef struct {
  Slot slots[SLOTS];
  JSCValue *spares[SPARES]; /* ArrayBuffers the page gave back, the most recent first */
} Channel;

static GHashTable *channels; /* guint64* id -> Channel* */

static void free_channel(gpointer data) {
  Channel *channel = data;
  for (int i = 0; i < SLOTS; i++)
    if (channel->slots[i].data) munmap((void *)channel->slots[i].data, channel->slots[i].size);
  for (int i = 0; i < SPARES; i++)
    if (channel->spares[i]) g_object_unref(channel->spares[i]);
  g_free(channel);
}

/* A buffer of exactly `size` bytes the page gave back in this script context, taken from the
 * channel's spares, or NULL. */
static JSCValue *take_spare(Channel *channel, JSCContext *js, gsize size) {
  for (int i = 0; i < SPARES; i++) {
    JSCValue *v = channel->spares[i];
    if (!v || jsc_value_get_context(v) != js || jsc_value_array_buffer_get_size(v) != size) continue;
    memmove(&channel->spares[i], &channel->spares[i + 1], (SPARES - 1 - i) * sizeof(JSCValue *));
    channel->spares[SPARES - 1] = NULL;
    return v;
  }
  return NULL;
}

/* Keeps `buffer` (the caller's reference) in front; the least recently given back goes. */
static void keep_spare(Channel *channel, JSCValue *buffer) {
  if (channel->spares[SPARES - 1]) g_object_unref(channel->spares[SPARES - 1]);
  memmove(&channel->spares[1], &channel->spares[0], (SPARES - 1) * sizeof(JSCValue *));
  channel->spares[0] = buffer;
}

static void forget(guint64 id) { g_hash_table_remove(channels, &id); }

/* Maps the buffer the message brings for that slot, in place of the slot's previous one. */
static gboolean take_buffer(guint64 id, guint32 slot, WebKitUserMessage *message) {
  GUnixFDList *list = webkit_user_message_get_fd_list(message);
  if (!list || g_unix_fd_list_get_length(list) != 1) return TRUE; /* a buffer already known */
  int fd = g_unix_fd_list_get(list, 0, NULL);
  if (fd < 0) return FALSE;
  struct stat st;
  void *data = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size > 0) data = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (data == MAP_FAILED) return FALSE;
  Channel *channel = g_hash_table_lookup(channels, &id);
  if (!channel) {
    channel = g_new0(Channel, 1);
    g_hash_table_insert(channels, g_memdup2(&id, sizeof id), channel);
  }
  Slot *s = &channel->slots[slot];
  if (s->data) munmap((void *)s->data, s->size);
  s->data = data;
  s->size = (gsize)st.st_size;
  return TRUE;
}

static WebKitFrame *main_frame(WebKitWebPage *page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page); /* the only way to the page's script context */
  G_GNUC_END_IGNORE_DEPRECATIONS
}

/* True when the page's channel of that number took the bytes. The page answers true, false (no
 * such channel), or the message's memory given back for the next message of that size. */
static gboolean deliver(WebKitWebPage *page, guint64 id, Channel *channel, const guint8 *bytes, gsize size) {
  JSCContext *js = webkit_frame_get_js_context(main_frame(page));
  JSCValue *function = jsc_context_get_value(js, "__coquille_canal");
  gboolean delivered = FALSE;
  if (jsc_value_is_function(function)) {
    JSCValue *buffer = take_spare(channel, js, size);
    if (!buffer) {
      JSCValue *array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, size);
      buffer = jsc_value_typed_array_get_buffer(array);
      g_object_unref(array);
    }
    gsize length = 0;
    memcpy(jsc_value_array_buffer_get_data(buffer, &length), bytes, size);
    JSCValue *number = jsc_value_new_number(js, (double)id);
    JSCValue *result = jsc_value_function_call(function, JSC_TYPE_VALUE, number, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
    if (result && jsc_value_is_array_buffer(result)) {
      delivered = TRUE;
      keep_spare(channel, g_object_ref(result));
    } else {
      delivered = result && jsc_value_is_boolean(result) && jsc_value_to_boolean(result);
    }
    if (result) g_object_unref(result);
    g_object_unref(number);
    g_object_unref(buffer);
  }
  g_object_unref(function);
  g_object_unref(js);
  return delivered;
}

static void on_frame(WebKitWebPage *page, WebKitUserMessage *message) {
  guint64 id = 0, size = 0;
  guint32 slot = 0;
  g_variant_get(webkit_user_message_get_parameters(message), "(tut)", &id, &slot, &size);
  gboolean delivered = FALSE;
  if (slot < SLOTS && take_buffer(id, slot, message)) {
    Channel *channel = g_hash_table_lookup(channels, &id);
    const Slot *s = channel ? &channel->slots[slot] : NULL;
    /* No buffer: this process never got it (it replaced one that ended); the channel is gone. */
    if (s && s->data && size <= s->size) delivered = deliver(page, id, channel, s->data, (gsize)size);
  }
  if (!delivered) forget(id);
  /* The reply frees the buffer for the shell, and tells it when the channel is gone. */
  webkit_user_message_send_reply(message, webkit_user_message_new(delivered ? "ok" : "absent", NULL));
}

static gboolean on_user_message(WebKitWebPage *page, WebKitUserMessage *message, gpointer data) {
  (void)data;
  const char *name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, "coquille:canal") == 0) {
    on_frame(page, message);
    return TRUE;
  }
  if (g_strcmp0(name, "coquille:canal-fin") == 0) {
    guint64 id = 0;
    g_variant_get(webkit_user_message_get_parameters(message), "(t)", &id);
    forget(id);
    return TRUE;
  }
  return FALSE;
}

static void on_page_created(WebKitWebExtension *extension, WebKitWebPage *page, gpointer data) {
  (void)extension;
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), data);
}

/* The shell hides GL from its own process while it starts this one; the names it hid come here,
 * so that this process, which draws, finds its GL driver. */
G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension *extension,
                                                                    const GVariant *user_data) {
  if (user_data && g_variant_is_of_type((GVariant *)user_data, G_VARIANT_TYPE_STRING_ARRAY)) {
    const gchar **names = g_variant_get_strv((GVariant *)user_data, NULL);
    for (const gchar **n = names; *n; n++) g_unsetenv(*n);
    g_free(names);
  }
  channels = g_hash_table_new_full(g_int64_hash, g_int64_equal, g_free, free_channel);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
