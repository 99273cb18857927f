// The file service on Linux: each system call made to fail in turn, memory
// running out, the permissions, owner and group a replaced file keeps, a
// folder that takes no new file, links, and a device that never ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "runtime/linux/system_calls.h"
#include "runtime/files.h"
#include "tests/test_support_linux.h"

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

TEST(FilesLinux, ReplaceFileLeavesTheOldFileWhenAnyStepFails) {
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

TEST(FilesLinux, ReplaceFileRemovesTheNewFileWhenMemoryRunsOut) {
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

template <int kError>
int unnamedRefused(const char* path, int flags, mode_t mode) {
  if (wantsUnnamed(flags)) {
    errno = kError;
    return -1;
  }
  return ::open(path, flags, mode);
}
int linkWithoutProc(int /*fd*/, const char* /*to*/) {
  errno = ENOENT;
  return -1;
}

// Each way of making the new file, for an old file the runner may read and
// one it may only write (0200): the whole text, the old permissions kept.
TEST(FilesLinux, ReplaceFileWritesTheWholeFileKeepingItsPermissions) {
  const WriteCase cases[] = {
      {"unnamed files unknown to the kernel (EISDIR)", [] { FileCalls c = real(); c.open = unnamedRefused<EISDIR>; return c; }},
      {"unnamed files unknown to the file system (EOPNOTSUPP)",
       [] { FileCalls c = real(); c.open = unnamedRefused<EOPNOTSUPP>; return c; }},
      {"no /proc to name an unnamed file through", [] { FileCalls c = real(); c.linkOpenFile = linkWithoutProc; return c; }},
      {"as it is", [] { return real(); }},
      {"named", [] { FileCalls c = real(); c.open = namedOnly; return c; }},
      {"short writes", [] { FileCalls c = real(); c.write = shortWrites; return c; }},
      {"named, short writes", [] { FileCalls c = real(); c.open = namedOnly; c.write = shortWrites; return c; }},
      {"named, many names taken", [] { FileCalls c = real(); c.open = takenNames; return c; }},
      {"many names taken", [] { FileCalls c = real(); c.linkOpenFile = takenLinkNames; return c; }},
  };
  for (const mode_t mode : {mode_t{0604}, mode_t{0200}}) {
    for (const WriteCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == 0200 ? ", a file it may only write" : ""));
      ScratchFolder folder;
      writeFile(folder.file("OUT.DAT"), kOld);
      ::chmod(folder.file("OUT.DAT").c_str(), mode);
      struct stat before {};
      ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &before), 0);
      startCounting();
      const Status status = replaceFile(folder.file("OUT.DAT"), kNew, c.calls());
      EXPECT_TRUE(succeeded(status)) << (status.errors.empty() ? "" : status.errors.front().text);
      EXPECT_TRUE(status.warnings.empty());
      EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
      struct stat info {};
      ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
      EXPECT_NE(info.st_ino, before.st_ino);
      EXPECT_EQ(info.st_mode & 07777, mode);
      ::chmod(folder.file("OUT.DAT").c_str(), 0600);
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
    }
  }
}

TEST(FilesLinux, ReplaceFileGivesANewFileThePermissionsOfAPlainlyCreatedOne) {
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

TEST(FilesLinux, ReplaceFileKeepsTheOwnerAndGroupOfTheOldFile) {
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

TEST(FilesLinux, ReplaceFileKeepsTheGroupAloneWhenTheOwnerMayNotBeGiven) {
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
  // The runner's own old file keeps its group and is replaced, as a plain
  // create-and-write would keep it; root's old file of another user, whose
  // ownership the new file cannot take, is written in place and keeps it.
  for (const bool anotherOwner : {false, true}) {
    if (anotherOwner && ::geteuid() != 0) {
      std::printf("another owner: skipped, only root can give a file another owner\n");
      continue;
    }
    for (const bool named : {false, true}) {
      SCOPED_TRACE(std::string(named ? "named" : "as the file system allows") + (anotherOwner ? ", another owner" : ""));
      ScratchFolder folder;
      writeFile(folder.file("OUT.DAT"), kOld);
      ASSERT_EQ(::chown(folder.file("OUT.DAT").c_str(), anotherOwner ? 1 : static_cast<uid_t>(-1), group), 0);
      ASSERT_EQ(::chmod(folder.file("OUT.DAT").c_str(), 0640), 0);
      struct stat before {};
      ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &before), 0);
      FileCalls calls = real();
      calls.fchown = groupOnly;
      if (named) calls.open = namedOnly;
      const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
      ASSERT_TRUE(succeeded(status)) << status.errors.front().text;
      EXPECT_EQ(testing::located(status.warnings),
                anotherOwner ? std::vector<std::string>{"was written in place, not replaced atomically: cannot give the "
                                                        "new file the old file's owner: Operation not permitted"}
                             : std::vector<std::string>{});
      EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
      struct stat info {};
      ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
      EXPECT_EQ(info.st_ino != before.st_ino, !anotherOwner);
      EXPECT_EQ(info.st_uid, anotherOwner ? 1u : ::geteuid());
      EXPECT_EQ(info.st_gid, group);
      EXPECT_EQ(info.st_mode & 07777, 0640u);
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
    }
  }
}

// A change of owner clears the set-user-id and set-group-id bits on Linux,
// root's own changes too, so the owner must be given before the mode.
TEST(FilesLinux, ReplaceFileKeepsTheSetIdBitsOfTheOldFile) {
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

TEST(FilesLinux, ReplaceFileWritesInPlaceWhenTheFolderTakesNoNewFile) {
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
ssize_t procUnreadable(const char* path, char* text, std::size_t size) {
  if (std::string(path).rfind("/proc/", 0) == 0) return failsWithEio();
  return ::readlink(path, text, size);
}

TEST(FilesLinux, ReplaceFileReportsAFailedCutInPlaceAndAnUnreadableLink) {
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  std::filesystem::create_symlink("OUT.DAT", folder.path / "LINK.DAT");
  FileCalls calls = real();
  Status status;
  // The link itself unreadable, or the /proc entry its open gives.
  for (const auto unreadable : {linkUnreadable, procUnreadable}) {
    calls.readlink = unreadable;
    status = replaceFile(folder.file("LINK.DAT"), kNew, calls);
    EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
    EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot follow its links: Input/output error"});
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);
    EXPECT_EQ(listFolder(folder.path), "LINK.DAT OUT.DAT ");
  }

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

TEST(FilesLinux, ReplaceFileRefusesALoopOfLinks) {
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
TEST(FilesLinux, ReplaceFileFollowsFortyLinksAndNoMore) {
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

// The doubles below for the calls each step added for attributes, renames
// refused, room in place, append-only folders, locks and folder flushes.
int refusedWithEperm() {
  errno = EPERM;
  return -1;
}
int setAttributeRefused(int /*fd*/, const char* /*name*/, const void* /*value*/, std::size_t /*size*/, int /*flags*/) {
  return refusedWithEperm();
}
int setAttributeFails(int /*fd*/, const char* /*name*/, const void* /*value*/, std::size_t /*size*/, int /*flags*/) {
  return failsWithEio();
}
ssize_t noAttributesByPath(const char* /*path*/, char* /*names*/, std::size_t /*size*/) {
  errno = ENOTSUP;
  return -1;
}
ssize_t noAttributesByFd(int /*fd*/, char* /*names*/, std::size_t /*size*/) {
  errno = ENOTSUP;
  return -1;
}
int setAttributeUnsupported(int /*fd*/, const char* /*name*/, const void* /*value*/, std::size_t /*size*/,
                            int /*flags*/) {
  errno = ENOTSUP;
  return -1;
}
// A file system that takes a change of mode without an error and ignores it.
int modeIgnored(int /*fd*/, mode_t /*mode*/) { return 0; }
// A file system that takes an attribute without an error but keeps a
// shorter value than it was given.
int attributeShortened(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return ::fsetxattr(fd, name, value, size > 1 ? size - 1 : size, flags);
}
template <int kError>
int renameRefused(const char* /*from*/, const char* /*to*/) {
  errno = kError;
  return -1;
}
bool isFolder(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}
template <int kError>
int folderFlushFails(int fd) {
  if (!isFolder(fd)) return ::fsync(fd);
  errno = kError;
  return -1;
}
int folderOpenRefused(const char* path, int flags, mode_t mode) {
  if ((flags & O_DIRECTORY) != 0 && (flags & O_TMPFILE) != O_TMPFILE) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}
int flockFails(int /*fd*/, int /*operation*/) {
  errno = ENOLCK;
  return -1;
}
int fallocateUnsupported(int /*fd*/, int /*mode*/, off_t /*offset*/, off_t /*length*/) {
  errno = EOPNOTSUPP;
  return -1;
}
int fallocateNoRoom(int /*fd*/, int /*mode*/, off_t /*offset*/, off_t /*length*/) {
  errno = ENOSPC;
  return -1;
}
// A file-size limit of exactly the new text's length.
int exactFileLimit(int /*resource*/, struct rlimit* limit) {
  limit->rlim_cur = sizeof "new results, a little longer than the old ones\n" - 1;
  limit->rlim_max = limit->rlim_cur;
  return 0;
}
// A file-size limit of 16 bytes, below the new text's length.
int smallFileLimit(int /*resource*/, struct rlimit* limit) {
  limit->rlim_cur = 16;
  limit->rlim_max = 16;
  return 0;
}
int appendOnlyFolder(int /*fd*/, int* flags) {
  *flags = FS_APPEND_FL;
  return 0;
}
// No /proc: its entries are missing, and the links are walked instead.
ssize_t noProc(const char* path, char* text, std::size_t size) {
  if (std::string(path).rfind("/proc/", 0) == 0) {
    errno = ENOENT;
    return -1;
  }
  return ::readlink(path, text, size);
}

// The old file as a test leaves it: its text and its extended attribute.
std::string attributeOf(const std::string& path, const char* name) {
  char value[256];
  const ssize_t got = ::getxattr(path.c_str(), name, value, sizeof value);
  return got < 0 ? "" : std::string(value, static_cast<std::size_t>(got));
}

struct KeptCase {
  const char* name;
  FileCalls (*calls)();
  long exit;  // the exit status
  const char* warning;  // "" for none; the text after the file's name
  const char* error;    // "" for none
  bool replaced;        // the old file's inode gave way to a new one
  bool holdsNew;
  bool oldWritable;     // the old file may be opened for writing in place
};

// What happens when the new file cannot take the old one's attributes, or
// its name cannot be replaced: written in place where the old file may be
// written, replaced with a warning or refused where it may not.
TEST(FilesLinux, ReplaceFileKeepsEverythingTheOldFileHadOrWritesItInPlace) {
  ScratchFolder probe;
  writeFile(probe.file("probe"), "x");
  if (::setxattr(probe.file("probe").c_str(), "user.x", "1", 1, 0) != 0) {
    GTEST_SKIP() << "the file system of " << probe.path << " takes no user.* extended attributes";
  }
  const KeptCase cases[] = {
      {"nothing refused", [] { return real(); }, 0, "", "", true, true, true},
      {"an attribute refused", [] { FileCalls c = real(); c.fsetxattr = setAttributeRefused; return c; }, 0,
       "was written in place, not replaced atomically: cannot give the new file the old file's extended attribute "
       "user.x: Operation not permitted", "", false, true, true},
      // A plain write would be refused: so is the run, before any new file.
      {"an attribute refused, the old file not writable",
       [] { FileCalls c = real(); c.fsetxattr = setAttributeRefused; return c; }, 73, "",
       "cannot open for writing: Permission denied", false, false, false},
      {"an attribute fails on the disk", [] { FileCalls c = real(); c.fsetxattr = setAttributeFails; return c; }, 74,
       "", "cannot give the new file the old file's extended attribute user.x: Input/output error", false, false,
       true},
      {"a mode taken and ignored", [] { FileCalls c = real(); c.fchmod = modeIgnored; return c; }, 0,
       "was written in place, not replaced atomically: the file system did not keep the old file's permission bits",
       "", false, true, true},
      {"an attribute taken and changed", [] { FileCalls c = real(); c.fsetxattr = attributeShortened; return c; }, 0,
       "was written in place, not replaced atomically: the file system did not keep the old file's extended "
       "attribute user.x", "", false, true, true},
      {"no attributes on the file system",
       [] { FileCalls c = real(); c.listxattr = noAttributesByPath; c.flistxattr = noAttributesByFd;
            c.fsetxattr = setAttributeUnsupported; return c; }, 0, "", "", true, true, true},
      {"rename busy (a mount point)", [] { FileCalls c = real(); c.rename = renameRefused<EBUSY>; return c; }, 0,
       "was written in place, not replaced atomically: cannot put the new file in place: Device or resource busy", "",
       false, true, true},
      {"rename across file systems", [] { FileCalls c = real(); c.rename = renameRefused<EXDEV>; return c; }, 0,
       "was written in place, not replaced atomically: cannot put the new file in place: Invalid cross-device link",
       "", false, true, true},
      {"rename refused (a sticky folder)", [] { FileCalls c = real(); c.rename = renameRefused<EPERM>; return c; }, 0,
       "was written in place, not replaced atomically: cannot put the new file in place: Operation not permitted", "",
       false, true, true},
      {"rename denied", [] { FileCalls c = real(); c.rename = renameRefused<EACCES>; return c; }, 0,
       "was written in place, not replaced atomically: cannot put the new file in place: Permission denied", "",
       false, true, true},
      {"rename busy, the old file not writable", [] { FileCalls c = real(); c.rename = renameRefused<EBUSY>; return c; },
       73, "", "cannot open for writing: Permission denied", false, false, false},
      {"no lock to be had", [] { FileCalls c = real(); c.flock = flockFails; return c; }, 0, "", "", true, true, true},
      {"/proc missing, the links walked", [] { FileCalls c = real(); c.readlink = noProc; return c; }, 0, "", "", true,
       true, true},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    // The attribute first: only root may set one on a file it may not write.
    ASSERT_EQ(::setxattr(folder.file("OUT.DAT").c_str(), "user.x", "kept", 4, 0), 0);
    ASSERT_EQ(::chmod(folder.file("OUT.DAT").c_str(), c.oldWritable ? 0640 : 0440), 0);
    std::filesystem::create_symlink("OUT.DAT", folder.path / "LINK.DAT");
    struct stat before {};
    ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &before), 0);
    FileCalls calls = c.calls();
    // Root may write any file: a file it may not write is one the double
    // refuses to open for writing.
    if (!c.oldWritable) calls.open = [](const char* path, int flags, mode_t mode) {
      if ((flags & O_ACCMODE) == O_WRONLY && (flags & O_EXCL) == 0 && (flags & O_TMPFILE) != O_TMPFILE) {
        errno = EACCES;
        return -1;
      }
      return ::open(path, flags, mode);
    };
    const Status status = replaceFile(folder.file("LINK.DAT"), kNew, calls);
    EXPECT_EQ(static_cast<int>(status.exit), c.exit);
    EXPECT_EQ(testing::located(status.errors), *c.error == '\0' ? std::vector<std::string>{}
                                                                : std::vector<std::string>{c.error});
    EXPECT_EQ(testing::located(status.warnings), *c.warning == '\0' ? std::vector<std::string>{}
                                                                    : std::vector<std::string>{c.warning});
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), c.holdsNew ? kNew : kOld);
    EXPECT_EQ(listFolder(folder.path), "LINK.DAT OUT.DAT ");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path / "LINK.DAT"));
    struct stat after {};
    ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    // In place the file keeps all it had; replaced, all that could be given.
    EXPECT_EQ(after.st_mode & 07777, c.oldWritable ? 0640u : 0440u);
    // Where the file system says it has no attributes, none are given.
    const bool attributeGiven = !c.replaced || (std::string(c.warning).find("user.x") == std::string::npos &&
                                                c.calls().listxattr == real().listxattr);
    EXPECT_EQ(attributeOf(folder.file("OUT.DAT"), "user.x"), attributeGiven ? "kept" : "");
  }
  // With no old file there is nothing to write in place.
  ScratchFolder folder;
  FileCalls calls = real();
  calls.rename = renameRefused<EBUSY>;
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(status.errors),
            std::vector<std::string>{"cannot put the new file in place: Device or resource busy"});
  EXPECT_EQ(listFolder(folder.path), "");
}

struct InPlaceCase {
  const char* name;
  FileCalls (*calls)();
  long exit;  // the exit status
  const char* error;  // FILE stands for the file's path
  bool holdsOld;      // else the file holds whatever got written
};

// Writing in place makes sure of the room before the first byte of the old
// file is written over, and says so plainly when a failure comes after it.
TEST(FilesLinux, ReplaceFileWritingInPlaceKeepsTheOldFileUntilItsRoomIsSure) {
  const InPlaceCase cases[] = {
      {"fits", [] { FileCalls c = real(); c.open = lockedFolder; return c; }, 0, "", false},
      {"no reserving on this file system",
       [] { FileCalls c = real(); c.open = lockedFolder; c.fallocate = fallocateUnsupported; return c; }, 0, "",
       false},
      {"no room to reserve", [] { FileCalls c = real(); c.open = lockedFolder; c.fallocate = fallocateNoRoom; return c; },
       74, "cannot write: No space left on device", true},
      {"the file-size limit exactly the text's length",
       [] { FileCalls c = real(); c.open = lockedFolder; c.getrlimit = exactFileLimit; return c; }, 0, "", false},
      {"beyond the file-size limit",
       [] { FileCalls c = real(); c.open = lockedFolder; c.getrlimit = smallFileLimit; return c; }, 74,
       "cannot write: File too large", true},
      {"the disk fails part way", [] { FileCalls c = real(); c.open = lockedFolder; c.write = fillsUp; return c; }, 74,
       "cannot write: No space left on device; FILE is now incomplete: its old results were partly written over",
       false},
      {"the disk fails at once", [] { FileCalls c = real(); c.open = lockedFolder; c.write = diskFull; return c; }, 74,
       "cannot write: No space left on device", true},
      {"the flush fails after the whole text", [] { FileCalls c = real(); c.open = lockedFolder; c.fsync = fdCallFails; return c; },
       74, "cannot flush to disk: Input/output error; FILE was written over and may not be whole on disk", false},
  };
  for (const InPlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    startCounting();
    const Status status = replaceFile(folder.file("OUT.DAT"), kNew, c.calls());
    EXPECT_EQ(static_cast<int>(status.exit), c.exit);
    std::string error = c.error;
    if (const std::size_t at = error.find("FILE"); at != std::string::npos) error.replace(at, 4, folder.file("OUT.DAT"));
    EXPECT_EQ(testing::located(status.errors), error.empty() ? std::vector<std::string>{} : std::vector<std::string>{error});
    if (c.exit == 0) {
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
      EXPECT_EQ(status.warnings.size(), 1u);
    }
    if (c.holdsOld) {
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);
    } else if (c.exit != 0) {
      EXPECT_NE(readFile(folder.file("OUT.DAT")), kOld);
    }
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  }
}

struct FolderCase {
  const char* name;
  FileCalls (*calls)();
  int exit;
  const char* error;    // the text after the file's name, or ""
  const char* warning;  // the same
};

// The folder is flushed once a new name is in it, so that a power cut after
// a run that said it succeeded keeps the new results; a folder that takes
// no flush is a warning, one whose disk fails an error, with the new
// results in place either way.
TEST(FilesLinux, ReplaceFileFlushesTheFolderOnceTheNameIsInIt) {
  const FolderCase cases[] = {
      {"flushed", [] { return real(); }, 0, "", ""},
      {"the folder's disk fails", [] { FileCalls c = real(); c.fsync = folderFlushFails<EIO>; return c; }, 74,
       "cannot flush its folder to disk: Input/output error; FILE already holds the new results, but a power cut may "
       "take them back", ""},
      {"the folder takes no flush", [] { FileCalls c = real(); c.fsync = folderFlushFails<EINVAL>; return c; }, 0, "",
       "holds the new results, which may not survive a power cut: cannot flush its folder to disk: Invalid argument"},
      {"the folder may not be opened", [] { FileCalls c = real(); c.open = folderOpenRefused; return c; }, 0, "",
       "holds the new results, which may not survive a power cut: cannot open its folder: Permission denied"},
  };
  for (const FolderCase& c : cases) {
    for (const bool oldFile : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (oldFile ? ", an old file" : ", no old file"));
      ScratchFolder folder;
      if (oldFile) writeFile(folder.file("OUT.DAT"), kOld);
      const Status status = replaceFile(folder.file("OUT.DAT"), kNew, c.calls());
      EXPECT_EQ(static_cast<int>(status.exit), c.exit);
      std::string error = c.error;
      if (const std::size_t at = error.find("FILE"); at != std::string::npos) {
        error.replace(at, 4, folder.file("OUT.DAT"));
      }
      EXPECT_EQ(testing::located(status.errors), error.empty() ? std::vector<std::string>{} : std::vector<std::string>{error});
      EXPECT_EQ(testing::located(status.warnings),
                *c.warning == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
      EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
    }
  }
}

// An append-only folder (chattr +a) would keep a new file's name for good:
// the file is written in place from the start, or created where it is
// missing, and nothing else is left. Only a name created there needs the
// folder flushed: then its disk failing fails the run, as after a rename.
TEST(FilesLinux, ReplaceFileWritesInPlaceInAnAppendOnlyFolder) {
  for (const bool folderFails : {false, true}) {
    for (const bool oldFile : {true, false}) {
      SCOPED_TRACE(std::string(oldFile ? "an old file" : "no old file") + (folderFails ? ", the folder's disk fails" : ""));
      ScratchFolder folder;
      if (oldFile) writeFile(folder.file("OUT.DAT"), kOld);
      FileCalls calls = real();
      calls.folderFlags = appendOnlyFolder;
      calls.linkOpenFile = linkFails;
      calls.rename = renameFails;
      if (folderFails) calls.fsync = folderFlushFails<EIO>;
      const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
      const bool fails = folderFails && !oldFile;
      EXPECT_EQ(status.exit, fails ? ExitStatus::kIoError : ExitStatus::kDone);
      EXPECT_EQ(testing::located(status.errors),
                fails ? std::vector<std::string>{"cannot flush its folder to disk: Input/output error; " +
                                                 folder.file("OUT.DAT") +
                                                 " already holds the new results, but a power cut may take them back"}
                      : std::vector<std::string>{});
      EXPECT_EQ(testing::located(status.warnings),
                std::vector<std::string>{"was written in place, not replaced atomically: its folder is append-only, so "
                                         "a new file could not take its name"});
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
      EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
    }
  }
}

// The folder whose OUT.DAT swapsTheTarget replaces.
std::string swapFolder;

// Replaces OUT.DAT by another file while the new one is being written, as
// another process might.
ssize_t swapsTheTarget(int fd, const void* data, std::size_t size) {
  if (!counted.wroteFirstBytes) {
    counted.wroteFirstBytes = true;
    const std::string& folder = swapFolder;
    writeFile(folder + "/SWAP", "swapped in\n");
    (void)::rename((folder + "/SWAP").c_str(), (folder + "/OUT.DAT").c_str());
  }
  return ::write(fd, data, size);
}

TEST(FilesLinux, ReplaceFileRefusesANameThatLeadsToAnotherFileBeforeTheRename) {
  ScratchFolder folder;
  swapFolder = folder.path.string();
  writeFile(folder.file("OUT.DAT"), kOld);
  std::filesystem::create_symlink("OUT.DAT", folder.path / "LINK.DAT");
  startCounting();
  FileCalls calls = real();
  calls.write = swapsTheTarget;
  const Status status = replaceFile(folder.file("LINK.DAT"), kNew, calls);
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(status.errors),
            std::vector<std::string>{"cannot put the new file in place: " + folder.file("OUT.DAT") +
                                     " changed while the new file was written"});
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), "swapped in\n");
  EXPECT_EQ(listFolder(folder.path), "LINK.DAT OUT.DAT ");
}

// The file open through the links is another than the name the links end
// at, as when the name is replaced between the two looks.
int anotherFile(int fd, struct stat* info) {
  const int result = ::fstat(fd, info);
  ++info->st_ino;
  return result;
}

TEST(FilesLinux, ReplaceFileRefusesALinkWhoseEndChangesWhileItIsFollowed) {
  for (const bool noProcEntries : {false, true}) {
    SCOPED_TRACE(noProcEntries ? "links walked" : "through /proc");
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    std::filesystem::create_symlink("OUT.DAT", folder.path / "LINK.DAT");
    FileCalls calls = real();
    calls.fstat = anotherFile;
    if (noProcEntries) calls.readlink = noProc;
    const Status status = replaceFile(folder.file("LINK.DAT"), kNew, calls);
    EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
    EXPECT_EQ(testing::located(status.errors),
              std::vector<std::string>{"cannot follow its links: the file changed while its links were followed"});
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);
    EXPECT_EQ(listFolder(folder.path), "LINK.DAT OUT.DAT ");
  }
}

struct LeftoverCase {
  const char* name;
  const char* file;
  bool removed;
  enum { kFile, kLink, kFolder, kLocked, kWriteOnly, kOthersUnreadable } kind = kFile;
};

// A run looks for leftovers under its own temporary names, .edcalc-<n>.tmp
// from 0, until a few names in a row are free, and removes a regular file
// there that it can lock at once, whoever made it: never a live run's, a
// link, a folder, or a name of another form.
TEST(FilesLinux, ReplaceFileRemovesOnlyTheLeftoversOfRunsThatAreGone) {
  const LeftoverCase cases[] = {
      {"a leftover", ".edcalc-0.tmp", true},
      {"locked by a live run", ".edcalc-1.tmp", false, LeftoverCase::kLocked},
      {"written only", ".edcalc-2.tmp", true, LeftoverCase::kWriteOnly},
      {"a link", ".edcalc-3.tmp", false, LeftoverCase::kLink},
      {"a folder", ".edcalc-4.tmp", false, LeftoverCase::kFolder},
      {"another user's, mode 0000 (as root)", ".edcalc-5.tmp", true, LeftoverCase::kOthersUnreadable},
      {"after three free names", ".edcalc-9.tmp", true},
      {"a leading zero", ".edcalc-00.tmp", false},
      {"the form used until now", ".edcalc-123-0.tmp", false},
      {"the form used until now, a leading zero", ".edcalc-099996-0.tmp", false},
      {"letters", ".edcalc-x.tmp", false},
      {"nothing where the count goes", ".edcalc-.tmp", false},
      {"a longer end", ".edcalc-6.tmpx", false},
  };
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  writeFile(folder.file("ELSEWHERE"), "x");
  int held = -1;
  const bool asRoot = ::geteuid() == 0;
  for (const LeftoverCase& c : cases) {
    const std::string path = folder.file(c.file);
    if (c.kind == LeftoverCase::kLink) {
      std::filesystem::create_symlink("ELSEWHERE", path);
      continue;
    }
    if (c.kind == LeftoverCase::kFolder) {
      std::filesystem::create_directory(path);
      continue;
    }
    writeFile(path, "left over\n");
    if (c.kind == LeftoverCase::kLocked) {
      held = ::open(path.c_str(), O_RDONLY);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    if (c.kind == LeftoverCase::kWriteOnly) {
      ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
    }
    if (c.kind == LeftoverCase::kOthersUnreadable && asRoot) {
      ASSERT_EQ(::chown(path.c_str(), 1, 1), 0);
      ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    }
  }
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, real());
  ASSERT_TRUE(succeeded(status));
  (void)::close(held);
  for (const LeftoverCase& c : cases) {
    if (c.kind == LeftoverCase::kOthersUnreadable && !asRoot) {
      std::printf("%s: skipped, only root can give a file to another user\n", c.name);
      continue;
    }
    const bool exists = std::filesystem::symlink_status(folder.path / c.file).type() !=
                        std::filesystem::file_type::not_found;
    EXPECT_EQ(exists, !c.removed) << c.name;
  }
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
  EXPECT_EQ(readFile(folder.file("ELSEWHERE")), "x");
}

// Another file put at the leftover's name once its lock was tested, as by
// a run that removed the leftover and made its own file there.
std::string replacedAfterTheTest;
int replacesAfterTheTest(int fd, int operation) {
  const int result = ::flock(fd, operation);
  if ((operation & LOCK_NB) != 0 && !replacedAfterTheTest.empty()) {
    writeFile(replacedAfterTheTest + ".new", "put there since\n");
    (void)::rename((replacedAfterTheTest + ".new").c_str(), replacedAfterTheTest.c_str());
    replacedAfterTheTest.clear();
  }
  return result;
}

TEST(FilesLinux, ReplaceFileRemovesOnlyTheFileItTestedAsALeftover) {
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  writeFile(folder.file(".edcalc-0.tmp"), "left over\n");
  FileCalls calls = real();
  calls.flock = replacesAfterTheTest;
  replacedAfterTheTest = folder.file(".edcalc-0.tmp");
  ASSERT_TRUE(succeeded(replaceFile(folder.file("OUT.DAT"), kNew, calls)));
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
  EXPECT_EQ(readFile(folder.file(".edcalc-0.tmp")), "put there since\n");
  EXPECT_EQ(listFolder(folder.path), ".edcalc-0.tmp OUT.DAT ");
}

int onNfs(int /*fd*/, unsigned long* type) {
  *type = 0x6969;  // NFS_SUPER_MAGIC
  return 0;
}

// Where locks may not reach the other machines that share the folder, a
// file that looks left over may be a live run's there: it is kept, and the
// run takes another name.
TEST(FilesLinux, ReplaceFileRemovesNoLeftoverWhereLocksMayNotReachOtherMachines) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "as the file system allows");
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    writeFile(folder.file(".edcalc-0.tmp"), "left over\n");
    writeFile(folder.file(".edcalc-2.tmp"), "left over\n");
    FileCalls calls = real();
    calls.fileSystemType = onNfs;
    if (named) calls.open = namedOnly;
    ASSERT_TRUE(succeeded(replaceFile(folder.file("OUT.DAT"), kNew, calls)));
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
    EXPECT_EQ(listFolder(folder.path), ".edcalc-0.tmp .edcalc-2.tmp OUT.DAT ");
  }
}

// Another run taking the new file for a leftover and removing it in the
// moment between its create and its lock, the first time a run locks.
bool removedBeforeTheLock = false;
int removesBeforeTheLock(int fd, int operation) {
  if (operation == LOCK_EX && !removedBeforeTheLock) {
    char name[4096];
    const ssize_t got = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name);
    if (got > 0 && ::unlink(std::string(name, static_cast<std::size_t>(got)).c_str()) == 0) removedBeforeTheLock = true;
  }
  return ::flock(fd, operation);
}

TEST(FilesLinux, ReplaceFileTakesAnotherNameWhenItsNewFileIsRemovedBeforeItsLock) {
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  FileCalls calls = real();
  calls.open = namedOnly;
  calls.flock = removesBeforeTheLock;
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
  EXPECT_TRUE(removedBeforeTheLock);
  EXPECT_TRUE(succeeded(status)) << testing::located(status.errors).front();
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
  EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
}

// At the rename: whether another run, opening the new file by its name,
// could have taken its lock, and so taken it for a leftover.
bool lockFreeAtTheRename = false;
bool renameSeen = false;
int renameLooksForTheLock(const char* from, const char* to) {
  renameSeen = true;
  const int fd = ::open(from, O_RDONLY | O_CLOEXEC);
  lockFreeAtTheRename = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) (void)::close(fd);
  return ::rename(from, to);
}
int noSecondDescriptor(int /*fd*/) {
  errno = EMFILE;
  return -1;
}
// Another run, having taken this run's new file for a leftover, removed it
// and made its own under the same name just before this run's rename: the
// second look at the new name after it exists (the check before the rename).
int looksAtTheNewName = 0;
int retakesTheNewName(const char* path, struct stat* info) {
  const std::string name = path;
  // The first look is the create's own, right after its lock.
  if (name.find("/.edcalc-") != std::string::npos && std::filesystem::exists(name) && ++looksAtTheNewName == 2) {
    (void)::unlink(path);
    writeFile(name, "another run's unfinished file\n");
  }
  return ::lstat(path, info);
}

// The lock that tells other runs this one is alive is held until the new
// file has its name, whatever descriptors the run may open: where it can
// have no second one, the written one stays open through the rename.
TEST(FilesLinux, ReplaceFileHoldsTheNewFilesLockThroughTheRenameAtAnyDescriptorLimit) {
  for (const bool named : {false, true}) {
    for (const bool secondDescriptor : {true, false}) {
      SCOPED_TRACE(std::string(named ? "named" : "as the file system allows") +
                   (secondDescriptor ? "" : ", no second descriptor"));
      ScratchFolder folder;
      writeFile(folder.file("OUT.DAT"), kOld);
      FileCalls calls = real();
      calls.rename = renameLooksForTheLock;
      if (named) calls.open = namedOnly;
      if (!secondDescriptor) calls.dup = noSecondDescriptor;
      renameSeen = false;
      lockFreeAtTheRename = true;
      const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
      EXPECT_TRUE(succeeded(status));
      EXPECT_TRUE(renameSeen);
      EXPECT_FALSE(lockFreeAtTheRename);
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
      EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
    }
  }
  // A name retaken by another run is never put in place.
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  FileCalls calls = real();
  calls.open = namedOnly;
  calls.lstat = retakesTheNewName;
  looksAtTheNewName = 0;
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(status.errors),
            std::vector<std::string>{"cannot put the new file in place: another run removed the new file " +
                                     folder.file(".edcalc-0.tmp")});
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);
  EXPECT_EQ(readFile(folder.file(".edcalc-0.tmp")), "another run's unfinished file\n");
}

int protectedLinksSet() { return 1; }
int protectedLinksUnset() { return 0; }

struct StickyLinkCase {
  const char* name;
  uid_t linkOwner;   // the dangling link's owner
  uid_t folderOwner;
  bool linksProtected;
  bool followed;
  mode_t folderMode = 01777;
};

// The kernel's rule for links in sticky folders that others may write in
// (fs.protected_symlinks) applied to a dangling link, which edcalc itself
// follows: only this user's links and the folder owner's, where it is set.
TEST(FilesLinux, ReplaceFileFollowsADanglingLinkInAStickyFolderAsTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a link another owner; run the tests as root to check it";
  const StickyLinkCase cases[] = {
      {"another user's link, protected", 1, 0, true, false},
      {"another user's link, not protected", 1, 0, false, true},
      {"this user's link", 0, 1, true, true},
      {"the folder owner's link", 1, 1, true, true},
      // The rule is for folders others may write in alone.
      {"another user's link, a sticky folder others may not write in", 1, 0, true, true, 01755},
  };
  for (const StickyLinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::filesystem::path shared = folder.path / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::create_directory(folder.path / "kept");
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    std::filesystem::create_symlink(folder.path / "kept" / "NEW.DAT", shared / "OUT.DAT");
    ASSERT_EQ(::lchown((shared / "OUT.DAT").c_str(), c.linkOwner, c.linkOwner), 0);
    FileCalls calls = real();
    calls.protectedSymlinks = c.linksProtected ? protectedLinksSet : protectedLinksUnset;
    const Status status = replaceFile((shared / "OUT.DAT").string(), kNew, calls);
    if (c.followed) {
      EXPECT_TRUE(succeeded(status));
      EXPECT_EQ(readFile((folder.path / "kept" / "NEW.DAT").string()), kNew);
    } else {
      EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
      EXPECT_EQ(testing::located(status.errors),
                std::vector<std::string>{"cannot follow its links: the link " + (shared / "OUT.DAT").string() +
                                         " is in a sticky folder that others may write in and belongs neither to "
                                         "this user nor to the folder's owner, so the kernel would not follow it "
                                         "either (fs.protected_symlinks)"});
      EXPECT_EQ(listFolder(folder.path / "kept"), "");
    }
    EXPECT_EQ(listFolder(shared), "OUT.DAT ");
  }
}

// A plain write's open, with O_CREAT, is what the kernel's rules for files
// and fifos in sticky folders (fs.protected_regular, fs.protected_fifos)
// judge: an open refused as they refuse it keeps the old file whole.
int protectedRegular(const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0 && ::access(path, F_OK) == 0) {
    errno = EACCES;
    return -1;
  }
  return lockedFolder(path, flags, mode);
}

TEST(FilesLinux, ReplaceFileOpensInPlaceAsAPlainWriteSoTheKernelsRulesApply) {
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  FileCalls calls = real();
  calls.open = protectedRegular;
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot open for writing: Permission denied"});
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);
  EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");

  // A fifo is opened the same way.
  ASSERT_EQ(::mkfifo(folder.file("FIFO").c_str(), 0600), 0);
  const Status fifo = replaceFile(folder.file("FIFO"), kNew, calls);
  EXPECT_EQ(fifo.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(fifo.errors), std::vector<std::string>{"cannot open: Permission denied"});
}

TEST(FilesLinux, ReadLeadingLinesStopsAtTheByteLimitOfAnEndlessFile) {
  std::string read;
  const Status status = readLeadingLines("/dev/zero", 19, 1 << 20, &read);
  EXPECT_EQ(status.exit, ExitStatus::kDataError);
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{
                               "holds more than 1048576 bytes before the end of line 19, too long to be read"});
}

}  // namespace
}  // namespace edcalc
