// The doubles of the Linux system calls that more than one of the file
// service's tests put in (files_*linux_test.cpp): FileCalls built from the
// real ones with a few of them replaced, and the failures and file systems
// those replacements play.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <type_traits>

#include "runtime/files.h"
#include "runtime/linux/system_calls.h"

namespace edcalc::testing {

// The real system calls.
const FileCalls& real();

// The calls given with one, two or three of them put in by the test:
// with(real(), &FileCalls::open, namedOnly, &FileCalls::write, fillsUp).
template <typename Call, typename... More>
FileCalls with(FileCalls calls, Call FileCalls::*member, std::type_identity_t<Call> call, More... more) {
  calls.*member = call;
  if constexpr (sizeof...(more) == 0) {
    return calls;
  } else {
    return with(calls, more...);
  }
}
// The real system calls with one, two or three of them put in by the test:
// with(&FileCalls::open, lockedFolder, &FileCalls::write, fillsUp).
template <typename Call, typename... More>
FileCalls with(Call FileCalls::*member, std::type_identity_t<Call> call, More... more) {
  return with(real(), member, call, more...);
}

// True when call is the very function other is (a real call left alone).
template <typename Signature>
bool sameCall(const SystemCall<Signature>& call, const SystemCall<Signature>& other) {
  return call.function() != nullptr && call.function() == other.function();
}

// What the doubles that answer by how often they were called (fillsUp, and
// the counting doubles of each test file) have counted so far. Each row of
// a table that uses them starts from none with startCounting(), so no row
// depends on the rows before it.
struct CallCounts {
  int namesTaken = 0;
  int linkNamesTaken = 0;
  bool wroteFirstBytes = false;
};
extern CallCounts counted;
void startCounting();

// True for the flags of an open that asks for an unnamed file (O_TMPFILE).
bool wantsUnnamed(int flags);

// A file system that knows no unnamed files: only named ones are made.
int namedOnly(const char* path, int flags, mode_t mode);
// A folder this process may not write in, holding a file it may write: a
// create succeeds only where the file exists and may be opened.
int lockedFolder(const char* path, int flags, mode_t mode);

// Fails with EIO, as a disk that fails does.
int failsWithEio();
int fdCallFails(int fd);
int linkFails(int fd, const char* to);
int renameFails(const char* from, const char* to);
ssize_t diskFull(int fd, const void* data, std::size_t size);
// Takes the first few bytes, then the disk is full (counted.wroteFirstBytes).
ssize_t fillsUp(int fd, const void* data, std::size_t size);
// No /proc: its entries are missing, and the links are walked instead.
ssize_t noProc(const char* path, char* text, std::size_t size);

// True when fd is open on a folder.
bool isFolder(int fd);
// A flush of a folder fails with kError; a file's is the real one.
template <int kError>
int folderFlushFails(int fd) {
  if (!isFolder(fd)) return ::fsync(fd);
  errno = kError;
  return -1;
}

}  // namespace edcalc::testing
