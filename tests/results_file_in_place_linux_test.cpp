// The built edcalc in a folder it may not write in: a results file it may
// write is written in place, one it may not is refused, as is one its own
// owner may not write anywhere, and a file-size limit keeps the old
// results whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/results_file_support_linux.h"

namespace edcalc {
namespace {

using testing::kOldResults;
using testing::kStatusLine;
using testing::listFolder;
using testing::modeOf;
using testing::ProgramRun;
using testing::putPlan;
using testing::ranAs;
using testing::readFile;
using testing::results;
using testing::runScript;
using testing::ScriptRun;
using testing::writeFile;

namespace fs = std::filesystem;

struct LockedFolderCase {
  const char* name;
  mode_t resultsMode;
  // Whether the user edcalc runs as may write the results: their owner
  // where the tests are not root, and run as the runner; another user
  // where they are root, their results root's and edcalc run as nobody.
  bool writableByTheOwner;
  bool writableByAnotherUser;
};

TEST(ResultsFileInPlaceLinux, InAFolderItMayNotWriteInWritesAWritableFileInPlace) {
  const LockedFolderCase cases[] = {
      {.name = "results no one may write", .resultsMode = 0444, .writableByTheOwner = false,
       .writableByAnotherUser = false},
      {.name = "results only their owner may write", .resultsMode = 0644, .writableByTheOwner = true,
       .writableByAnotherUser = false},
      {.name = "results anyone may write", .resultsMode = 0666, .writableByTheOwner = true,
       .writableByAnotherUser = true},
  };
  const bool asTheOwner = ::geteuid() != 0;
  for (const LockedFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AnotherUsersFolder folder;
    putPlan(folder.path);
    writeFile(folder.file("EDOUT2.DAT"), std::string(kOldResults) + std::string(2000, '.'));
    ::chmod(folder.file("EDOUT2.DAT").c_str(), c.resultsMode);
    fs::permissions(folder.path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::string whyNot;
    const ProgramRun run = testing::runProgramUnprivileged(folder, &whyNot);
    fs::permissions(folder.path, fs::perms::owner_all);
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    const bool writable = asTheOwner ? c.writableByTheOwner : c.writableByAnotherUser;
    EXPECT_EQ(run.exitStatus, writable ? 0 : 73);
    EXPECT_EQ(run.err, writable ? "edcalc: warning: EDOUT2.DAT was written in place, not replaced atomically: cannot "
                                  "create a new file in the current folder: Permission denied\n"
                                : "edcalc: EDOUT2.DAT: cannot open for writing: Permission denied\n");
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")),
              writable ? results() : std::string(kOldResults) + std::string(2000, '.'));
    EXPECT_EQ(modeOf(folder.path / "EDOUT2.DAT"), c.resultsMode);
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
}

// In a folder it may write in, a file its own owner may not write is
// refused, as a plain write refuses it, and not replaced.
TEST(ResultsFileInPlaceLinux, RefusesAFileItsOwnerMayNotWrite) {
  testing::AnotherUsersFolder folder;
  putPlan(folder.path);
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  ASSERT_EQ(::chmod(folder.file("EDOUT2.DAT").c_str(), 0444), 0);
  if (::geteuid() == 0) {
    // Run as nobody, whose folder and file they are.
    for (const std::string& each : {folder.path.string(), folder.file("CALINPT.DAT"), folder.file("EDOUT2.DAT")}) {
      ASSERT_EQ(::chown(each.c_str(), 65534, 65534), 0) << each;
    }
  }
  const std::string before = listFolder(folder.path);
  std::string whyNot;
  const ProgramRun run = testing::runProgramUnprivileged(folder, &whyNot);
  if (!whyNot.empty()) GTEST_SKIP() << whyNot;
  EXPECT_EQ(run.out, kStatusLine);
  testing::expectUntouched(folder.path, before, run, 73,
                           "edcalc: EDOUT2.DAT: cannot open for writing: Permission denied\n");
  EXPECT_EQ(modeOf(folder.path / "EDOUT2.DAT"), 0444);
}

// In the in-place path a file-size limit is known before the first byte of
// the old results is written over: they are kept whole.
TEST(ResultsFileInPlaceLinux, AFileSizeLimitInPlaceKeepsTheOldResultsWhole) {
  // A folder it may not write in: its own, closed to writing, where the
  // tests are not root; else root's, edcalc run as nobody.
  testing::AnotherUsersFolder folder;
  std::string asAnother;
  if (::geteuid() == 0) {
    if (const std::string why = testing::whyNobodyCannotRun(folder); !why.empty()) GTEST_SKIP() << why;
    asAnother = "$AS_NOBODY ";
  }
  const ScriptRun script = runScript(
      folder.path,
      "mkdir run && cp \"$PLAN\" run/CALINPT.DAT && printf 'results of an earlier run\\n' >run/EDOUT2.DAT\n"
      "chmod 0666 run/EDOUT2.DAT && chmod 0555 run\n"
      "run run first " + asAnother + "prlimit --fsize=500\n"
      "ls -A run >listing; chmod 0755 run\n",
      false, folder.edcalc);
  const ProgramRun run = ranAs(folder.path, "first");
  EXPECT_EQ(run.exitStatus, 74) << script.log;
  EXPECT_EQ(run.out, kStatusLine);
  EXPECT_EQ(run.err, "edcalc: EDOUT2.DAT: cannot write: File too large\n");
  EXPECT_EQ(readFile(folder.file("run/EDOUT2.DAT")), kOldResults);
  EXPECT_EQ(readFile(folder.file("listing")), "CALINPT.DAT\nEDOUT2.DAT\n");
}

}  // namespace
}  // namespace edcalc
