// The POSIX system calls behind the file service, one pointer each, so that
// a test can make any of them fail.
#pragma once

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

}  // namespace edcalc
