// The built edcalc.exe against the faults Windows sets up in its own way:
// a results file with the read-only attribute, and a plan the file system
// finds in another case but cannot read.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "calc/command_line.h"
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

// -C with a backslash and a name outside any ANSI code page: the wide
// command line reaches the folder, and the messages name it in UTF-8. A
// drive-relative folder, taken from wherever that drive was last, is
// refused.
TEST(FaultsWindows, DashCTakesAFolderOfAnyNameAndRefusesADriveRelativeOne) {
  ScratchFolder folder;
  const std::string name = "plans\\\xd0\xbf\xd0\xbb\xd0\xb0\xd0\xbd \xe8\xa8\x88\xe7\x94\xbb";  // "план 計画"
  const std::filesystem::path plan = folder.path / std::filesystem::path(u8"plans") /
                                     std::filesystem::path(u8"\u043f\u043b\u0430\u043d \u8a08\u753b");
  std::filesystem::create_directories(plan);
  // Through the paths themselves: a name outside the code page has no
  // narrow form.
  const auto put = [&](const std::string& text) {
    std::ofstream(plan / "CALINPT.DAT", std::ios::binary) << text;
  };
  const auto results = [&] {
    std::ifstream in(plan / "EDOUT2.DAT", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  put(sourceFile("tests/data/worked-2030.plan"));
  testing::ProgramRun run = testing::runProgram(folder.path, "-C \"" + name + "\"");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(results(), sourceFile("tests/data/worked-2030.expected"));
  put(sourceFile("examples/CALINPT.DAT").replace(5, 1, "7"));
  run = testing::runProgram(folder.path, "-C \"" + name + "\"");
  EXPECT_EQ(run.exitStatus, 65);
  EXPECT_EQ(run.err.substr(0, ("edcalc:" + name + "\\CALINPT.DAT:2: ").size()), "edcalc:" + name + "\\CALINPT.DAT:2: ")
      << run.err;
  for (const char* drive : {"D:", "D:plans"}) {
    SCOPED_TRACE(drive);
    run = testing::runProgram(folder.path, std::string("-C ") + drive);
    EXPECT_EQ(run.exitStatus, 64);
    EXPECT_EQ(run.err, std::string("edcalc: option '-C' needs a folder named from a drive's root, not \"") + drive +
                           "\", which is taken from wherever that drive was last (see 'edcalc --help')\n");
  }
}

// Windows refuses a current folder past MAX_PATH unless LongPathsEnabled is
// on: the refusal says so, and how to turn it on; any other keeps its reason.
TEST(FaultsWindows, AFolderOfDashCTooLongForWindowsSaysHowToEnableLongPaths) {
  // ERROR_FILENAME_EXCED_RANGE and ERROR_PATH_NOT_FOUND, which the headers
  // spell with a lower-case suffix.
  constexpr SystemError kNameExceedsRange = 206;
  constexpr SystemError kPathNotFound = 3;
  const std::string refusal = folderRefusal(kNameExceedsRange);
  EXPECT_NE(refusal.find("longer than Windows allows"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("LongPathsEnabled"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\FileSystem"), std::string::npos)
      << refusal;
  EXPECT_EQ(folderRefusal(kPathNotFound), "No such file or directory");
}

}  // namespace
}  // namespace edcalc
