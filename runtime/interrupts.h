// What ends a run from outside it: a signal on Linux, a console event on
// Windows. The file service holds them back around each step that makes,
// names or removes a file, and names the one file a run must take back
// should one of them end it. Each platform's process file defines these.
#pragma once

#include <string>

#include "runtime/platform_files.h"

namespace edcalc {

// Holds the interruptions back until the matching releaseInterrupts; the
// two pair up, and only the outermost release lets them through.
void holdInterrupts();
void releaseInterrupts();

// holdInterrupts while it lives.
struct InterruptsHeld {
  InterruptsHeld() { holdInterrupts(); }
  ~InterruptsHeld() { releaseInterrupts(); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// With interruptions held: the file the system has just given the name
// path, open as file, is what an interruption removes before it ends the
// run, until disarmCleanUp.
void armCleanUp(const std::string& path, FileHandle file);
// With interruptions held: no file is to be removed any more.
void disarmCleanUp();

}  // namespace edcalc
