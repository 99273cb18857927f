// The POSIX system calls behind the file service, one pointer each, so that
// a test can make any of them fail; and the one file a run may have to take
// back when a signal ends it.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace edcalc {

// The calls replaceFile makes.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*lstat)(const char* path, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  ssize_t (*readlink)(const char* path, char* text, std::size_t size);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*ftruncate)(int fd, off_t size);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*fsync)(int fd);
  // Gives the unnamed file open as fd the name to (linkat of its
  // /proc/self/fd entry).
  int (*linkOpenFile)(int fd, const char* to);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
};

// Names path as the file to remove should SIGINT, SIGTERM or SIGHUP end the
// run, until forgetPendingFile. Call with those signals blocked (see
// ExitSignalsBlocked), so that the handler never sees half a name. False
// when path is too long to keep.
bool setPendingFile(const char* path);
// No file is to be removed on a signal any more.
void forgetPendingFile();

// Holds SIGINT, SIGTERM and SIGHUP back while it lives: a step that creates,
// names or renames the new file is done whole before a handler runs.
struct ExitSignalsBlocked {
  ExitSignalsBlocked();
  ~ExitSignalsBlocked();
  ExitSignalsBlocked(const ExitSignalsBlocked&) = delete;
  ExitSignalsBlocked& operator=(const ExitSignalsBlocked&) = delete;

  sigset_t previous{};
};

}  // namespace edcalc
