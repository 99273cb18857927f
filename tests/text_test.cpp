#include "runtime/text.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace edcalc {
namespace {

using Lines = std::vector<std::string_view>;

TEST(Text, SplitLinesTakesLfAndCrLfLineEnds) {
  EXPECT_EQ(splitLines("a\nb\n", 19), (Lines{"a", "b"}));
  EXPECT_EQ(splitLines("a\r\nb\r\n", 19), (Lines{"a", "b"}));
  EXPECT_EQ(splitLines("a\nb", 19), (Lines{"a", "b"}));
  EXPECT_EQ(splitLines("a\r\nb\r", 19), (Lines{"a", "b"}));
  EXPECT_EQ(splitLines("a\n\n\nb\n", 19), (Lines{"a", "", "", "b"}));
  EXPECT_EQ(splitLines("\n", 19), (Lines{""}));
  EXPECT_EQ(splitLines("", 19), Lines{});
  // A CR that is not part of a line end stays in the line.
  EXPECT_EQ(splitLines("a\rb\n", 19), (Lines{"a\rb"}));
}

TEST(Text, SplitLinesStopsAtTheLinesAskedFor) {
  EXPECT_EQ(splitLines("1\n2\n3\n4\n", 2), (Lines{"1", "2"}));
}

TEST(Text, TrimBlanksDropsSpacesAndTabsAtEitherEnd) {
  EXPECT_EQ(trimBlanks(" \t12 5\t "), "12 5");
  EXPECT_EQ(trimBlanks(" \t "), "");
  EXPECT_EQ(trimBlanks("x"), "x");
}

// Every byte but printable ASCII is an escape, DEL (0x7F) and the bytes
// from 0x80 included; printable ASCII stands as it is, but for the quote and
// the backslash.
TEST(Text, QuotedTextEscapesEveryByteButPrintableAscii) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    std::string expected;
    if (byte == '"' || byte == '\\') {
      expected = "\"\\" + text + "\"";
    } else if (byte >= ' ' && byte <= '~') {
      expected = "\"" + text + "\"";
    } else {
      char escape[8];
      (void)std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
      expected = "\"" + std::string(escape) + "\"";
    }
    EXPECT_EQ(quotedText(text), expected) << byte;
  }
}

TEST(Text, QuotedTextEscapesWhatCouldDriveATerminal) {
  EXPECT_EQ(quotedText("7"), "\"7\"");
  EXPECT_EQ(quotedText("a\"b\\"), "\"a\\\"b\\\\\"");
  EXPECT_EQ(quotedText("\x1b[2J\r\xff"), "\"\\x1B[2J\\x0D\\xFF\"");
  EXPECT_EQ(quotedText(std::string(50, 'x')), "\"" + std::string(40, 'x') + "\"...");
}

}  // namespace
}  // namespace edcalc
