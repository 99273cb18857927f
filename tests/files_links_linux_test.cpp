// The file service on Linux where the name is a link: followed to the file
// at its end as the kernel follows it, forty and no more, a loop, a link
// that cannot be read, an end that changes while it is followed (once, or
// every time), an old file removed before the rename, a dangling link in a
// sticky folder, and the kernel's rules for files in sticky folders, all
// through doubles of its system calls (FileCalls).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "runtime/files.h"
#include "tests/file_doubles_linux.h"
#include "tests/test_support_linux.h"

namespace edcalc {
namespace {

using testing::counted;
using testing::failsWithEio;
using testing::kNew;
using testing::kOld;
using testing::listFolder;
using testing::lockedFolder;
using testing::noProc;
using testing::readFile;
using testing::real;
using testing::ScratchFolder;
using testing::startCounting;
using testing::with;
using testing::writeFile;

ssize_t linkUnreadable(const char* /*path*/, char* /*text*/, std::size_t /*size*/) { return failsWithEio(); }
ssize_t procUnreadable(const char* path, char* text, std::size_t size) {
  if (std::string(path).rfind("/proc/", 0) == 0) return failsWithEio();
  return ::readlink(path, text, size);
}

TEST(FilesLinksLinux, ReplaceFileReportsAnUnreadableLink) {
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), kOld);
  std::filesystem::create_symlink("OUT.DAT", folder.path / "LINK.DAT");
  // The link itself unreadable, or the /proc entry its open gives.
  for (const auto unreadable : {linkUnreadable, procUnreadable}) {
    const Status status = replaceFile(folder.file("LINK.DAT"), kNew, with(&FileCalls::readlink, unreadable));
    EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
    EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot follow its links: Input/output error"});
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);
    EXPECT_EQ(listFolder(folder.path), "LINK.DAT OUT.DAT ");
  }
}

TEST(FilesLinksLinux, ReplaceFileRefusesALoopOfLinks) {
  ScratchFolder folder;
  std::filesystem::create_symlink("B", folder.path / "A");
  std::filesystem::create_symlink("A", folder.path / "B");
  const Status status = replaceFile(folder.file("A"), kNew, real());
  testing::expectOutcome(status, ExitStatus::kCannotCreate, "cannot follow its links: Too many levels of symbolic links",
                         "");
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
TEST(FilesLinksLinux, ReplaceFileFollowsFortyLinksAndNoMore) {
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
  testing::expectOutcome(status, ExitStatus::kCannotCreate, "cannot follow its links: Too many levels of symbolic links",
                         "");
  EXPECT_EQ(readFile(longer.file("OUT.DAT")), kOld);
  EXPECT_EQ(listFolder(longer.path), longerBefore);
}

// The folder whose OUT.DAT swapsTheTarget replaces.
std::string swapFolder;

// Replaces OUT.DAT by another file while the new one is being written, as
// another process might: one that no run of the same results would leave,
// since its permission bits are not the old file's.
ssize_t swapsTheTarget(int fd, const void* data, std::size_t size) {
  if (!counted.wroteFirstBytes) {
    counted.wroteFirstBytes = true;
    const std::string& folder = swapFolder;
    writeFile(folder + "/SWAP", "swapped in\n");
    (void)::chmod((folder + "/SWAP").c_str(), 0600);
    (void)::rename((folder + "/SWAP").c_str(), (folder + "/OUT.DAT").c_str());
  }
  return ::write(fd, data, size);
}

TEST(FilesLinksLinux, ReplaceFileRefusesANameThatLeadsToAnotherFileBeforeTheRename) {
  ScratchFolder folder;
  swapFolder = folder.path.string();
  writeFile(folder.file("OUT.DAT"), kOld);
  std::filesystem::create_symlink("OUT.DAT", folder.path / "LINK.DAT");
  startCounting();
  const Status status = replaceFile(folder.file("LINK.DAT"), kNew, with(&FileCalls::write, swapsTheTarget));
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

TEST(FilesLinksLinux, ReplaceFileRefusesALinkWhoseEndChangesWhileItIsFollowed) {
  for (const bool noProcEntries : {false, true}) {
    SCOPED_TRACE(noProcEntries ? "links walked" : "through /proc");
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    std::filesystem::create_symlink("OUT.DAT", folder.path / "LINK.DAT");
    FileCalls calls = with(&FileCalls::fstat, anotherFile);
    if (noProcEntries) calls.readlink = noProc;
    const Status status = replaceFile(folder.file("LINK.DAT"), kNew, calls);
    EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
    EXPECT_EQ(testing::located(status.errors),
              std::vector<std::string>{"cannot follow its links: the file changed while its links were followed"});
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);
    EXPECT_EQ(listFolder(folder.path), "LINK.DAT OUT.DAT ");
  }
}

// A name whose file is replaced each time its links are followed, as by a
// process that keeps rewriting it: the links are followed eight times in
// all, the first look and seven more, and then the run gives up, the file
// left to that process.
TEST(FilesLinksLinux, ReplaceFileFollowsTheLinksOfANameThatKeepsChangingEightTimesInAll) {
  ScratchFolder folder;
  const std::string out = folder.file("OUT.DAT");
  writeFile(out, kOld);
  std::filesystem::create_symlink("OUT.DAT", folder.path / "LINK.DAT");
  int looks = 0;
  FileCalls calls = real();
  // Each look opens the file the name leads to, which is then replaced.
  calls.openPath = [&](const char* path) {
    ++looks;
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    writeFile(folder.file("NEXT"), "replaced " + std::to_string(looks) + "\n");
    (void)::rename(folder.file("NEXT").c_str(), out.c_str());
    return fd;
  };
  const Status status = replaceFile(folder.file("LINK.DAT"), kNew, calls);
  testing::expectOutcome(status, ExitStatus::kCannotCreate,
                         "cannot follow its links: the file changed while its links were followed", "");
  EXPECT_EQ(looks, 8);
  EXPECT_EQ(readFile(out), "replaced 8\n");
  EXPECT_EQ(listFolder(folder.path), "LINK.DAT OUT.DAT ");
}

// Old results removed once the new file is made are not there to be
// replaced: the run fails, and no file takes the name they had.
TEST(FilesLinksLinux, ReplaceFileRefusesANameWhoseOldFileWasRemovedBeforeTheRename) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "as the file system allows");
    ScratchFolder folder;
    const std::string out = folder.file("OUT.DAT");
    writeFile(out, kOld);
    bool removed = false;
    FileCalls calls = real();
    if (named) calls.open = testing::namedOnly;
    // Removed at the new file's flush, as by another process.
    calls.fsync = [&](int fd) {
      if (!removed && !testing::isFolder(fd)) removed = ::unlink(out.c_str()) == 0;
      return ::fsync(fd);
    };
    const Status status = replaceFile(out, kNew, calls);
    EXPECT_TRUE(removed);
    testing::expectOutcome(status, ExitStatus::kCannotCreate,
                           "cannot put the new file in place: FILE changed while the new file was written", "",
                           {.file = out});
    EXPECT_EQ(listFolder(folder.path), "");
  }
}

int protectedLinksSet() { return 1; }
int protectedLinksUnset() { return 0; }

struct StickyLinkCase {
  const char* name;
  uid_t linkOwner;  // the dangling link's owner
  uid_t folderOwner;
  mode_t folderMode = 01777;
  bool linksProtected;
  bool followed;
};

// The kernel's rule for links in sticky folders that others may write in
// (fs.protected_symlinks) applied to a dangling link, which edcalc itself
// follows: only this user's links and the folder owner's, where it is set.
TEST(FilesLinksLinux, ReplaceFileFollowsADanglingLinkInAStickyFolderAsTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a link another owner; run the tests as root to check it";
  const StickyLinkCase cases[] = {
      {.name = "another user's link, protected", .linkOwner = 1, .folderOwner = 0, .linksProtected = true,
       .followed = false},
      {.name = "another user's link, not protected", .linkOwner = 1, .folderOwner = 0, .linksProtected = false,
       .followed = true},
      {.name = "this user's link", .linkOwner = 0, .folderOwner = 1, .linksProtected = true, .followed = true},
      {.name = "the folder owner's link", .linkOwner = 1, .folderOwner = 1, .linksProtected = true, .followed = true},
      // The rule is for folders others may write in alone.
      {.name = "another user's link, a sticky folder others may not write in", .linkOwner = 1, .folderOwner = 0,
       .folderMode = 01755, .linksProtected = true, .followed = true},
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
    const FileCalls calls =
        with(&FileCalls::protectedSymlinks, c.linksProtected ? protectedLinksSet : protectedLinksUnset);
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

// The kernel's rule for regular files in sticky folders that others may
// write in (fs.protected_regular), which it applies only to an open that
// may create: the old file is judged by it as a plain write's open would
// be, without opening it. Here the folder is shared and sticky, and the
// file is neither this user's nor the folder owner's.
struct StickyJudgeCase {
  const char* name;
  int level;           // fs.protected_regular
  mode_t folderMode;   // the folder as its stat reads
  bool refused;
};

TEST(FilesLinksLinux, ReplaceFileJudgesTheOldFileAsAPlainWriteSoTheKernelsRulesApply) {
  const StickyJudgeCase cases[] = {
      {"set, a folder all may write in", 1, 01777, true},
      {"set, a folder its group may write in", 1, 01775, false},
      {"set to 2, a folder its group may write in", 2, 01775, true},
      {"unset", 0, 01777, false},
      {"set, a folder that is not sticky", 1, 0777, false},
  };
  for (const StickyJudgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    FileCalls calls = testing::real();
    const std::string out = folder.file("OUT.DAT");
    const std::string shared = folder.path.string();
    calls.protectedRegular = [&c] { return c.level; };
    calls.stat = [&](const char* path, struct stat* info) {
      const int result = ::stat(path, info);
      if (result == 0 && path == shared) {
        info->st_mode = S_IFDIR | c.folderMode;
        info->st_uid = ::geteuid() + 1;
      }
      return result;
    };
    // The file this user's, who acts as another.
    calls.geteuid = [] { return ::geteuid() + 2; };
    const Status status = replaceFile(out, kNew, calls);
    if (c.refused) {
      testing::expectOutcome(status, 73, "cannot open for writing: Permission denied", "");
      EXPECT_EQ(readFile(out), kOld);
    } else {
      EXPECT_TRUE(succeeded(status)) << testing::located(status.errors).front();
      EXPECT_EQ(readFile(out), kNew);
    }
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  }
}

// A fifo is opened as a plain write opens it, so that the kernel's rule
// for fifos in sticky folders (fs.protected_fifos) applies as it does
// there: an open refused as it refuses it leaves the fifo alone.
int protectedFifo(const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0 && ::access(path, F_OK) == 0) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}

TEST(FilesLinksLinux, ReplaceFileOpensAFifoAsAPlainWriteSoTheKernelsRulesApply) {
  ScratchFolder folder;
  const FileCalls calls = with(&FileCalls::open, protectedFifo);
  ASSERT_EQ(::mkfifo(folder.file("FIFO").c_str(), 0600), 0);
  const Status fifo = replaceFile(folder.file("FIFO"), kNew, calls);
  EXPECT_EQ(fifo.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(fifo.errors), std::vector<std::string>{"cannot open: Permission denied"});
}

// A name of one of the process's own descriptors is written through that
// descriptor where it is open, and refused where it is not, named
// directly or through the kernel's link.
TEST(FilesLinksLinux, ReplaceFileWritesANameOfAnOwnDescriptorThroughIt) {
  ScratchFolder folder;
  const int open = ::open(folder.file("HELD").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(open, 0);
  const int closed = ::dup(open);
  ASSERT_GE(closed, 0);
  ASSERT_EQ(::close(closed), 0);
  for (const char* folderOfDescriptors : {"/dev/fd/", "/proc/self/fd/"}) {
    SCOPED_TRACE(folderOfDescriptors);
    const Status refused = replaceFile(folderOfDescriptors + std::to_string(closed), kNew, real());
    EXPECT_EQ(refused.exit, ExitStatus::kCannotCreate);
    EXPECT_EQ(testing::located(refused.errors),
              std::vector<std::string>{"cannot write: it leads to descriptor " + std::to_string(closed) +
                                       ", which is not open"});
    ASSERT_EQ(::ftruncate(open, 0), 0);
    ASSERT_EQ(::lseek(open, 0, SEEK_SET), 0);
    const Status written = replaceFile(folderOfDescriptors + std::to_string(open), kNew, real());
    EXPECT_TRUE(succeeded(written)) << testing::located(written.errors).front();
    EXPECT_EQ(readFile(folder.file("HELD")), kNew);
  }
  (void)::close(open);
  EXPECT_EQ(listFolder(folder.path), "HELD ");
}

}  // namespace
}  // namespace edcalc
