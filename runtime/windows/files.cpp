// The file service's calls on Windows: CreateFileW, ReadFile, WriteFile,
// FlushFileBuffers and MoveFileExW. Files are read and written as bytes, so
// the results end their lines in LF exactly as on every other system. The
// new file has a name of its own from the start, and takes the old file's
// attributes as it is made.
#include <cstdint>
#include <cstdio>
#include <random>

#include "runtime/file_system.h"
#include "runtime/files.h"
#include "runtime/windows/file_calls.h"
#include "runtime/windows/interrupt.h"

namespace edcalc {

namespace {

// Reasons worded as the C library words them elsewhere, so that a batch
// sees the same messages on every system; others as Windows words them.
std::string reasonOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_OPERATION_ABORTED:
      return "Interrupted";
    case ERROR_CRC:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return "Input/output error";
    default:
      break;
  }
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     error, 0, reinterpret_cast<char*>(&text), 0, nullptr);  // NOLINT: the call's own convention
  std::string reason = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  (void)LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.' || reason.back() == ' ')) {
    reason.pop_back();
  }
  return (reason.empty() ? std::string("system error") : reason) + " (Windows error " + std::to_string(error) + ")";
}

// The path as Windows takes it: UTF-16.
std::wstring widePath(const std::string& path) {
  if (path.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), size);
  return wide;
}

HANDLE handleOf(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr): the handle held as an integer
}

FileHandle heldAs(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// Attributes a replaced file keeps; read-only is refused before, and the
// rest (compressed, encrypted, ...) belong to the file system's own choice.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Most bytes one WriteFile is given.
constexpr std::size_t kMostWritten = std::size_t{1} << 30;

}  // namespace

const FileCalls& systemFileCalls() {
  static const FileCalls calls{CreateFileW, WriteFile, FlushFileBuffers, CloseHandle, MoveFileExW};
  return calls;
}

std::string systemReason(SystemError error) { return reasonOf(static_cast<DWORD>(error)); }

SystemError writeTookNothing() { return ERROR_IO_DEVICE; }

bool refusesPermission(SystemError error) { return error == ERROR_ACCESS_DENIED; }

bool refusesRename(SystemError /*error*/) { return false; }

bool isIoError(SystemError error) {
  return error == ERROR_CRC || error == ERROR_GEN_FAILURE || error == ERROR_IO_DEVICE || error == ERROR_DISK_FULL ||
         error == ERROR_HANDLE_DISK_FULL;
}

std::string_view pathSeparators() { return "/\\"; }

SystemError openToRead(const std::string& path, FileHandle* file, bool* isFolder) {
  const std::wstring wide = widePath(path);
  // Backup semantics let a folder be opened too, so that it can be told
  // apart from a file that may not be read.
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  *isFolder = GetFileInformationByHandle(handle, &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  *file = heldAs(handle);
  return 0;
}

SystemError readSome(FileHandle file, char* buffer, std::size_t size, std::size_t* got) {
  DWORD read = 0;
  *got = 0;
  if (ReadFile(handleOf(file), buffer, static_cast<DWORD>(size), &read, nullptr) == 0) {
    const DWORD error = GetLastError();
    // The writer of a pipe closing it is the end of the file.
    return error == ERROR_BROKEN_PIPE ? 0 : error;
  }
  *got = read;
  return 0;
}

SystemError inspectTarget(const std::string& path, const FileCalls& /*calls*/, Target* target) {
  target->path = path;
  const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    target->kind = FileKind::kMissing;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    target->kind = FileKind::kFolder;
  } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    target->kind = FileKind::kReadOnly;
  } else {
    target->kind = FileKind::kRegular;
    target->mode = attributes & kKeptAttributes;
  }
  return 0;
}

bool stillSameFile(const Target& /*target*/, const FileCalls& /*calls*/) { return true; }

// The rename is written through to the disk (MOVEFILE_WRITE_THROUGH), so
// there is no folder to flush.
SystemError openFolder(const Target& /*target*/, const FileCalls& /*calls*/, FileHandle* folder, bool* appendOnly) {
  *folder = kNoFile;
  *appendOnly = false;
  return 0;
}

SystemError flushFolder(FileHandle /*folder*/, const FileCalls& /*calls*/) { return 0; }

void removeLeftovers(const Target& /*target*/, FileHandle /*folder*/, const FileCalls& /*calls*/) {}

SystemError createNewFile(const Target& target, bool /*mayBeUnnamed*/, const FileCalls& calls, NewFile* file) {
  // A name no one else has: the process id and 64 random bits, drawn again
  // while the name is taken, so that leftovers of earlier runs, however
  // many, never block a run.
  std::random_device seed;
  std::mt19937_64 draw((static_cast<std::uint64_t>(seed()) << 32U) ^ seed() ^ GetTickCount64());
  const DWORD attributes = target.kind == FileKind::kRegular && target.mode != 0 ? target.mode : FILE_ATTRIBUTE_NORMAL;
  for (;;) {
    if (interrupted()) return ERROR_OPERATION_ABORTED;
    char suffix[17];
    (void)std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(draw()));
    std::string name = target.path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + suffix;
    // FILE_SHARE_DELETE lets the interrupt handler remove the file while
    // this thread still holds it open.
    const HANDLE handle = calls.createFile(widePath(name).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                           CREATE_NEW, attributes, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file->handle = heldAs(handle);
      file->name = std::move(name);
      file->named = true;
      return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return error;
  }
}

SystemError keepAttributes(const NewFile& /*file*/, const Target& /*target*/, const FileCalls& /*calls*/,
                           LostAttributes* /*lost*/) {
  return 0;
}

SystemError nameNewFile(NewFile* /*file*/, const Target& /*target*/, const FileCalls& /*calls*/) { return 0; }

bool wantsNamedFile(SystemError /*error*/) { return false; }

SystemError renameFile(const std::string& from, const std::string& to, const FileCalls& calls) {
  if (interrupted()) return ERROR_OPERATION_ABORTED;
  // One rename, done by the file system as one step: the name leads to the
  // whole old file or the whole new one, never to neither. Write-through
  // makes the rename itself reach the disk before the call returns.
  // ReplaceFileW would keep the old file's security too, but it is no
  // single step: when it fails part way the old file may be gone, and it
  // cannot put a file where none was.
  if (calls.moveFileEx(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
      0) {
    return GetLastError();
  }
  return 0;
}

void removeFile(const std::string& path, const FileCalls& /*calls*/) { (void)DeleteFileW(widePath(path).c_str()); }

void releaseNewFile(NewFile* /*file*/, const FileCalls& /*calls*/) {}

SystemError openToWrite(const std::string& path, const FileCalls& calls, FileHandle* file) {
  const HANDLE handle =
      calls.createFile(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  *file = heldAs(handle);
  return 0;
}

SystemError reserveRoom(FileHandle /*file*/, std::size_t /*size*/, const FileCalls& /*calls*/) { return 0; }

SystemError writeSome(FileHandle file, const char* data, std::size_t size, const FileCalls& calls, std::size_t* put) {
  DWORD written = 0;
  const std::size_t part = size < kMostWritten ? size : kMostWritten;
  if (calls.writeFile(handleOf(file), data, static_cast<DWORD>(part), &written, nullptr) == 0) return GetLastError();
  *put = written;
  return 0;
}

SystemError cutFile(FileHandle file, std::size_t size, const FileCalls& /*calls*/) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (SetFilePointerEx(handleOf(file), end, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(handleOf(file)) == 0) {
    return GetLastError();
  }
  return 0;
}

SystemError flushFile(FileHandle file, const FileCalls& calls) {
  return calls.flushFileBuffers(handleOf(file)) != 0 ? 0 : GetLastError();
}

SystemError closeFile(FileHandle file, const FileCalls& calls) {
  return calls.closeHandle(handleOf(file)) != 0 ? 0 : GetLastError();
}

}  // namespace edcalc
