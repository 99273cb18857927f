// The console on Windows: a line's colours as the character attributes of
// its own cells, set once the text is written.
#include <io.h>

#include <string>

#include "runtime/windows/console.h"

namespace edcalc {

namespace {

HANDLE handleOf(std::FILE* stream) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): _get_osfhandle gives the handle as an integer.
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

void writeText(std::FILE* stream, const std::string& text) {
  (void)std::fputs(text.c_str(), stream);
  (void)std::fflush(stream);
}

}  // namespace

WORD consoleAttributes(const Console& console) {
  const unsigned foreground = static_cast<unsigned>(console.foreground & 15) | (console.highlighted ? FOREGROUND_INTENSITY : 0U);
  const unsigned background = static_cast<unsigned>(console.background & 7) << 4U;
  return static_cast<WORD>(foreground | background);
}

bool terminalTakesColour(std::FILE* stream) {
  DWORD mode = 0;
  return GetConsoleMode(handleOf(stream), &mode) != 0;
}

void showLine(Console& console, std::string_view text) {
  const std::string line(text);
  if (!console.styled || !console.hasColour) {
    writeText(console.stream, line + "\n");
    return;
  }
  // The text in the console's current colours, then its cells recoloured,
  // then the line end: the console's mode and current colours are never
  // changed, so nothing needs putting back, by this run or after a Ctrl+C,
  // and another run on the same console (a batch file that starts several)
  // cannot save a change of this one's and put it back later.
  writeText(console.stream, line);
  const HANDLE handle = handleOf(console.stream);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(handle, &info) != 0 && info.dwSize.X > 0) {
    // The text's cells end just before the cursor, wherever the text wrapped
    // or the screen scrolled on the way; one cell to a byte, the lines
    // shown being ASCII.
    const long width = info.dwSize.X;
    const long cells = static_cast<long>(line.size());
    const long end = static_cast<long>(info.dwCursorPosition.Y) * width + info.dwCursorPosition.X;
    const long start = end > cells ? end - cells : 0;
    const COORD first{static_cast<SHORT>(start % width), static_cast<SHORT>(start / width)};
    DWORD coloured = 0;
    (void)FillConsoleOutputAttribute(handle, consoleAttributes(console), static_cast<DWORD>(end - start), first,
                                     &coloured);
  }
  writeText(console.stream, "\n");
}

}  // namespace edcalc
