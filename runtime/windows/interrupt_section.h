// What a Ctrl+C or Ctrl+Break must undo on Windows. The console control
// handler runs on a thread of its own while the job goes on, so the file
// service (through holdInterrupts and armCleanUp) records, inside one
// guarded section, what it has made, and the handler undoes it inside the
// same section. The console needs nothing undone: a line changes only its
// own cells (runtime/windows/console.cpp).
#pragma once

#include <windows.h>

#include <string>

namespace edcalc {

// Enters and leaves the section that the handler and the job share.
void enterInterruptSection();
void leaveInterruptSection();

// Inside the section: true once an interruption has been dealt with; the
// job then creates and replaces nothing more.
bool interrupted();

// What the handler does: removes the temporary file, then marks the
// process interrupted.
void cleanUpOnInterrupt();

// Forgets an interruption dealt with, for a process that goes on (tests).
void clearInterrupt();

}  // namespace edcalc
