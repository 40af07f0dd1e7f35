// Speech synthesis mapped when first used. WebKit links the synthesizer and its voices into each
// of its processes, and the voices' relocations alone dirty about 3 MB in each one, for a feature
// a page seldom uses. These stand-ins carry the synthesizer's names (the other names WebKit needs
// are empty libraries); the first call maps the real libraries and every call goes on to them.
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>

#define COUNT(a) (sizeof(a) / sizeof *(a))

// In dependency order: each voice finds the synthesizer's internals among the global names.
static const char* const REAL[] = {"libflite.so.1",            "libflite_usenglish.so.1",  "libflite_cmulex.so.1",
                                   "libflite_cmu_us_awb.so.1", "libflite_cmu_us_kal.so.1", "libflite_cmu_us_rms.so.1",
                                   "libflite_cmu_us_slt.so.1"};
enum { FLITE, USENGLISH, CMULEX, AWB, KAL, RMS, SLT };
static void* handles[COUNT(REAL)];
static pthread_once_t once = PTHREAD_ONCE_INIT;

static void load(void) {
  for (size_t i = 0; i < COUNT(REAL); i++) {
    char path[512];
    snprintf(path, sizeof path, "%s/%s", FLITE_DIR, REAL[i]);
    handles[i] = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!handles[i]) fprintf(stderr, "speech synthesis unavailable: %s\n", dlerror());
  }
}

static void* real(int library, const char* name) {
  pthread_once(&once, load);
  return handles[library] ? dlsym(handles[library], name) : NULL;
}

// Tells the shell that the program runs with the stand-ins, and where they are.
__attribute__((visibility("default"))) void coquille_lazy_speech(void) {}

#define FORWARD(library, type, name, params, args, failed) \
  __attribute__((visibility("default"))) type name params { \
    type(*f) params = (type(*) params)real(library, #name); \
    return f ? f args : failed;                              \
  }
#define FORWARD_VOID(library, name, params, args)           \
  __attribute__((visibility("default"))) void name params { \
    void(*f) params = (void(*) params)real(library, #name); \
    if (f) f args;                                          \
  }

FORWARD(FLITE, int, flite_init, (void), (), -1)
FORWARD(FLITE, void*, flite_text_to_wave, (const char* text, void* voice), (text, voice), NULL)
FORWARD(FLITE, int, flite_add_lang, (const char* lang, void (*init)(void*), void* (*lex)(void)), (lang, init, lex), 0)
FORWARD_VOID(FLITE, delete_voice, (void* voice), (voice))
FORWARD_VOID(FLITE, delete_wave, (void* wave), (wave))
FORWARD_VOID(FLITE, cst_wave_resample, (void* wave, int rate), (wave, rate))
FORWARD_VOID(USENGLISH, usenglish_init, (void* voice), (voice))
FORWARD(CMULEX, void*, cmulex_init, (void), (), NULL)
FORWARD(AWB, void*, register_cmu_us_awb, (const char* dir), (dir), NULL)
FORWARD(KAL, void*, register_cmu_us_kal, (const char* dir), (dir), NULL)
FORWARD(RMS, void*, register_cmu_us_rms, (const char* dir), (dir), NULL)
FORWARD(SLT, void*, register_cmu_us_slt, (const char* dir), (dir), NULL)
