// The built edcalc run as a batch step runs it: in a folder of its own, with
// no terminal, its exit status, output and files checked.
#include <gtest/gtest.h>

#include <filesystem>

#include "calc/run.h"
#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::linesOf;
using testing::kOldResults;
using testing::listFolder;
using testing::readFile;
using testing::runProgram;
using testing::ScratchFolder;
using testing::sourceFile;
using testing::writeFile;

constexpr const char* kStatus = ". . . . Performing Education Calculations\n";

struct PlanCase {
  const char* name;  // tests/data/<name>.plan and .expected, worked out independently
  std::vector<int> wideLines;
};

TEST(Program, WritesTheExpectedResultsForEachSamplePlan) {
  const PlanCase cases[] = {
      {"worked-2030", {}}, {"funded", {}},       {"no-children", {}},
      {"zero-return", {}}, {"six-children", {}}, {"wide", {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                           13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 27}},
      // 1.166^3 rounded correctly; glibc's powf is one unit off and writes
      // 26,157 on line 4 and $327,071 on line 27.
      {"growth-166", {}},
  };
  for (const PlanCase& c : cases) {
    ScratchFolder folder;
    const std::string name = c.name;
    writeFile(folder.file("CALINPT.DAT"), sourceFile("tests/data/" + name + ".plan"));
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    const testing::ProgramRun run = runProgram(folder.path);
    EXPECT_EQ(run.exitStatus, 0) << name << "\n" << run.err;
    EXPECT_EQ(run.out, kStatus) << name;
    std::string warnings;
    for (int line : c.wideLines) {
      warnings += "edcalc: warning: EDOUT2.DAT line " + std::to_string(line) +
                  " is wider than its columns: an amount of more than seven digits is written in full\n";
    }
    EXPECT_EQ(run.err, warnings) << name;
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), sourceFile("tests/data/" + name + ".expected")) << name;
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
void endsEarly(const ScratchFolder& folder) { writeFile(folder.file("CALINPT.DAT"), linesOf({"2030", "2", "10000"})); }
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

TEST(Program, FailsWithAClearMessageAndLeavesTheOldResults) {
  const FailureCase cases[] = {
      {"invalid plan", badChildCount, 65,
       "edcalc: CALINPT.DAT line 2 (number of children): expected a whole number from 0 to 6, found \"7\"\n"},
      {"plan ends early", endsEarly, 65, "edcalc: CALINPT.DAT ends after line 3, but a plan has 19 lines\n"},
      {"figures overflow", figuresOverflow, 65,
       "edcalc: CALINPT.DAT lines 3, 5 and 7 (yearly cost, percentage to fund, cost growth): the figures are too "
       "large to compute: the cost in today's money of period 1 (year 2030) is beyond the range of numbers the "
       "results can hold\n"},
      {"no plan", noPlan, 66, "edcalc: CALINPT.DAT: cannot open: No such file or directory\n"},
      {"plan is a folder", planIsAFolder, 66, "edcalc: CALINPT.DAT: cannot open: it is a directory, not a file\n"},
      {"results file is a folder", resultsIsAFolder, 73,
       "edcalc: EDOUT2.DAT: cannot put the new file in place: Is a directory\n"},
  };
  for (const FailureCase& c : cases) {
    ScratchFolder folder;
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    c.arrange(folder);
    const std::string before = listFolder(folder.path);
    const testing::ProgramRun run = runProgram(folder.path);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.name;
    EXPECT_EQ(run.out, kStatus) << c.name;
    EXPECT_EQ(run.err, c.message) << c.name;
    if (std::filesystem::is_regular_file(folder.path / "EDOUT2.DAT")) {
      EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), kOldResults) << c.name;
    }
    EXPECT_EQ(listFolder(folder.path), before) << c.name;
  }
}

struct ArgumentCase {
  const char* arguments;
  int exitStatus;
  const char* outStart;
  const char* err;
};

TEST(Program, AnswersItsArgumentsWithoutTouchingAFile) {
  const ArgumentCase cases[] = {
      {"--help", 0, "Usage: edcalc [--help | --version]\n", ""},
      {"--version", 0, "edcalc " EDCALC_VERSION "\n", ""},
      {"--verbose", 64, "",
       "edcalc: unknown argument \"--verbose\" (edcalc runs with no arguments; see 'edcalc --help')\n"},
      {"CALINPT.DAT", 64, "",
       "edcalc: unknown argument \"CALINPT.DAT\" (edcalc runs with no arguments; see 'edcalc --help')\n"},
      {"--help now", 64, "",
       "edcalc: --help takes no other arguments, found \"now\" (edcalc runs with no arguments; see 'edcalc "
       "--help')\n"},
  };
  for (const ArgumentCase& c : cases) {
    ScratchFolder folder;
    writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
    const testing::ProgramRun run = runProgram(folder.path, c.arguments);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.arguments;
    EXPECT_EQ(run.out.substr(0, std::string(c.outStart).size()), c.outStart) << c.arguments;
    EXPECT_EQ(run.err, c.err) << c.arguments;
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT ") << c.arguments;
  }
}

std::string inTheYear2030() { return "06-15-2030"; }

TEST(CalculateResults, TakesAStartYearOfZeroFromToday) {
  std::string plan = sourceFile("tests/data/worked-2030.plan");
  plan.replace(0, 4, "0");
  std::string results;
  std::vector<int> wide;
  ASSERT_TRUE(succeeded(calculateResults(plan, inTheYear2030, &results, &wide)));
  EXPECT_EQ(results, sourceFile("tests/data/worked-2030.expected"));
}

}  // namespace
}  // namespace edcalc
