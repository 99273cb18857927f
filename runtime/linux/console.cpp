// The console on a Linux terminal: colours as SGR escape sequences.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/console.h"

namespace edcalc {

bool terminalTakesColour(std::FILE* stream) {
  if (::isatty(::fileno(stream)) != 1) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

void showLine(Console& console, std::string_view text) {
  if (console.styled && console.hasColour) {
    // Reset before the line end, so the background does not run on into
    // the next line and nothing stays changed after the line.
    const std::string line = colourSequence(console) + std::string(text) + "\x1b[0m";
    (void)std::fwrite(line.data(), 1, line.size(), console.stream);
  } else {
    (void)std::fwrite(text.data(), 1, text.size(), console.stream);
  }
  (void)std::fputc('\n', console.stream);
  (void)std::fflush(console.stream);
}

}  // namespace edcalc
