// The file service on Linux and the new file's name: the leftovers of runs
// that are gone removed and nothing else, the lock that tells a live run's
// file from a leftover held until the rename, and what another run may do
// to the name meanwhile. Through doubles of its system calls (FileCalls).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "tests/file_doubles_linux.h"
#include "tests/test_support_linux.h"

namespace edcalc {
namespace {

using testing::kNew;
using testing::kOld;
using testing::listFolder;
using testing::namedOnly;
using testing::readFile;
using testing::real;
using testing::ScratchFolder;
using testing::with;
using testing::writeFile;

struct LeftoverCase {
  const char* name;
  const char* file;
  enum Kind { kFile, kLink, kFolder, kFifo, kLocked, kWriteOnly, kTwoNames } kind = kFile;
  bool removed;
};

// A run looks for leftovers under its own temporary names, .edcalc-<n>.tmp
// from 0, until a few names in a row are free, and removes a regular file
// there that it can lock at once, whoever made it: never a live run's, a
// link, a folder, or a name of another form.
TEST(FilesLeftoversLinux, ReplaceFileRemovesOnlyTheLeftoversOfRunsThatAreGone) {
  const LeftoverCase cases[] = {
      {.name = "a leftover", .file = ".edcalc-0.tmp", .removed = true},
      {.name = "locked by a live run", .file = ".edcalc-1.tmp", .kind = LeftoverCase::kLocked, .removed = false},
      {.name = "written only", .file = ".edcalc-2.tmp", .kind = LeftoverCase::kWriteOnly, .removed = true},
      {.name = "a link", .file = ".edcalc-3.tmp", .kind = LeftoverCase::kLink, .removed = false},
      {.name = "a folder", .file = ".edcalc-4.tmp", .kind = LeftoverCase::kFolder, .removed = false},
      {.name = "with another name too", .file = ".edcalc-7.tmp", .kind = LeftoverCase::kTwoNames, .removed = false},
      {.name = "a fifo", .file = ".edcalc-6.tmp", .kind = LeftoverCase::kFifo, .removed = false},
      {.name = "after three free names", .file = ".edcalc-10.tmp", .removed = true},
      {.name = "a leading zero", .file = ".edcalc-00.tmp", .removed = false},
      {.name = "the form used until now", .file = ".edcalc-123-0.tmp", .removed = false},
      {.name = "the form used until now, a leading zero", .file = ".edcalc-099996-0.tmp", .removed = false},
      {.name = "letters", .file = ".edcalc-x.tmp", .removed = false},
      {.name = "nothing where the count goes", .file = ".edcalc-.tmp", .removed = false},
      {.name = "a longer end", .file = ".edcalc-6.tmpx", .removed = false},
  };
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  writeFile(folder.file("ELSEWHERE"), "x");
  int held = -1;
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
    if (c.kind == LeftoverCase::kFifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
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
    if (c.kind == LeftoverCase::kTwoNames) {
      ASSERT_EQ(::link(path.c_str(), folder.file("SECOND").c_str()), 0);
    }
  }
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, real());
  ASSERT_TRUE(succeeded(status));
  (void)::close(held);
  for (const LeftoverCase& c : cases) {
    const bool exists = std::filesystem::symlink_status(folder.path / c.file).type() !=
                        std::filesystem::file_type::not_found;
    EXPECT_EQ(exists, !c.removed) << c.name;
  }
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
  EXPECT_EQ(readFile(folder.file("ELSEWHERE")), "x");
}

// Another user's file at a leftover's name, mode 0000: neither the
// runner's nor the results' owner's, so no run of these results left it,
// and it stays; a leftover past it still goes.
TEST(FilesLeftoversLinux, ReplaceFileLeavesAnotherUsersFileAtALeftoversName) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user; run the tests as root";
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  writeFile(folder.file(".edcalc-0.tmp"), "left over\n");
  ASSERT_EQ(::chown(folder.file(".edcalc-0.tmp").c_str(), 1, 1), 0);
  ASSERT_EQ(::chmod(folder.file(".edcalc-0.tmp").c_str(), 0), 0);
  writeFile(folder.file(".edcalc-1.tmp"), "left over\n");
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, real());
  ASSERT_TRUE(succeeded(status));
  EXPECT_EQ(listFolder(folder.path), ".edcalc-0.tmp OUT.DAT ");
  EXPECT_EQ(readFile(folder.file(".edcalc-0.tmp")), "left over\n");
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
}

// Another file put at the leftover's name once its lock was tested, as by
// a run that removed the leftover and made its own file there, which it
// holds locked.
std::string replacedAfterTheTest;
int heldSince = -1;
int replacesAfterTheTest(int fd, int operation) {
  const int result = ::flock(fd, operation);
  if ((operation & LOCK_NB) != 0 && !replacedAfterTheTest.empty()) {
    writeFile(replacedAfterTheTest + ".new", "put there since\n");
    heldSince = ::open((replacedAfterTheTest + ".new").c_str(), O_RDONLY | O_CLOEXEC);
    (void)::flock(heldSince, LOCK_EX);
    (void)::rename((replacedAfterTheTest + ".new").c_str(), replacedAfterTheTest.c_str());
    replacedAfterTheTest.clear();
  }
  return result;
}

// Leftovers with free names between them, and between them and the run's
// own name, all go: as a killed run leaves them among live runs' names.
TEST(FilesLeftoversLinux, ReplaceFileRemovesLeftoversWithFreeNamesBetweenThem) {
  const std::vector<std::vector<int>> leftovers = {{2, 6}, {0, 5}, {5}, {7}, {1, 7, 11}};
  for (const std::vector<int>& numbers : leftovers) {
    for (const bool named : {false, true}) {
      SCOPED_TRACE(std::string(named ? "named" : "as the file system allows") + ", leftovers from " +
                   std::to_string(numbers.front()) + " to " + std::to_string(numbers.back()));
      ScratchFolder folder;
      writeFile(folder.file("OUT.DAT"), kOld);
      for (const int n : numbers) writeFile(folder.file(".edcalc-" + std::to_string(n) + ".tmp"), "left over\n");
      FileCalls calls = real();
      if (named) calls.open = namedOnly;
      ASSERT_TRUE(succeeded(replaceFile(folder.file("OUT.DAT"), kNew, calls)));
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
      EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
    }
  }
}

TEST(FilesLeftoversLinux, ReplaceFileRemovesOnlyTheFileItTestedAsALeftover) {
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  writeFile(folder.file(".edcalc-0.tmp"), "left over\n");
  replacedAfterTheTest = folder.file(".edcalc-0.tmp");
  ASSERT_TRUE(succeeded(replaceFile(folder.file("OUT.DAT"), kNew, with(&FileCalls::flock, replacesAfterTheTest))));
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
  EXPECT_EQ(readFile(folder.file(".edcalc-0.tmp")), "put there since\n");
  EXPECT_EQ(listFolder(folder.path), ".edcalc-0.tmp OUT.DAT ");
  (void)::close(heldSince);
}

int onNfs(int /*fd*/, unsigned long* type) {
  *type = 0x6969;  // NFS_SUPER_MAGIC
  return 0;
}

// Where locks may not reach the other machines that share the folder, a
// file that looks left over may be a live run's there: it is kept, and the
// run takes another name.
TEST(FilesLeftoversLinux, ReplaceFileRemovesNoLeftoverWhereLocksMayNotReachOtherMachines) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "as the file system allows");
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    writeFile(folder.file(".edcalc-0.tmp"), "left over\n");
    writeFile(folder.file(".edcalc-2.tmp"), "left over\n");
    FileCalls calls = with(&FileCalls::fileSystemType, onNfs);
    if (named) calls.open = namedOnly;
    ASSERT_TRUE(succeeded(replaceFile(folder.file("OUT.DAT"), kNew, calls)));
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
    EXPECT_EQ(listFolder(folder.path), ".edcalc-0.tmp .edcalc-2.tmp OUT.DAT ");
  }
}

// Another run taking the new file for a leftover and removing it in the
// moment between its create and its lock, the first time a run locks; the
// double keeps whether it has, so that each run of the test plays it once.
TEST(FilesLeftoversLinux, ReplaceFileTakesAnotherNameWhenItsNewFileIsRemovedBeforeItsLock) {
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  bool removedBeforeTheLock = false;
  const auto removesBeforeTheLock = [&removedBeforeTheLock](int fd, int operation) {
    if (operation == LOCK_EX && !removedBeforeTheLock) {
      char name[4096];
      const ssize_t got = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name);
      if (got > 0 && ::unlink(std::string(name, static_cast<std::size_t>(got)).c_str()) == 0) {
        removedBeforeTheLock = true;
      }
    }
    return ::flock(fd, operation);
  };
  const FileCalls calls = with(&FileCalls::open, namedOnly, &FileCalls::flock, removesBeforeTheLock);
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
TEST(FilesLeftoversLinux, ReplaceFileHoldsTheNewFilesLockThroughTheRenameAtAnyDescriptorLimit) {
  for (const bool named : {false, true}) {
    for (const bool secondDescriptor : {true, false}) {
      SCOPED_TRACE(std::string(named ? "named" : "as the file system allows") +
                   (secondDescriptor ? "" : ", no second descriptor"));
      ScratchFolder folder;
      writeFile(folder.file("OUT.DAT"), kOld);
      FileCalls calls = with(&FileCalls::rename, renameLooksForTheLock);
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
  looksAtTheNewName = 0;
  const Status status =
      replaceFile(folder.file("OUT.DAT"), kNew, with(&FileCalls::open, namedOnly, &FileCalls::lstat, retakesTheNewName));
  testing::expectOutcome(status, ExitStatus::kCannotCreate,
                         "cannot put the new file in place: another run removed the new file FOLDER/.edcalc-0.tmp", "",
                         {.folder = folder.path.string()});
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);
  EXPECT_EQ(readFile(folder.file(".edcalc-0.tmp")), "another run's unfinished file\n");
}

}  // namespace
}  // namespace edcalc
