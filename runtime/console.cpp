#include "runtime/console.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace edcalc {

namespace {

// ANSI colour number of each of the classic palette's first eight colours
// (black, blue, green, cyan, red, magenta, brown, white).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool wantsColour(std::FILE* stream) {
  if (::isatty(::fileno(stream)) != 1) return false;
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && noColor[0] != '\0') return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

// The SGR sequence that selects the console's colours.
std::string colourSequence(const Console& console) {
  const int base = console.foreground >= 8 ? 90 : 30;
  std::string sequence = "\x1b[";
  if (console.highlighted) sequence += "1;";
  sequence += std::to_string(base + kAnsiColour[console.foreground % 8]);
  sequence += ';';
  sequence += std::to_string(40 + kAnsiColour[console.background % 8]);
  sequence += 'm';
  return sequence;
}

}  // namespace

Console openConsole(std::FILE* stream) {
  Console console;
  console.stream = stream;
  console.styled = wantsColour(stream);
  return console;
}

void applyDisplaySetting(Console& console, int colour, int background) {
  console.hasColour = true;
  console.highlighted = (colour & 16) != 0;
  console.foreground = colour & 15;
  console.background = background & 7;
}

void applyDisplaySetting(Console& console, int row) { console.row = row; }

void showLine(Console& console, std::string_view text) {
  std::string line;
  const bool coloured = console.styled && console.hasColour;
  if (coloured) line += colourSequence(console);
  line += text;
  // Reset before the line end, so the background does not run on into the
  // next line and nothing stays changed after the line.
  if (coloured) line += "\x1b[0m";
  line += '\n';
  (void)std::fputs(line.c_str(), console.stream);
  (void)std::fflush(console.stream);
}

}  // namespace edcalc
