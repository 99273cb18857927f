// The fuzz target's properties over its seed corpus, as an ordinary test,
// so every build checks them and not only the fuzzing run.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/plan_properties.h"
#include "tests/test_support.h"

namespace edcalc {
namespace {

TEST(FuzzCorpus, EverySeedKeepsEveryProperty) {
  const std::filesystem::path corpus = std::filesystem::path(EDCALC_SOURCE_DIR) / "fuzz" / "corpus";
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    EXPECT_EQ(checkPlanProperties(testing::readFile(entry.path().string())), "") << entry.path().filename();
    ++seeds;
  }
  EXPECT_GT(seeds, 0);
}

}  // namespace
}  // namespace edcalc
