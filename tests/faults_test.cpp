// The built edcalc against a file system that fails it: every fault ends in
// its exit status and message, the old results byte for byte as they were,
// and no file left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::kOldResults;
using testing::listFolder;
using testing::readFile;
using testing::runProgram;
using testing::ScratchFolder;
using testing::sourceFile;
using testing::writeFile;

namespace fs = std::filesystem;


// The results, the folder and the run's output as a failed run must leave them.
void expectUntouched(const fs::path& folder, const std::string& before, const testing::ProgramRun& run,
                     int exitStatus, const std::string& message) {
  EXPECT_EQ(run.exitStatus, exitStatus);
  EXPECT_EQ(run.err, message);
  EXPECT_EQ(readFile((folder / "EDOUT2.DAT").string()), kOldResults);
  EXPECT_EQ(listFolder(folder), before);
}

TEST(Faults, APlanEndingAtAnyLineIsRefusedSayingWhere) {
  const std::string plan = sourceFile("examples/CALINPT.DAT");
  for (int kept = 0; kept < 19; ++kept) {
    ScratchFolder folder;
    std::size_t end = 0;
    for (int line = 0; line < kept; ++line) end = plan.find('\n', end) + 1;
    writeFile(folder.file("CALINPT.DAT"), plan.substr(0, end));
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    const std::string where = kept == 0 ? "1: the plan is empty"
                                        : std::to_string(kept) + ": the plan ends after line " + std::to_string(kept);
    SCOPED_TRACE(where);
    expectUntouched(folder.path, listFolder(folder.path), runProgram(folder.path), 65,
                    "edcalc:CALINPT.DAT:" + where + ", but a plan has 19 lines\n");
  }
}

TEST(Faults, APlanItMayNotReadIsRefused) {
  ScratchFolder folder;
  fs::permissions(folder.path, fs::perms::all);
  writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  fs::permissions(folder.path / "CALINPT.DAT", fs::perms::none);
  bool possible = false;
  const std::string before = listFolder(folder.path);
  const testing::ProgramRun run = testing::runProgramUnprivileged(folder.path, &possible);
  if (!possible) GTEST_SKIP() << "running as root, and setpriv cannot run edcalc as nobody here";
  expectUntouched(folder.path, before, run, 66, "edcalc: CALINPT.DAT: cannot open: Permission denied\n");
}

TEST(Faults, AFolderItMayNotWriteInKeepsTheOldResults) {
  ScratchFolder folder;
  writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  fs::permissions(folder.path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  bool possible = false;
  const std::string before = listFolder(folder.path);
  const testing::ProgramRun run = testing::runProgramUnprivileged(folder.path, &possible);
  fs::permissions(folder.path, fs::perms::owner_all);
  if (!possible) GTEST_SKIP() << "running as root, and setpriv cannot run edcalc as nobody here";
  expectUntouched(folder.path, before, run, 73,
                  "edcalc: EDOUT2.DAT: cannot create a new file in the current folder: Permission denied\n");
}

// A tmpfs of a few pages, mounted over a scratch folder for one test.
struct SmallDisk {
  explicit SmallDisk(const fs::path& where) : path(where) {
    fs::create_directory(path);
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=16k,mode=0755") == 0;
    if (!mounted) reason = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted) (void)::umount2(path.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Writes filler until the disk has no room left.
  void fill() const {
    std::ofstream filler(path / "filler", std::ios::binary);
    const std::string block(512, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }

  fs::path path;
  bool mounted = false;
  std::string reason;
};

TEST(Faults, AFullDiskKeepsTheOldResults) {
  ScratchFolder scratch;
  SmallDisk disk(scratch.path / "disk");
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.reason << "); Faults in "
                                  << "files_test inject the same failure through the file service";
  writeFile((disk.path / "CALINPT.DAT").string(), sourceFile("examples/CALINPT.DAT"));
  writeFile((disk.path / "EDOUT2.DAT").string(), kOldResults);
  disk.fill();
  const std::string before = listFolder(disk.path);
  expectUntouched(disk.path, before, runProgram(disk.path), 74,
                  "edcalc: EDOUT2.DAT: cannot write: No space left on device\n");
}

}  // namespace
}  // namespace edcalc
