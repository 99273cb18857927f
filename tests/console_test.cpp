/*
 * Sends lines through a console opened on a temporary file, turns styling on by hand part way,
 * then compares all the bytes written in one go.
 */
#include "runtime/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace edcalc {
namespace {

// What the console wrote, read back from its temporary stream.
std::string written(std::FILE* stream) {
  // Going back to the start is also what C requires between writing a stream and reading it.
  std::rewind(stream);
  std::string text;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text.push_back(static_cast<char>(c));
  return text;
}

TEST(Console, ColoursALineOnlyWhenStyledAndResetsBeforeTheLineEnd) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  Console console = openConsole(stream);
  EXPECT_FALSE(console.styled);  // a file is not a terminal
  applyDisplaySetting(console, 23, 1);
  // Sets the row alone: colour 23 on 1 stays in force and shows up later in "working".
  applyDisplaySetting(console, 10);
  showLine(console, "plain");
  console.styled = true;
  showLine(console, "working");
  applyDisplaySetting(console, 7, 1);
  showLine(console, "done");
  applyDisplaySetting(console, 14, 4);
  showLine(console, "bright");
  EXPECT_EQ(written(stream),
            "plain\n"
            "\x1b[1;37;44mworking\x1b[0m\n"
            "\x1b[37;44mdone\x1b[0m\n"
            "\x1b[93;41mbright\x1b[0m\n");
  EXPECT_EQ(console.row, 10);
  (void)std::fclose(stream);
}

}  // namespace
}  // namespace edcalc
