// The file service's calls on POSIX: links followed by lstat and readlink,
// a new file made unnamed with O_TMPFILE where the file system can and
// named by linkat once complete, or named from the start otherwise, and
// rename to put it in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "runtime/file_system.h"
#include "runtime/files.h"
#include "runtime/posix/file_calls.h"

namespace edcalc {

namespace {

// Links followed before the chain is taken for a loop, as the kernel does.
constexpr int kMaxLinks = 40;

#ifdef O_TMPFILE
constexpr int kUnnamedFile = O_TMPFILE;
#else
constexpr int kUnnamedFile = 0;
#endif

SystemError lastError() { return static_cast<SystemError>(errno); }

int descriptor(FileHandle file) { return static_cast<int>(file); }

// The folder part of a path, "." when it has none.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where the link text of the link at path leads: from the link's own folder
// when it is relative.
std::string linkTarget(const std::string& path, const std::string& text) {
  if (!text.empty() && text.front() == '/') return text;
  const std::string folder = folderOf(path);
  if (folder == ".") return text;
  return folder == "/" ? "/" + text : folder + "/" + text;
}

// Follows the links from path to the name at the end of the chain, which
// is not a link; *exists tells whether anything has that name, and *info
// is then what it is.
SystemError followLinks(const std::string& path, const FileCalls& calls, std::string* target, bool* exists,
                        struct stat* info) {
  std::string name = path;
  for (int links = 0;; ++links) {
    if (calls.lstat(name.c_str(), info) != 0) {
      if (errno != ENOENT) return lastError();
      *exists = false;
      *target = name;
      return 0;
    }
    if (!S_ISLNK(info->st_mode)) {
      *exists = true;
      *target = name;
      return 0;
    }
    if (links == kMaxLinks) return ELOOP;
    std::string text(PATH_MAX, '\0');
    const ssize_t got = calls.readlink(name.c_str(), text.data(), text.size());
    if (got < 0) return lastError();
    if (static_cast<std::size_t>(got) == text.size()) return ENAMETOOLONG;
    text.resize(static_cast<std::size_t>(got));
    name = linkTarget(name, text);
  }
}

FileKind kindOf(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return FileKind::kRegular;
  return S_ISDIR(info.st_mode) ? FileKind::kFolder : FileKind::kOther;
}

// Names for the new file beside target: the process id and a counter, which
// goes on past any number of names taken by leftovers of earlier runs.
std::string temporaryName(const std::string& target, std::uint64_t number) {
  return target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(number);
}

// Takes the first free temporary name for file through attempt, which
// creates or links a file of that name and gives 0 or its error. Gives 0 or
// the error that is not a taken name.
template <typename Attempt>
SystemError takeFreeName(NewFile* file, const std::string& target, Attempt attempt) {
  for (std::uint64_t number = 0;; ++number) {
    std::string name = temporaryName(target, number);
    const SystemError error = attempt(name);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    file->name = std::move(name);
    file->named = true;
    return 0;
  }
}

int systemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int systemLinkOpenFile(int fd, const char* to) {
  // The /proc entry of an open file leads to it even when it has no name;
  // linkat through it works without the privilege AT_EMPTY_PATH needs.
  const std::string entry = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

}  // namespace

const FileCalls& systemFileCalls() {
  static const FileCalls calls{systemOpen, ::lstat,  ::stat,   ::readlink,         ::write,  ::ftruncate, ::fchown,
                               ::fchmod,   ::fsync, systemLinkOpenFile, ::close, ::rename,    ::unlink};
  return calls;
}

std::string systemReason(SystemError error) { return std::strerror(static_cast<int>(error)); }

SystemError writeTookNothing() { return EIO; }

bool refusesPermission(SystemError error) { return error == EACCES || error == EPERM; }

bool refusesReplacing(SystemError /*error*/) { return false; }

SystemError reserveSpace(FileHandle /*file*/, std::size_t /*size*/, const FileCalls& /*calls*/) { return 0; }

std::string_view pathSeparators() { return "/"; }

SystemError openToRead(const std::string& path, FileHandle* file, bool* isFolder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lastError();
  struct stat info {};
  *isFolder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  *file = fd;
  return 0;
}

SystemError readSome(FileHandle file, char* buffer, std::size_t size, std::size_t* got) {
  for (;;) {
    const ssize_t read = ::read(descriptor(file), buffer, size);
    if (read >= 0) {
      *got = static_cast<std::size_t>(read);
      return 0;
    }
    if (errno != EINTR) return lastError();
  }
}

SystemError inspectTarget(const std::string& path, const FileCalls& calls, Target* target) {
  struct stat info {};
  // What the name leads to, through every link: anything but a regular file
  // (a /dev/stdout link to a pipe among them) is written through the name.
  if (calls.stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    target->path = path;
    target->kind = kindOf(info);
    return 0;
  }
  bool exists = false;
  if (const SystemError error = followLinks(path, calls, &target->path, &exists, &info)) return error;
  target->kind = exists ? kindOf(info) : FileKind::kMissing;
  target->owner = info.st_uid;
  target->group = info.st_gid;
  target->mode = info.st_mode & 07777;
  return 0;
}

SystemError createNewFile(const Target& target, bool mayBeUnnamed, const FileCalls& calls, NewFile* file) {
  // A new file starts private when there is an old one, whose permissions
  // it then takes; otherwise as a plainly created file (0666 less umask).
  const mode_t mode = target.kind == FileKind::kRegular ? 0600 : 0666;
  if (mayBeUnnamed && kUnnamedFile != 0) {
    const int fd = calls.open(folderOf(target.path).c_str(), kUnnamedFile | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
      file->handle = fd;
      return 0;
    }
    // Unnamed files unknown to the file system or to the kernel.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return lastError();
  }
  return takeFreeName(file, target.path, [&](const std::string& name) -> SystemError {
    const int fd = calls.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return lastError();
    file->handle = fd;
    return 0;
  });
}

SystemError keepAttributes(const NewFile& file, const Target& target, const FileCalls& calls) {
  // The group alone where this process may not give the owner.
  const int fd = descriptor(file.handle);
  if (calls.fchown(fd, target.owner, target.group) != 0) (void)calls.fchown(fd, static_cast<uid_t>(-1), target.group);
  return calls.fchmod(fd, target.mode) == 0 ? 0 : lastError();
}

SystemError nameNewFile(NewFile* file, const Target& target, const FileCalls& calls) {
  if (file->named) return 0;
  return takeFreeName(file, target.path, [&](const std::string& name) -> SystemError {
    return calls.linkOpenFile(descriptor(file->handle), name.c_str()) == 0 ? 0 : lastError();
  });
}

bool wantsNamedFile(SystemError error) { return error == ENOENT; }

SystemError renameFile(const std::string& from, const std::string& to, const FileCalls& calls) {
  return calls.rename(from.c_str(), to.c_str()) == 0 ? 0 : lastError();
}

void removeFile(const std::string& path, const FileCalls& calls) { (void)calls.unlink(path.c_str()); }

SystemError openToWrite(const std::string& path, const FileCalls& calls, FileHandle* file) {
  const int fd = calls.open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return lastError();
  *file = fd;
  return 0;
}

SystemError writeSome(FileHandle file, const char* data, std::size_t size, const FileCalls& calls, std::size_t* put) {
  for (;;) {
    const ssize_t written = calls.write(descriptor(file), data, size);
    if (written >= 0) {
      *put = static_cast<std::size_t>(written);
      return 0;
    }
    if (errno != EINTR) return lastError();
  }
}

SystemError cutFile(FileHandle file, std::size_t size, const FileCalls& calls) {
  return calls.ftruncate(descriptor(file), static_cast<off_t>(size)) == 0 ? 0 : lastError();
}

SystemError flushFile(FileHandle file, const FileCalls& calls) {
  return calls.fsync(descriptor(file)) == 0 ? 0 : lastError();
}

SystemError closeFile(FileHandle file, const FileCalls& calls) {
  return calls.close(descriptor(file)) == 0 ? 0 : lastError();
}

}  // namespace edcalc
