// The file service on POSIX: each system call made to fail in turn, memory
// running out, the permissions, owner and group a replaced file keeps, a
// folder that takes no new file, links, and a device that never ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>

#include "runtime/posix/file_calls.h"
#include "runtime/files.h"
#include "tests/test_support_posix.h"

namespace edcalc {
namespace {

using testing::kNew;
using testing::kOld;
using testing::listFolder;
using testing::readFile;
using testing::ScratchFolder;
using testing::unnamedFilesWork;
using testing::writeFile;


const FileCalls& real() { return systemFileCalls(); }

bool wantsUnnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

// A file system that knows no unnamed files: only named ones are made.
int namedOnly(const char* path, int flags, mode_t mode) {
  if (wantsUnnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(path, flags, mode);
}
int readOnlyFolder(const char* /*path*/, int /*flags*/, mode_t /*mode*/) {
  errno = EROFS;
  return -1;
}
// A folder this process may not write in, holding a file it may write: a
// create succeeds only where the file exists and may be opened.
int lockedFolder(const char* path, int flags, mode_t mode) {
  if (wantsUnnamed(flags) || ((flags & O_CREAT) != 0 && ((flags & O_EXCL) != 0 || ::access(path, F_OK) != 0))) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}
// What the doubles that answer by how often they were called (takenNames,
// takenLinkNames, fillsUp) have counted so far. Each row of a table that
// uses them starts from none with startCounting(), so no row depends on
// the rows before it.
struct CallCounts {
  int namesTaken = 0;
  int linkNamesTaken = 0;
  bool wroteFirstBytes = false;
};
CallCounts counted;
void startCounting() { counted = CallCounts{}; }

// Every name tried is taken, up to well beyond a hundred of them.
constexpr int kTakenNames = 150;
int takenNames(const char* path, int flags, mode_t mode) {
  if ((flags & O_EXCL) != 0 && counted.namesTaken < kTakenNames) {
    ++counted.namesTaken;
    errno = EEXIST;
    return -1;
  }
  return namedOnly(path, flags, mode);
}
int takenLinkNames(int fd, const char* to) {
  if (counted.linkNamesTaken < kTakenNames) {
    ++counted.linkNamesTaken;
    errno = EEXIST;
    return -1;
  }
  return real().linkOpenFile(fd, to);
}
ssize_t diskFull(int /*fd*/, const void* /*data*/, std::size_t /*size*/) {
  errno = ENOSPC;
  return -1;
}
// Takes the first few bytes, then the disk is full.
ssize_t fillsUp(int fd, const void* data, std::size_t size) {
  if (!counted.wroteFirstBytes) {
    counted.wroteFirstBytes = true;
    return ::write(fd, data, size < 5 ? size : 5);
  }
  return diskFull(fd, data, size);
}
// Takes at most seven bytes a call, as a pipe or a signal may leave it.
ssize_t shortWrites(int fd, const void* data, std::size_t size) { return ::write(fd, data, size < 7 ? size : 7); }
int failsWithEio() {
  errno = EIO;
  return -1;
}
int fdCallFails(int /*fd*/) { return failsWithEio(); }
int modeFails(int /*fd*/, mode_t /*mode*/) { return failsWithEio(); }
int linkFails(int /*fd*/, const char* /*to*/) { return failsWithEio(); }
int renameFails(const char* /*from*/, const char* /*to*/) { return failsWithEio(); }
int lookUpFails(const char* /*path*/, struct stat* /*info*/) {
  errno = EACCES;
  return -1;
}
int closeFails(int fd) {
  (void)::close(fd);
  return failsWithEio();
}

struct FaultCase {
  const char* name;
  FileCalls (*calls)();
  ExitStatus exit;
  bool needsUnnamed;  // the fault is in a step only unnamed files take
  const char* message;
};

TEST(FilesPosix, ReplaceFileLeavesTheOldFileWhenAnyStepFails) {
  const FaultCase cases[] = {
      {"read-only folder", [] { FileCalls c = real(); c.open = readOnlyFolder; return c; }, ExitStatus::kCannotCreate, false,
       "cannot create a new file in FOLDER: Read-only file system"},
      {"disk full", [] { FileCalls c = real(); c.write = diskFull; return c; }, ExitStatus::kIoError, false,
       "cannot write: No space left on device"},
      {"disk full part way", [] { FileCalls c = real(); c.write = fillsUp; return c; }, ExitStatus::kIoError, false,
       "cannot write: No space left on device"},
      {"permissions cannot be set", [] { FileCalls c = real(); c.fchmod = modeFails; return c; },
       ExitStatus::kIoError, false, "cannot give the new file the old file's permissions: Input/output error"},
      {"flush fails", [] { FileCalls c = real(); c.fsync = fdCallFails; return c; }, ExitStatus::kIoError, false,
       "cannot flush to disk: Input/output error"},
      {"unnamed file cannot be named", [] { FileCalls c = real(); c.linkOpenFile = linkFails; return c; },
       ExitStatus::kCannotCreate, true, "cannot name the new file: Input/output error"},
      {"close fails", [] { FileCalls c = real(); c.close = closeFails; return c; }, ExitStatus::kIoError, false,
       "cannot close: Input/output error"},
      {"rename fails", [] { FileCalls c = real(); c.rename = renameFails; return c; }, ExitStatus::kCannotCreate, false,
       "cannot put the new file in place: Input/output error"},
      {"cannot look the name up", [] { FileCalls c = real(); c.lstat = lookUpFails; return c; },
       ExitStatus::kCannotCreate, false, "cannot follow its links: Permission denied"},
      {"named: disk full part way", [] { FileCalls c = real(); c.open = namedOnly; c.write = fillsUp; return c; },
       ExitStatus::kIoError, false, "cannot write: No space left on device"},
      {"named: flush fails", [] { FileCalls c = real(); c.open = namedOnly; c.fsync = fdCallFails; return c; },
       ExitStatus::kIoError, false, "cannot flush to disk: Input/output error"},
      {"named: close fails", [] { FileCalls c = real(); c.open = namedOnly; c.close = closeFails; return c; },
       ExitStatus::kIoError, false, "cannot close: Input/output error"},
      {"named: rename fails", [] { FileCalls c = real(); c.open = namedOnly; c.rename = renameFails; return c; },
       ExitStatus::kCannotCreate, false, "cannot put the new file in place: Input/output error"},
  };
  for (const FaultCase& c : cases) {
    ScratchFolder folder;
    if (c.needsUnnamed && !unnamedFilesWork(folder.path)) {
      std::printf("%s: skipped, the file system of %s has no unnamed files\n", c.name, folder.path.c_str());
      continue;
    }
    writeFile(folder.file("OUT.DAT"), kOld);
    ::chmod(folder.file("OUT.DAT").c_str(), 0640);
    startCounting();
    const Status status = replaceFile(folder.file("OUT.DAT"), kNew, c.calls());
    EXPECT_EQ(status.exit, c.exit) << c.name;
    std::string message = c.message;
    if (const std::size_t at = message.find("FOLDER"); at != std::string::npos) message.replace(at, 6, folder.path.string());
    EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{message}) << c.name;
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld) << c.name;
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ") << c.name;
    struct stat info {};
    ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << c.name;
  }
}

[[noreturn]] ssize_t outOfMemory(int /*fd*/, const void* /*data*/, std::size_t /*size*/) { throw std::bad_alloc(); }

TEST(FilesPosix, ReplaceFileRemovesTheNewFileWhenMemoryRunsOut) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "as the file system allows");
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    FileCalls calls = real();
    calls.write = outOfMemory;
    if (named) calls.open = namedOnly;
    EXPECT_THROW((void)replaceFile(folder.file("OUT.DAT"), kNew, calls), std::bad_alloc);
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  }
}

struct WriteCase {
  const char* name;
  FileCalls (*calls)();
};

TEST(FilesPosix, ReplaceFileWritesTheWholeFileKeepingItsPermissions) {
  const WriteCase cases[] = {
      {"as it is", [] { return real(); }},
      {"named", [] { FileCalls c = real(); c.open = namedOnly; return c; }},
      {"short writes", [] { FileCalls c = real(); c.write = shortWrites; return c; }},
      {"named, short writes", [] { FileCalls c = real(); c.open = namedOnly; c.write = shortWrites; return c; }},
      {"named, many names taken", [] { FileCalls c = real(); c.open = takenNames; return c; }},
      {"many names taken", [] { FileCalls c = real(); c.linkOpenFile = takenLinkNames; return c; }},
  };
  for (const WriteCase& c : cases) {
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    ::chmod(folder.file("OUT.DAT").c_str(), 0604);
    startCounting();
    const Status status = replaceFile(folder.file("OUT.DAT"), kNew, c.calls());
    EXPECT_TRUE(succeeded(status)) << c.name << ": " << (status.errors.empty() ? "" : status.errors.front().text);
    EXPECT_TRUE(status.warnings.empty()) << c.name;
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew) << c.name;
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ") << c.name;
    struct stat info {};
    ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u) << c.name;
  }
}

TEST(FilesPosix, ReplaceFileGivesANewFileThePermissionsOfAPlainlyCreatedOne) {
  for (const FileCalls& calls : {real(), [] { FileCalls c = real(); c.open = namedOnly; return c; }()}) {
    ScratchFolder folder;
    const mode_t saved = ::umask(027);
    const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
    ::umask(saved);
    ASSERT_TRUE(succeeded(status));
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
    struct stat info {};
    ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
  }
}

TEST(FilesPosix, ReplaceFileKeepsTheOwnerAndGroupOfTheOldFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file another owner; run the tests as root to check it";
  for (const FileCalls& calls : {real(), [] { FileCalls c = real(); c.open = namedOnly; return c; }()}) {
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    ASSERT_EQ(::chown(folder.file("OUT.DAT").c_str(), 1, 4), 0);
    ASSERT_EQ(::chmod(folder.file("OUT.DAT").c_str(), 0640), 0);
    ASSERT_TRUE(succeeded(replaceFile(folder.file("OUT.DAT"), kNew, calls)));
    struct stat info {};
    ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1u);
    EXPECT_EQ(info.st_gid, 4u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
  }
}

// A process that may give a file its group but not its owner: any change
// of owner is refused, as for a user who is not root.
int groupOnly(int fd, uid_t owner, gid_t group) {
  if (owner != static_cast<uid_t>(-1)) {
    errno = EPERM;
    return -1;
  }
  return ::fchown(fd, owner, group);
}

TEST(FilesPosix, ReplaceFileKeepsTheGroupAloneWhenTheOwnerMayNotBeGiven) {
  // A group the new file would not get by itself: nobody's as root, else
  // another group this user is in.
  gid_t group = 65534;
  if (::geteuid() != 0) {
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    group = ::getegid();
    for (int i = 0; i < count; ++i) {
      if (groups[i] != ::getegid()) group = groups[i];
    }
    if (group == ::getegid()) GTEST_SKIP() << "this user is in no group but its own; run the tests as root to check it";
  }
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "as the file system allows");
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    ASSERT_EQ(::chown(folder.file("OUT.DAT").c_str(), ::geteuid() == 0 ? 1 : static_cast<uid_t>(-1), group), 0);
    ASSERT_EQ(::chmod(folder.file("OUT.DAT").c_str(), 0640), 0);
    FileCalls calls = real();
    calls.fchown = groupOnly;
    if (named) calls.open = namedOnly;
    const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
    ASSERT_TRUE(succeeded(status)) << status.errors.front().text;
    // Root's old file belongs to another user, whose ownership the new file
    // cannot take: the old one is written in place and keeps it.
    const bool inPlace = ::geteuid() == 0;
    EXPECT_EQ(testing::located(status.warnings),
              inPlace ? std::vector<std::string>{"was written in place, not replaced atomically: cannot give the new "
                                                 "file the old file's owner: Operation not permitted"}
                      : std::vector<std::string>{});
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
    struct stat info {};
    ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, inPlace ? 1u : ::geteuid());
    EXPECT_EQ(info.st_gid, group);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
  }
}

// A change of owner clears the set-user-id and set-group-id bits on Linux,
// root's own changes too, so the owner must be given before the mode.
TEST(FilesPosix, ReplaceFileKeepsTheSetIdBitsOfTheOldFile) {
  for (const mode_t mode : {mode_t{04755}, mode_t{02755}, mode_t{06755}}) {
    for (const bool named : {false, true}) {
      char octal[32];
      (void)std::snprintf(octal, sizeof octal, "mode %04o%s", static_cast<unsigned>(mode), named ? ", named" : "");
      SCOPED_TRACE(octal);
      ScratchFolder folder;
      writeFile(folder.file("OUT.DAT"), kOld);
      ASSERT_EQ(::chmod(folder.file("OUT.DAT").c_str(), mode), 0);
      FileCalls calls = real();
      if (named) calls.open = namedOnly;
      ASSERT_TRUE(succeeded(replaceFile(folder.file("OUT.DAT"), kNew, calls)));
      struct stat info {};
      ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode);
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
    }
  }
}

TEST(FilesPosix, ReplaceFileWritesInPlaceWhenTheFolderTakesNoNewFile) {
  const std::string longOld(500, 'o');
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), longOld);
  ::chmod(folder.file("OUT.DAT").c_str(), 0620);
  FileCalls calls = real();
  calls.open = lockedFolder;
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
  ASSERT_TRUE(succeeded(status)) << status.errors.front().text;
  EXPECT_EQ(testing::located(status.warnings), std::vector<std::string>{"was written in place, not replaced atomically: cannot "
                                                      "create a new file in " + folder.path.string() +
                                                      ": Permission denied"});
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
  EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0620u);

  // With no old file there is nothing to write in place.
  const Status none = replaceFile(folder.file("NEW.DAT"), kNew, calls);
  EXPECT_EQ(none.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(none.errors), std::vector<std::string>{"cannot create a new file in " + folder.path.string() +
                                                  ": Permission denied"});
  EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
}

int cutFails(int /*fd*/, off_t /*size*/) { return failsWithEio(); }
ssize_t linkUnreadable(const char* /*path*/, char* /*text*/, std::size_t /*size*/) { return failsWithEio(); }

TEST(FilesPosix, ReplaceFileReportsAFailedCutInPlaceAndAnUnreadableLink) {
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  std::filesystem::create_symlink("OUT.DAT", folder.path / "LINK.DAT");
  FileCalls calls = real();
  calls.readlink = linkUnreadable;
  Status status = replaceFile(folder.file("LINK.DAT"), kNew, calls);
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot follow its links: Input/output error"});
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);

  calls = real();
  calls.open = lockedFolder;
  calls.ftruncate = cutFails;
  status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
  EXPECT_EQ(status.exit, ExitStatus::kIoError);
  EXPECT_EQ(testing::located(status.errors),
            std::vector<std::string>{"cannot cut to its new length: Input/output error; " + folder.file("OUT.DAT") +
                                     " is now incomplete: its old results were partly written over"});
  EXPECT_TRUE(status.warnings.empty());
  EXPECT_EQ(listFolder(folder.path), "LINK.DAT OUT.DAT ");
}

TEST(FilesPosix, ReplaceFileRefusesALoopOfLinks) {
  ScratchFolder folder;
  std::filesystem::create_symlink("B", folder.path / "A");
  std::filesystem::create_symlink("A", folder.path / "B");
  const Status status = replaceFile(folder.file("A"), kNew, systemFileCalls());
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot follow its links: Too many levels of symbolic links"});
  EXPECT_EQ(listFolder(folder.path), "A B ");
}

// A chain of links L1 -> L2 -> ... -> Ln -> OUT.DAT in one folder.
void linkChain(const ScratchFolder& folder, int links) {
  for (int i = 1; i <= links; ++i) {
    const std::string to = i == links ? "OUT.DAT" : "L" + std::to_string(i + 1);
    std::filesystem::create_symlink(to, folder.path / ("L" + std::to_string(i)));
  }
}

// Forty links are followed, as the kernel follows them; one more is taken
// for a loop, whether the kernel's stat or the walk along the chain finds it.
TEST(FilesPosix, ReplaceFileFollowsFortyLinksAndNoMore) {
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  linkChain(folder, 40);
  const std::string before = listFolder(folder.path);
  Status status = replaceFile(folder.file("L1"), kNew, real());
  ASSERT_TRUE(succeeded(status)) << status.errors.front().text;
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
  EXPECT_EQ(listFolder(folder.path), before);
  struct stat info {};
  ASSERT_EQ(::lstat(folder.file("L1").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));

  ScratchFolder longer;
  writeFile(longer.file("OUT.DAT"), kOld);
  linkChain(longer, 41);
  const std::string longerBefore = listFolder(longer.path);
  status = replaceFile(longer.file("L1"), kNew, real());
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot follow its links: Too many levels of symbolic links"});
  EXPECT_EQ(readFile(longer.file("OUT.DAT")), kOld);
  EXPECT_EQ(listFolder(longer.path), longerBefore);
}

TEST(FilesPosix, ReadLeadingLinesStopsAtTheByteLimitOfAnEndlessFile) {
  std::string read;
  const Status status = readLeadingLines("/dev/zero", 19, 1 << 20, &read);
  EXPECT_EQ(status.exit, ExitStatus::kDataError);
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{
                               "holds more than 1048576 bytes before the end of line 19, too long to be read"});
}

}  // namespace
}  // namespace edcalc
