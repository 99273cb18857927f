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

// Checks the rule that picks between writing in place and failing, then runs replaceFile and
// readLeadingLines against real scratch folders. The rule is tested as a table: a RuleCase holds
// the inputs to decide and the action it must return, so no disk is touched. The later tests each
// build their own folder, call the service, and compare the exit status and error texts or the
// bytes read. They share no state, so they can run in any order.
struct RuleCase {
  const char* name;
  Obstacle obstacle;
  // When false, decide gets a null pointer instead of a cause, and the cause in the row is only a
  // filler.
  bool hasCause;
  ErrorKind cause;
  OldFile old;
  Action expected;
};

// Where a plain create-and-write would work (an old file it may write), so
// does edcalc, in place; where there is no old file, or one it may not
// write, or the refusal is no refusal but a failure, it fails.
TEST(Files, ObstaclesAreGotRoundInPlaceOnlyWhereAPlainWriteWouldWork) {
  using K = ErrorKind;
  // The same cause can give different answers at different steps. With a writable old file,
  // kNoRoom on create means write in place, but kNoRoom on rename means fail. A missing old file
  // is likewise accepted only for the append-only folder, where the file can still be created
  // under its own name.
  const RuleCase cases[] = {
      {"append-only folder, old file", Obstacle::kAppendOnlyFolder, false, K::kOther, OldFile::kWritable,
       Action::kWriteInPlace},
      {"append-only folder, no old file: created there", Obstacle::kAppendOnlyFolder, false, K::kOther,
       OldFile::kMissing, Action::kWriteInPlace},
      {"append-only folder, old file held elsewhere", Obstacle::kAppendOnlyFolder, false, K::kOther,
       OldFile::kNotWritable, Action::kFail},
      {"create refused: permission", Obstacle::kCreateRefused, true, K::kPermission, OldFile::kWritable,
       Action::kWriteInPlace},
      {"create refused: read-only file system", Obstacle::kCreateRefused, true, K::kReadOnly, OldFile::kWritable,
       Action::kWriteInPlace},
      {"create refused: no space or inodes", Obstacle::kCreateRefused, true, K::kNoRoom, OldFile::kWritable,
       Action::kWriteInPlace},
      {"create refused: quota", Obstacle::kCreateRefused, true, K::kQuota, OldFile::kWritable, Action::kWriteInPlace},
      {"create refused: permission, no old file", Obstacle::kCreateRefused, true, K::kPermission, OldFile::kMissing,
       Action::kFail},
      {"create refused: read-only file system, old file not writable", Obstacle::kCreateRefused, true, K::kReadOnly,
       OldFile::kNotWritable, Action::kFail},
      {"create failed: the disk", Obstacle::kCreateRefused, true, K::kDisk, OldFile::kWritable, Action::kFail},
      {"create failed: another error", Obstacle::kCreateRefused, true, K::kOther, OldFile::kWritable, Action::kFail},
      {"attribute not kept", Obstacle::kAttributeNotKept, false, K::kOther, OldFile::kWritable, Action::kWriteInPlace},
      {"attribute not kept, old file not writable", Obstacle::kAttributeNotKept, false, K::kOther,
       OldFile::kNotWritable, Action::kFail},
      {"rename refused: busy", Obstacle::kRenameRefused, true, K::kInUse, OldFile::kWritable, Action::kWriteInPlace},
      {"rename refused: permission", Obstacle::kRenameRefused, true, K::kPermission, OldFile::kWritable,
       Action::kWriteInPlace},
      {"rename refused: another file system", Obstacle::kRenameRefused, true, K::kOtherDevice, OldFile::kWritable,
       Action::kWriteInPlace},
      {"rename refused, no old file", Obstacle::kRenameRefused, true, K::kInUse, OldFile::kMissing, Action::kFail},
      {"rename refused, old file not writable", Obstacle::kRenameRefused, true, K::kInUse, OldFile::kNotWritable,
       Action::kFail},
      {"rename failed: the disk", Obstacle::kRenameRefused, true, K::kDisk, OldFile::kWritable, Action::kFail},
      {"rename failed: no space", Obstacle::kRenameRefused, true, K::kNoRoom, OldFile::kWritable, Action::kFail},
  };
  for (const RuleCase& c : cases) {
    // The row's name is printed on a mismatch, since one loop covers the whole table.
    EXPECT_EQ(decide(c.obstacle, c.hasCause ? &c.cause : nullptr, c.old), c.expected) << c.name;
  }
}

TEST(Files, ReplaceFileCannotReplaceAFolder) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path / "OUT.DAT");
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, systemFileCalls());
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  // Comparing the whole list also proves that exactly one error is reported.
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot put the new file in place: Is a directory"});
  EXPECT_TRUE(std::filesystem::is_directory(folder.path / "OUT.DAT"));
  // The listing puts a space after each name, so this one entry shows that no temporary file
  // stayed behind.
  EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
}

TEST(Files, ReplaceFileCannotCreateInAMissingFolder) {
  ScratchFolder folder;
  // This path is only composed, never created, and the expected message names the folder rather
  // than OUT.DAT.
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
  // Two lines of two letters and a newline make 6 bytes, so a limit of 6 is just enough: the limit
  // is inclusive.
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
  // A folder gives the same exit status as a missing file, so only the message tells the two
  // apart.
  status = readLeadingLines(folder.path.string(), 19, 1 << 20, &read);
  EXPECT_EQ(status.exit, ExitStatus::kNoInput);
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot open: it is a directory, not a file"});
}

}  // namespace
}  // namespace edcalc
