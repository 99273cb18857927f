// The built edcalc and the names of its new files: a thousand taken by
// what is no leftover, another user's leftover where there are no old
// results, and only two descriptors to spare for its folder and its new
// file, whose lock it holds through the rename.
#include <gtest/gtest.h>
#include <unistd.h>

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
using testing::ProgramRun;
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
void expectRunAfterAThousandTakenNames(bool named) {
  ScratchFolder folder;
  putPlan(folder);
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  Launch launch;
  if (named) launch.through = withNamedFilesOnly(folder);
  for (int n = 0; n < 1000; ++n) fs::create_directory(folder.path / (".edcalc-" + std::to_string(n) + ".tmp"));
  const std::string before = listFolder(folder.path);
  expectDone(launchProgram(folder.path, launch));
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
  EXPECT_TRUE(fs::is_directory(folder.path / ".edcalc-999.tmp"));
  EXPECT_EQ(listFolder(folder.path), before);
}

TEST(ResultsFileLeftoversLinux, RunsAfterAThousandTakenTemporaryNames) { expectRunAfterAThousandTakenNames(false); }

TEST(ResultsFileLeftoversLinux, RunsAfterAThousandTakenTemporaryNamesWithNamedFilesOnly) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot run here, and it refuses the unnamed file; .ci/run installs it";
  expectRunAfterAThousandTakenNames(true);
}

struct OwnedLeftoverCase {
  const char* name;
  bool asNobody;  // else as root
  uid_t owner;    // the leftover's
  bool removed;
};

// With no old results, whose owner a run's new file would take, only the
// runner's own leftovers go: one of another user's, root's among them,
// stays, though it is a regular file with one name that no run holds.
TEST(ResultsFileLeftoversLinux, AnotherUsersLeftoverStaysWhereThereAreNoOldResults) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root may give a leftover another owner, and a leftover of root's is root's to make; run "
                    "the tests as root";
  }
  constexpr uid_t kNobody = 65534;
  const OwnedLeftoverCase cases[] = {
      {"another user's, run by root", false, 1, false},
      {"root's, run by another user", true, 0, false},
      {"the runner's own", true, kNobody, true},
  };
  for (const OwnedLeftoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AnotherUsersFolder folder;
    ASSERT_EQ(::chown(folder.path.c_str(), kNobody, kNobody), 0);
    putPlan(folder.path);
    const std::string leftover = folder.file(".edcalc-0.tmp");
    writeFile(leftover, "left over\n");
    ASSERT_EQ(::chown(leftover.c_str(), c.owner, c.owner), 0);
    std::string whyNot;
    const testing::ProgramRun run =
        c.asNobody ? testing::runProgramUnprivileged(folder, &whyNot) : testing::runProgram(folder.path);
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    expectDone(run);
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
    if (c.removed) {
      EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
    } else {
      EXPECT_EQ(listFolder(folder.path), ".edcalc-0.tmp CALINPT.DAT EDOUT2.DAT ");
      EXPECT_EQ(readFile(leftover), "left over\n");
    }
  }
}

// At a limit of five descriptors, 0 to 2 taken, the run has two: its
// folder and the new file, which then keeps its own lock, open through the
// rename, as it has none to spare for a second descriptor. A leftover is
// still removed: it is tested before the new file takes the last one.
void expectRunWithTwoDescriptorsToSpare(bool named) {
  ScratchFolder folder;
  putPlan(folder);
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  Launch launch;
  writeFile(folder.file(".edcalc-3.tmp"), "left over\n");
  launch.through = {"prlimit", "--nofile=5"};
  if (named) {
    const std::vector<std::string> strace = withNamedFilesOnly(folder);
    launch.through.insert(launch.through.end(), strace.begin(), strace.end());
  }
  expectDone(launchProgram(folder.path, launch));
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
  EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
}

// Why the limit cannot be shown here, or "".
std::string whyNoDescriptorLimit() {
  if (testing::underEmulator()) {
    return "under an emulator the limit binds the emulator too, which opens files of its own; the native builds run "
           "this case";
  }
  return "";
}

TEST(ResultsFileLeftoversLinux, RunsWithTwoDescriptorsToSpare) {
  if (const std::string why = whyNoDescriptorLimit(); !why.empty()) GTEST_SKIP() << why;
  expectRunWithTwoDescriptorsToSpare(false);
}

TEST(ResultsFileLeftoversLinux, RunsWithTwoDescriptorsToSpareWithNamedFilesOnly) {
  if (const std::string why = whyNoDescriptorLimit(); !why.empty()) GTEST_SKIP() << why;
  if (!straceWorks()) GTEST_SKIP() << "strace cannot run here, and it refuses the unnamed file; .ci/run installs it";
  expectRunWithTwoDescriptorsToSpare(true);
}

// At a limit of four descriptors, 0 to 2 taken, a plain write has the one
// it needs, and so has the run: the current folder is let go of for the
// new file and flushed by its name once the new file has its. A folder the
// run must keep open to check it before the rename (the results a link
// into another folder) leaves it none, and the run says so.
TEST(ResultsFileLeftoversLinux, RunsWithOneDescriptorToSpareWhereAPlainWriteDoes) {
  if (const std::string why = whyNoDescriptorLimit(); !why.empty()) GTEST_SKIP() << why;
  for (const bool oldResults : {true, false}) {
    SCOPED_TRACE(oldResults ? "old results" : "no old results");
    ScratchFolder folder;
    putPlan(folder);
    if (oldResults) writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    Launch launch;
    launch.through = {"prlimit", "--nofile=4"};
    expectDone(launchProgram(folder.path, launch));
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
  ScratchFolder folder;
  putPlan(folder);
  std::filesystem::create_directory(folder.path / "sub");
  writeFile(folder.file("sub/OUT.DAT"), kOldResults);
  std::filesystem::create_symlink("sub/OUT.DAT", folder.path / "EDOUT2.DAT");
  Launch launch;
  launch.through = {"prlimit", "--nofile=4"};
  const ProgramRun run = launchProgram(folder.path, launch);
  EXPECT_EQ(run.exitStatus, 73);
  EXPECT_EQ(run.err,
            "edcalc: EDOUT2.DAT: cannot create a new file in " + (folder.path / "sub").string() +
                ": Too many open files; too few descriptors: its folder stays open to be checked before the rename\n");
  EXPECT_EQ(readFile(folder.file("sub/OUT.DAT")), kOldResults);
  EXPECT_EQ(listFolder(folder.path / "sub"), "OUT.DAT ");
}

}  // namespace
}  // namespace edcalc
