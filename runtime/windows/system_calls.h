// The Win32 calls behind the file service that a test can make fail, one
// pointer each. The others go to Windows directly: reading a plan, looking
// a path up (GetFileAttributesW, the file id), removing a leftover
// (DeleteFileW), a file's size and end (GetFileSizeEx, SetEndOfFile).
#pragma once

#include <windows.h>

namespace edcalc {

// The calls replaceFile makes.
struct FileCalls {
  HANDLE(WINAPI* createFile)(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE model);
  BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
  BOOL(WINAPI* flushFileBuffers)(HANDLE file);
  BOOL(WINAPI* closeHandle)(HANDLE file);
  // The rename (FileRenameInfo, and FileRenameInfoEx with POSIX
  // semantics), the new file marked for deletion (FileDispositionInfo), and
  // the room reserved for a file written in place (FileAllocationInfo).
  BOOL(WINAPI* setFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                           DWORD size);
};

}  // namespace edcalc
