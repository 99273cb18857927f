// The built edcalc.exe and the results file a pipeline set up for it on
// Windows: its attributes kept, a hard link split, leftovers of earlier runs
// left alone and blocking nothing. (Windows has symbolic links, but wine
// cannot make one to test with; see the README.)
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::kOldResults;
using testing::listFolder;
using testing::readFile;
using testing::ScratchFolder;
using testing::sourceFile;
using testing::writeFile;

std::wstring wide(const ScratchFolder& folder, const char* name) { return (folder.path / name).wstring(); }

void hidden(const ScratchFolder& folder) {
  ASSERT_NE(SetFileAttributesW(wide(folder, "EDOUT2.DAT").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE), 0);
}
void hardLinked(const ScratchFolder& folder) {
  ASSERT_NE(CreateHardLinkW(wide(folder, "OTHER.DAT").c_str(), wide(folder, "EDOUT2.DAT").c_str(), nullptr), 0);
}
// Named as this system's runs name their new files, and as another
// system's: none may be taken for this run's own or removed.
void leftovers(const ScratchFolder& folder) {
  for (int run = 0; run < 50; ++run) {
    writeFile(folder.file("EDOUT2.DAT.tmp-" + std::to_string(run) + "-0000000000000000"), "a leftover");
    writeFile(folder.file("EDOUT2.DAT.tmp-" + std::to_string(run) + "-0"), "a leftover");
  }
}

struct SetUpCase {
  const char* name;
  void (*arrange)(const ScratchFolder& folder);
  // What else the folder holds after the run, with what it holds then.
  const char* other;
  const char* otherHolds;
  DWORD attributes;  // the results file's attributes after the run
};

TEST(ResultsFileWindows, ReplacesTheResultsAndLeavesWhatThePipelineSetUp) {
  const SetUpCase cases[] = {
      {"hidden", hidden, nullptr, nullptr, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      // Replacing gives the name a new file: the other link keeps the old.
      {"hard-linked", hardLinked, "OTHER.DAT", kOldResults, FILE_ATTRIBUTE_ARCHIVE},
      {"leftovers", leftovers, "EDOUT2.DAT.tmp-49-0", "a leftover", FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const SetUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeFile(folder.file("CALINPT.DAT"), sourceFile("tests/data/worked-2030.plan"));
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    c.arrange(folder);
    const std::string before = listFolder(folder.path);
    const testing::ProgramRun run = testing::runProgram(folder.path);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), sourceFile("tests/data/worked-2030.expected"));
    EXPECT_EQ(listFolder(folder.path), before);
    if (c.other != nullptr) {
      EXPECT_EQ(readFile(folder.file(c.other)), c.otherHolds);
    }
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
    EXPECT_EQ(GetFileAttributesW(wide(folder, "EDOUT2.DAT").c_str()) & kept, c.attributes);
  }
}

}  // namespace
}  // namespace edcalc
