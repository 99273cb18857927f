// Process set-up on Windows: a console control handler that leaves no
// temporary file behind a Ctrl+C or Ctrl+Break.
#include "runtime/process.h"

#include "runtime/interrupts.h"
#include "runtime/windows/interrupt_section.h"
#include "runtime/windows/paths.h"

namespace edcalc {

namespace {

SRWLOCK section = SRWLOCK_INIT;
std::wstring newFileName;
HANDLE newFileHandle = nullptr;
bool wasInterrupted = false;
// How deep the job's holds of the section are; only the job's thread holds.
int holds = 0;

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

void armCleanUp(const std::string& path, FileHandle file) {
  // Worked out here, on the job's thread, so that the handler only reads it.
  newFileName = systemPath(path);
  newFileHandle = file == kNoFile ? nullptr : reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

// The new file has just taken the target's name, or is gone: neither its
// name nor its handle is to be removed any more.
void disarmCleanUp() {
  newFileName.clear();
  newFileHandle = nullptr;
}

bool interrupted() { return wasInterrupted; }

// The console handler is set once, as the process starts.
void prepareCleanUp() {}

bool interruptPending() { return wasInterrupted; }

void cleanUpOnInterrupt() {
  enterInterruptSection();
  // While the job's thread holds the new file open, shared with no one, it
  // is marked for deletion through that handle and goes when the handle is
  // closed (at the latest as the process ends); once closed, its name is
  // removed.
  if (newFileHandle != nullptr) {
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    (void)SetFileInformationByHandle(newFileHandle, FileDispositionInfo, &remove, sizeof remove);
  } else if (!newFileName.empty()) {
    (void)DeleteFileW(newFileName.c_str());
  }
  newFileHandle = nullptr;
  newFileName.clear();
  wasInterrupted = true;
  leaveInterruptSection();
}

void clearInterrupt() {
  enterInterruptSection();
  wasInterrupted = false;
  leaveInterruptSection();
}

void prepareProcess() { (void)SetConsoleCtrlHandler(onControl, TRUE); }

SystemError enterFolder(const std::string& folder) {
  // In UTF-16, so that a name outside the code page is found.
  const int size = MultiByteToWideChar(CP_UTF8, 0, folder.data(), static_cast<int>(folder.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    (void)MultiByteToWideChar(CP_UTF8, 0, folder.data(), static_cast<int>(folder.size()), wide.data(), size);
  }
  return SetCurrentDirectoryW(wide.c_str()) != 0 ? 0 : static_cast<SystemError>(GetLastError());
}

bool longFoldersNeedSetting() { return true; }

}  // namespace edcalc
