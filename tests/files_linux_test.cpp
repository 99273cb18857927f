// The file service on Linux, through doubles of its system calls
// (FileCalls): each step made to fail in turn, memory running out, every
// way of making the new file, the folder's flush, and a device that never
// ends. Links, attributes, writing in place and leftovers have files of
// their own (files_*_linux_test.cpp); what a failing step leads to where
// the Linux calls add nothing to it is tested over the platform in memory
// (files_memory_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "tests/file_doubles_linux.h"
#include "tests/test_support_linux.h"

namespace edcalc {
namespace {

using testing::counted;
using testing::diskFull;
using testing::failsWithEio;
using testing::fillsUp;
using testing::folderFlushFails;
using testing::kNew;
using testing::kOld;
using testing::linkFails;
using testing::listFolder;
using testing::namedOnly;
using testing::readFile;
using testing::real;
using testing::ScratchFolder;
using testing::startCounting;
using testing::unnamedFilesWork;
using testing::wantsUnnamed;
using testing::with;
using testing::writeFile;

int readOnlyFolder(const char* /*path*/, int /*flags*/, mode_t /*mode*/) {
  errno = EROFS;
  return -1;
}
// A read-only file system judging the old file, as access does there.
int readOnlyJudged(const char* /*path*/, int /*mode*/) {
  errno = EROFS;
  return -1;
}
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
// Takes at most seven bytes a call, as a pipe or a signal may leave it.
ssize_t shortWrites(int fd, const void* data, std::size_t size) { return ::write(fd, data, size < 7 ? size : 7); }
int modeFails(int /*fd*/, mode_t /*mode*/) { return failsWithEio(); }
int lookUpFails(const char* /*path*/, struct stat* /*info*/) {
  errno = EACCES;
  return -1;
}
int closeFails(int fd) {
  (void)::close(fd);
  return failsWithEio();
}

// The judgement of the old file fails with kError.
template <int kError>
int judgementFails(const char* /*path*/, int /*mode*/) {
  errno = kError;
  return -1;
}
// The hold of the old file until the new one is in place fails with kError.
template <int kError>
int oldFileHoldFails(const char* /*path*/) {
  errno = kError;
  return -1;
}


// Each row as the file system allows, and once more with named files only
// where its double leaves the open alone (a double of the open is its own
// file system) and its fault is not in a step that only unnamed files take.
template <typename Run, typename Case, std::size_t kCount>
std::vector<Run> withNamedRuns(const Case (&cases)[kCount]) {
  std::vector<Run> runs;
  for (const Case& c : cases) {
    runs.push_back({c, false});
    if (!c.unnamedStep && testing::sameCall(c.calls.open, real().open)) runs.push_back({c, true});
  }
  return runs;
}

struct FaultCase {
  const char* name;
  FileCalls calls;
  const char* error;  // FOLDER stands for the folder
  int exit;
  bool unnamedStep = false;  // the fault is in a step only unnamed files take
};

// A fault, as the file system allows or with named files only.
struct FaultRun {
  FaultCase fault;
  bool named;
};

// How GoogleTest shows a row: its name.
void PrintTo(const FaultRun& run, std::ostream* out) { *out << (run.named ? "named: " : "") << run.fault.name; }

// Each fault as the file system allows, and again with named files only
// where it applies.
std::vector<FaultRun> faultRuns() {
  const FaultCase cases[] = {
      {.name = "read-only folder",
       .calls = with(&FileCalls::open, readOnlyFolder, &FileCalls::access, readOnlyJudged),
       .error = "cannot create a new file in FOLDER: Read-only file system",
       .exit = 73},
      {.name = "disk full",
       .calls = with(&FileCalls::write, diskFull),
       .error = "cannot write: No space left on device",
       .exit = 74},
      {.name = "disk full part way",
       .calls = with(&FileCalls::write, fillsUp),
       .error = "cannot write: No space left on device",
       .exit = 74},
      {.name = "permissions cannot be set",
       .calls = with(&FileCalls::fchmod, modeFails),
       .error = "cannot give the new file the old file's permissions: Input/output error",
       .exit = 74},
      {.name = "unnamed file cannot be named",
       .calls = with(&FileCalls::linkOpenFile, linkFails),
       .error = "cannot name the new file: Input/output error",
       .exit = 73,
       .unnamedStep = true},
      {.name = "close fails",
       .calls = with(&FileCalls::close, closeFails),
       .error = "cannot close: Input/output error",
       .exit = 74},
      {.name = "cannot look the name up",
       .calls = with(&FileCalls::lstat, lookUpFails),
       .error = "cannot follow its links: Permission denied",
       .exit = 73},
      // The judgement of the old file failing on the disk, not refusing.
      {.name = "the old file's judgement fails on the disk",
       .calls = with(&FileCalls::access, judgementFails<EIO>),
       .error = "cannot open for writing: Input/output error",
       .exit = 74},
      {.name = "the old file's judgement meets the quota",
       .calls = with(&FileCalls::access, judgementFails<EDQUOT>),
       .error = "cannot open for writing: Disk quota exceeded",
       .exit = 74},
      // And its hold until the new file is in place.
      {.name = "the old file's hold fails on the disk",
       .calls = with(&FileCalls::openPath, oldFileHoldFails<EIO>),
       .error = "cannot hold open: Input/output error",
       .exit = 74},
      {.name = "the old file's hold meets the quota",
       .calls = with(&FileCalls::openPath, oldFileHoldFails<EDQUOT>),
       .error = "cannot hold open: Disk quota exceeded",
       .exit = 74},
  };
  return withNamedRuns<FaultRun>(cases);
}

class FilesLinuxFaults : public ::testing::TestWithParam<FaultRun> {};

TEST_P(FilesLinuxFaults, ReplaceFileLeavesTheOldFileWhenAnyStepFails) {
  const FaultCase& c = GetParam().fault;
  const bool named = GetParam().named;
  ScratchFolder folder;
  if (c.unnamedStep && !unnamedFilesWork(folder.path)) {
    GTEST_SKIP() << "the file system of " << folder.path << " has no unnamed files, whose step this fault is in";
  }
  writeFile(folder.file("OUT.DAT"), kOld);
  ::chmod(folder.file("OUT.DAT").c_str(), 0640);
  startCounting();
  const Status status =
      replaceFile(folder.file("OUT.DAT"), kNew, named ? with(c.calls, &FileCalls::open, namedOnly) : c.calls);
  testing::expectOutcome(status, c.exit, c.error, "", {.folder = folder.path.string()});
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);
  EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(, FilesLinuxFaults, ::testing::ValuesIn(faultRuns()), [](const auto& row) {
  return testing::caseName(std::string(row.param.named ? "named " : "") + row.param.fault.name);
});

// A name in a message's text is shown after the run's folder, as the
// command line named it, unless it is named from the root.
TEST(FilesLinux, ReplaceFileShowsTheNamesInItsMessagesAfterTheRunsFolder) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path / "sub");
  writeFile(folder.file("sub/OUT.DAT"), kOld);
  const FileCalls calls = with(&FileCalls::open, readOnlyFolder, &FileCalls::access, readOnlyJudged);
  const std::string relative = std::filesystem::relative(folder.path / "sub", std::filesystem::current_path()).string();
  const Status shown = replaceFile(relative + "/OUT.DAT", kNew, calls, "plans/a/");
  ASSERT_EQ(shown.errors.size(), 1u);
  EXPECT_EQ(shown.errors[0].text, "cannot create a new file in plans/a/" + relative + ": Read-only file system");
  const Status fromTheRoot = replaceFile(folder.file("sub/OUT.DAT"), kNew, calls, "plans/a/");
  ASSERT_EQ(fromTheRoot.errors.size(), 1u);
  EXPECT_EQ(fromTheRoot.errors[0].text,
            "cannot create a new file in " + (folder.path / "sub").string() + ": Read-only file system");
  EXPECT_EQ(readFile(folder.file("sub/OUT.DAT")), kOld);
}

// A write that a signal interrupts before it takes a byte is made again,
// in the new file and in place alike.
TEST(FilesLinux, ReplaceFileWritesAgainWhereASignalInterruptsAWrite) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "through a new file");
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    int interrupted = 0;
    FileCalls calls = real();
    calls.write = [&interrupted](int fd, const void* data, std::size_t size) -> ssize_t {
      if (interrupted++ == 0) {
        errno = EINTR;
        return -1;
      }
      return ::write(fd, data, size);
    };
    if (inPlace) calls.open = testing::lockedFolder;
    const Status status = replaceFile(folder.file("OUT.DAT"), kNew, calls);
    EXPECT_TRUE(succeeded(status)) << testing::located(status.errors).front();
    EXPECT_EQ(status.warnings.size(), inPlace ? 1U : 0U);
    EXPECT_EQ(interrupted, 2);
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  }
}

// A read that a signal interrupts before it takes a byte is made again,
// the first read or one part way, and the whole text comes.
TEST(FilesLinux, ReadLeadingLinesReadsAgainWhereASignalInterruptsARead) {
  ScratchFolder folder;
  std::string text;
  // More than one read takes (4096 bytes), so that a read comes part way.
  for (int line = 1; line <= 19; ++line) text += std::string(300, static_cast<char>('a' + line)) + "\n";
  writeFile(folder.file("IN.DAT"), text);
  for (const int interruptedRead : {1, 2}) {
    SCOPED_TRACE(interruptedRead == 1 ? "the first read" : "a read part way");
    int reads = 0;
    FileCalls calls = real();
    calls.read = [&](int fd, void* data, std::size_t size) -> ssize_t {
      if (++reads == interruptedRead) {
        errno = EINTR;
        return -1;
      }
      return ::read(fd, data, size);
    };
    std::string read;
    const Status status = readLeadingLines(folder.file("IN.DAT"), 19, 1 << 20, &read, calls);
    ASSERT_TRUE(succeeded(status)) << testing::located(status.errors).front();
    EXPECT_EQ(read, text);
    EXPECT_GT(reads, interruptedRead);
  }
}

[[noreturn]] ssize_t outOfMemory(int /*fd*/, const void* /*data*/, std::size_t /*size*/) { throw std::bad_alloc(); }

TEST(FilesLinux, ReplaceFileRemovesTheNewFileWhenMemoryRunsOut) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "as the file system allows");
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    FileCalls calls = with(&FileCalls::write, outOfMemory);
    if (named) calls.open = namedOnly;
    EXPECT_THROW((void)replaceFile(folder.file("OUT.DAT"), kNew, calls), std::bad_alloc);
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  }
}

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

struct WriteCase {
  const char* name;
  FileCalls calls;
  bool unnamedStep = false;  // the double is in a step only unnamed files take
};

// A way of making the new file, as the file system allows or with named
// files only.
struct WriteRun {
  WriteCase write;
  bool named;
};

// How GoogleTest shows a row: its name.
void PrintTo(const WriteRun& run, std::ostream* out) { *out << (run.named ? "named: " : "") << run.write.name; }

// Each way of making the new file, and again with named files only where
// it applies.
std::vector<WriteRun> writeRuns() {
  const WriteCase cases[] = {
      {.name = "unnamed files unknown to the kernel (EISDIR)", .calls = with(&FileCalls::open, unnamedRefused<EISDIR>)},
      {.name = "unnamed files unknown to the file system (EOPNOTSUPP)",
       .calls = with(&FileCalls::open, unnamedRefused<EOPNOTSUPP>)},
      {.name = "no /proc to name an unnamed file through",
       .calls = with(&FileCalls::linkOpenFile, linkWithoutProc),
       .unnamedStep = true},
      {.name = "as it is", .calls = real()},
      {.name = "short writes", .calls = with(&FileCalls::write, shortWrites)},
      // takenNames makes named files only.
      {.name = "named, many names taken", .calls = with(&FileCalls::open, takenNames)},
      {.name = "many names taken", .calls = with(&FileCalls::linkOpenFile, takenLinkNames), .unnamedStep = true},
  };
  return withNamedRuns<WriteRun>(cases);
}

class FilesLinuxWrites : public ::testing::TestWithParam<WriteRun> {};

// For an old file the runner may read and one it may only write (0200):
// the whole text, the old permissions kept.
TEST_P(FilesLinuxWrites, ReplaceFileWritesTheWholeFileKeepingItsPermissions) {
  const WriteCase& c = GetParam().write;
  const bool named = GetParam().named;
  for (const mode_t mode : {mode_t{0604}, mode_t{0200}}) {
    SCOPED_TRACE(mode == 0200 ? "a file it may only write" : "a file it may read");
    ScratchFolder folder;
    if (c.unnamedStep && !unnamedFilesWork(folder.path)) {
      GTEST_SKIP() << "the file system of " << folder.path << " has no unnamed files, whose step this row is about";
    }
    writeFile(folder.file("OUT.DAT"), kOld);
    ::chmod(folder.file("OUT.DAT").c_str(), mode);
    struct stat before {};
    ASSERT_EQ(::stat(folder.file("OUT.DAT").c_str(), &before), 0);
    startCounting();
    const Status status =
        replaceFile(folder.file("OUT.DAT"), kNew, named ? with(c.calls, &FileCalls::open, namedOnly) : c.calls);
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

INSTANTIATE_TEST_SUITE_P(, FilesLinuxWrites, ::testing::ValuesIn(writeRuns()), [](const auto& row) {
  return testing::caseName(std::string(row.param.named ? "named " : "") + row.param.write.name);
});

int folderOpenRefused(const char* path, int flags, mode_t mode) {
  if ((flags & O_DIRECTORY) != 0 && (flags & O_TMPFILE) != O_TMPFILE) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}

struct FolderCase {
  const char* name;
  FileCalls calls;
  const char* error;    // FILE stands for the file's path; "" for none
  const char* warning;  // the text after the file's name, or ""
  int exit;
};

// The folder is flushed once a new name is in it, so that a power cut after
// a run that said it succeeded keeps the new results; a folder that takes
// no flush is a warning, one whose disk fails an error, with the new
// results in place either way.
TEST(FilesLinux, ReplaceFileFlushesTheFolderOnceTheNameIsInIt) {
  const FolderCase cases[] = {
      {.name = "flushed", .calls = real(), .error = "", .warning = "", .exit = 0},
      {.name = "the folder's disk fails",
       .calls = with(&FileCalls::fsync, folderFlushFails<EIO>),
       .error = "cannot flush its folder to disk: Input/output error; FILE already holds the new results, but a "
                "power cut may take them back",
       .warning = "",
       .exit = 74},
      {.name = "the folder takes no flush",
       .calls = with(&FileCalls::fsync, folderFlushFails<EINVAL>),
       .error = "",
       .warning = "holds the new results, which may not survive a power cut: cannot flush its folder to disk: "
                  "Invalid argument",
       .exit = 0},
      {.name = "the folder may not be opened",
       .calls = with(&FileCalls::open, folderOpenRefused),
       .error = "",
       .warning = "holds the new results, which may not survive a power cut: cannot open its folder: Permission denied",
       .exit = 0},
  };
  for (const FolderCase& c : cases) {
    for (const bool oldFile : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (oldFile ? ", an old file" : ", no old file"));
      ScratchFolder folder;
      if (oldFile) writeFile(folder.file("OUT.DAT"), kOld);
      const Status status = replaceFile(folder.file("OUT.DAT"), kNew, c.calls);
      testing::expectOutcome(status, c.exit, c.error, c.warning, {.file = folder.file("OUT.DAT")});
      EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
      EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
    }
  }
}

TEST(FilesLinux, ReadLeadingLinesStopsAtTheByteLimitOfAnEndlessFile) {
  std::string read;
  const Status status = readLeadingLines("/dev/zero", 19, 1 << 20, &read);
  testing::expectOutcome(status, ExitStatus::kDataError,
                         "holds more than 1048576 bytes before the end of line 19, too long to be read", "");
}

// A new file that finds no descriptor to spare, with no old file held to
// let go of, has the current folder's: the folder is then flushed by its
// name once the new file has its own, after the rename, and only then.
TEST(FilesLinux, ReplaceFileLetsGoOfTheCurrentFolderForADescriptorAndFlushesItByName) {
  ScratchFolder folder;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.path);
  bool refused = false;
  bool renamed = false;
  int folderFlushesAfter = 0;
  int folderFlushesBefore = 0;
  FileCalls calls = real();
  calls.open = [&](const char* name, int flags, mode_t mode) {
    if (!refused && wantsUnnamed(flags)) {
      refused = true;
      errno = EMFILE;
      return -1;
    }
    return ::open(name, flags, mode);
  };
  calls.rename = [&](const char* from, const char* to) {
    renamed = true;
    return ::rename(from, to);
  };
  calls.fsync = [&](int fd) {
    if (testing::isFolder(fd)) ++(renamed ? folderFlushesAfter : folderFlushesBefore);
    return ::fsync(fd);
  };
  const Status status = replaceFile("OUT.DAT", kNew, calls);
  std::filesystem::current_path(before);
  EXPECT_TRUE(succeeded(status)) << testing::located(status.errors).front();
  EXPECT_TRUE(status.warnings.empty());
  EXPECT_TRUE(refused);
  EXPECT_EQ(folderFlushesBefore, 0);
  EXPECT_EQ(folderFlushesAfter, 1);
  EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
  EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
}

}  // namespace
}  // namespace edcalc
