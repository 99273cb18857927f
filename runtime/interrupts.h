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

// With interruptions held, before a file is given a name that an
// interruption must take back: makes sure that one can (on Linux the
// handlers are set here, the first time, and only here).
void prepareCleanUp();
// With interruptions held: whether one has come meanwhile that ends the
// run once they are let through (on Linux a signal pending whose action is
// the default and that was not blocked before the hold).
bool interruptPending();

// With interruptions held: the file the system has just given the name
// path, open as file, is what an interruption removes before it ends the
// run, until disarmCleanUp.
void armCleanUp(const std::string& path, FileHandle file);
// With interruptions held: no file is to be removed any more.
void disarmCleanUp();

}  // namespace edcalc
