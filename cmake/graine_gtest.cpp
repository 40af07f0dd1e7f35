// Linked into every GoogleTest suite: a shuffled run says its seed, even in brief mode (which
// prints nothing before the failures), so that an order that fails can be run again.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class Graine : public ::testing::EmptyTestEventListener {
  void OnTestIterationStart(const ::testing::UnitTest& suite, int) override {
    if (!GTEST_FLAG_GET(shuffle)) return;
    std::printf("Ordre mélangé, graine %d (le rejouer : --gtest_shuffle --gtest_random_seed=%d)\n", suite.random_seed(),
                suite.random_seed());
    std::fflush(stdout);
  }
};

const bool inscrite = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Graine);
  return true;
}();

}  // namespace
