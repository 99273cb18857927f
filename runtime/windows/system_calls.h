// The Win32 calls behind the file service, each a named member, so that a
// test can put in one of its own, keeping whatever state it plays in what
// it puts in.
#pragma once

#include <windows.h>

#include "runtime/system_call.h"

namespace edcalc {

// The calls the file service makes.
struct FileCalls {
  SystemCall<HANDLE(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                    DWORD flags, HANDLE model)>
      createFile;
  SystemCall<BOOL(HANDLE file, LPVOID data, DWORD size, LPDWORD read, LPOVERLAPPED overlapped)> readFile;
  SystemCall<BOOL(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)> writeFile;
  SystemCall<BOOL(HANDLE file)> flushFileBuffers;
  SystemCall<BOOL(HANDLE file)> closeHandle;
  // The rename (FileRenameInfo, and FileRenameInfoEx with POSIX
  // semantics), the new file marked for deletion (FileDispositionInfo), and
  // the room reserved for a file written in place (FileAllocationInfo).
  SystemCall<BOOL(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size)>
      setFileInformationByHandle;
  SystemCall<DWORD(LPCWSTR path)> getFileAttributes;
  SystemCall<BOOL(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information)> getFileInformationByHandle;
  SystemCall<BOOL(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size)>
      getFileInformationByHandleEx;
  SystemCall<BOOL(LPCWSTR path)> deleteFile;
  SystemCall<BOOL(HANDLE file, PLARGE_INTEGER size)> getFileSizeEx;
  SystemCall<BOOL(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method)> setFilePointerEx;
  SystemCall<BOOL(HANDLE file)> setEndOfFile;
};

}  // namespace edcalc
