// The console on Windows: colours as virtual-terminal sequences where the
// console accepts them, as character attributes otherwise; either way the
// console's mode and attributes are put back after the line, and by the
// interrupt handler when the line is cut short.
#include <io.h>

#include <string>

#include "runtime/windows/console.h"
#include "runtime/windows/interrupt_section.h"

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
  (void)std::fflush(console.stream);
  const HANDLE handle = handleOf(console.stream);
  SavedConsole saved;
  saved.handle = handle;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  saved.restoreAttributes = GetConsoleScreenBufferInfo(handle, &info) != 0;
  saved.attributes = info.wAttributes;
  saved.restoreMode = GetConsoleMode(handle, &saved.mode) != 0;

  enterInterruptSection();
  setSavedConsole(saved);
  const bool terminalSequences =
      saved.restoreMode && SetConsoleMode(handle, saved.mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  const bool attributes = !terminalSequences && saved.restoreAttributes &&
                          SetConsoleTextAttribute(handle, consoleAttributes(console)) != 0;
  leaveInterruptSection();

  if (terminalSequences) {
    writeText(console.stream, colourSequence(console) + line + "\x1b[0m\n");
  } else if (attributes) {
    // The line end after the attributes are back, so the new line is not
    // filled with the background colour.
    writeText(console.stream, line);
  } else {
    writeText(console.stream, line + "\n");
  }

  enterInterruptSection();
  // The reset sequence gives the console's default colours, which need not
  // be those it had: put back the saved ones as well.
  if (saved.restoreAttributes) (void)SetConsoleTextAttribute(handle, saved.attributes);
  if (saved.restoreMode) (void)SetConsoleMode(handle, saved.mode);
  clearSavedConsole();
  leaveInterruptSection();
  if (attributes) writeText(console.stream, "\n");
}

}  // namespace edcalc
