// The built edcalc.exe against the faults Windows sets up in its own way:
// a results file with the read-only attribute.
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

}  // namespace
}  // namespace edcalc
