// Process set-up on Windows: a console control handler that leaves no
// temporary file behind a Ctrl+C or Ctrl+Break.
#include "runtime/process.h"

#include "runtime/interrupts.h"
#include "runtime/windows/interrupt_section.h"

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

void setNewFileName(const std::string& path) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  newFileName.assign(static_cast<std::size_t>(size), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), newFileName.data(), size);
}

// The new file has just taken the target's name, or is gone: neither its
// name nor its handle is to be removed any more.
void forgetNewFile() {
  newFileName.clear();
  newFileHandle = nullptr;
}

void setNewFileHandle(HANDLE file) { newFileHandle = file; }

void forgetNewFileHandle(HANDLE file) {
  if (newFileHandle == file) newFileHandle = nullptr;
}
bool interrupted() { return wasInterrupted; }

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

}  // namespace edcalc
