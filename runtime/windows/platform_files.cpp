// The file service's calls on Windows: CreateFileW, ReadFile, WriteFile,
// FlushFileBuffers, and the rename through the new file's handle (with
// POSIX semantics where asked). Files are read and written as bytes, so
// the results end their lines in LF exactly as on every other system. The
// new file has a name from the start, takes the old file's attributes as
// it is made, stays open, shared with no one, until it has the target's
// name, and is marked for deletion until just before its rename, so that
// nothing is left of it whatever ends the run before.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/platform_files.h"
#include "runtime/windows/paths.h"
#include "runtime/windows/system_calls.h"

namespace edcalc {

namespace {

// Reasons worded as the C library words them elsewhere, so that a batch
// sees the same messages on every system; others as Windows words them.
std::string reasonOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return "No such file or directory";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_WRITE_PROTECT: return "Read-only file system";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "No space left on device";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "File exists";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "Cannot allocate memory";
    case ERROR_OPERATION_ABORTED: return "Interrupted";
    case ERROR_CRC:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: return "Input/output error";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "the file is in use by another process";
    default: break;
  }
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<char*>(&text), 0, nullptr);  // NOLINT: the call's own convention
  std::string reason = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  (void)LocalFree(text);
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.' || reason.back() == ' ')) {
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

// The current folder's full path as the process holds it, "" when Windows
// cannot give it.
std::wstring currentFolder() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring folder(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, folder.data());
  if (length == 0 || length >= size) return {};
  folder.resize(length);
  return folder;
}

// A full path with the \\?\ prefix, which no length limit applies to.
std::wstring withoutLengthLimit(std::wstring full) {
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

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

namespace {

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

// FILE_RENAME_INFO as Windows lays it out, with Flags (FileRenameInfoEx,
// Windows 10 1607 on) where ReplaceIfExists was (FileRenameInfo); older
// headers lack the first.
struct RenameInfo {
  DWORD flags;
  HANDLE rootDirectory;
  DWORD fileNameLength;
  WCHAR fileName[1];
};
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames the open file to the full path to, replacing what has that name:
// through the handle, so that the file stays open, shared with no one, and
// so never removed by another run, until it has its new name. With POSIX
// semantics (FileRenameInfoEx) the old file's name is taken even while
// other processes hold it open, as long as they share deleting; systems
// before Windows 10 1607 (and wine) refuse that request, and say so.
DWORD renameByHandle(HANDLE file, const std::wstring& to, bool replace, bool posixSemantics, const FileCalls& calls) {
  const std::size_t nameBytes = to.size() * sizeof(WCHAR);
  std::vector<std::byte> buffer(offsetof(RenameInfo, fileName) + nameBytes + sizeof(WCHAR));
  auto* info = reinterpret_cast<RenameInfo*>(buffer.data());  // NOLINT: the call's own layout
  info->flags = (replace ? kRenameReplaceIfExists : 0) | (posixSemantics ? kRenamePosixSemantics : 0);
  info->rootDirectory = nullptr;
  info->fileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->fileName, to.c_str(), nameBytes + sizeof(WCHAR));
  const FILE_INFO_BY_HANDLE_CLASS kind = posixSemantics ? kFileRenameInfoEx : FileRenameInfo;
  if (calls.setFileInformationByHandle(file, kind, info, static_cast<DWORD>(buffer.size())) != 0) return 0;
  return GetLastError();
}

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

// Made at its first use, not as the program starts: the address of a
// function Windows imports is known only once the program is loaded.
const FileCalls& systemFileCalls() {
  static const FileCalls calls{
      .createFile = CreateFileW,
      .readFile = ReadFile,
      .writeFile = WriteFile,
      .flushFileBuffers = FlushFileBuffers,
      .closeHandle = CloseHandle,
      .setFileInformationByHandle = SetFileInformationByHandle,
      .getFileAttributes = GetFileAttributesW,
      .getFileInformationByHandle = GetFileInformationByHandle,
      .getFileInformationByHandleEx = GetFileInformationByHandleEx,
      .deleteFile = DeleteFileW,
      .getFileSizeEx = GetFileSizeEx,
      .setFilePointerEx = SetFilePointerEx,
      .setEndOfFile = SetEndOfFile,
  };
  return calls;
}

std::string systemReason(SystemError error) { return reasonOf(static_cast<DWORD>(error)); }

SystemError writeTookNothing() { return ERROR_IO_DEVICE; }

SystemError nameTaken() { return ERROR_FILE_EXISTS; }

ErrorClass errorClass(SystemError error) {
  switch (error) {
    case ERROR_ACCESS_DENIED: return ErrorClass::kPermission;
    case ERROR_WRITE_PROTECT: return ErrorClass::kReadOnly;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ErrorClass::kNoRoom;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return ErrorClass::kHeldOpen;
    case ERROR_NOT_SAME_DEVICE: return ErrorClass::kOtherDevice;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ErrorClass::kGone;
    case ERROR_TOO_MANY_OPEN_FILES: return ErrorClass::kNoDescriptor;
    case ERROR_CRC:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: return ErrorClass::kDisk;
    case ERROR_FILE_TOO_LARGE: return ErrorClass::kTooLarge;
    case ERROR_FILENAME_EXCED_RANGE: return ErrorClass::kNameTooLong;
    default: return ErrorClass::kOther;
  }
}

std::string_view pathSeparators() { return "/\\"; }

std::uint64_t millisecondsNow() { return GetTickCount64(); }

void pause(unsigned milliseconds) { Sleep(milliseconds); }

SystemError openToRead(const std::string& path, const FileCalls& calls, FileHandle* file, bool* isFolder) {
  const std::wstring wide = systemPath(path);
  // Backup semantics let a folder be opened too, so that it can be told
  // apart from a file that may not be read.
  const HANDLE handle =
      calls.createFile(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  *isFolder =
      calls.getFileInformationByHandle(handle, &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  *file = heldAs(handle);
  return 0;
}

SystemError readSome(FileHandle file, char* buffer, std::size_t size, const FileCalls& calls, std::size_t* got) {
  DWORD read = 0;
  *got = 0;
  if (calls.readFile(handleOf(file), buffer, static_cast<DWORD>(size), &read, nullptr) == 0) {
    const DWORD error = GetLastError();
    // The writer of a pipe closing it is the end of the file.
    return error == ERROR_BROKEN_PIPE ? 0 : error;
  }
  *got = read;
  return 0;
}

SystemError inspectTarget(const std::string& path, const FileCalls& calls, Target* target) {
  target->path = path;
  const std::wstring wide = systemPath(path);
  const DWORD attributes = calls.getFileAttributes(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only a name that is not there is missing: access denied or a network
    // error says nothing of what the name leads to.
    const DWORD error = GetLastError();
    if (!isMissing(error)) return error;
    target->kind = FileKind::kMissing;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    target->kind = FileKind::kFolder;
  } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    target->kind = FileKind::kReadOnly;
  } else {
    target->kind = FileKind::kRegular;
    target->attributes = attributes & kKeptAttributes;
    // Which file it is, so that another put at the name before the rename
    // is told from it.
    FileFacts facts;
    if (const SystemError error = lookUp(path, calls, &facts)) return error;
    target->device = facts.device;
    target->inode = facts.inode;
  }
  return 0;
}

namespace {

// The facts of the file open as handle.
SystemError readFacts(HANDLE handle, const FileCalls& calls, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (calls.getFileInformationByHandle(handle, &info) == 0) return GetLastError();
  facts->exists = true;
  facts->regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  facts->link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts->device = info.dwVolumeSerialNumber;
  facts->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts->links = info.nNumberOfLinks;
  FILE_STANDARD_INFO standard{};
  if (calls.getFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) != 0) {
    facts->allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
    facts->size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  }
  return 0;
}

// Opened for its attributes alone, which no sharing mode refuses: a file
// another run holds shared with no one is looked up all the same.
SystemError lookUpOpening(const std::string& path, DWORD flags, const FileCalls& calls, FileFacts* facts) {
  *facts = FileFacts{};
  const HANDLE handle = calls.createFile(systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return isMissing(error) ? 0 : error;
  }
  const SystemError error = readFacts(handle, calls, facts);
  (void)calls.closeHandle(handle);
  return error;
}

}  // namespace

SystemError lookUp(const std::string& path, const FileCalls& calls, FileFacts* facts) {
  return lookUpOpening(path, FILE_FLAG_OPEN_REPARSE_POINT, calls, facts);
}

SystemError lookUpFollowing(const std::string& path, const FileCalls& calls, FileFacts* facts) {
  return lookUpOpening(path, 0, calls, facts);
}

SystemError factsOf(FileHandle file, const FileCalls& calls, FileFacts* facts, bool /*holes*/) {
  *facts = FileFacts{};
  return readFacts(handleOf(file), calls, facts);
}

// Windows has no file without a name, and refuses a rename over a file
// held open.
SystemError openFolder(const Target& target, const FileCalls& calls, Folder* folder) {
  *folder = Folder{};
  folder->path = target.folder;
  // By its full name, \\?\ and all, which the path rules do not cut, and
  // the current folder by the name it was entered by: a folder whose name
  // ends in a blank is that folder, not its namesake.
  const std::wstring full = target.folder == "." ? currentFolder() : fullPath(systemPath(target.folder));
  const HANDLE handle = calls.createFile(withoutLengthLimit(full).c_str(), FILE_LIST_DIRECTORY,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  folder->handle = heldAs(handle);
  return 0;
}

SystemError flushNames(const Folder& /*folder*/, NewFile* file, const FileCalls& calls) {
  // A rename has no write-through of its own; flushing the renamed file
  // commits the file system's journal, the name change with it. A file
  // written in place was flushed itself.
  if (file->handle == kNoFile) return 0;
  return calls.flushFileBuffers(handleOf(file->handle)) != 0 ? 0 : GetLastError();
}

bool unnamedUnsupported(SystemError error) { return error == ERROR_NOT_SUPPORTED; }

namespace {

// Marks the file open as handle for deletion as it is closed, or clears
// the mark.
DWORD markForDeletion(HANDLE handle, bool marked, const FileCalls& calls) {
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = marked ? TRUE : FALSE;
  return calls.setFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove) != 0 ? 0
                                                                                                    : GetLastError();
}

}  // namespace

// Its security is the folder's, as a new file's is, whatever privateStart
// asks.
SystemError createNewFile(const Target& target, const std::string& name, bool /*privateStart*/, const FileCalls& calls,
                          NewFile* file) {
  const DWORD attributes =
      target.kind == FileKind::kRegular && target.attributes != 0 ? target.attributes : FILE_ATTRIBUTE_NORMAL;
  // No sharing at all, FILE_SHARE_DELETE included: while this run holds
  // the file, which it does until the file has its new name, no other may
  // remove it, from this machine or another. DELETE access, for the mark
  // that takes it away as the run ends, however it ends.
  const HANDLE handle =
      calls.createFile(systemPath(name).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error;
  }
  file->handle = heldAs(handle);
  file->locked = true;
  file->nameHeld = true;
  if (const DWORD error = markForDeletion(handle, true, calls)) {
    releaseNewFile(file, calls);
    (void)calls.deleteFile(systemPath(name).c_str());
    return error;
  }
  return 0;
}

SystemError nameNewFile(NewFile* file, const std::string& name, const FileCalls& calls) {
  // Through its handle, which stays open, shared with no one; a name taken
  // is refused.
  const DWORD error =
      renameByHandle(handleOf(file->handle), withoutLengthLimit(fullPath(systemPath(name))), false, false, calls);
  return error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error;
}

Leftover removeIfLeftover(const std::string& name, bool (*mayRemove)(const FileFacts& facts, const Target& target),
                          const Target& target, const FileCalls& calls) {
  FileFacts facts;
  const SystemError error = lookUp(name, calls, &facts);
  // A live run's file is marked for deletion, which Windows refuses to
  // open at all (wine opens it).
  if (error == ERROR_ACCESS_DENIED) return Leftover::kKept;
  if (error != 0 || !facts.exists) return error == 0 ? Leftover::kMissing : Leftover::kUnknown;
  facts.runners = true;
  if (!mayRemove(facts, target)) return Leftover::kKept;
  // A live run's file is open and shared with no one, so deleting it is
  // refused (a sharing violation); so is a read-only file or a folder
  // (access denied), which no run leaves either.
  if (calls.deleteFile(systemPath(name).c_str()) != 0) return Leftover::kRemoved;
  return isMissing(GetLastError()) ? Leftover::kMissing : Leftover::kKept;
}

SystemError keepAttributes(const NewFile& file, const Target& target, const FileCalls& calls,
                           std::vector<AttributeFact>* facts) {
  // The attribute bits were given at the create, and are given again where
  // the file system added or dropped one; the security is the folder's, as
  // a new file's is.
  facts->clear();
  AttributeFact bits;
  bits.item = AttributeFact::Item::kAttributeBits;
  const HANDLE handle = handleOf(file.handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (calls.getFileInformationByHandle(handle, &info) == 0) return GetLastError();
  if ((info.dwFileAttributes & kKeptAttributes) != target.attributes) {
    // Times of 0 are left as they are; FILE_ATTRIBUTE_NORMAL clears them all.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = target.attributes != 0 ? target.attributes : FILE_ATTRIBUTE_NORMAL;
    if (calls.setFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
      bits.refusal = GetLastError();
    }
    if (calls.getFileInformationByHandle(handle, &info) == 0) return GetLastError();
  }
  bits.kept = (info.dwFileAttributes & kKeptAttributes) == target.attributes;
  facts->push_back(bits);
  return 0;
}

SystemError renameNewFile(NewFile* file, const Target& target, bool overHeld, const FileCalls& calls) {
  // One rename, done by the file system as one step: the name leads to the
  // whole old file or the whole new one, never to neither. ReplaceFileW
  // would keep the old file's security too, but it is no single step: when
  // it fails part way the old file may be gone, and it cannot put a file
  // where none was. The mark for deletion goes just before, and comes back
  // where the rename is refused.
  const HANDLE handle = handleOf(file->handle);
  if (const DWORD error = markForDeletion(handle, false, calls)) return error;
  const DWORD error =
      renameByHandle(handle, withoutLengthLimit(fullPath(systemPath(target.path))), true, overHeld, calls);
  if (error != 0) (void)markForDeletion(handle, true, calls);
  return error;
}

SystemError heldElsewhere(const std::string& path, const FileCalls& calls) {
  const HANDLE file = calls.createFile(systemPath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : 0;
  (void)calls.closeHandle(file);
  return 0;
}

void removeNewFile(const NewFile& file, const FileCalls& calls) {
  if (file.handle != kNoFile) {
    // Open with DELETE access and shared with no one: marked, it goes as
    // the handle is closed.
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    (void)calls.setFileInformationByHandle(handleOf(file.handle), FileDispositionInfo, &remove, sizeof remove);
  } else {
    (void)calls.deleteFile(systemPath(file.name).c_str());
  }
}

void releaseNewFile(NewFile* file, const FileCalls& calls) {
  if (file->handle == kNoFile) return;
  // Flushed before the rename and after it: a close then has nothing left
  // to report that would change the outcome.
  (void)closeFile(file->handle, calls);
  file->handle = kNoFile;
}

namespace {

// Opens path for writing, shared as a plain open for writing would not be:
// where another process holds the file and shares writing, it is written
// in place all the same.
SystemError openForWriting(const std::string& path, DWORD disposition, const FileCalls& calls, FileHandle* file) {
  const HANDLE handle =
      calls.createFile(systemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  *file = heldAs(handle);
  return 0;
}

}  // namespace

SystemError judgeWritable(const Target& target, const FileCalls& calls) {
  // Opened for writing and closed, written nothing: no change to tell a
  // watcher of, and an existing file only (OPEN_EXISTING), so none made.
  FileHandle file = kNoFile;
  if (const SystemError error = openForWriting(target.path, OPEN_EXISTING, calls, &file)) return error;
  (void)calls.closeHandle(handleOf(file));
  return 0;
}

// Never asked for: Windows refuses a rename over a file held open.
SystemError holdFile(const std::string& /*path*/, const FileCalls& /*calls*/, FileHandle* /*file*/) {
  return ERROR_NOT_SUPPORTED;
}
SystemError wakeWatchers(FileHandle /*held*/, const FileCalls& /*calls*/) { return ERROR_NOT_SUPPORTED; }

SystemError openToWrite(const std::string& path, const FileCalls& calls, FileHandle* file) {
  return openForWriting(path, OPEN_ALWAYS, calls, file);
}

SystemError reserveRoom(FileHandle file, std::size_t size, const FileCalls& calls) {
  LARGE_INTEGER current{};
  if (calls.getFileSizeEx(handleOf(file), &current) == 0) return GetLastError();
  // The file's own length is allocated to it already.
  if (static_cast<ULONGLONG>(current.QuadPart) >= size) return 0;
  // Room allocated beyond the end of the file, which it does not change:
  // the disk is full now or never for this text.
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (calls.setFileInformationByHandle(handleOf(file), FileAllocationInfo, &room, sizeof room) != 0) return 0;
  return GetLastError();
}

SystemError writeSome(FileHandle file, const char* data, std::size_t size, const FileCalls& calls, std::size_t* put) {
  DWORD written = 0;
  const std::size_t part = size < kMostWritten ? size : kMostWritten;
  if (calls.writeFile(handleOf(file), data, static_cast<DWORD>(part), &written, nullptr) == 0) return GetLastError();
  *put = written;
  return 0;
}

SystemError cutFile(FileHandle file, std::size_t size, const FileCalls& calls) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (calls.setFilePointerEx(handleOf(file), end, nullptr, FILE_BEGIN) == 0 ||
      calls.setEndOfFile(handleOf(file)) == 0) {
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
