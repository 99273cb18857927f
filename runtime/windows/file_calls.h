// The Win32 calls behind the file service, one pointer each, so that a test
// can make any of them fail.
#pragma once

#include <windows.h>

namespace edcalc {

// The calls replaceFile makes, in the order it makes them.
struct FileCalls {
  HANDLE(WINAPI* createFile)(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE model);
  BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
  BOOL(WINAPI* flushFileBuffers)(HANDLE file);
  BOOL(WINAPI* closeHandle)(HANDLE file);
  BOOL(WINAPI* moveFileEx)(LPCWSTR from, LPCWSTR to, DWORD flags);
  // The rename with POSIX semantics (FileRenameInfoEx), and the room
  // reserved for a file written in place (FileAllocationInfo).
  BOOL(WINAPI* setFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                           DWORD size);
};

}  // namespace edcalc
