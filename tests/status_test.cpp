#include "runtime/status.h"

#include <gtest/gtest.h>

namespace edcalc {
namespace {

TEST(AtLine, PutsTheFileAndLineInFrontInTheGnuForm) {
  EXPECT_EQ(atLine("CALINPT.DAT", 2, "number of children: x"), "CALINPT.DAT:2: number of children: x");
  EXPECT_EQ(atLine("EDOUT2.DAT", 27, "wide"), "EDOUT2.DAT:27: wide");
}

// Only a name without blanks or colons, a colon, digits and ": " start a
// message at a line; anything else is a message with no line.
TEST(LocationLength, FindsOnlyTheFileAndLineThatAtLineMakes) {
  const struct {
    const char* message;
    std::size_t length;
  } cases[] = {
      {"CALINPT.DAT:2: number of children", 14},
      {"CALINPT.DAT:19: years", 15},
      {"CALINPT.DAT: cannot open: No such file or directory", 0},
      {"CALINPT.DAT:: x", 0},
      {"CALINPT.DAT:2 x", 0},
      {"CALINPT.DAT:2:x", 0},
      {"CALINPT.DAT:2x: y", 0},
      {":2: x", 0},
      {"unknown option \"a:1: b\" (see 'edcalc --help')", 0},
      {"cannot write to standard output: No space left on device", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(locationLength(c.message), c.length) << c.message;
}

}  // namespace
}  // namespace edcalc
