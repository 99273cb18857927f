// The file service on POSIX: reading the plan, and replacing the results
// whole through a new file that is flushed to disk and renamed into place.
#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "runtime/file_calls_posix.h"
#include "runtime/text.h"

namespace edcalc {

namespace {

// Links followed before the chain is taken for a loop, as the kernel does.
constexpr int kMaxLinks = 40;

#ifdef O_TMPFILE
// Opens an unnamed file in a folder, so that nothing is left of it, whatever
// ends the run, until it is complete and given a name.
constexpr int kUnnamedFile = O_TMPFILE;
#else
constexpr int kUnnamedFile = 0;
#endif

std::string systemReason(int error) { return std::strerror(error); }

Status systemFailure(ExitStatus exit, const std::string& what, int error) {
  return failure(exit, what + ": " + systemReason(error));
}

// The folder part of a path, "." when it has none.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string folderName(const std::string& folder) { return folder == "." ? "the current folder" : folder; }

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
// is then what it is. Gives 0 or the error that stopped it.
int followLinks(const std::string& path, const FileCalls& calls, std::string* target, bool* exists,
                struct stat* info) {
  std::string name = path;
  for (int links = 0;; ++links) {
    if (calls.lstat(name.c_str(), info) != 0) {
      if (errno != ENOENT) return errno;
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
    if (got < 0) return errno;
    if (static_cast<std::size_t>(got) == text.size()) return ENAMETOOLONG;
    text.resize(static_cast<std::size_t>(got));
    name = linkTarget(name, text);
  }
}

// Writes all of contents to fd, however few bytes each write takes. Gives
// 0 or the error that stopped it.
int writeAll(int fd, std::string_view contents, const FileCalls& calls) {
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t put = calls.write(fd, contents.data() + written, contents.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return EIO;
    written += static_cast<std::size_t>(put);
  }
  return 0;
}

// A fifo, a device or anything else that is not a regular file is written
// as it is, the way the following step expects: no new file, no rename, no
// flush (which such files refuse).
Status writeDirectly(const std::string& path, std::string_view contents, const FileCalls& calls) {
  const int fd = calls.open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return systemFailure(ExitStatus::kCannotCreate, "cannot open", errno);
  if (const int error = writeAll(fd, contents, calls); error != 0) {
    (void)calls.close(fd);
    return systemFailure(ExitStatus::kIoError, "cannot write", error);
  }
  if (calls.close(fd) != 0) return systemFailure(ExitStatus::kIoError, "cannot close", errno);
  return {};
}

// The existing regular file target written over where it is, for a folder
// in which no new file may be made. The text is ready in memory, and the
// exit signals wait until it is written, cut to its length and flushed.
Status writeInPlace(const std::string& target, std::string_view contents, const FileCalls& calls) {
  const int fd = calls.open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return systemFailure(ExitStatus::kCannotCreate, "cannot open", errno);
  const ExitSignalsBlocked blocked;
  int error = writeAll(fd, contents, calls);
  const char* step = "cannot write";
  if (error == 0 && calls.ftruncate(fd, static_cast<off_t>(contents.size())) != 0) {
    error = errno;
    step = "cannot cut to its new length";
  }
  if (error == 0 && calls.fsync(fd) != 0) {
    error = errno;
    step = "cannot flush to disk";
  }
  if (error != 0) {
    (void)calls.close(fd);
    return systemFailure(ExitStatus::kIoError, step, error);
  }
  if (calls.close(fd) != 0) return systemFailure(ExitStatus::kIoError, "cannot close", errno);
  return {};
}

// The new file while it is written. It is removed, closed and forgotten by
// the signal handler whatever ends its life before it is put in place,
// an exception included; that path allocates nothing.
struct NewFile {
  explicit NewFile(const FileCalls& fileCalls) : calls(fileCalls) {}
  ~NewFile() { discard(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void discard() {
    if (fd >= 0) (void)calls.close(fd);
    fd = -1;
    if (named) {
      const ExitSignalsBlocked blocked;
      (void)calls.unlink(name.c_str());
      forgetPendingFile();
      named = false;
    }
  }

  const FileCalls& calls;
  int fd = -1;
  // The name it has in the folder, while it has one.
  bool named = false;
  std::string name;
};

// Names for the new file beside target: the process id and a counter, which
// goes on past any number of names taken by leftovers of earlier runs.
std::string temporaryName(const std::string& target, std::uint64_t number) {
  return target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(number);
}

// Takes the first free temporary name for file, through attempt, which
// creates or links a file of that name and gives 0 or an error. Gives 0 or
// the error that is not a taken name.
template <typename Attempt>
int takeFreeName(NewFile& file, const std::string& target, Attempt attempt) {
  for (std::uint64_t number = 0;; ++number) {
    std::string name = temporaryName(target, number);
    const ExitSignalsBlocked blocked;
    const int error = attempt(name);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    file.name = std::move(name);
    file.named = true;
    if (!setPendingFile(file.name.c_str())) {
      file.discard();
      return ENAMETOOLONG;
    }
    return 0;
  }
}

// Opens the new file in target's folder: unnamed where the file system can,
// named otherwise. Gives 0 or the error.
int createNewFile(NewFile& file, const std::string& target, mode_t mode, bool unnamed) {
  const FileCalls& calls = file.calls;
  if (unnamed && kUnnamedFile != 0) {
    file.fd = calls.open(folderOf(target).c_str(), kUnnamedFile | O_WRONLY | O_CLOEXEC, mode);
    if (file.fd >= 0) return 0;
    // Unnamed files unknown to the file system or to the kernel.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  return takeFreeName(file, target, [&](const std::string& name) {
    file.fd = calls.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    return file.fd >= 0 ? 0 : errno;
  });
}

// Gives the new file what the old one had: its owner and group where this
// process may set them (the group alone where only that is allowed), then
// its permission bits, which a change of owner may have cleared.
int keepOwnerAndMode(const NewFile& file, const struct stat& old) {
  if (file.calls.fchown(file.fd, old.st_uid, old.st_gid) != 0) {
    (void)file.calls.fchown(file.fd, static_cast<uid_t>(-1), old.st_gid);
  }
  return file.calls.fchmod(file.fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

// Replaces the regular file target, or creates it when it does not exist,
// through a new file beside it; unnamed says whether it may start unnamed.
Status replaceRegularFile(const std::string& target, bool exists, const struct stat& old, std::string_view contents,
                          const FileCalls& calls, bool unnamed) {
  NewFile file(calls);
  // A new file starts private when there is an old one, whose permissions
  // it then takes; otherwise as a plainly created file (0666 less umask).
  const int createError = createNewFile(file, target, exists ? 0600 : 0666, unnamed);
  if (createError != 0) {
    Status cannotCreate =
        systemFailure(ExitStatus::kCannotCreate, "cannot create a new file in " + folderName(folderOf(target)),
                      createError);
    if (!exists || (createError != EACCES && createError != EPERM)) return cannotCreate;
    std::string warning = "was written in place, not replaced atomically: " + cannotCreate.errors.front();
    Status status = writeInPlace(target, contents, calls);
    if (status.exit == ExitStatus::kCannotCreate) return cannotCreate;
    if (succeeded(status)) status.warnings.push_back(std::move(warning));
    return status;
  }

  if (const int error = writeAll(file.fd, contents, calls); error != 0) {
    file.discard();
    return systemFailure(ExitStatus::kIoError, "cannot write", error);
  }
  if (exists) {
    if (const int error = keepOwnerAndMode(file, old); error != 0) {
      file.discard();
      return systemFailure(ExitStatus::kIoError, "cannot give the new file the old file's permissions", error);
    }
  }
  if (calls.fsync(file.fd) != 0) {
    const int error = errno;
    file.discard();
    return systemFailure(ExitStatus::kIoError, "cannot flush to disk", error);
  }
  if (!file.named) {
    // Complete on disk: only now does the unnamed file get a name.
    const int error = takeFreeName(file, target, [&](const std::string& name) {
      return calls.linkOpenFile(file.fd, name.c_str()) == 0 ? 0 : errno;
    });
    if (error != 0) {
      file.discard();
      // No /proc to reach the unnamed file through: write a named one.
      if (error == ENOENT) return replaceRegularFile(target, exists, old, contents, calls, false);
      return systemFailure(ExitStatus::kCannotCreate, "cannot name the new file", error);
    }
  }
  const int fd = file.fd;
  file.fd = -1;
  if (calls.close(fd) != 0) {
    const int error = errno;
    file.discard();
    return systemFailure(ExitStatus::kIoError, "cannot close", error);
  }
  // The new file is complete on disk before its name replaces the old one,
  // so the name always leads to one whole file or the other. The folder is
  // not flushed: that would only make the new name survive a power cut a
  // moment sooner, and it costs a quarter of a run's time.
  const ExitSignalsBlocked blocked;
  if (calls.rename(file.name.c_str(), target.c_str()) != 0) {
    const int error = errno;
    file.discard();
    return systemFailure(ExitStatus::kCannotCreate, "cannot put the new file in place", error);
  }
  file.named = false;
  forgetPendingFile();
  return {};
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

Status readLeadingLines(const std::string& path, std::size_t maxLines, std::size_t maxBytes, std::string* text) {
  text->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemFailure(ExitStatus::kNoInput, "cannot open", errno);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    (void)::close(fd);
    return failure(ExitStatus::kNoInput, "cannot open: it is a directory, not a file");
  }
  std::size_t lineEnds = 0;
  char buffer[4096];
  // One byte beyond the limit is read at most: enough to tell that the
  // last line asked for does not end within it.
  while (lineEnds < maxLines) {
    const std::size_t room = std::min(sizeof buffer, maxBytes + 1 - text->size());
    const ssize_t got = ::read(fd, buffer, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      (void)::close(fd);
      return systemFailure(ExitStatus::kIoError, "cannot read", error);
    }
    if (got == 0) break;
    lineEnds = appendLines(std::string_view(buffer, static_cast<std::size_t>(got)), lineEnds, maxLines, text);
    if (text->size() > maxBytes) {
      (void)::close(fd);
      return tooLongToRead(maxBytes, maxLines);
    }
  }
  (void)::close(fd);
  return {};
}

Status replaceFile(const std::string& path, std::string_view contents, const FileCalls& calls) {
  struct stat info {};
  // What the name leads to, through every link: anything but a regular file
  // (a /dev/stdout link to a pipe among them) is written directly.
  if (calls.stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return systemFailure(ExitStatus::kCannotCreate, "cannot put the new file in place", EISDIR);
    return writeDirectly(path, contents, calls);
  }
  std::string target;
  bool exists = false;
  if (const int error = followLinks(path, calls, &target, &exists, &info); error != 0) {
    return systemFailure(ExitStatus::kCannotCreate, "cannot follow its links", error);
  }
  if (exists && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return systemFailure(ExitStatus::kCannotCreate, "cannot put the new file in place", EISDIR);
    return writeDirectly(target, contents, calls);
  }
  return replaceRegularFile(target, exists, info, contents, calls, true);
}

}  // namespace edcalc
