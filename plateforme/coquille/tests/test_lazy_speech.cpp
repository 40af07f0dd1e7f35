#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// The stand-ins' names, as WebKit calls them; the wave's leading fields as the synthesizer lays
// them out.
extern "C" {
struct Wave {
  const char* type;
  int sample_rate;
  int num_samples;
  int num_channels;
  short* samples;
};
int flite_init(void);
int flite_add_lang(const char*, void (*)(void*), void* (*)(void));
void usenglish_init(void*);
void* cmulex_init(void);
void* register_cmu_us_slt(const char*);
void delete_voice(void*);
Wave* flite_text_to_wave(const char*, void*);
void cst_wave_resample(Wave*, int);
void delete_wave(Wave*);
}

namespace {

bool real_voice_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(FLITE_DIR "/libflite_cmu_us_slt.so") != std::string::npos;
}

TEST(LazySpeech, TheRealSynthesizerIsMappedAtTheFirstCallAndSpeaksThroughTheStandIns) {
  ASSERT_FALSE(real_voice_mapped());
  ASSERT_EQ(flite_init(), 0);
  EXPECT_TRUE(real_voice_mapped());
  // Registered as WebKit does: the language callbacks are the stand-ins' own names.
  flite_add_lang("eng", usenglish_init, cmulex_init);
  flite_add_lang("usenglish", usenglish_init, cmulex_init);
  void* voice = register_cmu_us_slt(nullptr);
  ASSERT_NE(voice, nullptr);
  Wave* wave = flite_text_to_wave("Hello world", voice);
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->sample_rate, 16000);
  EXPECT_EQ(wave->num_channels, 1);
  // About a second of speech, not silence.
  EXPECT_GT(wave->num_samples, 8000);
  int loudest = 0;
  for (int i = 0; i < wave->num_samples; i++) loudest = std::max(loudest, std::abs(int{wave->samples[i]}));
  EXPECT_GT(loudest, 1000);
  const int before = wave->num_samples;
  cst_wave_resample(wave, 48000);
  EXPECT_EQ(wave->sample_rate, 48000);
  EXPECT_NEAR(wave->num_samples, before * 3, 4096);  // the filter's tail
  delete_wave(wave);
  delete_voice(voice);
}

}  // namespace
