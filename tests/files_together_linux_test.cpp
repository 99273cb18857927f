// The file service on Linux with other runs replacing the same results at
// once: each run held at a chosen step (through a double of its system
// calls) while others run whole, as two batch jobs sharing EDOUT2.DAT do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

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
using testing::writeFile;

constexpr const char* kOthers = "another run's results\n";

// What the results' name is before the runs start.
enum class Before { kFile, kLink, kNothing };

struct TogetherCase {
  const char* name;
  Before before;
  bool named;  // a file system without unnamed files
};

// The calls with the first flush of a file (not a folder) running first
// others whole runs of their own, so that each is renamed while this one
// is held.
FileCalls heldAtTheFlush(FileCalls calls, int others, const std::string& path, const FileCalls& theirs) {
  auto done = std::make_shared<bool>(false);
  calls.fsync = [done, others, path, theirs](int fd) {
    if (!*done && !testing::isFolder(fd)) {
      *done = true;
      for (int i = 0; i < others; ++i) {
        const Status status = replaceFile(path, kOthers, theirs);
        EXPECT_TRUE(succeeded(status)) << testing::located(status.errors).front();
      }
    }
    return ::fsync(fd);
  };
  return calls;
}

// Runs at once on one name all succeed, whatever it is before they start,
// and leave the results of the last rename and nothing else.
TEST(FilesTogetherLinux, RunsThatShareTheResultsAllSucceed) {
  const TogetherCase cases[] = {
      {"an old file", Before::kFile, false},
      {"a link to the old file", Before::kLink, false},
      {"no old file", Before::kNothing, false},
      {"an old file, named new files", Before::kFile, true},
      {"a link, named new files", Before::kLink, true},
      {"no old file, named new files", Before::kNothing, true},
  };
  for (const TogetherCase& c : cases) {
    for (const int others : {1, 7}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(others) + " other runs");
      ScratchFolder folder;
      std::string path = folder.file("OUT.DAT");
      std::string listed = "OUT.DAT ";
      if (c.before == Before::kFile) writeFile(path, kOld);
      if (c.before == Before::kLink) {
        writeFile(folder.file("REAL.DAT"), kOld);
        std::filesystem::create_symlink("REAL.DAT", folder.path / "OUT.DAT");
        listed = "OUT.DAT REAL.DAT ";
        path = folder.file("OUT.DAT");
      }
      FileCalls theirs = real();
      if (c.named) theirs.open = namedOnly;
      const FileCalls mine = heldAtTheFlush(theirs, others, path, theirs);
      const Status status = replaceFile(path, kNew, mine);
      EXPECT_TRUE(succeeded(status)) << testing::located(status.errors).front();
      EXPECT_EQ(readFile(path), kNew);
      EXPECT_EQ(listFolder(folder.path), listed);
      if (c.before == Before::kLink) {
        EXPECT_TRUE(std::filesystem::is_symlink(folder.path / "OUT.DAT"));
      }
    }
  }
}

// A file put at the name meanwhile that another run of the same results
// would not leave (other permission bits, a link) stops the run, 73, and
// stays.
TEST(FilesTogetherLinux, AFileNoRunWouldLeaveAtTheNameIsNotReplaced) {
  for (const bool asLink : {false, true}) {
    SCOPED_TRACE(asLink ? "a link put there" : "a file of other permissions put there");
    ScratchFolder folder;
    const std::string path = folder.file("OUT.DAT");
    writeFile(path, kOld);
    ::chmod(path.c_str(), 0640);
    FileCalls calls = real();
    bool swapped = false;
    calls.fsync = [&](int fd) {
      if (!swapped && !testing::isFolder(fd)) {
        swapped = true;
        writeFile(folder.file("OTHER"), kOthers);
        if (asLink) {
          std::filesystem::create_symlink("OTHER", folder.path / "SWAP");
        } else {
          writeFile(folder.file("SWAP"), kOthers);
          ::chmod(folder.file("SWAP").c_str(), 0600);
        }
        std::filesystem::rename(folder.path / "SWAP", path);
      }
      return ::fsync(fd);
    };
    const Status status = replaceFile(path, kNew, calls);
    testing::expectOutcome(status, 73, "cannot put the new file in place: " + path + " changed while the new file was written",
                           "");
    EXPECT_EQ(readFile(path), kOthers);
    EXPECT_EQ(listFolder(folder.path), "OTHER OUT.DAT ");
  }
}

// The results' folder replaced meanwhile by another holding a file of the
// same name: the run does not put its results into a folder other than the
// one it opened, 73, and both folders keep what they held.
TEST(FilesTogetherLinux, AFolderReplacedMeanwhileIsNotWrittenIn) {
  ScratchFolder scratch;
  const std::filesystem::path results = scratch.path / "results";
  const std::filesystem::path moved = scratch.path / "moved";
  std::filesystem::create_directory(results);
  const std::string path = (results / "OUT.DAT").string();
  writeFile(path, kOld);
  FileCalls calls = real();
  bool swapped = false;
  calls.fsync = [&](int fd) {
    if (!swapped && !testing::isFolder(fd)) {
      swapped = true;
      std::filesystem::rename(results, moved);
      std::filesystem::create_directory(results);
      writeFile(path, kOthers);
      (void)::chmod(path.c_str(), 0644);
    }
    return ::fsync(fd);
  };
  const Status status = replaceFile(path, kNew, calls);
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(readFile(path), kOthers);
  EXPECT_EQ(readFile((moved / "OUT.DAT").string()), kOld);
  EXPECT_EQ(listFolder(results), "OUT.DAT ");
}

// A link whose end another run replaces while the links are followed (at
// the first look at the /proc entry of the file it led to) is followed
// again, and the run succeeds: however the replaced file's name reads back
// (procfs adds " (deleted)" to it, or here a text whose look-up fails
// otherwise), and even where the look at its names came just before the
// other run's rename.
struct ReplacedCase {
  const char* name;
  bool nameUnreadable;  // the name read back leads through a file, so its look-up fails with ENOTDIR
  bool namesSeenBefore; // the replaced file's names counted as before the rename
};

TEST(FilesTogetherLinux, ALinkWhoseEndIsReplacedWhileItIsFollowedIsFollowedAgain) {
  const ReplacedCase cases[] = {
      {"as procfs reads it back", false, false},
      {"its name read back unreadable", true, false},
      {"its names seen before the rename", false, true},
  };
  for (const ReplacedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeFile(folder.file("REAL.DAT"), kOld);
    std::filesystem::create_symlink("REAL.DAT", folder.path / "OUT.DAT");
    const std::string path = folder.file("OUT.DAT");
    FileCalls calls = real();
    int looks = 0;
    calls.readlink = [&](const char* name, char* text, std::size_t size) -> ssize_t {
      if (std::string(name).rfind("/proc/", 0) == 0 && ++looks == 1) {
        const Status status = replaceFile(path, kOthers, real());
        EXPECT_TRUE(succeeded(status));
        if (c.nameUnreadable) {
          const std::string through = folder.file("REAL.DAT") + "/x";
          through.copy(text, size);
          return static_cast<ssize_t>(std::min(size, through.size()));
        }
      }
      return ::readlink(name, text, size);
    };
    calls.fstat = [&](int fd, struct stat* info) {
      const int result = ::fstat(fd, info);
      if (c.namesSeenBefore && looks == 1 && info->st_nlink == 0) info->st_nlink = 1;
      return result;
    };
    const Status status = replaceFile(path, kNew, calls);
    EXPECT_TRUE(succeeded(status)) << testing::located(status.errors).front();
    EXPECT_GE(looks, 2);
    EXPECT_EQ(readFile(path), kNew);
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT REAL.DAT ");
  }
}

}  // namespace
}  // namespace edcalc
