// The built edcalc.exe against the faults Windows sets up in its own way:
// a results file with the read-only attribute, and a plan the file system
// finds in another case but cannot read.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::kOldResults;
using testing::listFolder;
using testing::ScratchFolder;
using testing::sourceFile;
using testing::writeFile;

TEST(FaultsWindows, AReadOnlyResultsFileIsLeftAsItWas) {
  ScratchFolder folder;
  writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  const std::wstring results = (folder.path / "EDOUT2.DAT").wstring();
  ASSERT_NE(SetFileAttributesW(results.c_str(), FILE_ATTRIBUTE_READONLY), 0);
  const std::string before = listFolder(folder.path);
  testing::expectUntouched(folder.path, before, testing::runProgram(folder.path), 73,
                           "edcalc: EDOUT2.DAT: cannot put the new file in place: the file is read-only\n");
  EXPECT_NE(GetFileAttributesW(results.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  (void)SetFileAttributesW(results.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The file system ignores case, so "calinpt.dat" is the plan: a failure to
// read it is never for its name, and gets no hint about it.
TEST(FaultsWindows, APlanFoundInAnotherCaseButNotReadGetsNoHintAboutItsName) {
  for (const bool folderPlan : {true, false}) {
    SCOPED_TRACE(folderPlan ? "a folder" : "held open by another process");
    ScratchFolder folder;
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    const std::filesystem::path plan = folder.path / "calinpt.dat";
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (folderPlan) {
      std::filesystem::create_directory(plan);
    } else {
      writeFile(plan.string(), sourceFile("examples/CALINPT.DAT"));
      holder = CreateFileW(plan.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    const std::string before = listFolder(folder.path);
    const testing::ProgramRun run = testing::runProgram(folder.path);
    if (holder != INVALID_HANDLE_VALUE) (void)CloseHandle(holder);
    testing::expectUntouched(folder.path, before, run, 66,
                             folderPlan ? "edcalc: CALINPT.DAT: cannot open: it is a directory, not a file\n"
                                        : "edcalc: CALINPT.DAT: cannot open: the file is in use by another process\n");
  }
}

}  // namespace
}  // namespace edcalc
