// The file service as every system has it: what it reads, and what it
// refuses to replace.
#include "runtime/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/replacement_rules.h"
#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::kNew;
using testing::listFolder;
using testing::readFile;
using testing::ScratchFolder;
using testing::writeFile;

struct RuleCase {
  const char* name;
  Step step;
  ErrorKind met;
  OldFile old;
  Outcome expected;
};

// Where a plain create-and-write would work (an old file it may write), so
// does edcalc, in place; where there is no old file, or one it may not
// write, or the refusal is no refusal but a failure, it fails: 74 for a
// failure of the disk, 73 otherwise.
TEST(Files, ObstaclesAreGotRoundInPlaceOnlyWhereAPlainWriteWouldWork) {
  using K = ErrorKind;
  using S = Step;
  using O = Outcome;
  const RuleCase cases[] = {
      {"append-only folder, old file", S::kOpenFolder, K::kAppendOnly, OldFile::kWritable, O::kWriteInPlace},
      {"append-only folder, no old file: created there", S::kOpenFolder, K::kAppendOnly, OldFile::kMissing,
       O::kWriteInPlace},
      {"append-only folder, old file held elsewhere", S::kOpenFolder, K::kAppendOnly, OldFile::kNotWritable,
       O::kFail73},
      {"create refused: permission", S::kCreate, K::kPermission, OldFile::kWritable, O::kWriteInPlace},
      {"create refused: read-only file system", S::kCreate, K::kReadOnly, OldFile::kWritable, O::kWriteInPlace},
      {"create refused: no space or inodes", S::kCreate, K::kNoRoom, OldFile::kWritable, O::kWriteInPlaceIfRoom},
      {"create refused: quota", S::kCreate, K::kQuota, OldFile::kWritable, O::kWriteInPlaceIfRoom},
      {"create refused: permission, no old file", S::kCreate, K::kPermission, OldFile::kMissing, O::kFail73},
      {"create refused: read-only file system, old file not writable", S::kCreate, K::kReadOnly,
       OldFile::kNotWritable, O::kFail73},
      {"create failed: the disk", S::kCreate, K::kDisk, OldFile::kWritable, O::kFail73},
      {"create failed: another error", S::kCreate, K::kOther, OldFile::kWritable, O::kFail73},
      {"no unnamed files: a named one", S::kCreate, K::kUnsupported, OldFile::kWritable, O::kTryNamed},
      {"attribute not kept", S::kKeep, K::kNotKept, OldFile::kWritable, O::kWriteInPlace},
      {"attribute not kept, old file not writable", S::kKeep, K::kNotKept, OldFile::kNotWritable, O::kFail73},
      {"attribute refused by the disk", S::kKeep, K::kDisk, OldFile::kWritable, O::kFail74},
      {"attribute refused, judged by what is kept", S::kKeep, K::kPermission, OldFile::kWritable, O::kGoOn},
      {"rename refused: busy", S::kRename, K::kInUse, OldFile::kWritable, O::kWriteInPlace},
      {"rename refused: permission", S::kRename, K::kPermission, OldFile::kWritable, O::kWriteInPlace},
      {"rename refused: another file system", S::kRename, K::kOtherDevice, OldFile::kWritable, O::kWriteInPlace},
      {"rename refused, no old file", S::kRename, K::kInUse, OldFile::kMissing, O::kFail73},
      {"rename refused, old file not writable", S::kRename, K::kInUse, OldFile::kNotWritable, O::kFail73},
      {"rename failed: the disk", S::kRename, K::kDisk, OldFile::kWritable, O::kFail73},
      {"rename failed: no space", S::kRename, K::kNoRoom, OldFile::kWritable, O::kWriteInPlaceIfRoom},
      // A full disk at any step of the new file, as at its create.
      {"write: no space", S::kWrite, K::kNoRoom, OldFile::kWritable, O::kWriteInPlaceIfRoom},
      {"attribute: quota", S::kKeep, K::kQuota, OldFile::kWritable, O::kWriteInPlaceIfRoom},
      {"flush: no space", S::kFlush, K::kNoRoom, OldFile::kWritable, O::kWriteInPlaceIfRoom},
      {"name: no space", S::kName, K::kNoRoom, OldFile::kWritable, O::kWriteInPlaceIfRoom},
      {"write: no space, no old file", S::kWrite, K::kNoRoom, OldFile::kMissing, O::kFail73},
      {"flush: quota, old file not writable", S::kFlush, K::kQuota, OldFile::kNotWritable, O::kFail73},
      {"write: the disk", S::kWrite, K::kDisk, OldFile::kWritable, O::kFail74},
      {"in place on a full disk, its room not sure", S::kReserveSure, K::kRoomNotSure, OldFile::kWritable, O::kFail74},
      {"in place for another cause, its room not sure", S::kReserve, K::kRoomNotSure, OldFile::kWritable, O::kGoOn},
      {"old file held by another process", S::kJudgeOld, K::kInUse, OldFile::kMissing, O::kGoOnNotWritable},
      {"old file refused by its permissions", S::kJudgeOld, K::kPermission, OldFile::kMissing, O::kFail73},
      {"old file refused by the disk", S::kJudgeOld, K::kDisk, OldFile::kMissing, O::kFail74},
      {"the folder cannot be flushed", S::kFlushFolder, K::kOther, OldFile::kWritable, O::kGoOnWarned},
      {"the folder's flush fails on the disk", S::kFlushFolder, K::kDisk, OldFile::kWritable, O::kFail74Placed},
      {"a step that went well", S::kFlush, K::kNone, OldFile::kWritable, O::kGoOn},
  };
  for (const RuleCase& c : cases) EXPECT_EQ(outcomeOf(c.step, c.met, c.old), c.expected) << c.name;
  // Once a step was taken again as often as it may be, the next row holds.
  const RuleCase past[] = {
      {"a name still changing after the last look", S::kInspect, K::kChanged, OldFile::kWritable, O::kFail73},
      {"the old file still held open after a second", S::kRename, K::kHeldOpen, OldFile::kWritable, O::kWriteInPlace},
      {"still held open, no old file", S::kRename, K::kHeldOpen, OldFile::kMissing, O::kFail73},
      {"still no descriptor, nothing left to let go of", S::kCreate, K::kNoDescriptor, OldFile::kWritable,
       O::kFail73},
  };
  for (const RuleCase& c : past) EXPECT_EQ(outcomeOf(c.step, c.met, c.old, false), c.expected) << c.name;
  EXPECT_EQ(outcomeOf(S::kInspect, K::kChanged, OldFile::kWritable), O::kAgain);
  EXPECT_EQ(outcomeOf(S::kRename, K::kHeldOpen, OldFile::kWritable), O::kAgainLater);
  EXPECT_EQ(outcomeOf(S::kCreate, K::kNoDescriptor, OldFile::kWritable), O::kAgainUnheld);
}

// The README's table of what each step meets, row for row as the code's.
TEST(Files, TheReadmesTableOfOutcomesIsTheCodes) {
  const std::string readme = testing::sourceFile("README.md");
  const std::size_t section = readme.find("### How `EDOUT2.DAT` is replaced");
  ASSERT_NE(section, std::string::npos) << "no section \"How EDOUT2.DAT is replaced\" in README.md";
  const std::size_t header = readme.find("| step | what it met | old file | outcome |", section);
  ASSERT_NE(header, std::string::npos) << "no table of outcomes in that section";
  std::vector<std::string> lines;
  std::size_t at = readme.find('\n', header) + 1;
  at = readme.find('\n', at) + 1;  // the line under the header
  while (at < readme.size()) {
    std::size_t begin = readme.find_first_not_of(' ', at);
    const std::size_t end = readme.find('\n', at);
    if (begin == std::string::npos || begin >= end || readme[begin] != '|') break;
    lines.push_back(readme.substr(begin, end - begin));
    at = end + 1;
  }
  std::vector<std::string> expected;
  for (const Rule& rule : replacementRules()) {
    const RuleWords words = ruleWords(rule);
    expected.push_back("| " + words.steps + " | " + words.met + " | " + words.old + " | " + words.outcome + " |");
  }
  EXPECT_EQ(lines, expected);
}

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
