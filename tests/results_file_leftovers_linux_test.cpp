// The built edcalc and the names of its new files: a thousand taken by
// what is no leftover, and only two descriptors to spare for its folder
// and its new file, whose lock it holds through the rename.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/results_file_support_linux.h"

namespace edcalc {
namespace {

using testing::expectDone;
using testing::kOldResults;
using testing::Launch;
using testing::launchProgram;
using testing::listFolder;
using testing::putPlan;
using testing::readFile;
using testing::results;
using testing::ScratchFolder;
using testing::straceWorks;
using testing::withNamedFilesOnly;
using testing::writeFile;

namespace fs = std::filesystem;

// A thousand temporary names taken by what is no leftover (folders here)
// only make the run try further.
TEST(ResultsFileLeftoversLinux, RunsAfterAThousandTakenTemporaryNames) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "as the file system allows");
    ScratchFolder folder;
    putPlan(folder);
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    if (named && !straceWorks()) {
      std::printf("named: skipped, strace cannot run here, and it refuses the unnamed file\n");
      continue;
    }
    Launch launch;
    if (named) launch.through = withNamedFilesOnly(folder);
    for (int n = 0; n < 1000; ++n) fs::create_directory(folder.path / (".edcalc-" + std::to_string(n) + ".tmp"));
    const std::string before = listFolder(folder.path);
    expectDone(launchProgram(folder.path, launch));
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
    EXPECT_TRUE(fs::is_directory(folder.path / ".edcalc-999.tmp"));
    EXPECT_EQ(listFolder(folder.path), before);
  }
}

// At a limit of five descriptors, 0 to 2 taken, the run has two: its
// folder and the new file, which then keeps its own lock, open through the
// rename, as it has none to spare for a second descriptor. A leftover is
// still removed: it is tested before the new file takes the last one.
TEST(ResultsFileLeftoversLinux, RunsWithTwoDescriptorsToSpare) {
  if (testing::underEmulator()) {
    GTEST_SKIP() << "under an emulator the limit binds the emulator too, which opens files of its own; the native "
                    "builds run this case";
  }
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "as the file system allows");
    ScratchFolder folder;
    putPlan(folder);
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    Launch launch;
    writeFile(folder.file(".edcalc-3.tmp"), "left over\n");
    launch.through = {"prlimit", "--nofile=5"};
    if (named) {
      if (!straceWorks()) GTEST_SKIP() << "strace cannot run here, and it refuses the unnamed file; .ci/run installs it";
      const std::vector<std::string> strace = withNamedFilesOnly(folder);
      launch.through.insert(launch.through.end(), strace.begin(), strace.end());
    }
    expectDone(launchProgram(folder.path, launch));
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
}

}  // namespace
}  // namespace edcalc
