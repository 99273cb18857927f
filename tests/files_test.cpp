// The file service as every system has it: what it reads, and what it
// refuses to replace.
#include "runtime/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::kNew;
using testing::listFolder;
using testing::readFile;
using testing::ScratchFolder;
using testing::writeFile;


TEST(Files, ReplaceFileCannotReplaceAFolder) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path / "OUT.DAT");
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, systemFileCalls());
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot put the new file in place: Is a directory"});
  EXPECT_TRUE(std::filesystem::is_directory(folder.path / "OUT.DAT"));
  EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
}

TEST(Files, ReplaceFileCannotCreateInAMissingFolder) {
  ScratchFolder folder;
  const std::string missing = (folder.path / "gone").string();
  const Status status = replaceFile(missing + "/OUT.DAT", kNew, systemFileCalls());
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(status.errors),
            std::vector<std::string>{"cannot create a new file in " + missing + ": No such file or directory"});
}

TEST(Files, ReadLeadingLinesReadsNoFurtherThanTheLinesAskedFor) {
  ScratchFolder folder;
  std::string text;
  for (int line = 1; line <= 19; ++line) text += std::to_string(line) + "\n";
  writeFile(folder.file("IN.DAT"), text + std::string(100000, 'x'));
  std::string read;
  ASSERT_TRUE(succeeded(readLeadingLines(folder.file("IN.DAT"), 19, 1 << 20, &read)));
  EXPECT_EQ(read, text);
}

TEST(Files, ReadLeadingLinesTakesLinesEndingJustWithinTheByteLimit) {
  ScratchFolder folder;
  writeFile(folder.file("IN.DAT"), "ab\ncd\nwhat follows is never looked at");
  std::string read;
  ASSERT_TRUE(succeeded(readLeadingLines(folder.file("IN.DAT"), 2, 6, &read)));
  EXPECT_EQ(read, "ab\ncd\n");
  const Status status = readLeadingLines(folder.file("IN.DAT"), 2, 5, &read);
  EXPECT_EQ(status.exit, ExitStatus::kDataError);
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"holds more than 5 bytes before the end of line 2, too long to "
                                                    "be read"});
}

TEST(Files, ReadLeadingLinesFailsForAMissingFileOrAFolder) {
  ScratchFolder folder;
  std::string read;
  Status status = readLeadingLines(folder.file("IN.DAT"), 19, 1 << 20, &read);
  EXPECT_EQ(status.exit, ExitStatus::kNoInput);
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot open: No such file or directory"});
  status = readLeadingLines(folder.path.string(), 19, 1 << 20, &read);
  EXPECT_EQ(status.exit, ExitStatus::kNoInput);
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot open: it is a directory, not a file"});
}

}  // namespace
}  // namespace edcalc
