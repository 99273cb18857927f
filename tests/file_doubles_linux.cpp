// The doubles the Linux file service tests share.
#include "tests/file_doubles_linux.h"

#include <string>

namespace edcalc::testing {

// Plain functions stand in for system calls: they set errno and return -1, or pass the call on to
// the real one. What must be remembered between calls sits in the global counted, so
// startCounting() has to come before each run that uses fillsUp.
const FileCalls& real() { return systemFileCalls(); }

CallCounts counted;
void startCounting() { counted = CallCounts{}; }

// O_TMPFILE includes the O_DIRECTORY bit, so testing for any shared bit would also match a plain
// folder open.
bool wantsUnnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

int namedOnly(const char* path, int flags, mode_t mode) {
  if (wantsUnnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(path, flags, mode);
}

int lockedFolder(const char* path, int flags, mode_t mode) {
  // O_EXCL is refused even where the file exists; O_CREAT alone only where it is missing.
  if (wantsUnnamed(flags) || ((flags & O_CREAT) != 0 && ((flags & O_EXCL) != 0 || ::access(path, F_OK) != 0))) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}

int failsWithEio() {
  errno = EIO;
  return -1;
}
int fdCallFails(int /*fd*/) { return failsWithEio(); }
int linkFails(int /*fd*/, const char* /*to*/) { return failsWithEio(); }
int renameFails(const char* /*from*/, const char* /*to*/) { return failsWithEio(); }

ssize_t diskFull(int /*fd*/, const void* /*data*/, std::size_t /*size*/) {
  errno = ENOSPC;
  return -1;
}

ssize_t fillsUp(int fd, const void* data, std::size_t size) {
  if (!counted.wroteFirstBytes) {
    counted.wroteFirstBytes = true;
    // Of 12 bytes 5 are written and 5 returned; the next call gets ENOSPC.
    return ::write(fd, data, size < 5 ? size : 5);
  }
  return diskFull(fd, data, size);
}

ssize_t noProc(const char* path, char* text, std::size_t size) {
  if (std::string(path).rfind("/proc/", 0) == 0) {
    errno = ENOENT;
    return -1;
  }
  return ::readlink(path, text, size);
}

bool isFolder(int fd) {
  struct stat info {};
  // A failed fstat counts as no folder.
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace edcalc::testing
