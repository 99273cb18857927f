// The file service on Windows: CreateFileW, ReadFile, WriteFile,
// FlushFileBuffers and MoveFileExW. Files are read and written as bytes, so
// the results end their lines in LF exactly as on every other system.
#include "runtime/files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>

#include "runtime/file_calls_windows.h"
#include "runtime/interrupt_windows.h"
#include "runtime/text.h"

namespace edcalc {

namespace {

// Reasons worded as the C library words them elsewhere, so that a batch
// sees the same messages on every system; others as Windows words them.
std::string systemReason(DWORD error) {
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

Status systemFailure(ExitStatus exit, const std::string& what, DWORD error) {
  return failure(exit, what + ": " + systemReason(error));
}

// The path as Windows takes it: UTF-16.
std::wstring widePath(const std::string& path) {
  if (path.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  (void)MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), size);
  return wide;
}

// The folder part of a path, "." when it has none.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string folderName(const std::string& path) {
  const std::string folder = folderOf(path);
  return folder == "." ? std::string("the current folder") : folder;
}

// Attributes a replaced file keeps; read-only is refused before, and the
// rest (compressed, encrypted, ...) belong to the file system's own choice.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Writes all of contents to file, then flushes it to disk.
Status writeAndFlush(HANDLE file, std::string_view contents, const FileCalls& calls) {
  std::size_t written = 0;
  while (written < contents.size()) {
    constexpr std::size_t kChunk = 1U << 30;
    const std::size_t part = contents.size() - written < kChunk ? contents.size() - written : kChunk;
    DWORD put = 0;
    if (calls.writeFile(file, contents.data() + written, static_cast<DWORD>(part), &put, nullptr) == 0) {
      return systemFailure(ExitStatus::kIoError, "cannot write", GetLastError());
    }
    if (put == 0) return systemFailure(ExitStatus::kIoError, "cannot write", ERROR_IO_DEVICE);
    written += put;
  }
  if (calls.flushFileBuffers(file) == 0) return systemFailure(ExitStatus::kIoError, "cannot flush to disk", GetLastError());
  return {};
}

// Creates a new file beside path under a name no one else has: the process
// id and 64 random bits, drawn again while the name is taken, so that
// leftovers of earlier runs, however many, never block a run. Inside the
// interrupt section, so the handler knows of every temporary file. Gives
// INVALID_HANDLE_VALUE with the error in *error when none can be made.
HANDLE createTemporary(const std::string& path, DWORD attributes, const FileCalls& calls, std::wstring* tempPath,
                       DWORD* error) {
  std::random_device seed;
  std::mt19937_64 draw((static_cast<std::uint64_t>(seed()) << 32U) ^ seed() ^ GetTickCount64());
  for (;;) {
    char suffix[17];
    (void)std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(draw()));
    *tempPath = widePath(path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + suffix);
    enterInterruptSection();
    if (interrupted()) {
      leaveInterruptSection();
      *error = ERROR_OPERATION_ABORTED;
      return INVALID_HANDLE_VALUE;
    }
    // FILE_SHARE_DELETE lets the interrupt handler remove the file while
    // this thread still holds it open.
    const HANDLE file = calls.createFile(tempPath->c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                         attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes, nullptr);
    *error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) setTemporaryFile(*tempPath);
    leaveInterruptSection();
    if (file != INVALID_HANDLE_VALUE || (*error != ERROR_FILE_EXISTS && *error != ERROR_ALREADY_EXISTS)) return file;
  }
}

// Removes the temporary file of a run that failed.
void removeTemporary(const std::wstring& tempPath) {
  enterInterruptSection();
  (void)DeleteFileW(tempPath.c_str());
  setTemporaryFile({});
  leaveInterruptSection();
}

// The new file while it is written: closed and removed whatever ends its
// life before it is put in place, an exception (out of memory) included.
struct TemporaryFile {
  explicit TemporaryFile(const FileCalls& fileCalls) : calls(fileCalls) {}
  ~TemporaryFile() { discard(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Closes the file if it is open; false, with the error left for
  // GetLastError, when closing fails.
  bool close() {
    if (handle == INVALID_HANDLE_VALUE) return true;
    const HANDLE open = handle;
    handle = INVALID_HANDLE_VALUE;
    return calls.closeHandle(open) != 0;
  }

  void discard() {
    (void)close();
    if (!path.empty()) removeTemporary(path);
    path.clear();
  }

  const FileCalls& calls;
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Its name, while it has one that is not yet the results' own.
  std::wstring path;
};

// The program the results were once written by writes the file it opens,
// so a folder that takes no new file but holds a writable results file
// still gets its results: written in place, flushed, and said so.
Status writeInPlace(const std::string& path, std::string_view contents, const FileCalls& calls, DWORD createError) {
  const std::wstring wide = widePath(path);
  const HANDLE file = calls.createFile(wide.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return systemFailure(ExitStatus::kCannotCreate, "cannot create a new file in " + folderName(path), createError);
  }
  Status status = writeAndFlush(file, contents, calls);
  if (calls.closeHandle(file) == 0 && succeeded(status)) {
    status = systemFailure(ExitStatus::kIoError, "cannot close", GetLastError());
  }
  if (succeeded(status)) {
    status.warnings.push_back("was written in place, not replaced atomically: cannot create a new file in " +
                              folderName(path) + ": " + systemReason(createError));
  }
  return status;
}

}  // namespace

const FileCalls& systemFileCalls() {
  static const FileCalls calls{CreateFileW, WriteFile, FlushFileBuffers, CloseHandle, MoveFileExW};
  return calls;
}

Status readLeadingLines(const std::string& path, std::size_t maxLines, std::size_t maxBytes, std::string* text) {
  text->clear();
  const std::wstring wide = widePath(path);
  // Backup semantics let a folder be opened too, so that it can be told
  // apart from a file that may not be read.
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return systemFailure(ExitStatus::kNoInput, "cannot open", GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    (void)CloseHandle(file);
    return failure(ExitStatus::kNoInput, "cannot open: it is a directory, not a file");
  }
  std::size_t lineEnds = 0;
  char buffer[4096];
  // One byte beyond the limit is read at most: enough to tell that the
  // last line asked for does not end within it.
  while (lineEnds < maxLines) {
    const std::size_t room = std::min(sizeof buffer, maxBytes + 1 - text->size());
    DWORD got = 0;
    if (ReadFile(file, buffer, static_cast<DWORD>(room), &got, nullptr) == 0) {
      const DWORD error = GetLastError();
      // The writer of a pipe closing it is the end of the file.
      if (error == ERROR_BROKEN_PIPE) break;
      (void)CloseHandle(file);
      return systemFailure(ExitStatus::kIoError, "cannot read", error);
    }
    if (got == 0) break;
    lineEnds = appendLines(std::string_view(buffer, static_cast<std::size_t>(got)), lineEnds, maxLines, text);
    if (text->size() > maxBytes) {
      (void)CloseHandle(file);
      return tooLongToRead(maxBytes, maxLines);
    }
  }
  (void)CloseHandle(file);
  return {};
}

Status replaceFile(const std::string& path, std::string_view contents, const FileCalls& calls) {
  const std::wstring wide = widePath(path);
  const DWORD old = GetFileAttributesW(wide.c_str());
  const bool hasOld = old != INVALID_FILE_ATTRIBUTES;
  if (hasOld && (old & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return failure(ExitStatus::kCannotCreate, "cannot put the new file in place: Is a directory");
  }
  // Read-only means the file may not be changed; MoveFileExW would refuse
  // it too, but only once the new file had been written.
  if (hasOld && (old & FILE_ATTRIBUTE_READONLY) != 0) {
    return failure(ExitStatus::kCannotCreate, "cannot put the new file in place: the file is read-only");
  }

  TemporaryFile temporary(calls);
  DWORD error = 0;
  temporary.handle = createTemporary(path, hasOld ? old & kKeptAttributes : 0, calls, &temporary.path, &error);
  if (temporary.handle == INVALID_HANDLE_VALUE) {
    temporary.path.clear();
    if (error == ERROR_ACCESS_DENIED && hasOld) return writeInPlace(path, contents, calls, error);
    return systemFailure(ExitStatus::kCannotCreate, "cannot create a new file in " + folderName(path), error);
  }

  Status status = writeAndFlush(temporary.handle, contents, calls);
  if (!temporary.close() && succeeded(status)) {
    status = systemFailure(ExitStatus::kIoError, "cannot close", GetLastError());
  }
  if (!succeeded(status)) {
    temporary.discard();
    return status;
  }

  // One rename, done by the file system as one step: the name leads to the
  // whole old file or the whole new one, never to neither. Write-through
  // makes the rename itself reach the disk before the call returns.
  // ReplaceFileW would keep the old file's security too, but it is no
  // single step: when it fails part way the old file may be gone, and it
  // cannot put a file where none was.
  enterInterruptSection();
  BOOL moved = FALSE;
  error = ERROR_OPERATION_ABORTED;
  if (!interrupted()) {
    moved = calls.moveFileEx(temporary.path.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (moved != 0) {
      setTemporaryFile({});
      temporary.path.clear();
    } else {
      error = GetLastError();
    }
  }
  leaveInterruptSection();
  if (moved == 0) {
    temporary.discard();
    return systemFailure(ExitStatus::kCannotCreate, "cannot put the new file in place", error);
  }
  return {};
}

}  // namespace edcalc
