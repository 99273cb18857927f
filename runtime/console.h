// The text console: showing a line, and the two display settings the run
// applies around its status line. Settings become colours only on a terminal
// that wants them, and only for the line's own text: nothing of the
// terminal is left changed after a line, whatever happens to the run
// afterwards, and runs sharing a terminal cannot undo each other's work.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace edcalc {

// Where console lines go and the display settings in force.
struct Console {
  std::FILE* stream = nullptr;
  // Escape sequences may be written: a terminal, NO_COLOR unset or empty,
  // TERM not "dumb".
  bool styled = false;
  // Text colour 0 to 15 (0 to 7 normal, 8 to 15 bright) and background 0 to 7
  // in the classic 16-colour palette, once a two-value setting is applied.
  bool hasColour = false;
  int foreground = 7;
  int background = 0;
  // The blink flag of the colour, shown as bold: a blinking line would go on
  // blinking in the terminal's scrollback after the run has ended.
  bool highlighted = false;
  // Screen row asked for by the one-value setting. Recorded only: the cursor
  // of a terminal that holds the user's work is never moved.
  int row = 0;
};

// A console over stream, styled when stream is a terminal that accepts colour.
Console openConsole(std::FILE* stream);

// True when stream is a terminal (a console on Windows) that can show
// colour, whatever NO_COLOR says; each platform's console file gives it.
bool terminalTakesColour(std::FILE* stream);

// Two-value display setting: colour (0 to 15, plus 16 to blink) and background.
void applyDisplaySetting(Console& console, int colour, int background);

// One-value display setting: the screen row of the text that follows.
void applyDisplaySetting(Console& console, int row);

// The SGR escape sequence that selects the console's colours.
std::string colourSequence(const Console& console);

// Shows text as one console line in the settings in force.
void showLine(Console& console, std::string_view text);

}  // namespace edcalc
