// The file service's calls on Windows: CreateFileW, ReadFile, WriteFile,
// FlushFileBuffers, MoveFileExW and, where the old file is held open, the
// rename with POSIX semantics. Files are read and written as bytes, so the
// results end their lines in LF exactly as on every other system. The new
// file has a short name of its own from the start, beside the target, and
// takes the old file's attributes as it is made.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/file_system.h"
#include "runtime/files.h"
#include "runtime/windows/file_calls.h"
#include "runtime/interrupts.h"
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
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "the file is in use by another process";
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

// The path in UTF-16.
std::wstring widePath(const std::string& path) {
  if (path.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), size);
  return wide;
}

// Full paths from this length on get the \\?\ prefix: a folder path may
// be no longer than MAX_PATH less 12 characters.
constexpr std::size_t kLongPath = MAX_PATH - 12;

// The full path of path, "" when Windows cannot give it.
std::wstring fullPath(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  return full;
}

// A full path with the \\?\ prefix, which no length limit applies to.
std::wstring withoutLengthLimit(std::wstring full) {
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The path as Windows takes it: UTF-16, and where its full path is long,
// that path with the \\?\ prefix. The manifest makes Windows 10 and
// later take long paths as they are where the system allows it; the prefix
// makes them work everywhere else (and under wine).
std::wstring systemPath(const std::string& path) {
  std::wstring wide = widePath(path);
  if (wide.size() >= kLongPath) return withoutLengthLimit(fullPath(wide));
  const std::wstring full = fullPath(wide);
  if (full.size() >= kLongPath) return withoutLengthLimit(full);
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

// The new file's name: kNewFileStart, this run's process id, "-", a
// number counted from 0 while the name is taken, kNewFileEnd. Short, so
// that where the target's path fits, the new file's fits too.
constexpr const char* kNewFileStart = ".edcalc-";
constexpr const char* kNewFileEnd = ".tmp";

// The folder part of path with its separator, "" for a name alone.
std::string folderPrefix(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// The process id in a name of kNewFileStart's form, or 0 for another name.
DWORD processOfNewFile(const std::wstring& name) {
  constexpr std::wstring_view start = L".edcalc-";
  constexpr std::wstring_view end = L".tmp";
  if (name.size() <= start.size() + end.size() || name.compare(0, start.size(), start) != 0 ||
      name.compare(name.size() - end.size(), end.size(), end) != 0) {
    return 0;
  }
  const std::wstring_view middle = std::wstring_view(name).substr(start.size(), name.size() - start.size() - end.size());
  const std::size_t dash = middle.find(L'-');
  if (dash == 0 || dash == std::wstring_view::npos || dash + 1 == middle.size()) return 0;
  std::uint64_t process = 0;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    const wchar_t c = middle[i];
    if (i == dash) continue;
    if (c < L'0' || c > L'9') return 0;
    if (i < dash) process = process * 10 + static_cast<std::uint64_t>(c - L'0');
    if (process > 0xFFFFFFFFu) return 0;
  }
  return static_cast<DWORD>(process);
}

// False only when Windows says there is no process of that id, or that it
// has ended: a process it may not look at may be running.
bool processRunning(DWORD process) {
  const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process);
  if (handle == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
  (void)CloseHandle(handle);
  return running;
}

// Removes the new files of earlier runs in the folder that were ended
// before they could (killed, or the power lost). A live run's file is
// never touched: its process is running, and it holds its file open
// without FILE_SHARE_DELETE, so that DeleteFileW is refused even from
// another machine sharing the folder.
void removeLeftoversIn(const std::string& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(systemPath(folder + kNewFileStart + "*" + kNewFileEnd).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const DWORD process = processOfNewFile(found.cFileName);
    if (process == 0 || process == GetCurrentProcessId() || processRunning(process)) continue;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) continue;
    std::wstring path = widePath(folder) + found.cFileName;
    if (path.size() >= kLongPath) path = withoutLengthLimit(fullPath(path));
    (void)DeleteFileW(path.c_str());
  } while (FindNextFileW(search, &found) != 0);
  (void)FindClose(search);
}

// How long and how often a rename refused by another open is tried again:
// an open by another process (a virus scanner, an indexer, another run
// replacing the same file) lasts moments.
constexpr ULONGLONG kRetryMilliseconds = 1000;
constexpr DWORD kRetryPause = 10;

bool refusedForNow(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// FILE_RENAME_INFO as Windows 10 1607 lays it out for FileRenameInfoEx,
// with Flags where ReplaceIfExists was; older headers lack all of it.
struct RenameInfoEx {
  DWORD flags;
  HANDLE rootDirectory;
  DWORD fileNameLength;
  WCHAR fileName[1];
};
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames from to the full path to with POSIX semantics: the old file's
// name is taken even while other processes hold it open, as long as they
// share deleting, and they go on reading the old file. Systems before
// Windows 10 1607 (and wine) refuse the request; the error says so.
DWORD renameWithPosixSemantics(const std::wstring& from, const std::wstring& to, const FileCalls& calls) {
  const HANDLE file = calls.createFile(from.c_str(), GENERIC_WRITE | DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  const std::size_t nameBytes = to.size() * sizeof(WCHAR);
  std::vector<std::byte> buffer(offsetof(RenameInfoEx, fileName) + nameBytes + sizeof(WCHAR));
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());  // NOLINT: the call's own layout
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->rootDirectory = nullptr;
  info->fileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->fileName, to.c_str(), nameBytes + sizeof(WCHAR));
  DWORD error = 0;
  if (calls.setFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) == 0) {
    error = GetLastError();
  } else {
    // The rename has no write-through of its own; flushing the renamed
    // file commits the file system's journal, the name change with it.
    // Should the flush fail the name has changed all the same, and saying
    // otherwise would be wrong.
    (void)calls.flushFileBuffers(file);
  }
  (void)calls.closeHandle(file);
  return error;
}

// True when another process holds the file at path open, in whatever way.
bool heldOpen(const std::wstring& path, const FileCalls& calls) {
  const HANDLE file = calls.createFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  (void)calls.closeHandle(file);
  return false;
}

}  // namespace

const FileCalls& systemFileCalls() {
  static const FileCalls calls{CreateFileW, WriteFile, FlushFileBuffers, CloseHandle, MoveFileExW,
                               SetFileInformationByHandle};
  return calls;
}

std::string systemReason(SystemError error) { return reasonOf(static_cast<DWORD>(error)); }

SystemError writeTookNothing() { return ERROR_IO_DEVICE; }

bool refusesPermission(SystemError error) { return error == ERROR_ACCESS_DENIED; }

bool refusesRename(SystemError error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool isIoError(SystemError error) {
  return error == ERROR_CRC || error == ERROR_GEN_FAILURE || error == ERROR_IO_DEVICE || error == ERROR_DISK_FULL ||
         error == ERROR_HANDLE_DISK_FULL;
}

std::string_view pathSeparators() { return "/\\"; }

SystemError openToRead(const std::string& path, FileHandle* file, bool* isFolder) {
  const std::wstring wide = systemPath(path);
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
  const DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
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

void removeLeftovers(const Target& target, FileHandle /*folder*/, const FileCalls& /*calls*/) {
  removeLeftoversIn(folderPrefix(target.path));
}

SystemError createNewFile(const Target& target, bool /*mayBeUnnamed*/, const FileCalls& calls, NewFile* file) {
  const std::string folder = folderPrefix(target.path);
  const std::string stem = folder + kNewFileStart + std::to_string(GetCurrentProcessId()) + "-";
  const DWORD attributes = target.kind == FileKind::kRegular && target.mode != 0 ? target.mode : FILE_ATTRIBUTE_NORMAL;
  // A name taken (a leftover an older run of this process id left open, a
  // file of the same name) only moves the count on: nothing blocks a run.
  for (unsigned long long count = 0;; ++count) {
    if (interrupted()) return ERROR_OPERATION_ABORTED;
    std::string name = stem + std::to_string(count) + kNewFileEnd;
    // No sharing at all, FILE_SHARE_DELETE included: while this run holds
    // the file, no other may remove it. The interrupt handler marks it for
    // deletion through the handle instead (DELETE access).
    const HANDLE handle = calls.createFile(systemPath(name).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                           attributes, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      setPendingHandle(handle);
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
  // One rename, done by the file system as one step: the name leads to the
  // whole old file or the whole new one, never to neither. Write-through
  // makes the rename itself reach the disk before the call returns.
  // ReplaceFileW would keep the old file's security too, but it is no
  // single step: when it fails part way the old file may be gone, and it
  // cannot put a file where none was.
  const std::wstring source = systemPath(from);
  const std::wstring target = systemPath(to);
  const ULONGLONG giveUp = GetTickCount64() + kRetryMilliseconds;
  bool posixRenameKnown = true;
  for (;;) {
    if (interrupted()) return ERROR_OPERATION_ABORTED;
    if (calls.moveFileEx(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
      return 0;
    }
    const DWORD error = GetLastError();
    if (!refusedForNow(error)) return error;
    // The old file is open somewhere: a rename with POSIX semantics takes
    // its name all the same where the holder shares deleting.
    const std::wstring full = fullPath(target);
    if (posixRenameKnown && !full.empty()) {
      const DWORD posix = renameWithPosixSemantics(source, full, calls);
      if (posix == 0) return 0;
      // Systems before Windows 10 1607, and wine, do not know the request.
      posixRenameKnown = posix != ERROR_INVALID_PARAMETER && posix != ERROR_NOT_SUPPORTED && posix != ERROR_INVALID_FUNCTION;
    }
    if (GetTickCount64() >= giveUp) return heldOpen(target, calls) ? ERROR_SHARING_VIOLATION : error;
    Sleep(kRetryPause);
  }
}

void removeFile(const std::string& path, const FileCalls& /*calls*/) { (void)DeleteFileW(systemPath(path).c_str()); }

void releaseNewFile(NewFile* /*file*/, const FileCalls& /*calls*/) {}

SystemError openToWrite(const std::string& path, const FileCalls& calls, FileHandle* file) {
  // Shared as a plain open for writing would not be: where another process
  // holds the file and shares writing, it is written in place all the same.
  const HANDLE handle = calls.createFile(systemPath(path).c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                         0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  *file = heldAs(handle);
  return 0;
}

SystemError reserveRoom(FileHandle file, std::size_t size, const FileCalls& calls) {
  LARGE_INTEGER current{};
  if (GetFileSizeEx(handleOf(file), &current) == 0 || static_cast<ULONGLONG>(current.QuadPart) >= size) return 0;
  // Room allocated beyond the end of the file, which it does not change:
  // the disk is full now or never for this text.
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (calls.setFileInformationByHandle(handleOf(file), FileAllocationInfo, &room, sizeof room) != 0) return 0;
  const DWORD error = GetLastError();
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? error : 0;
}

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
  // The interrupt handler forgets the handle before it is closed, so that
  // it never marks a handle that no longer is the new file's.
  const InterruptsHeld held;
  forgetPendingHandle(handleOf(file));
  return calls.closeHandle(handleOf(file)) != 0 ? 0 : GetLastError();
}

}  // namespace edcalc
