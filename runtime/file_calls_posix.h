// The POSIX system calls behind the file service, one pointer each, so that
// a test can make any of them fail.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace edcalc {

// The calls replaceFile makes, in the order it makes them.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
};

}  // namespace edcalc
