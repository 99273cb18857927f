// What a Ctrl+C or Ctrl+Break must undo on Windows. The console control
// handler runs on a thread of its own while the job goes on, so the file
// service (through holdInterrupts and setNewFileName) and the console
// record, inside one guarded section, what they have changed, and the
// handler undoes it inside the same section.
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

// Inside the section: the console state to put back, recorded before a
// line changes it (the mode and attributes it had), cleared after.
struct SavedConsole {
  HANDLE handle = nullptr;
  bool restoreMode = false;
  DWORD mode = 0;
  bool restoreAttributes = false;
  WORD attributes = 0;
};
void setSavedConsole(const SavedConsole& saved);
void clearSavedConsole();

// Inside the section: the open handle of the new file, which the handler
// marks for deletion (no other process may remove it while it is open),
// until forgetNewFileHandle with that handle.
void setNewFileHandle(HANDLE file);
void forgetNewFileHandle(HANDLE file);

// What the handler does: removes the temporary file and puts the console
// back, then marks the process interrupted.
void cleanUpOnInterrupt();

// Forgets an interruption dealt with, for a process that goes on (tests).
void clearInterrupt();

}  // namespace edcalc
