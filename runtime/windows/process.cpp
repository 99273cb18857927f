// Process set-up on Windows: a console control handler that leaves no
// temporary file and no changed console behind a Ctrl+C or Ctrl+Break.
#include "runtime/process.h"

#include "runtime/interrupts.h"
#include "runtime/windows/interrupt.h"

namespace edcalc {

namespace {

SRWLOCK section = SRWLOCK_INIT;
std::wstring temporaryFile;
HANDLE temporaryHandle = nullptr;
bool wasInterrupted = false;
// How deep the job's holds of the section are; only the job's thread holds.
int holds = 0;
SavedConsole savedConsole;

BOOL WINAPI onControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  cleanUpOnInterrupt();
  // Ended here with the status of an interrupted console program, rather
  // than by the system's handler, which wine ends with 0, a success. And
  // terminated, not exited: the job's thread may hold the C runtime's
  // locks that an orderly exit would wait for.
  (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

}  // namespace

void enterInterruptSection() { AcquireSRWLockExclusive(&section); }
void leaveInterruptSection() { ReleaseSRWLockExclusive(&section); }

void holdInterrupts() {
  if (holds++ == 0) enterInterruptSection();
}

void releaseInterrupts() {
  if (--holds == 0) leaveInterruptSection();
}

void setPendingFile(const std::string& path) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  temporaryFile.assign(static_cast<std::size_t>(size), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), temporaryFile.data(), size);
}

// The new file has just taken the target's name, or is gone: neither its
// name nor its handle is to be removed any more.
void forgetPendingFile() {
  temporaryFile.clear();
  temporaryHandle = nullptr;
}

void setPendingHandle(HANDLE file) { temporaryHandle = file; }

void forgetPendingHandle(HANDLE file) {
  if (temporaryHandle == file) temporaryHandle = nullptr;
}
bool interrupted() { return wasInterrupted; }

void setSavedConsole(const SavedConsole& saved) { savedConsole = saved; }
void clearSavedConsole() { savedConsole = SavedConsole{}; }

void cleanUpOnInterrupt() {
  enterInterruptSection();
  // While the job's thread holds the new file open, shared with no one, it
  // is marked for deletion through that handle and goes when the handle is
  // closed (at the latest as the process ends); once closed, its name is
  // removed.
  if (temporaryHandle != nullptr) {
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    (void)SetFileInformationByHandle(temporaryHandle, FileDispositionInfo, &remove, sizeof remove);
  } else if (!temporaryFile.empty()) {
    (void)DeleteFileW(temporaryFile.c_str());
  }
  temporaryHandle = nullptr;
  temporaryFile.clear();
  if (savedConsole.restoreAttributes) (void)SetConsoleTextAttribute(savedConsole.handle, savedConsole.attributes);
  if (savedConsole.restoreMode) (void)SetConsoleMode(savedConsole.handle, savedConsole.mode);
  savedConsole = SavedConsole{};
  wasInterrupted = true;
  leaveInterruptSection();
}

void clearInterrupt() {
  enterInterruptSection();
  wasInterrupted = false;
  leaveInterruptSection();
}

void prepareProcess() { (void)SetConsoleCtrlHandler(onControl, TRUE); }

}  // namespace edcalc
