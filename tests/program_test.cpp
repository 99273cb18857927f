// The built edcalc run as a batch step runs it: in a folder of its own, with
// no terminal, its exit status, output and files checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/status.h"
#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::expectUntouched;
using testing::kOldResults;
using testing::kStatusLine;
using testing::linesOf;
using testing::listFolder;
using testing::OldResults;
using testing::readFile;
using testing::runProgram;
using testing::ScratchFolder;
using testing::shortYearWarning;
using testing::sourceFile;
using testing::writeFile;

struct PlanCase {
  const char* name;  // tests/data/<name>.plan and .expected, worked out independently
  std::vector<int> wideLines;
  std::string planWarnings{};  // told before the results' warnings
};

// The warning for line number of results, as printed: the line is longer
// than its fields' columns (the year, the count and 10 for each amount), or
// eight digits fill a 10-character field and run into the one before.
std::string wideLineWarning(const std::string& results, int number) {
  std::size_t at = 0;
  for (int line = 1; line < number; ++line) at = results.find('\n', at) + 1;
  const std::string line = results.substr(at, results.find('\n', at) - at);
  const std::size_t columns = number <= 24 ? line.find(' ', 1) + 2 + 30 : 10;
  const std::string text =
      line.size() > columns
          ? "the line is " + std::to_string(line.size()) + " characters, wider than its " + std::to_string(columns) +
                " columns: an amount of more than seven digits is written in full"
          : "an amount of eight digits fills all 10 characters of its field, with no blank before it: it runs into "
            "the field before it";
  return "edcalc:EDOUT2.DAT:" + std::to_string(number) + ": warning: " + text + "\n";
}

// The warning a start year of one or two digits gets, as printed.
std::string printedShortYearWarning(const std::string& year) {
  return "edcalc:CALINPT.DAT:1: warning: " + shortYearWarning(year) + "\n";
}

TEST(Program, WritesTheExpectedResultsForEachSamplePlan) {
  const PlanCase cases[] = {
      {"worked-2030", {}}, {"funded", {}},       {"no-children", {}},
      {"zero-return", {}}, {"six-children", {}}, {"wide", {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                           13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 27}},
      // 1.166^3 rounded correctly; glibc's powf is one unit off and writes
      // 26,157 on line 4 and $327,071 on line 27.
      {"growth-166", {}},
      // 1.166^3 again, on line 15: glibc's powf is one unit off and writes
      // 46,959,548 there, MinGW's is not, so their builds used to differ.
      {"growth-225", {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 27}},
      // The monthly discount is v to the float nearest 1/12, correctly
      // rounded: the exact twelfth root of v is one unit lower here, and so
      // is a q with the rate and the 12 cancelled; both write $69,223.
      {"twelfth-power", {}},
      // A cost of 9,999,999 for one year: rounded in single precision,
      // 9,999,999.5 is a tie that goes to 10,000,000 (line 1 and its total,
      // line 26); the inflated cost is rounded in double and summed in
      // double, so line 27 stays $9,999,999.
      {"wide-rounding", {1, 26}},
      // The plan's warning comes first, then the results' in line order.
      {"short-year-wide", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 27},
       printedShortYearWarning("27")},
  };
  for (const PlanCase& c : cases) {
    ScratchFolder folder;
    const std::string name = c.name;
    writeFile(folder.file("CALINPT.DAT"), sourceFile("tests/data/" + name + ".plan"));
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    const testing::ProgramRun run = runProgram(folder.path);
    EXPECT_EQ(run.exitStatus, 0) << name << "\n" << run.err;
    EXPECT_EQ(run.out, kStatusLine) << name;
    const std::string expected = sourceFile("tests/data/" + name + ".expected");
    std::string warnings = c.planWarnings;
    for (int line : c.wideLines) warnings += wideLineWarning(expected, line);
    EXPECT_EQ(run.err, warnings) << name;
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), expected) << name;
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ") << name;
  }
}

TEST(Program, RunsTheExampleTheSameWayTwice) {
  ScratchFolder folder;
  writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
  ASSERT_EQ(runProgram(folder.path).exitStatus, 0);
  const std::string first = readFile(folder.file("EDOUT2.DAT"));
  ASSERT_EQ(runProgram(folder.path).exitStatus, 0);
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), first);
  EXPECT_EQ(first.substr(0, first.find('\n')), " 2027 0        $0        $0   $71,556");
}

struct FailureCase {
  const char* name;
  void (*arrange)(const ScratchFolder& folder);
  int exitStatus;
  const char* message;
};

void badChildCount(const ScratchFolder& folder) {
  writeFile(folder.file("CALINPT.DAT"), linesOf({"2030", "7", "10000", "0", "100", "080", "060", "0", "0", "0",
                                                 "0", "0", "0", "4", "4", "0", "0", "0", "0"}));
}
// A short start year, which is warned about, and a bad count after it.
void warnedAndBadChildCount(const ScratchFolder& folder) {
  writeFile(folder.file("CALINPT.DAT"), linesOf({"27", "7", "10000", "0", "100", "080", "060", "0", "0", "0", "0",
                                                 "0", "0", "4", "4", "0", "0", "0", "0"}));
}
void endsEarly(const ScratchFolder& folder) { writeFile(folder.file("CALINPT.DAT"), linesOf({"2030", "2", "10000"})); }
// As Windows PowerShell 5 writes a plan with "> CALINPT.DAT": UTF-16 LE.
void savedByPowerShell(const ScratchFolder& folder) {
  std::string text = "\xFF\xFE";
  for (const char c : sourceFile("examples/CALINPT.DAT")) text += std::string{c, '\0'};
  writeFile(folder.file("CALINPT.DAT"), text);
}
void figuresOverflow(const ScratchFolder& folder) {
  writeFile(folder.file("CALINPT.DAT"), linesOf({"2030", "6", "300000000000000000000000000000000000000", "0", "100",
                                                 "080", "060", "0", "0", "0", "0", "0", "0", "4", "4", "4", "4",
                                                 "4", "4"}));
}
void noPlan(const ScratchFolder& /*folder*/) {}
void planIsAFolder(const ScratchFolder& folder) { std::filesystem::create_directory(folder.path / "CALINPT.DAT"); }
void resultsIsAFolder(const ScratchFolder& folder) {
  writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
  std::filesystem::remove(folder.path / "EDOUT2.DAT");
  std::filesystem::create_directory(folder.path / "EDOUT2.DAT");
}
// A plan whose results would be wide, but they cannot be put in place: the
// warnings are about a file that was never written, so none is printed.
void widePlanResultsIsAFolder(const ScratchFolder& folder) {
  resultsIsAFolder(folder);
  writeFile(folder.file("CALINPT.DAT"), sourceFile("tests/data/wide.plan"));
}
// A name as long as the plan's but not the same letters gives no hint.
void planUnderAnotherName(const ScratchFolder& folder) {
  writeFile(folder.file("CALINPT.BAK"), sourceFile("examples/CALINPT.DAT"));
}
void planInLowerCase(const ScratchFolder& folder) {
  writeFile(folder.file("calinpt.dat"), sourceFile("examples/CALINPT.DAT"));
}
void planInTwoOtherCases(const ScratchFolder& folder) {
  writeFile(folder.file("calinpt.DAT"), sourceFile("examples/CALINPT.DAT"));
  writeFile(folder.file("Calinpt.dat"), sourceFile("examples/CALINPT.DAT"));
}
void planIsAFolderBesideAnotherCase(const ScratchFolder& folder) {
  planIsAFolder(folder);
  planInLowerCase(folder);
}

TEST(Program, FailsWithAClearMessageAndLeavesTheOldResults) {
  const FailureCase cases[] = {
      {"invalid plan", badChildCount, 65,
       "edcalc:CALINPT.DAT:2: number of children: expected a whole number from 0 to 6, found \"7\"\n"},
      // The plan's messages in the order of its lines: the warning about
      // line 1 before the error about line 2.
      {"invalid plan, warned first", warnedAndBadChildCount, 65,
       "edcalc:CALINPT.DAT:1: warning: first year of the plan: 27 is taken as written, the year 27; write all four "
       "digits of the year, or 0 for the current year\n"
       "edcalc:CALINPT.DAT:2: number of children: expected a whole number from 0 to 6, found \"7\"\n"},
      {"plan ends early", endsEarly, 65,
       "edcalc:CALINPT.DAT:3: the plan ends after line 3, but a plan has 19 lines: lines 8 to 19 must be there for "
       "all 6 children, even those beyond the number on line 2\n"},
      {"plan saved by PowerShell", savedByPowerShell, 65,
       "edcalc:CALINPT.DAT:1: the plan begins with the byte-order mark FF FE of UTF-16 little-endian, as Windows "
       "PowerShell 5 writes with >; save it as plain ASCII text, with no mark\n"},
      {"figures overflow", figuresOverflow, 65,
       "edcalc:CALINPT.DAT:3: yearly cost, percentage to fund and cost growth (lines 3, 5 and 7): the figures are too "
       "large to compute: the cost in today's money of period 1 (year 2030) is beyond the range of numbers the "
       "results can hold\n"},
      {"no plan", noPlan, 66, "edcalc: CALINPT.DAT: cannot open: No such file or directory\n"},
      {"plan under another name", planUnderAnotherName, 66,
       "edcalc: CALINPT.DAT: cannot open: No such file or directory\n"},
      {"plan is a folder", planIsAFolder, 66, "edcalc: CALINPT.DAT: cannot open: it is a directory, not a file\n"},
      {"plan is a folder beside another case", planIsAFolderBesideAnotherCase, 66,
       "edcalc: CALINPT.DAT: cannot open: it is a directory, not a file\n"},
      {"results file is a folder", resultsIsAFolder, 73,
       "edcalc: EDOUT2.DAT: cannot put the new file in place: Is a directory\n"},
      {"wide plan, results file is a folder", widePlanResultsIsAFolder, 73,
       "edcalc: EDOUT2.DAT: cannot put the new file in place: Is a directory\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    c.arrange(folder);
    const std::string before = listFolder(folder.path);
    const testing::ProgramRun run = runProgram(folder.path);
    EXPECT_EQ(run.out, kStatusLine);
    expectUntouched(folder.path, before, run, c.exitStatus, c.message, OldResults::kKeptUnlessAFolder);
  }
}

// Where names are told apart by case (Linux), a plan named in other
// letters is not read, with a hint; where the file system ignores case
// (Windows), it is the plan.
TEST(Program, TakesAPlanNamedInOtherCaseAsTheFileSystemDoes) {
  const FailureCase cases[] = {
      {"plan in lower case", planInLowerCase, 66,
       "edcalc: CALINPT.DAT: cannot open: No such file or directory (the folder holds \"calinpt.dat\": the plan "
       "must be named CALINPT.DAT)\n"},
      {"plan in two other cases", planInTwoOtherCases, 66,
       "edcalc: CALINPT.DAT: cannot open: No such file or directory (the folder holds \"Calinpt.dat\": the plan "
       "must be named CALINPT.DAT)\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    c.arrange(folder);
    const std::string before = listFolder(folder.path);
    const testing::ProgramRun run = runProgram(folder.path);
    EXPECT_EQ(run.out, kStatusLine);
    if (testing::kNamesIgnoreCase) {
      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")).substr(0, 38), " 2027 0        $0        $0   $71,556\n");
      EXPECT_EQ(listFolder(folder.path), before);
    } else {
      expectUntouched(folder.path, before, run, c.exitStatus, c.message);
    }
  }
}

constexpr const char* kVersionText =
    "edcalc " EDCALC_VERSION "\n"
    "Copyright (C) 2026 the edcalc authors\n"
    "License: MIT <https://opensource.org/license/mit>\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
constexpr const char* kHelpStart = "Usage: edcalc [-C DIR]\n       edcalc -h | -V\n";

struct ArgumentCase {
  const char* arguments;
  int exitStatus;
  const char* outStart;  // the whole output for --version
  const char* err;
};

TEST(Program, AnswersItsArgumentsWithoutTouchingAFile) {
  const ArgumentCase cases[] = {
      {"--help", 0, kHelpStart, ""},
      {"-h", 0, kHelpStart, ""},
      {"--version", 0, kVersionText, ""},
      {"-V", 0, kVersionText, ""},
      // Either answer anywhere on the line wins over everything else; the
      // first of them decides.
      {"--help now", 0, kHelpStart, ""},
      {"now --help", 0, kHelpStart, ""},
      {"--version CALINPT.DAT", 0, kVersionText, ""},
      {"--verbose -V", 0, kVersionText, ""},
      {"--version --help", 0, kVersionText, ""},
      {"-h -V", 0, kHelpStart, ""},
      {"--verbose", 64, "", "edcalc: unknown option \"--verbose\" (see 'edcalc --help')\n"},
      {"-x --bogus", 64, "", "edcalc: unknown option \"-x\" (see 'edcalc --help')\n"},
      {"--Help", 64, "", "edcalc: unknown option \"--Help\" (see 'edcalc --help')\n"},
      {"CALINPT.DAT", 64, "",
       "edcalc: unexpected argument \"CALINPT.DAT\" (edcalc takes no arguments beyond its options; see 'edcalc --help')\n"},
      {"-", 64, "", "edcalc: unexpected argument \"-\" (edcalc takes no arguments beyond its options; see 'edcalc --help')\n"},
      // After "--" nothing is an option.
      {"-- --help", 64, "",
       "edcalc: unexpected argument \"--help\" (edcalc takes no arguments beyond its options; see 'edcalc --help')\n"},
      // Only the first "--" ends the options; a second is an argument.
      {"-- --", 64, "",
       "edcalc: unexpected argument \"--\" (edcalc takes no arguments beyond its options; see 'edcalc --help')\n"},
      // "/?" asks for help as Windows programs take it; elsewhere it is a
      // path. Quoted, so that no shell expands it.
      {"\"/?\"", testing::kSlashQuestionMarkIsHelp ? 0 : 64, testing::kSlashQuestionMarkIsHelp ? kHelpStart : "",
       testing::kSlashQuestionMarkIsHelp
           ? ""
           : "edcalc: unexpected argument \"/?\" (edcalc takes no arguments beyond its options; see 'edcalc --help')\n"},
      {"-- \"/?\"", 64, "", "edcalc: unexpected argument \"/?\" (edcalc takes no arguments beyond its options; see 'edcalc --help')\n"},
  };
  for (const ArgumentCase& c : cases) {
    ScratchFolder folder;
    writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
    const testing::ProgramRun run = runProgram(folder.path, c.arguments);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.arguments;
    const std::string outStart = c.outStart;
    if (outStart == kVersionText) {
      EXPECT_EQ(run.out, outStart) << c.arguments;
    } else {
      EXPECT_EQ(run.out.substr(0, outStart.size()), outStart) << c.arguments;
    }
    EXPECT_EQ(run.err, c.err) << c.arguments;
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT ") << c.arguments;
  }
}

// The help tells each platform's user what holds there: "/?" listed where
// it asks for help, and the manual page named only where there is one.
TEST(Program, HelpListsThePlatformsOwnFormsAndPointsToItsDocumentation) {
  ScratchFolder folder;
  const std::string help = runProgram(folder.path, "--help").out;
  const std::string options =
      "  -C, --directory=DIR  run in DIR, as if started there; several are\n"
      "                       each taken from the one before\n"
      "  -h, --help           print this help and exit\n" +
      std::string(testing::kSlashQuestionMarkIsHelp ? "  /?                   the same as -h\n" : "") +
      "  -V, --version        print the version and the licence and exit\n\n";
  EXPECT_NE(help.find("\nOptions:\n" + options), std::string::npos) << help;
  EXPECT_EQ(help.find("/?") != std::string::npos, testing::kSlashQuestionMarkIsHelp) << help;
  const std::string documentation =
      testing::kHasManualPages ? "\nThe plan's lines and the results' lines are described in edcalc(1).\n"
                               : "\nThe plan's lines and the results' lines are described in edcalc's\nREADME.md.\n";
  ASSERT_GE(help.size(), documentation.size());
  EXPECT_EQ(help.substr(help.size() - documentation.size()), documentation);
  EXPECT_EQ(help.find("edcalc(1)") != std::string::npos, testing::kHasManualPages) << help;
  if (testing::kSlashQuestionMarkIsHelp) {
    EXPECT_EQ(runProgram(folder.path, "\"/?\"").out, help);
  }
}

// The forms of -C, and what it refuses. The scratch folder holds a plan
// of its own, which only a run in it would answer; "plan dir" and "a/b"
// the sample plan; "bad dir" one that fails at line 2.
TEST(Program, RunsInTheFolderOfDashCAndNamesItInItsMessages) {
  const std::string sep(1, testing::kSeparator);
  const std::string badCount =
      "CALINPT.DAT:2: number of children: expected a whole number from 0 to 6, found \"7\"\n";
  const std::string usage = " (see 'edcalc --help')\n";
  const struct {
    const char* arguments;
    int exitStatus;
    std::string err;
    const char* resultsIn;  // "" for no run
  } cases[] = {
      {"-C \"plan dir\"", 0, "", "plan dir"},
      {"\"-Cplan dir\"", 0, "", "plan dir"},
      {"\"--directory=plan dir\"", 0, "", "plan dir"},
      {"--directory \"plan dir\"", 0, "", "plan dir"},
      // Each taken from the one before.
      {"-C a -C b", 0, "", "a/b"},
      {"-C \"bad dir\"", 65, "edcalc:bad dir" + sep + badCount, ""},
      {"\"-Cbad dir/\"", 65, "edcalc:bad dir/" + badCount, ""},
      {"-C a -C \"../bad dir\"", 65, "edcalc:a" + sep + "../bad dir" + sep + badCount, ""},
      // A folder that ends in a separator is joined to the next without
      // another.
      {"-C a/ -C \"../bad dir\"", 65, "edcalc:a/../bad dir" + sep + badCount, ""},
      {"-C", 64, "edcalc: option '-C' needs a folder" + usage, ""},
      {"--directory", 64, "edcalc: option '--directory' needs a folder" + usage, ""},
      {"-C \"\"", 64, "edcalc: option '-C' needs a folder, not an empty name" + usage, ""},
      {"--directory=", 64, "edcalc: option '--directory' needs a folder, not an empty name" + usage, ""},
      {"-C \"plan dir\" extra", 64,
       "edcalc: unexpected argument \"extra\" (edcalc takes no arguments beyond its options; see 'edcalc --help')\n",
       ""},
      {"--dir=a", 64, "edcalc: unknown option \"--dir=a\" (see 'edcalc --help')\n", ""},
      {"-- -C a", 64,
       "edcalc: unexpected argument \"-C\" (edcalc takes no arguments beyond its options; see 'edcalc --help')\n",
       ""},
      // Help and the version win, and enter nothing.
      {"-C missing -h", 0, "", ""},
      {"-V -C missing", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ScratchFolder folder;
    writeFile(folder.file("CALINPT.DAT"), sourceFile("tests/data/six-children.plan"));
    std::filesystem::create_directories(folder.path / "plan dir");
    std::filesystem::create_directories(folder.path / "a" / "b");
    std::filesystem::create_directories(folder.path / "bad dir");
    for (const char* plan : {"plan dir", "a/b"}) {
      writeFile((folder.path / plan / "CALINPT.DAT").string(), sourceFile("tests/data/worked-2030.plan"));
    }
    writeFile(folder.file("bad dir/CALINPT.DAT"),
              linesOf({"2030", "7", "10000", "0", "100", "080", "060", "0", "0", "0", "0", "0", "0", "4", "4", "0", "0",
                       "0", "0"}));
    const testing::ProgramRun run = runProgram(folder.path, c.arguments);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(folder.path / "EDOUT2.DAT"));
    if (*c.resultsIn != '\0') {
      EXPECT_EQ(run.out, kStatusLine);
      EXPECT_EQ(readFile((folder.path / c.resultsIn / "EDOUT2.DAT").string()),
                sourceFile("tests/data/worked-2030.expected"));
    }
  }
}

// A folder of -C named from the root starts the messages' names over.
TEST(Program, NamesFilesAfterAFolderOfDashCFromTheRootAlone) {
  ScratchFolder folder;
  std::filesystem::create_directories(folder.path / "a");
  std::filesystem::create_directories(folder.path / "bad dir");
  writeFile(folder.file("bad dir/CALINPT.DAT"), linesOf({"2030", "7", "10000", "0", "100", "080", "060", "0", "0",
                                                         "0", "0", "0", "0", "4", "4", "0", "0", "0", "0"}));
  const std::string bad = (folder.path / "bad dir").string();
  const testing::ProgramRun run = runProgram(folder.path, "-C a -C \"" + bad + "\"");
  EXPECT_EQ(run.exitStatus, 65);
  EXPECT_EQ(run.err, "edcalc:" + bad + testing::kSeparator +
                         "CALINPT.DAT:2: number of children: expected a whole number from 0 to 6, found \"7\"\n");
}

// A folder that cannot be entered ends the run with 66 before anything is
// read or written, and no status line; the current folder's plan is not
// run instead.
TEST(Program, RefusesAFolderOfDashCItCannotEnter) {
  const std::string sep(1, testing::kSeparator);
  const struct {
    const char* arguments;
    std::string err;
  } cases[] = {
      {"-C missing", "edcalc: missing: cannot enter the folder: "},
      {"-C CALINPT.DAT", "edcalc: CALINPT.DAT: cannot enter the folder: "},
      // The word after -C is its folder, whatever it is.
      {"-C -h", "edcalc: -h: cannot enter the folder: "},
      {"-C a -C missing", "edcalc: a" + sep + "missing: cannot enter the folder: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ScratchFolder folder;
    writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
    std::filesystem::create_directory(folder.path / "a");
    const std::string before = listFolder(folder.path);
    const testing::ProgramRun run = runProgram(folder.path, c.arguments);
    EXPECT_EQ(run.exitStatus, 66);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(listFolder(folder.path), before);
  }
}

TEST(Program, RunsTheJobAfterAnEmptyListOfOptions) {
  ScratchFolder folder;
  writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
  const testing::ProgramRun run = runProgram(folder.path, "--");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
}

struct StartYearCase {
  const char* year;
  int exitStatus;
  std::string err;
};

// The worked plan's results with the years of the table from first on:
// the year is the only figure that depends on it.
std::string resultsFrom(long first) {
  const std::string worked = sourceFile("tests/data/worked-2030.expected");
  std::string text;
  std::size_t at = 0;
  for (long p = 0; at < worked.size(); ++p) {
    const std::size_t end = worked.find('\n', at) + 1;
    std::string line = worked.substr(at, end - at);
    if (p < 24) line.replace(1, 4, std::to_string(first + p));
    text += line;
    at = end;
  }
  return text;
}

TEST(Program, RefusesAStartYearThatBreaksTheTableAndWarnsOfAShortOne) {
  const StartYearCase cases[] = {
      {"2027.5", 65, "edcalc:CALINPT.DAT:1: first year of the plan: expected a whole year, found \"2027.5\"\n"},
      {"16777193.5", 65,
       "edcalc:CALINPT.DAT:1: first year of the plan: expected a whole year, found \"16777193.5\"\n"},
      {"16777194", 65,
       "edcalc:CALINPT.DAT:1: first year of the plan: expected a year no later than 16777193, the last for "
       "which the 24 years of the table can all be told apart, found \"16777194\"\n"},
      {"123456789", 65,
       "edcalc:CALINPT.DAT:1: first year of the plan: expected a year no later than 16777193, the last for "
       "which the 24 years of the table can all be told apart, found \"123456789\"\n"},
      {"16777193", 0, ""},
      {"2030.000", 0, ""},
      // Kept as written, with a warning for one or two digits.
      {"5", 0, printedShortYearWarning("5")},
      {"27", 0, printedShortYearWarning("27")},
      {"99", 0, printedShortYearWarning("99")},
      {"100", 0, ""},
  };
  for (const StartYearCase& c : cases) {
    SCOPED_TRACE(c.year);
    ScratchFolder folder;
    std::string plan = sourceFile("tests/data/worked-2030.plan");
    plan.replace(0, 4, c.year);
    writeFile(folder.file("CALINPT.DAT"), plan);
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    const testing::ProgramRun run = runProgram(folder.path);
    if (c.exitStatus == 0) {
      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), resultsFrom(std::strtol(c.year, nullptr, 10)));
      EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
    } else {
      expectUntouched(folder.path, "CALINPT.DAT EDOUT2.DAT ", run, c.exitStatus, c.err);
    }
  }
}

TEST(Program, ReadsAPlanWhoseLastLineEndsWithinOneMebibyte) {
  // Blanks after line 3's number, which the reader drops, bring the end of
  // line 19 to exactly the limit and to one byte beyond it.
  const std::string worked = sourceFile("tests/data/worked-2030.plan");
  const std::size_t lineThreeEnd = worked.find('\n', worked.find('\n', worked.find('\n') + 1) + 1);
  const std::size_t nineteenthEnd = [&] {
    std::size_t at = 0;
    for (int line = 0; line < 19; ++line) at = worked.find('\n', at) + 1;
    return at;
  }();
  constexpr std::size_t kMebibyte = 1 << 20;
  for (const std::size_t end : {kMebibyte, kMebibyte + 1}) {
    SCOPED_TRACE(end);
    ScratchFolder folder;
    std::string plan = worked;
    plan.insert(lineThreeEnd, std::string(end - nineteenthEnd, ' '));
    ASSERT_EQ(plan.find('\n', end - 1), end - 1);
    writeFile(folder.file("CALINPT.DAT"), plan + "lines after the plan\n");
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    const testing::ProgramRun run = runProgram(folder.path);
    if (end == kMebibyte) {
      EXPECT_EQ(run.exitStatus, 0) << run.err;
      EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), sourceFile("tests/data/worked-2030.expected"));
      EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
    } else {
      expectUntouched(folder.path, "CALINPT.DAT EDOUT2.DAT ", run, 65,
                      "edcalc: CALINPT.DAT: holds more than 1048576 bytes before the end of line 19, too long to be "
                      "read\n");
    }
  }
}

TEST(Program, DocumentsTheExitStatusesOfTheSysexitsConvention) {
  const struct {
    ExitStatus status;
    int value;
    const char* help;
  } cases[] = {
      {ExitStatus::kDone, 0, "  0   the results were written\n"},
      {ExitStatus::kUsage, 64, "  64  the command line was wrong\n"},
      {ExitStatus::kDataError, 65, "  65  the plan is invalid"},
      {ExitStatus::kNoInput, 66, "  66  CALINPT.DAT is missing"},
      {ExitStatus::kOsError, 71, "  71  there was not enough memory\n"},
      {ExitStatus::kCannotCreate, 73, "  73  EDOUT2.DAT cannot be created\n"},
      {ExitStatus::kIoError, 74, "  74  reading or writing failed part way\n"},
  };
  ScratchFolder folder;
  const std::string help = runProgram(folder.path, "--help").out;
  // The source's README and the one installed beside the program.
  const std::string readmes[] = {"README.md", "packaging/installed_readme.md"};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.status), c.value);
    EXPECT_NE(help.find(c.help), std::string::npos) << c.help;
    for (const std::string& readme : readmes) {
      EXPECT_NE(sourceFile(readme).find("| " + std::to_string(c.value) + " | "), std::string::npos)
          << readme << ": " << c.value;
    }
  }
}

}  // namespace
}  // namespace edcalc
