// The file service on Linux writing the old file in place, where no new
// file can take its name: a folder that takes no new file, an append-only
// folder, and the room made sure of before the first byte of the old file
// is written over. Through doubles of its system calls (FileCalls).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/files.h"
#include "tests/file_doubles_linux.h"
#include "tests/test_support_linux.h"

namespace edcalc {
namespace {

using testing::diskFull;
using testing::failsWithEio;
using testing::fdCallFails;
using testing::fillsUp;
using testing::folderFlushFails;
using testing::kNew;
using testing::kOld;
using testing::linkFails;
using testing::listFolder;
using testing::lockedFolder;
using testing::readFile;
using testing::renameFails;
using testing::ScratchFolder;
using testing::startCounting;
using testing::with;
using testing::writeFile;

TEST(FilesInPlaceLinux, ReplaceFileWritesInPlaceWhenTheFolderTakesNoNewFile) {
  const std::string longOld(500, 'o');
  ScratchFolder folder;
  writeFile(folder.file("OUT.DAT"), longOld);
  ::chmod(folder.file("OUT.DAT").c_str(), 0620);
  const FileCalls calls = with(&FileCalls::open, lockedFolder);
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
  ASSERT_TRUE(succeeded(status)) << status.errors.front().text;
  testing::expectOutcome(status, ExitStatus::kDone, "",
                         "was written in place, not replaced atomically: cannot create a new file in FOLDER: "
                         "Permission denied",
                         {.folder = folder.path.string()});
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
  EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0620u);

  // With no old file there is nothing to write in place.
  const Status none = replaceFile(folder.file("NEW.DAT"), kNew, calls);
  testing::expectOutcome(none, ExitStatus::kCannotCreate, "cannot create a new file in FOLDER: Permission denied", "",
                         {.folder = folder.path.string()});
  EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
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
int cutFails(int /*fd*/, off_t /*size*/) { return failsWithEio(); }

// What a run written in place warns of, FOLDER standing for its folder.
constexpr const char* kWrittenInPlace =
    "was written in place, not replaced atomically: cannot create a new file in FOLDER: Permission denied";

struct InPlaceCase {
  const char* name;
  FileCalls calls;  // all of them with the open of a folder that takes no new file
  const char* error;    // FILE stands for the file's path; "" for none
  const char* warning;  // FOLDER stands for its folder; "" for none
  int exit;
  bool holdsOld;  // else the file holds whatever got written
};

// Writing in place makes sure of the room before the first byte of the old
// file is written over, and says so plainly when a failure comes after it.
TEST(FilesInPlaceLinux, ReplaceFileWritingInPlaceKeepsTheOldFileUntilItsRoomIsSure) {
  const InPlaceCase cases[] = {
      {.name = "fits",
       .calls = with(&FileCalls::open, lockedFolder),
       .error = "",
       .warning = kWrittenInPlace,
       .exit = 0,
       .holdsOld = false},
      {.name = "no reserving on this file system",
       .calls = with(&FileCalls::open, lockedFolder, &FileCalls::fallocate, fallocateUnsupported),
       .error = "",
       .warning = kWrittenInPlace,
       .exit = 0,
       .holdsOld = false},
      {.name = "no room to reserve",
       .calls = with(&FileCalls::open, lockedFolder, &FileCalls::fallocate, fallocateNoRoom),
       .error = "cannot write: No space left on device; FILE is kept as it was, since written in place it could run "
                "out of room part way",
       .warning = "",
       .exit = 74,
       .holdsOld = true},
      {.name = "the file-size limit exactly the text's length",
       .calls = with(&FileCalls::open, lockedFolder, &FileCalls::getrlimit, exactFileLimit),
       .error = "",
       .warning = kWrittenInPlace,
       .exit = 0,
       .holdsOld = false},
      {.name = "beyond the file-size limit",
       .calls = with(&FileCalls::open, lockedFolder, &FileCalls::getrlimit, smallFileLimit),
       .error = "cannot write: File too large",
       .warning = "",
       .exit = 74,
       .holdsOld = true},
      {.name = "the disk fails part way",
       .calls = with(&FileCalls::open, lockedFolder, &FileCalls::write, fillsUp),
       .error = "cannot write: No space left on device; FILE is now incomplete: its old results were partly "
                "written over",
       .warning = "",
       .exit = 74,
       .holdsOld = false},
      {.name = "the disk fails at once",
       .calls = with(&FileCalls::open, lockedFolder, &FileCalls::write, diskFull),
       .error = "cannot write: No space left on device",
       .warning = "",
       .exit = 74,
       .holdsOld = true},
      {.name = "the flush fails after the whole text",
       .calls = with(&FileCalls::open, lockedFolder, &FileCalls::fsync, fdCallFails),
       .error = "cannot flush to disk: Input/output error; FILE was written over and may not be whole on disk",
       .warning = "",
       .exit = 74,
       .holdsOld = false},
      {.name = "the cut to the new length fails after the whole text",
       .calls = with(&FileCalls::open, lockedFolder, &FileCalls::ftruncate, cutFails),
       .error = "cannot cut to its new length: Input/output error; FILE is now incomplete: its old results were "
                "partly written over",
       .warning = "",
       .exit = 74,
       .holdsOld = false},
  };
  for (const InPlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    startCounting();
    const Status status = replaceFile(folder.file("OUT.DAT"), kNew, c.calls);
    testing::expectOutcome(status, c.exit, c.error, c.warning,
                           {.file = folder.file("OUT.DAT"), .folder = folder.path.string()});
    if (c.exit == 0) {
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
    }
    if (c.holdsOld) {
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);
    } else if (c.exit != 0) {
      EXPECT_NE(readFile(folder.file("OUT.DAT")), kOld);
    }
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  }
}

int appendOnlyFolder(int /*fd*/, int* flags) {
  *flags = FS_APPEND_FL;
  return 0;
}

// An append-only folder (chattr +a) would keep a new file's name for good:
// the file is written in place from the start, or created where it is
// missing, and nothing else is left. Only a name created there needs the
// folder flushed: then its disk failing fails the run, as after a rename.
TEST(FilesInPlaceLinux, ReplaceFileWritesInPlaceInAnAppendOnlyFolder) {
  for (const bool folderFails : {false, true}) {
    for (const bool oldFile : {true, false}) {
      SCOPED_TRACE(std::string(oldFile ? "an old file" : "no old file") + (folderFails ? ", the folder's disk fails" : ""));
      ScratchFolder folder;
      if (oldFile) writeFile(folder.file("OUT.DAT"), kOld);
      FileCalls calls = with(&FileCalls::folderFlags, appendOnlyFolder, &FileCalls::linkOpenFile, linkFails,
                             &FileCalls::rename, renameFails);
      if (folderFails) calls.fsync = folderFlushFails<EIO>;
      const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
      const bool fails = folderFails && !oldFile;
      testing::expectOutcome(status, fails ? ExitStatus::kIoError : ExitStatus::kDone,
                             fails ? "cannot flush its folder to disk: Input/output error; FILE already holds the new "
                                     "results, but a power cut may take them back"
                                   : "",
                             "was written in place, not replaced atomically: its folder is append-only, so a new file "
                             "could not take its name",
                             {.file = folder.file("OUT.DAT")});
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
      EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
    }
  }
}

}  // namespace
}  // namespace edcalc

namespace edcalc {
namespace {

// The name of the file open as fd.
std::string nameOf(int fd) {
  char name[4096];
  const ssize_t got = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name);
  return got > 0 ? std::string(name, static_cast<std::size_t>(got)) : std::string();
}

// A full disk: only the old file's own blocks take bytes, and the
// reservation answers as fallocate says; the old file's blocks and holes
// are as fstat and lseek say.
struct FullDiskCase {
  const char* name;
  std::string old;   // "" for no old file
  std::size_t text;  // bytes of new text
  int fallocate;     // fallocate's error for the blocks alone (FALLOC_FL_KEEP_SIZE), 0 for none
  // Its error where asked to unshare them too (FALLOC_FL_UNSHARE_RANGE),
  // as on ext4 by default; 0 for none.
  int unshare = EOPNOTSUPP;
  // What fstat tells of the old file's blocks (st_blocks), and where
  // lseek's SEEK_HOLE finds its first hole; -1 for what they really find.
  blkcnt_t blocks = -1;
  off_t firstHole = -1;
  bool copyOnWrite = false;
  bool inPlace;      // written in place
  const char* error = "";
};

TEST(FilesInPlaceLinux, ReplaceFileWritesInPlaceOnAFullDiskOnlyWhereTheRoomIsSure) {
  const char* const kept =
      "cannot write: No space left on device; FOLDER/OUT.DAT is kept as it was, since written in place it could run "
      "out of room part way";
  // Two KiB written in full: its blocks hold any text of these.
  const std::string written(2048, 'o');
  const FullDiskCase cases[] = {
      {.name = "room reserved", .old = kOld, .text = 48, .fallocate = 0, .inPlace = true},
      {.name = "room reserved, unshared", .old = kOld, .text = 48, .fallocate = EIO, .unshare = 0, .inPlace = true},
      {.name = "no unsharing on this file system (EINVAL), the blocks reserved alone",
       .old = kOld,
       .text = 48,
       .fallocate = 0,
       .unshare = EINVAL,
       .inPlace = true},
      // A reflink copy's blocks count as allocated, so the blocks alone are
      // reserved at once; unsharing them needs room the disk lacks.
      {.name = "a reflink copy, no room to unshare its blocks",
       .old = kOld,
       .text = 48,
       .fallocate = 0,
       .unshare = ENOSPC,
       .inPlace = false,
       .error = kept},
      {.name = "no reservation, the old blocks hold the text", .old = kOld, .text = 48, .fallocate = EOPNOTSUPP,
       .inPlace = true},
      {.name = "no reservation, the text longer than the old blocks",
       .old = kOld,
       .text = 10000,
       .fallocate = EOPNOTSUPP,
       .inPlace = false,
       .error = kept},
      {.name = "no reservation, a hole where the text goes",
       .old = written,
       .text = 48,
       .fallocate = EOPNOTSUPP,
       .firstHole = 0,
       .inPlace = false,
       .error = kept},
      // A file system whose lseek tells no holes finds the first at the end.
      {.name = "no reservation, fewer bytes allocated than the length, no hole told",
       .old = written,
       .text = 48,
       .fallocate = EOPNOTSUPP,
       .blocks = 2,
       .firstHole = 2048,
       .inPlace = false,
       .error = kept},
      {.name = "the reservation refused",
       .old = kOld,
       .text = 10000,
       .fallocate = ENOSPC,
       .inPlace = false,
       .error = kept},
      {.name = "a copy-on-write file system",
       .old = kOld,
       .text = 48,
       .fallocate = 0,
       .copyOnWrite = true,
       .inPlace = false,
       .error = kept},
      {.name = "no old file", .old = "", .text = 48, .fallocate = 0, .inPlace = false,
       .error = "cannot write: No space left on device"},
  };
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string path = folder.file("OUT.DAT");
    if (!c.old.empty()) writeFile(path, c.old);
    const std::string text(c.text - 1, 'n');
    const std::string contents = text + "\n";
    FileCalls calls = testing::real();
    calls.write = [&path](int fd, const void* data, std::size_t size) -> ssize_t {
      if (nameOf(fd) == path) return ::write(fd, data, size);
      errno = ENOSPC;
      return -1;
    };
    calls.fallocate = [&c](int fd, int mode, off_t offset, off_t length) {
      // The kernel takes FALLOC_FL_UNSHARE_RANGE with FALLOC_FL_KEEP_SIZE alone.
      const bool unshare = (mode & FALLOC_FL_UNSHARE_RANGE) != 0;
      int error = unshare ? c.unshare : c.fallocate;
      if (unshare && (mode & ~(FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE)) != 0) error = EINVAL;
      if (error == 0) return unshare ? 0 : ::fallocate(fd, mode, offset, length);
      errno = error;
      return -1;
    };
    calls.fstat = [&c, &path](int fd, struct stat* info) {
      const int result = ::fstat(fd, info);
      if (result == 0 && c.blocks >= 0 && nameOf(fd) == path) info->st_blocks = c.blocks;
      return result;
    };
    calls.lseek = [&c, &path](int fd, off_t offset, int whence) {
      if (whence == SEEK_HOLE && c.firstHole >= 0 && nameOf(fd) == path) return c.firstHole;
      return ::lseek(fd, offset, whence);
    };
    if (c.copyOnWrite) {
      calls.fileSystemType = [](int /*fd*/, unsigned long* type) {
        *type = 0x9123683E;  // BTRFS_SUPER_MAGIC
        return 0;
      };
    }
    const Status status = replaceFile(path, contents, calls);
    if (c.inPlace) {
      testing::expectOutcome(status, 0, "",
                             "was written in place, not replaced atomically: cannot write: No space left on device");
      EXPECT_EQ(readFile(path), contents);
    } else {
      testing::expectOutcome(status, c.old.empty() ? 73 : 74, c.error, "", {.folder = folder.path.string()});
      if (!c.old.empty()) {
        EXPECT_EQ(readFile(path), c.old);
      }
    }
    EXPECT_EQ(listFolder(folder.path), c.old.empty() && !c.inPlace ? "" : "OUT.DAT ");
  }
}

}  // namespace
}  // namespace edcalc
