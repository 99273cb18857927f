// The file service on POSIX: each system call made to fail in turn, the
// permissions of a replaced file, and a device that never ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "runtime/file_calls_posix.h"
#include "runtime/files.h"
#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::listFolder;
using testing::readFile;
using testing::ScratchFolder;
using testing::writeFile;

constexpr const char* kOld = "old results\n";
constexpr const char* kNew = "new results, a little longer than the old ones\n";

ssize_t diskFull(int /*fd*/, const void* /*data*/, std::size_t /*size*/) {
  errno = ENOSPC;
  return -1;
}
// Takes the first few bytes, then the disk is full.
ssize_t fillsUp(int fd, const void* data, std::size_t size) {
  static bool first = true;
  if (first) {
    first = false;
    return ::write(fd, data, size < 5 ? size : 5);
  }
  first = true;
  errno = ENOSPC;
  return -1;
}
int readOnlyFolder(const char* /*path*/, int /*flags*/, mode_t /*mode*/) {
  errno = EROFS;
  return -1;
}
int flushFails(int /*fd*/) {
  errno = EIO;
  return -1;
}
int closeFails(int fd) {
  (void)::close(fd);
  errno = EIO;
  return -1;
}

struct FaultCase {
  const char* name;
  FileCalls calls;
  ExitStatus exit;
  const char* message;
};

TEST(ReplaceFile, LeavesTheOldFileWhenAnyStepFails) {
  const FileCalls& real = systemFileCalls();
  const FaultCase cases[] = {
      {"read-only folder", {readOnlyFolder, real.write, real.fsync, real.close, real.rename}, ExitStatus::kCannotCreate,
       "cannot create a new file in FOLDER: Read-only file system"},
      {"disk full", {real.open, diskFull, real.fsync, real.close, real.rename}, ExitStatus::kIoError,
       "cannot write: No space left on device"},
      {"disk full part way", {real.open, fillsUp, real.fsync, real.close, real.rename}, ExitStatus::kIoError,
       "cannot write: No space left on device"},
      {"flush fails", {real.open, real.write, flushFails, real.close, real.rename}, ExitStatus::kIoError,
       "cannot flush to disk: Input/output error"},
      {"close fails", {real.open, real.write, real.fsync, closeFails, real.rename}, ExitStatus::kIoError,
       "cannot close: Input/output error"},
  };
  for (const FaultCase& c : cases) {
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    ::chmod(folder.file("OUT.DAT").c_str(), 0640);
    const Status status = replaceFile(folder.file("OUT.DAT"), kNew, c.calls);
    EXPECT_EQ(status.exit, c.exit) << c.name;
    std::string message = c.message;
    if (const std::size_t at = message.find("FOLDER"); at != std::string::npos) message.replace(at, 6, folder.path.string());
    EXPECT_EQ(status.errors, std::vector<std::string>{message}) << c.name;
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld) << c.name;
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ") << c.name;
    struct stat info {};
    ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << c.name;
  }
}

TEST(ReplaceFile, ReplacesWholeWithPlainPermissions) {
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  ::chmod(folder.file("OUT.DAT").c_str(), 0600);
  const mode_t saved = ::umask(022);
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, systemFileCalls());
  ::umask(saved);
  ASSERT_TRUE(succeeded(status));
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
  EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(ReadLeadingLines, StopsAtTheByteLimitOfAnEndlessFile) {
  std::string read;
  const Status status = readLeadingLines("/dev/zero", 19, 1 << 20, &read);
  EXPECT_EQ(status.exit, ExitStatus::kDataError);
  EXPECT_EQ(status.errors, std::vector<std::string>{
                               "holds more than 1048576 bytes before the end of line 19, too long to be read"});
}

}  // namespace
}  // namespace edcalc
