#include "runtime/console.h"

#include <cstdlib>
#include <string>

namespace edcalc {

namespace {

// ANSI colour number of each of the classic palette's first eight colours
// (black, blue, green, cyan, red, magenta, brown, white).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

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

Console openConsole(std::FILE* stream) {
  Console console;
  console.stream = stream;
  // NO_COLOR set to anything but the empty text turns colour off anywhere.
  const char* noColor = std::getenv("NO_COLOR");
  console.styled = (noColor == nullptr || noColor[0] == '\0') && terminalTakesColour(stream);
  return console;
}

void applyDisplaySetting(Console& console, int colour, int background) {
  console.hasColour = true;
  console.highlighted = (colour & 16) != 0;
  console.foreground = colour & 15;
  console.background = background & 7;
}

void applyDisplaySetting(Console& console, int row) { console.row = row; }

}  // namespace edcalc
