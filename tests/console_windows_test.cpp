// The console on Windows: the character attributes of each display
// setting, and plain lines wherever standard output is not a console.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/console_windows.h"

namespace edcalc {
namespace {

struct AttributeCase {
  int colour;
  int background;
  WORD attributes;  // blue 1, green 2, red 4, bright 8; the background the same, four bits up
};

TEST(Console, ShowsEachSettingInTheConsolesOwnAttributes) {
  const AttributeCase cases[] = {
      {23, 1, 0x1F},  // white with the blink flag on blue: bright white on blue
      {7, 1, 0x17},   // white on blue
      {14, 4, 0x4E},  // yellow on red
      {0, 0, 0x00},
      {15, 7, 0x7F},
  };
  for (const AttributeCase& c : cases) {
    Console console;
    applyDisplaySetting(console, c.colour, c.background);
    EXPECT_EQ(consoleAttributes(console), c.attributes) << c.colour << " on " << c.background;
  }
}

TEST(Console, WritesPlainLinesWhereThereIsNoConsole) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  Console console = openConsole(stream);
  EXPECT_FALSE(console.styled);
  applyDisplaySetting(console, 23, 1);
  showLine(console, "working");
  // Even a console taken for styled writes plain text when the stream
  // takes neither console modes nor attributes.
  console.styled = true;
  showLine(console, "done");
  std::rewind(stream);
  std::string text;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text.push_back(static_cast<char>(c));
  EXPECT_EQ(text, "working\ndone\n");
  (void)std::fclose(stream);
}

}  // namespace
}  // namespace edcalc
