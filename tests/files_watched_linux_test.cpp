// The file service on Linux as a watcher of the results sees it (inotify):
// no finished write of EDOUT2.DAT is told before the new results are in
// place, and one is told once they are, where its file system lets the old
// file be held open for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/files.h"
#include "tests/file_doubles_linux.h"
#include "tests/test_support_linux.h"

namespace edcalc {
namespace {

using testing::kNew;
using testing::kOld;
using testing::listFolder;
using testing::lockedFolder;
using testing::readFile;
using testing::real;
using testing::ScratchFolder;
using testing::writeFile;

// A watch for finished writes (IN_CLOSE_WRITE) of one file.
struct Watch {
  explicit Watch(const std::string& path) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd >= 0) watch = ::inotify_add_watch(fd, path.c_str(), IN_CLOSE_WRITE);
  }
  ~Watch() {
    if (fd >= 0) (void)::close(fd);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The finished writes told since the last look.
  int finishedWrites() const {
    alignas(inotify_event) char buffer[4096];
    int count = 0;
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) return count;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);  // NOLINT: the kernel's layout
        if ((event->mask & IN_CLOSE_WRITE) != 0) ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int fd;
  int watch = -1;
};

struct WatchedCase {
  const char* name;
  bool inPlace;           // a folder that takes no new file
  bool descriptorsShort;  // the new file's first create finds no descriptor to spare
  bool flushFails;        // the new file's flush fails: the run ends with no new results
  int beforeRename;       // finished writes told before the rename (or the cut of a write in place)
  int after;              // and after it, to the end of the run
};

// A watcher of the old file that reads it at the first finished write
// reads the new results, and a run that ends without them wakes it not at
// all: the old file is held without being open for writing from before
// the new file is made, and opened for writing once, through its hold,
// once the new one has its name; a write in place is its one finished
// write. Where a descriptor runs short the hold is let go of first, and
// the watcher is told nothing.
TEST(FilesWatchedLinux, AWatcherOfFinishedWritesWakesOnlyToTheNewResults) {
  const WatchedCase cases[] = {
      {"through a new file", false, false, false, 0, 1},
      {"in place", true, false, false, 0, 1},
      {"a descriptor short", false, true, false, 0, 0},
      {"the new file's flush fails", false, false, true, 0, 0},
  };
  for (const WatchedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string path = folder.file("OUT.DAT");
    writeFile(path, kOld);
    const Watch watch(path);
    ASSERT_GE(watch.watch, 0) << "inotify: " << std::strerror(errno);
    int toldBefore = 0;
    FileCalls calls = real();
    if (c.inPlace) calls.open = lockedFolder;
    if (c.descriptorsShort) {
      bool refused = false;
      calls.open = [refused](const char* name, int flags, mode_t mode) mutable {
        if (!refused && testing::wantsUnnamed(flags)) {
          refused = true;
          errno = EMFILE;
          return -1;
        }
        return ::open(name, flags, mode);
      };
    }
    if (c.flushFails) calls.fsync = testing::fdCallFails;
    calls.rename = [&](const char* from, const char* to) {
      toldBefore = watch.finishedWrites();
      return ::rename(from, to);
    };
    calls.ftruncate = [&](int fd, off_t size) {
      toldBefore = watch.finishedWrites();
      return ::ftruncate(fd, size);
    };
    const Status status = replaceFile(path, kNew, calls);
    EXPECT_EQ(succeeded(status), !c.flushFails);
    EXPECT_EQ(toldBefore, c.beforeRename);
    EXPECT_EQ(watch.finishedWrites(), c.after);
    EXPECT_EQ(readFile(path), c.flushFails ? kOld : kNew);
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  }
}

struct FileSystemCase {
  const char* name;
  unsigned long type;  // statfs f_type
  bool held;           // the old file held before the rename
};

// Where a file held open may not be renamed over (NFS keeps it as a
// .nfsXXXX, SMB refuses), the old file is not held at all before the
// rename, and the run succeeds all the same; elsewhere it is held. It is
// never open for writing before the rename.
TEST(FilesWatchedLinux, TheOldFileIsNotHeldOpenWhereItsFileSystemKeepsFilesHeldOpen) {
  const FileSystemCase cases[] = {
      {"NFS", 0x6969, false},
      {"SMB", 0xFF534D42, false},
      {"ext4", 0xEF53, true},
  };
  for (const FileSystemCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string path = folder.file("OUT.DAT");
    writeFile(path, kOld);
    bool renamed = false;
    int writeOpensBefore = 0;
    int holdsBefore = 0;
    FileCalls calls = real();
    calls.fileSystemType = [&c](int /*fd*/, unsigned long* type) {
      *type = c.type;
      return 0;
    };
    calls.open = [&](const char* name, int flags, mode_t mode) {
      if (!renamed && name == path && (flags & O_ACCMODE) != O_RDONLY) ++writeOpensBefore;
      return ::open(name, flags, mode);
    };
    // The name is no link: its one look needs no O_PATH open.
    calls.openPath = [&](const char* name) {
      if (!renamed && name == path) ++holdsBefore;
      return ::open(name, O_PATH | O_CLOEXEC);
    };
    calls.rename = [&](const char* from, const char* to) {
      renamed = true;
      return ::rename(from, to);
    };
    const Status status = replaceFile(path, kNew, calls);
    EXPECT_TRUE(succeeded(status)) << testing::located(status.errors).front();
    EXPECT_TRUE(status.warnings.empty());
    EXPECT_TRUE(renamed);
    EXPECT_EQ(holdsBefore, c.held ? 1 : 0);
    EXPECT_EQ(writeOpensBefore, 0);
    EXPECT_EQ(readFile(path), kNew);
  }
}

// The judgement opens nothing, so creates nothing: an old file removed
// between its look-up and its judgement is a missing file, as with a plain
// write, and no file appears where a link put at its name would lead.
TEST(FilesWatchedLinux, AnOldFileRemovedBeforeItsJudgementIsAMissingFile) {
  for (const bool linkPutThere : {false, true}) {
    SCOPED_TRACE(linkPutThere ? "a dangling link put at its name" : "removed");
    ScratchFolder folder;
    ScratchFolder elsewhere;
    const std::string path = folder.file("OUT.DAT");
    writeFile(path, kOld);
    FileCalls calls = real();
    calls.access = [&, done = false](const char* name, int mode) mutable {
      if (!done) {
        done = true;
        (void)::unlink(path.c_str());
        if (linkPutThere) std::filesystem::create_symlink(elsewhere.file("TARGET"), path);
      }
      return ::access(name, mode);
    };
    const Status status = replaceFile(path, kNew, calls);
    EXPECT_TRUE(succeeded(status)) << testing::located(status.errors).front();
    EXPECT_TRUE(status.warnings.empty());
    EXPECT_EQ(readFile(path), kNew);
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
    EXPECT_EQ(listFolder(elsewhere.path), "");
  }
}

// A file that appears at the end of a link found leading nowhere, between
// the look-ups that follow it, is judged and replaced as found, never as a
// missing one: it keeps its mode.
TEST(FilesWatchedLinux, AFileFoundAtTheEndOfALinkThatAppearedIsJudged) {
  ScratchFolder folder;
  const std::string path = folder.file("OUT.DAT");
  std::filesystem::create_symlink("REAL.DAT", path);
  FileCalls calls = real();
  calls.openPath = [&, done = false](const char* name) mutable {
    if (!done) {
      done = true;
      writeFile(folder.file("REAL.DAT"), kOld);
      (void)::chmod(folder.file("REAL.DAT").c_str(), 0400);
      errno = ENOENT;
      return -1;
    }
    return ::open(name, O_PATH | O_CLOEXEC);
  };
  const Status status = replaceFile(path, kNew, calls);
  // Root may write any file; another user may not write a 0400 one.
  if (::geteuid() == 0) {
    EXPECT_TRUE(succeeded(status)) << testing::located(status.errors).front();
    EXPECT_EQ(readFile(folder.file("REAL.DAT")), kNew);
  } else {
    testing::expectOutcome(status, 73, "cannot open for writing: Permission denied", "");
    EXPECT_EQ(readFile(folder.file("REAL.DAT")), kOld);
  }
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("REAL.DAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0400u);
  EXPECT_EQ(listFolder(folder.path), "OUT.DAT REAL.DAT ");
}

}  // namespace
}  // namespace edcalc
