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

// What a step met, as the table takes it: one of the system's classes of
// error, or a finding.
int met(ErrorClass error) { return static_cast<int>(error); }
// Both overloads drop the enum type, so one int column can hold either kind. outcomeOf is left
// with the number and the step to tell an error class from a finding.
int met(Finding finding) { return static_cast<int>(finding); }

// One row of the table: outcomeOf is given step, met and old, and must return expected. The rows
// are filled by position, so a member moved or inserted here shifts the values in each row below.
struct RuleCase {
  const char* name;
  Step step;
  // Result of one of the two met functions. The member shares their name, but the rows are written
  // outside the struct, where met(...) still reaches the functions.
  int met;
  OldFile old;
  Outcome expected;
};

// Where a plain create-and-write would work (an old file it may write), so
// does edcalc, in place; where there is no old file, or one it may not
// write, or the refusal is no refusal but a failure, it fails: 74 for a
// failure of the disk, 73 otherwise.
TEST(Files, ObstaclesAreGotRoundInPlaceOnlyWhereAPlainWriteWouldWork) {
  using C = ErrorClass;
  using F = Finding;
  using S = Step;
  using O = Outcome;
  // The same error leads to different outcomes by step and by old file, so a row stands for its
  // own combination only. No space at kCreate gives kWriteInPlaceIfRoom with a writable old file
  // and kCannotCreate with none, while at kReserve, already in place, it gives kIoError. Likewise
  // kOther stops the run at kCreate, is passed over at kReserve and only warns at kFlushFolder.
  const RuleCase cases[] = {
      {"append-only folder, old file", S::kOpenFolder, met(F::kAppendOnly), OldFile::kWritable, O::kWriteInPlace},
      {"append-only folder, no old file: created there", S::kOpenFolder, met(F::kAppendOnly), OldFile::kMissing,
       O::kWriteInPlace},
      {"append-only folder, old file held elsewhere", S::kOpenFolder, met(F::kAppendOnly), OldFile::kNotWritable,
       O::kCannotCreate},
      {"create refused: permission", S::kCreate, met(C::kPermission), OldFile::kWritable, O::kWriteInPlace},
      {"create refused: read-only file system", S::kCreate, met(C::kReadOnly), OldFile::kWritable, O::kWriteInPlace},
      {"create refused: no space or inodes", S::kCreate, met(C::kNoRoom), OldFile::kWritable, O::kWriteInPlaceIfRoom},
      {"create refused: quota", S::kCreate, met(C::kQuota), OldFile::kWritable, O::kWriteInPlaceIfRoom},
      {"create refused: permission, no old file", S::kCreate, met(C::kPermission), OldFile::kMissing, O::kCannotCreate},
      {"create refused: read-only file system, old file not writable", S::kCreate, met(C::kReadOnly),
       OldFile::kNotWritable, O::kCannotCreate},
      {"create failed: the disk", S::kCreate, met(C::kDisk), OldFile::kWritable, O::kCannotCreate},
      {"create failed: another error", S::kCreate, met(C::kOther), OldFile::kWritable, O::kCannotCreate},
      {"no unnamed files: a named one", S::kCreate, met(F::kNoUnnamedFiles), OldFile::kWritable, O::kTryNamed},
      {"attribute not kept", S::kKeep, met(F::kNotKept), OldFile::kWritable, O::kWriteInPlace},
      {"attribute not kept, old file not writable", S::kKeep, met(F::kNotKept), OldFile::kNotWritable, O::kCannotCreate},
      {"attribute refused by the disk", S::kKeep, met(C::kDisk), OldFile::kWritable, O::kIoError},
      {"attribute refused, judged by what is kept", S::kKeep, met(C::kPermission), OldFile::kWritable, O::kGoOn},
      {"rename refused: busy", S::kRename, met(C::kInUse), OldFile::kWritable, O::kWriteInPlace},
      {"rename refused: permission", S::kRename, met(C::kPermission), OldFile::kWritable, O::kWriteInPlace},
      {"rename refused: another file system", S::kRename, met(C::kOtherDevice), OldFile::kWritable, O::kWriteInPlace},
      {"rename refused, no old file", S::kRename, met(C::kInUse), OldFile::kMissing, O::kCannotCreate},
      {"rename refused, old file not writable", S::kRename, met(C::kInUse), OldFile::kNotWritable, O::kCannotCreate},
      {"rename failed: the disk", S::kRename, met(C::kDisk), OldFile::kWritable, O::kCannotCreate},
      {"rename failed: no space", S::kRename, met(C::kNoRoom), OldFile::kWritable, O::kWriteInPlaceIfRoom},
      // A full disk at any step of the new file, as at its create.
      {"write: no space", S::kWrite, met(C::kNoRoom), OldFile::kWritable, O::kWriteInPlaceIfRoom},
      {"attribute: quota", S::kKeep, met(C::kQuota), OldFile::kWritable, O::kWriteInPlaceIfRoom},
      {"flush: no space", S::kFlush, met(C::kNoRoom), OldFile::kWritable, O::kWriteInPlaceIfRoom},
      {"name: no space", S::kName, met(C::kNoRoom), OldFile::kWritable, O::kWriteInPlaceIfRoom},
      {"write: no space, no old file", S::kWrite, met(C::kNoRoom), OldFile::kMissing, O::kCannotCreate},
      {"flush: quota, old file not writable", S::kFlush, met(C::kQuota), OldFile::kNotWritable, O::kCannotCreate},
      {"write: the disk", S::kWrite, met(C::kDisk), OldFile::kWritable, O::kIoError},
      {"in place on a full disk, its room not sure", S::kJudgeRoom, met(F::kRoomNotSure), OldFile::kWritable, O::kIoError},
      {"in place, no room to reserve", S::kReserve, met(C::kNoRoom), OldFile::kWritable, O::kIoError},
      {"in place, past the file-size limit", S::kReserve, met(C::kTooLarge), OldFile::kWritable, O::kIoError},
      {"in place, no reserving on this file system", S::kReserve, met(C::kOther), OldFile::kWritable, O::kGoOn},
      {"old file held by another process", S::kJudgeOld, met(C::kInUse), OldFile::kMissing, O::kGoOnNotWritable},
      {"old file refused by its permissions", S::kJudgeOld, met(C::kPermission), OldFile::kMissing, O::kCannotCreate},
      {"old file refused by the disk", S::kJudgeOld, met(C::kDisk), OldFile::kMissing, O::kIoError},
      {"the folder cannot be flushed", S::kFlushFolder, met(C::kOther), OldFile::kWritable, O::kGoOnWarned},
      {"the folder's flush fails on the disk", S::kFlushFolder, met(C::kDisk), OldFile::kWritable, O::kIoErrorPlaced},
      {"a step that went well", S::kFlush, met(F::kNothing), OldFile::kWritable, O::kGoOn},
  };
  // The fourth argument is left to its default, under which a step may still be taken again.
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
  // which row it was.
  for (const RuleCase& c : cases) EXPECT_EQ(outcomeOf(c.step, c.met, c.old), c.expected) << c.name;
  // Once a step was taken again as often as it may be, the next row holds.
  const RuleCase past[] = {
      {"a name still changing after the last look", S::kInspect, met(F::kChanged), OldFile::kWritable, O::kCannotCreate},
      {"the old file still held open after a second", S::kRename, met(C::kHeldOpen), OldFile::kWritable, O::kWriteInPlace},
      {"still held open, no old file", S::kRename, met(C::kHeldOpen), OldFile::kMissing, O::kCannotCreate},
      {"still no descriptor, nothing left to let go of", S::kCreate, met(C::kNoDescriptor), OldFile::kWritable,
       O::kCannotCreate},
  };
  // The false says that the step may not be taken again, which moves the choice on to the row that
  // follows the retry. For kRename with kHeldOpen and a writable old file that is kWriteInPlace,
  // where the default argument gives kAgainLater.
  for (const RuleCase& c : past) EXPECT_EQ(outcomeOf(c.step, c.met, c.old, false), c.expected) << c.name;
  // The same three obstacles as in the rows above, again with a writable old file, so the fourth
  // argument alone makes the difference. Each has its own kind of retry: at once, later, or after
  // letting go of what is held.
  EXPECT_EQ(outcomeOf(S::kInspect, met(F::kChanged), OldFile::kWritable), O::kAgain);
  EXPECT_EQ(outcomeOf(S::kRename, met(C::kHeldOpen), OldFile::kWritable), O::kAgainLater);
  EXPECT_EQ(outcomeOf(S::kCreate, met(C::kNoDescriptor), OldFile::kWritable), O::kAgainUnheld);
}

// The steps in words, in the order they are taken.
std::string stepsInWords(std::uint32_t steps) {
  // Stays empty when no bit is set, so a mask of 0 gives an empty string and not a stray comma.
  std::string words;
  // Bit n of the mask stands for step n, so counting up from 0 gives the order and names a step at
  // most once. The order of the steps' numbers is therefore part of what the lists below check.
  for (int step = 0; step < kStepCount; ++step) {
    // The comma goes before a name, and only when one is already there: a mask of 5 gives the
    // names of steps 0 and 2 with one comma between them. The shift is defined for step numbers
    // below 32, which is also all that the mask can hold.
    if ((steps & (1U << step)) != 0) words += (words.empty() ? "" : ", ") + std::string(kStepNames[step]);
  }
  return words;
}

// Each platform's lists, chosen from the facts its calls report: Linux
// makes the new file with no name and renames over a file held open,
// Windows does neither, and a network file system neither holds the old
// file nor takes a file for a leftover.
TEST(Files, TheStepsTakenAreChosenFromTheFactsOfTheTargetAndItsFolder) {
  using W = Facts::Way;
  // Only these two flags are set; the other facts of the folder keep Folder's defaults.
  Folder linuxFolder;
  linuxFolder.unnamedFiles = linuxFolder.renamesOverOpenFiles = true;
  // Copied after both flags are set, so the network folder differs from the Linux one in networked
  // alone.
  Folder nfs = linuxFolder;
  nfs.networked = true;
  // Taken wholly from Folder's defaults, so a default changed there changes what the Windows rows
  // test.
  const Folder windowsFolder;
  struct ListCase {
    const char* name;
    // Filled by position: the kind of the target, the old file, the folder, the way and a last
    // flag. In the rows here, true for that flag goes with a new file that is closed and then
    // named, and false with a file created under a name, a write in place or a direct write.
    Facts facts;
    const char* expected;
  };
  // Neighbouring rows mostly differ in one fact, so the words that come or go show its effect.
  // Without an old file, judging it and giving the new file what it has both drop out; with one
  // that is not writable, only holding it open does. In place, the folder is flushed only when the
  // file was missing, as only then is there a new name to make lasting. A descriptor of the
  // process is written like a device but not closed.
  const ListCase cases[] = {
      {"Linux, no old file",
       {FileKind::kMissing, OldFile::kMissing, linuxFolder, W::kNewFile, true},
       "inspect the name, open the folder, remove leftovers, create the new file, write it, flush it, close it, name it, "
       "check the names, rename it, flush the folder"},
      {"Linux, an old file it may write",
       {FileKind::kRegular, OldFile::kWritable, linuxFolder, W::kNewFile, true},
       "inspect the name, judge the old file, open the folder, remove leftovers, hold the old file open, create the new "
       "file, write it, give it what the old file has, flush it, close it, name it, check the names, rename it, flush "
       "the folder"},
      {"Linux, an old file not to be written in place",
       {FileKind::kRegular, OldFile::kNotWritable, linuxFolder, W::kNewFile, true},
       "inspect the name, judge the old file, open the folder, remove leftovers, create the new file, write it, give it "
       "what the old file has, flush it, close it, name it, check the names, rename it, flush the folder"},
      {"Linux, a file system with no unnamed files",
       {FileKind::kRegular, OldFile::kWritable, linuxFolder, W::kNamedNewFile, false},
       "inspect the name, judge the old file, open the folder, remove leftovers, hold the old file open, create a named "
       "new file, write it, give it what the old file has, flush it, check the names, rename it, flush the folder"},
      {"Linux on NFS",
       {FileKind::kRegular, OldFile::kWritable, nfs, W::kNewFile, true},
       "inspect the name, judge the old file, open the folder, create the new file, write it, give it what the old file "
       "has, flush it, close it, name it, check the names, rename it, flush the folder"},
      {"Windows, an old file",
       {FileKind::kRegular, OldFile::kWritable, windowsFolder, W::kNewFile, false},
       "inspect the name, judge the old file, open the folder, remove leftovers, create a named new file, write it, give "
       "it what the old file has, flush it, check the names, rename it, flush the folder"},
      {"in place",
       {FileKind::kRegular, OldFile::kWritable, linuxFolder, W::kInPlace, false},
       "inspect the name, judge the old file, open the folder, open the old file, reserve room, write in place, cut to "
       "length, flush in place, close in place"},
      {"in place on a full disk",
       {FileKind::kRegular, OldFile::kWritable, windowsFolder, W::kInPlaceIfRoom, false},
       "inspect the name, judge the old file, open the folder, open the old file, reserve room, make sure of the room, "
       "write in place, cut to length, flush in place, close in place"},
      {"created in place: a new name to flush",
       {FileKind::kMissing, OldFile::kMissing, linuxFolder, W::kInPlace, false},
       "inspect the name, open the folder, open the old file, reserve room, write in place, cut to length, flush in "
       "place, close in place, flush the folder"},
      {"a fifo or a device", {FileKind::kOther, OldFile::kMissing, linuxFolder, W::kNewFile, false},
       "inspect the name, open directly, write directly, close directly"},
      {"a descriptor of the process, left open", {FileKind::kDescriptor, OldFile::kMissing, linuxFolder, W::kNewFile, false},
       "inspect the name, open directly, write directly"},
  };
  // The whole string is compared, so a reworded step name, a changed order and an extra step all
  // show up as a failure.
  for (const ListCase& c : cases) EXPECT_EQ(stepsInWords(chooseSteps(c.facts)), c.expected) << c.name;
}

// The README's table of what each step meets, row for row as the code's.
TEST(Files, TheReadmesTableOfOutcomesIsTheCodes) {
  const std::string readme = testing::sourceFile("README.md");
  // Found first so that the search for the header starts here and cannot stop at a like table
  // earlier in the README.
  const std::size_t section = readme.find("### How `EDOUT2.DAT` is replaced");
  // ASSERT, since the position is the starting point of the next search and is of no use when
  // nothing was found.
  ASSERT_NE(section, std::string::npos) << "no section \"How EDOUT2.DAT is replaced\" in README.md";
  const std::size_t header = readme.find("| step | what it met | old file | outcome |", section);
  ASSERT_NE(header, std::string::npos) << "no table of outcomes in that section";
  std::vector<std::string> lines;
  std::size_t at = readme.find('\n', header) + 1;
  at = readme.find('\n', at) + 1;  // the line under the header
  while (at < readme.size()) {
    // Leading spaces are skipped, so the table may be indented. On a blank line the first
    // character that is no space is its own line end, so begin equals end and the table is over; a
    // line that starts with anything but a bar ends it too.
    std::size_t begin = readme.find_first_not_of(' ', at);
    const std::size_t end = readme.find('\n', at);
    if (begin == std::string::npos || begin >= end || readme[begin] != '|') break;
    // Kept from the first bar up to the line end, without the indent but with any spaces at the
    // end, which then count in the comparison.
    lines.push_back(readme.substr(begin, end - begin));
    at = end + 1;
  }
  std::vector<std::string> expected;
  for (const Rule& rule : replacementRules()) {
    const RuleWords words = ruleWords(rule);
    // The cells have exactly one space on either side, so README columns padded to line up would
    // not match.
    expected.push_back("| " + words.steps + " | " + words.met + " | " + words.old + " | " + words.outcome + " |");
  }
  std::string table;
  for (const std::string& line : expected) table += line + "\n";
  // Rows are compared in order and in number, so a rule added, removed or moved in the code needs
  // the same change in the README. The message prints the code's rows in the form that the README
  // must have.
  EXPECT_EQ(lines, expected) << "the code's rows:\n" << table;
}

// The refusal must leave things as they were: the folder is still a folder, and the listing shows
// no new file left beside it.
TEST(Files, ReplaceFileCannotReplaceAFolder) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.path / "OUT.DAT");
  const Status status = replaceFile(folder.file("OUT.DAT"), kNew, systemFileCalls());
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(status.errors), std::vector<std::string>{"cannot put the new file in place: Is a directory"});
  EXPECT_TRUE(std::filesystem::is_directory(folder.path / "OUT.DAT"));
  EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
}

// The error names the folder and not the file, with the path just as the caller gave it up to the
// last slash.
TEST(Files, ReplaceFileCannotCreateInAMissingFolder) {
  ScratchFolder folder;
  const std::string missing = (folder.path / "gone").string();
  const Status status = replaceFile(missing + "/OUT.DAT", kNew, systemFileCalls());
  EXPECT_EQ(status.exit, ExitStatus::kCannotCreate);
  EXPECT_EQ(testing::located(status.errors),
            std::vector<std::string>{"cannot create a new file in " + missing + ": No such file or directory"});
}

// The 19 lines come to 48 bytes (9 of 2 and 10 of 3) and the file to 100048, well under the limit
// of 1048576. So it is the line count that ends the result, and none of the x's after the last
// line may appear in it.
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

// Both cases exit as kNoInput and are told apart by their message. Linux lets a folder be opened
// for reading and refuses only the read, so a successful open alone does not show that there is a
// file to read.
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
