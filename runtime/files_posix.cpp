// The file service on POSIX: open, read, write, fsync and rename.
#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/file_calls_posix.h"

namespace edcalc {

namespace {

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

// Opens a new file beside path that no one else has, readable and writable
// as a plainly created file is (0666 less the umask). Returns -1 with errno
// set when none can be made.
int createTemporary(const std::string& path, const FileCalls& calls, std::string* tempPath) {
  const std::string stem = path + ".tmp-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tempPath = stem + std::to_string(attempt);
    const int fd = calls.open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int systemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

}  // namespace

const FileCalls& systemFileCalls() {
  static const FileCalls calls{systemOpen, ::write, ::fsync, ::close, ::rename};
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
  while (lineEnds < maxLines) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      (void)::close(fd);
      return systemFailure(ExitStatus::kIoError, "cannot read", error);
    }
    if (got == 0) break;
    if (text->size() + static_cast<std::size_t>(got) > maxBytes) {
      (void)::close(fd);
      return failure(ExitStatus::kDataError, "holds more than " + std::to_string(maxBytes) + " bytes before the end of line " +
                                                 std::to_string(maxLines) + ", too long to be read");
    }
    text->append(buffer, static_cast<std::size_t>(got));
    lineEnds += static_cast<std::size_t>(std::count(buffer, buffer + got, '\n'));
  }
  (void)::close(fd);
  return {};
}

Status replaceFile(const std::string& path, std::string_view contents, const FileCalls& calls) {
  std::string tempPath;
  const int fd = createTemporary(path, calls, &tempPath);
  if (fd < 0) {
    const std::string folder = folderOf(path);
    return systemFailure(ExitStatus::kCannotCreate,
                         "cannot create a new file in " + (folder == "." ? std::string("the current folder") : folder),
                         errno);
  }

  auto abandon = [&](ExitStatus exit, const std::string& what, int error, bool open) {
    if (open) (void)calls.close(fd);
    (void)::unlink(tempPath.c_str());
    return systemFailure(exit, what, error);
  };

  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t put = calls.write(fd, contents.data() + written, contents.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return abandon(ExitStatus::kIoError, "cannot write", put < 0 ? errno : EIO, true);
    written += static_cast<std::size_t>(put);
  }
  if (calls.fsync(fd) != 0) return abandon(ExitStatus::kIoError, "cannot flush to disk", errno, true);
  if (calls.close(fd) != 0) return abandon(ExitStatus::kIoError, "cannot close", errno, false);
  // The new file is complete on disk before its name replaces the old one,
  // so the name always leads to one whole file or the other. The folder is
  // not flushed: that would only make the new name survive a power cut a
  // moment sooner, and it costs a quarter of a run's time.
  if (calls.rename(tempPath.c_str(), path.c_str()) != 0) {
    return abandon(ExitStatus::kCannotCreate, "cannot put the new file in place", errno, false);
  }
  return {};
}

}  // namespace edcalc
