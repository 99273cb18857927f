// The file service on Linux keeps what the old file had: its mode with the
// set-id bits, its owner and group, its extended attributes (and so its
// ACL), or writes it in place where the new file cannot take them; a new
// file gets the mode a plain create gives. Through doubles of its system
// calls (FileCalls).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/files.h"
#include "tests/file_doubles_linux.h"
#include "tests/test_support_linux.h"

namespace edcalc {
namespace {

using testing::attributeOf;
using testing::failsWithEio;
using testing::kNew;
using testing::kOld;
using testing::listFolder;
using testing::namedOnly;
using testing::noProc;
using testing::readFile;
using testing::real;
using testing::ScratchFolder;
using testing::with;
using testing::writeFile;

TEST(FilesAttributesLinux, ReplaceFileGivesANewFileThePermissionsOfAPlainlyCreatedOne) {
  for (const FileCalls& calls : {real(), with(&FileCalls::open, namedOnly)}) {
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

TEST(FilesAttributesLinux, ReplaceFileKeepsTheOwnerAndGroupOfTheOldFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file another owner; run the tests as root to check it";
  for (const FileCalls& calls : {real(), with(&FileCalls::open, namedOnly)}) {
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

// A group the runner's new file would not get by itself: nobody's as root,
// else another group this user is in, or none (-1) where it is in no other.
gid_t anotherGroup() {
  if (::geteuid() == 0) return 65534;
  gid_t groups[64];
  const int count = ::getgroups(64, groups);
  for (int i = 0; i < count; ++i) {
    if (groups[i] != ::getegid()) return groups[i];
  }
  return static_cast<gid_t>(-1);
}

// Replaces an old file of group, of another owner (1) where anotherOwner,
// whose owner the new file may not be given, as the file system allows and
// with named files only.
void expectGroupKept(gid_t group, bool anotherOwner) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "as the file system allows");
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    ASSERT_EQ(::chown(folder.file("OUT.DAT").c_str(), anotherOwner ? 1 : static_cast<uid_t>(-1), group), 0);
    ASSERT_EQ(::chmod(folder.file("OUT.DAT").c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &before), 0);
    FileCalls calls = with(&FileCalls::fchown, groupOnly);
    if (named) calls.open = namedOnly;
    const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
    ASSERT_TRUE(succeeded(status)) << status.errors.front().text;
    testing::expectOutcome(status, ExitStatus::kDone, "",
                           anotherOwner ? "was written in place, not replaced atomically: cannot give the new file "
                                          "the old file's owner: Operation not permitted"
                                        : "");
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

// The runner's own old file keeps its group and is replaced, as a plain
// create-and-write would keep it.
TEST(FilesAttributesLinux, ReplaceFileKeepsTheGroupAloneWhenTheOwnerMayNotBeGiven) {
  const gid_t group = anotherGroup();
  if (group == static_cast<gid_t>(-1)) {
    GTEST_SKIP() << "this user is in no group but its own; run the tests as root to check it";
  }
  expectGroupKept(group, false);
}

// Root's old file of another user, whose ownership the new file cannot
// take, is written in place and keeps its group.
TEST(FilesAttributesLinux, ReplaceFileKeepsTheGroupOfAnotherOwnersFileWritingItInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file another owner; run the tests as root";
  expectGroupKept(anotherGroup(), true);
}

// A change of owner clears the set-user-id and set-group-id bits on Linux,
// root's own changes too, so the owner must be given before the mode.
TEST(FilesAttributesLinux, ReplaceFileKeepsTheSetIdBitsOfTheOldFile) {
  for (const mode_t mode : {mode_t{04755}, mode_t{02755}, mode_t{06755}}) {
    for (const bool named : {false, true}) {
      char octal[32];
      (void)std::snprintf(octal, sizeof octal, "mode %04o%s", static_cast<unsigned>(mode), named ? ", named" : "");
      SCOPED_TRACE(octal);
      ScratchFolder folder;
      writeFile(folder.file("OUT.DAT"), kOld);
      ASSERT_EQ(::chmod(folder.file("OUT.DAT").c_str(), mode), 0);
      const FileCalls calls = named ? with(&FileCalls::open, namedOnly) : real();
      ASSERT_TRUE(succeeded(replaceFile(folder.file("OUT.DAT"), kNew, calls)));
      struct stat info {};
      ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode);
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
    }
  }
}

// The doubles below for the calls each step added for attributes, renames
// refused and locks.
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
int flockFails(int /*fd*/, int /*operation*/) {
  errno = ENOLCK;
  return -1;
}

struct KeptCase {
  const char* name;
  FileCalls calls;
  const char* error;    // "" for none
  const char* warning;  // "" for none; the text after the file's name
  int exit;
  bool replaced;     // the old file's inode gave way to a new one
  bool holdsNew;
  bool oldWritable;  // the old file may be opened for writing in place
};

// What happens when the new file cannot take the old one's attributes, or
// its name cannot be replaced: written in place where the old file may be
// written, replaced with a warning or refused where it may not.
TEST(FilesAttributesLinux, ReplaceFileKeepsEverythingTheOldFileHadOrWritesItInPlace) {
  ScratchFolder probe;
  writeFile(probe.file("probe"), "x");
  if (::setxattr(probe.file("probe").c_str(), "user.x", "1", 1, 0) != 0) {
    GTEST_SKIP() << "the file system of " << probe.path << " takes no user.* extended attributes";
  }
  const KeptCase cases[] = {
      {.name = "nothing refused", .calls = real(), .error = "", .warning = "", .exit = 0, .replaced = true,
       .holdsNew = true, .oldWritable = true},
      {.name = "an attribute refused",
       .calls = with(&FileCalls::fsetxattr, setAttributeRefused),
       .error = "",
       .warning = "was written in place, not replaced atomically: cannot give the new file the old file's extended "
                  "attribute user.x: Operation not permitted",
       .exit = 0, .replaced = false, .holdsNew = true, .oldWritable = true},
      // A plain write would be refused: so is the run, before any new file.
      {.name = "an attribute refused, the old file not writable",
       .calls = with(&FileCalls::fsetxattr, setAttributeRefused),
       .error = "cannot open for writing: Permission denied",
       .warning = "",
       .exit = 73, .replaced = false, .holdsNew = false, .oldWritable = false},
      {.name = "an attribute fails on the disk",
       .calls = with(&FileCalls::fsetxattr, setAttributeFails),
       .error = "cannot give the new file the old file's extended attribute user.x: Input/output error",
       .warning = "",
       .exit = 74, .replaced = false, .holdsNew = false, .oldWritable = true},
      {.name = "a mode taken and ignored",
       .calls = with(&FileCalls::fchmod, modeIgnored),
       .error = "",
       .warning = "was written in place, not replaced atomically: the file system did not keep the old file's "
                  "permission bits",
       .exit = 0, .replaced = false, .holdsNew = true, .oldWritable = true},
      {.name = "an attribute taken and changed",
       .calls = with(&FileCalls::fsetxattr, attributeShortened),
       .error = "",
       .warning = "was written in place, not replaced atomically: the file system did not keep the old file's "
                  "extended attribute user.x",
       .exit = 0, .replaced = false, .holdsNew = true, .oldWritable = true},
      {.name = "no attributes on the file system",
       .calls = with(&FileCalls::listxattr, noAttributesByPath, &FileCalls::flistxattr, noAttributesByFd,
                     &FileCalls::fsetxattr, setAttributeUnsupported),
       .error = "", .warning = "", .exit = 0, .replaced = true, .holdsNew = true, .oldWritable = true},
      {.name = "rename busy (a mount point)",
       .calls = with(&FileCalls::rename, renameRefused<EBUSY>),
       .error = "",
       .warning = "was written in place, not replaced atomically: cannot put the new file in place: Device or "
                  "resource busy",
       .exit = 0, .replaced = false, .holdsNew = true, .oldWritable = true},
      {.name = "rename across file systems",
       .calls = with(&FileCalls::rename, renameRefused<EXDEV>),
       .error = "",
       .warning = "was written in place, not replaced atomically: cannot put the new file in place: Invalid "
                  "cross-device link",
       .exit = 0, .replaced = false, .holdsNew = true, .oldWritable = true},
      {.name = "rename refused (a sticky folder)",
       .calls = with(&FileCalls::rename, renameRefused<EPERM>),
       .error = "",
       .warning = "was written in place, not replaced atomically: cannot put the new file in place: Operation not "
                  "permitted",
       .exit = 0, .replaced = false, .holdsNew = true, .oldWritable = true},
      {.name = "rename denied",
       .calls = with(&FileCalls::rename, renameRefused<EACCES>),
       .error = "",
       .warning = "was written in place, not replaced atomically: cannot put the new file in place: Permission denied",
       .exit = 0, .replaced = false, .holdsNew = true, .oldWritable = true},
      {.name = "rename busy, the old file not writable",
       .calls = with(&FileCalls::rename, renameRefused<EBUSY>),
       .error = "cannot open for writing: Permission denied",
       .warning = "",
       .exit = 73, .replaced = false, .holdsNew = false, .oldWritable = false},
      {.name = "no lock to be had", .calls = with(&FileCalls::flock, flockFails), .error = "", .warning = "",
       .exit = 0, .replaced = true, .holdsNew = true, .oldWritable = true},
      {.name = "/proc missing, the links walked", .calls = with(&FileCalls::readlink, noProc), .error = "",
       .warning = "", .exit = 0, .replaced = true, .holdsNew = true, .oldWritable = true},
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
    FileCalls calls = c.calls;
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
    testing::expectOutcome(status, c.exit, c.error, c.warning);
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
                                                testing::sameCall(c.calls.listxattr, real().listxattr));
    EXPECT_EQ(attributeOf(folder.file("OUT.DAT"), "user.x"), attributeGiven ? "kept" : "");
  }
  // With no old file there is nothing to write in place.
  ScratchFolder folder;
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, with(&FileCalls::rename, renameRefused<EBUSY>));
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(status.errors),
            std::vector<std::string>{"cannot put the new file in place: Device or resource busy"});
  EXPECT_EQ(listFolder(folder.path), "");
}

}  // namespace
}  // namespace edcalc
