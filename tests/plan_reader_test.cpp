#include "calc/plan_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::kEndsEarly;
using testing::linesOf;
using testing::located;
using testing::shortYearWarning;

using Fields = std::vector<std::string>;

// The worked plan: two children starting after 3 and 6 years for 4 years
// each, 8 % return and 6 % cost growth.
const Fields kWorkedPlan = {"0", "2", "10000", "5000", "100", "080", "060", "3", "6", "0", "0",
                            "0", "0", "4", "4", "0", "0", "0", "0"};

Fields with(Fields fields, std::initializer_list<std::pair<int, const char*>> changes) {
  for (const auto& [line, text] : changes) fields[static_cast<std::size_t>(line - 1)] = text;
  return fields;
}

Status parse(const std::string& text, PlanInput* plan) { return parsePlan(text, *plan); }

TEST(PlanReader, ParsePlanReadsTheWorkedPlan) {
  PlanInput plan;
  ASSERT_TRUE(succeeded(parse(linesOf(kWorkedPlan), &plan)));
  EXPECT_EQ(plan.startYear, 0.0f);
  EXPECT_EQ(plan.childCount, 2.0f);
  EXPECT_EQ(plan.annualCost, 10000.0f);
  EXPECT_EQ(plan.currentSavings, 5000.0f);
  EXPECT_EQ(plan.fundedShare, 100.0f);
  EXPECT_EQ(plan.returnRate, 80.0f);
  EXPECT_EQ(plan.inflationRate, 60.0f);
  EXPECT_EQ(plan.yearsUntilStart[1], 3.0f);
  EXPECT_EQ(plan.yearsUntilStart[2], 6.0f);
  EXPECT_EQ(plan.yearsEnrolled[1], 4.0f);
  EXPECT_EQ(plan.yearsEnrolled[2], 4.0f);
  for (int i = 3; i <= kMaxChildren; ++i) {
    EXPECT_EQ(plan.yearsUntilStart[i], 0.0f);
    EXPECT_EQ(plan.yearsEnrolled[i], 0.0f);
  }
}

TEST(PlanReader, ParsePlanNeverConvertsTheFieldsOfChildrenBeyondTheCount) {
  PlanInput plan;
  const Fields junk = with(kWorkedPlan, {{10, "junk"}, {13, "-1"}, {16, "99"}, {19, "10,000"}});
  ASSERT_TRUE(succeeded(parse(linesOf(junk), &plan)));
  EXPECT_EQ(plan.yearsUntilStart[3], 0.0f);

  const Fields none = {"1999", "0", "10000", "0", "100", "080", "060", "x", "x", "x", "x",
                       "x", "x", "x", "x", "x", "x", "x", "x"};
  ASSERT_TRUE(succeeded(parse(linesOf(none), &plan)));
  EXPECT_EQ(plan.childCount, 0.0f);
  EXPECT_EQ(plan.startYear, 1999.0f);
}

TEST(PlanReader, ParsePlanStoresAllSixChildren) {
  PlanInput plan;
  const Fields six = {"2030", "6", "100", "0", "50", "80", "60", "0", "1", "2", "3",
                      "4", "5", "24", "23", "22", "21", "20", "19"};
  ASSERT_TRUE(succeeded(parse(linesOf(six), &plan)));
  for (int i = 1; i <= kMaxChildren; ++i) {
    EXPECT_EQ(plan.yearsUntilStart[i], static_cast<float>(i - 1));
    EXPECT_EQ(plan.yearsEnrolled[i], static_cast<float>(25 - i));
  }
}

TEST(PlanReader, ParsePlanAcceptsTheLayoutsOfAWrittenPlan) {
  const Fields blanks = with(kWorkedPlan, {{2, " \t2 "}, {3, "10000\t"}, {6, "  080  "}, {7, "\t060"}});
  const std::string layouts[] = {
      linesOf(kWorkedPlan, "\r\n"),
      linesOf(blanks),
      linesOf(kWorkedPlan).substr(0, linesOf(kWorkedPlan).size() - 1),  // no final line end
      linesOf(kWorkedPlan) + "extra line\n\n-7\n",
  };
  for (const std::string& text : layouts) {
    PlanInput plan;
    ASSERT_TRUE(succeeded(parse(text, &plan))) << text;
    EXPECT_EQ(plan.childCount, 2.0f);
    EXPECT_EQ(plan.annualCost, 10000.0f);
    EXPECT_EQ(plan.returnRate, 80.0f);
    EXPECT_EQ(plan.inflationRate, 60.0f);
    EXPECT_EQ(plan.yearsEnrolled[2], 4.0f);
  }
}

TEST(PlanReader, ParsePlanTakesTheFirstThreeCharactersOfARate) {
  const struct {
    const char* field;
    float thousandths;
  } cases[] = {{"080", 80.0f}, {"80", 80.0f}, {"8", 8.0f}, {"8.5", 8.5f}, {".05", 0.05f}, {"999", 999.0f}};
  for (const auto& c : cases) {
    PlanInput plan;
    ASSERT_TRUE(succeeded(parse(linesOf(with(kWorkedPlan, {{6, c.field}})), &plan))) << c.field;
    EXPECT_EQ(plan.returnRate, c.thousandths) << c.field;
  }
}

// 2^-150, half of 2^-149, the smallest number above 0 a float holds,
// written out exactly (5^150 over 10^150, worked out apart from edcalc).
constexpr const char* kHalfOfTheSmallest =
    "0.000000000000000000000000000000000000000000000700649232162408535461864791644958065640130970938257885878534"
    "141944895541342930300743319094181060791015625";
// The same with its last digit one higher: the smallest text of as many
// digits that is accepted.
constexpr const char* kJustAboveHalfOfTheSmallest =
    "0.000000000000000000000000000000000000000000000700649232162408535461864791644958065640130970938257885878534"
    "141944895541342930300743319094181060791015626";
// What a number too small to hold is told it may be.
constexpr const char* kSmallestNumber =
    "0 or larger than 2^-150 (about 7.006e-46), at or below which it would be held as 0";

// The numbers nearest 0 that a plan holds: each nonzero one that does not
// round to 0 is kept, rounded, however far below the smallest normal
// float (2^-126, about 1.2e-38) it lies. Each expected value is k * 2^-149
// for the k nearest the text's value over 2^-149.
TEST(PlanReader, ParsePlanKeepsEveryNumberThatDoesNotRoundToZero) {
  const struct {
    std::string field;
    float value;
  } cases[] = {
      {kJustAboveHalfOfTheSmallest, 0x1p-149f},
      {std::string(kHalfOfTheSmallest) + "1", 0x1p-149f},
      {"0.000000000000000000000000000000000000000000000701", 0x1p-149f},  // 7.01e-46: 0.50025 of 2^-149
      {"0.0000000000000000000000000000000000000000000014", 0x1p-149f},    // 1.4e-45: 0.99907 of 2^-149
      {"0.0000000000000000000000000000000000000000000021", 0x1p-149f},    // 2.1e-45: 1.49861 of 2^-149
      {"0.00000000000000000000000000000000000000001", 7136.0f * 0x1p-149f},  // 1e-41: 7136.24 of 2^-149
  };
  for (const auto& c : cases) {
    PlanInput plan;
    ASSERT_TRUE(succeeded(parse(linesOf(with(kWorkedPlan, {{4, c.field.c_str()}})), &plan))) << c.field;
    EXPECT_EQ(plan.currentSavings, c.value) << c.field;
  }
}

struct BadPlan {
  std::initializer_list<std::pair<int, const char*>> changes;
  std::string message;
};


TEST(PlanReader, ParsePlanRefusesABadFieldNamingItsLineAndMeaning) {
  const BadPlan cases[] = {
      {{{2, "7"}}, "CALINPT.DAT:2: number of children: expected a whole number from 0 to 6, found \"7\""},
      {{{2, "2.5"}}, "CALINPT.DAT:2: number of children: expected a whole number from 0 to 6, found \"2.5\""},
      {{{2, ""}}, "CALINPT.DAT:2: number of children: expected a whole number from 0 to 6, found an empty line"},
      {{{1, "year"}},
       "CALINPT.DAT:1: first year of the plan: expected a number written with digits and at most one decimal point, "
       "found \"year\""},
      {{{3, "10,000"}},
       "CALINPT.DAT:3: yearly cost per student: expected a number written with digits and at most one decimal point, "
       "found \"10,000\""},
      {{{3, "1000000000000000000000000000000000000000"}},
       "CALINPT.DAT:3: yearly cost per student: expected a number no larger than 3.4e38, "
       "found \"1000000000000000000000000000000000000000\""},
      // 2^-150 written out in full: halfway between 0 and the smallest number
      // above it, 2^-149, and so 0, the even one; the largest text refused.
      {{{3, kHalfOfTheSmallest}},
       "CALINPT.DAT:3: yearly cost per student: expected a number that is " + std::string(kSmallestNumber) +
           ", found \"0.00000000000000000000000000000000000000\"..."},
      // 7e-46, just below 2^-150.
      {{{4, "0.0000000000000000000000000000000000000000000007"}},
       "CALINPT.DAT:4: amount already saved: expected a number that is " + std::string(kSmallestNumber) +
           ", found \"0.00000000000000000000000000000000000000\"..."},
      {{{4, "-5"}},
       "CALINPT.DAT:4: amount already saved: expected a number written with digits and at most one decimal point, "
       "found \"-5\""},
      {{{5, ""}}, "CALINPT.DAT:5: percentage of the cost to fund: expected a number, found an empty line"},
      {{{6, "0800"}},
       "CALINPT.DAT:6: yearly return, in thousandths: expected at most three characters of thousandths "
       "(080 means 8 %), found \"0800\""},
      {{{6, "08 0"}},
       "CALINPT.DAT:6: yearly return, in thousandths: expected at most three characters of thousandths "
       "(080 means 8 %), found \"08 0\""},
      {{{7, ""}},
       "CALINPT.DAT:7: yearly cost growth, in thousandths: expected a number of thousandths (080 means 8 %), "
       "found an empty line"},
      {{{7, "8%"}},
       "CALINPT.DAT:7: yearly cost growth, in thousandths: expected a number of thousandths (080 means 8 %) "
       "written with digits and at most one decimal point, found \"8%\""},
      {{{8, "2.5"}}, "CALINPT.DAT:8: years until child 1 starts: expected a whole number from 0 to 24, found \"2.5\""},
      {{{15, "25"}},
       "CALINPT.DAT:15: years child 2 stays in education: expected a whole number from 0 to 24, found \"25\""},
      {{{9, "\x1b]0;owned\x07"}},
       "CALINPT.DAT:9: years until child 2 starts: expected a whole number from 0 to 24, found \"\\x1B]0;owned\\x07\""},
      {{{8, "20"}, {14, "5"}},
       "CALINPT.DAT:8: child 1 (lines 8 and 14): 20 years until the start and 5 years in education run past the 24 "
       "years of the table; with 5 years in education the latest start that fits is after 19 years"},
      {{{9, "1"}, {15, "24"}},
       "CALINPT.DAT:9: child 2 (lines 9 and 15): 1 years until the start and 24 years in education run past the 24 "
       "years of the table; with 24 years in education the latest start that fits is after 0 years"},
  };
  for (const BadPlan& c : cases) {
    PlanInput plan;
    const Status status = parse(linesOf(with(kWorkedPlan, c.changes)), &plan);
    EXPECT_EQ(status.exit, ExitStatus::kDataError) << c.message;
    EXPECT_EQ(located(status.errors), std::vector<std::string>{c.message});
  }
}

// No byte of the plan that could drive a terminal reaches a message as it
// is: each control byte, DEL included, inside a field of each kind.
TEST(PlanReader, ParsePlanEscapesEveryControlByteOfAPlanInItsMessage) {
  std::vector<int> controls;
  for (int byte = 0; byte < 0x20; ++byte) {
    if (byte != '\n') controls.push_back(byte);  // a line end, not part of a field
  }
  controls.push_back(0x7f);
  for (int byte : controls) {
    char escape[8];
    (void)std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
    const std::string field = "1" + std::string(1, static_cast<char>(byte)) + "2";
    for (int line : {2, 3, 6, 8}) {
      Fields fields = kWorkedPlan;
      fields[static_cast<std::size_t>(line - 1)] = field;
      PlanInput plan;
      const Status status = parse(linesOf(fields), &plan);
      ASSERT_EQ(status.errors.size(), 1U) << byte << " on line " << line;
      const std::string message = status.errors[0].text;
      EXPECT_NE(message.find("found \"1" + std::string(escape) + "2\""), std::string::npos) << message;
      for (char c : message) {
        EXPECT_TRUE(c >= ' ' && c != '\x7f') << byte << " on line " << line << ": " << message;
      }
    }
  }
}

TEST(PlanReader, ParsePlanReportsEveryProblemInOneRun) {
  Fields fields = with(kWorkedPlan, {{3, ""}, {6, "8 %"}, {8, "x"}, {14, "30"}});
  fields.resize(15);
  PlanInput plan;
  const Status status = parse(linesOf(fields), &plan);
  EXPECT_EQ(status.exit, ExitStatus::kDataError);
  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): long messages are split over lines on purpose.
  EXPECT_EQ(located(status.errors),
            (std::vector<std::string>{
                "CALINPT.DAT:3: yearly cost per student: expected a number, found an empty line",
                "CALINPT.DAT:6: yearly return, in thousandths: expected a number of thousandths (080 means 8 %) "
                "written with digits and at most one decimal point, found \"8 %\"",
                "CALINPT.DAT:8: years until child 1 starts: expected a whole number from 0 to 24, found \"x\"",
                "CALINPT.DAT:14: years child 1 stays in education: expected a whole number from 0 to 24, found \"30\"",
                "CALINPT.DAT:15: the plan ends after line 15" + std::string(kEndsEarly),
            }));
}

// Problems are told in the order of the plan's lines, though each child's
// two lines are read together: child 2's line 9 before child 1's line 14.
TEST(PlanReader, ParsePlanTellsItsProblemsInTheOrderOfTheLines) {
  PlanInput plan;
  const Status status = parse(linesOf(with(kWorkedPlan, {{14, "30"}, {9, "y"}})), &plan);
  EXPECT_EQ(status.exit, ExitStatus::kDataError);
  EXPECT_EQ(located(status.errors),
            (std::vector<std::string>{
                "CALINPT.DAT:9: years until child 2 starts: expected a whole number from 0 to 24, found \"y\"",
                "CALINPT.DAT:14: years child 1 stays in education: expected a whole number from 0 to 24, found \"30\"",
            }));
}

TEST(PlanReader, ParsePlanDoesNotJudgeChildFieldsWithoutAValidCount) {
  PlanInput plan;
  const Status status = parse(linesOf(with(kWorkedPlan, {{2, "9"}, {8, "x"}})), &plan);
  EXPECT_EQ(located(status.errors),
            std::vector<std::string>{
                "CALINPT.DAT:2: number of children: expected a whole number from 0 to 6, found \"9\""});
}

TEST(PlanReader, ParsePlanRefusesAPlanEndingEarlySayingWhere) {
  for (std::size_t kept = 0; kept < kWorkedPlan.size(); ++kept) {
    const Fields shortPlan(kWorkedPlan.begin(), kWorkedPlan.begin() + static_cast<std::ptrdiff_t>(kept));
    PlanInput plan;
    const Status status = parse(linesOf(shortPlan), &plan);
    EXPECT_EQ(status.exit, ExitStatus::kDataError);
    const std::string expected =
        (kept == 0 ? std::string("CALINPT.DAT:1: the plan is empty")
                   : "CALINPT.DAT:" + std::to_string(kept) + ": the plan ends after line " + std::to_string(kept)) +
        kEndsEarly;
    EXPECT_EQ(located(status.errors), std::vector<std::string>{expected});
  }
}

// The worked plan as an editor saves it with a byte-order mark: after the
// mark, every character in the width of its encoding (1 for UTF-8, 2 for
// UTF-16, 4 for UTF-32), its byte in the first or the last place.
enum class ByteOrder { kLittle, kBig };
std::string markedPlan(const std::string& mark, std::size_t width, ByteOrder order = ByteOrder::kLittle) {
  std::string text = mark;
  for (const char c : linesOf(kWorkedPlan)) {
    std::string unit(width, '\0');
    unit[order == ByteOrder::kLittle ? 0 : width - 1] = c;
    text += unit;
  }
  return text;
}

TEST(PlanReader, ParsePlanRefusesAPlanWithAByteOrderMarkNamingItsEncoding) {
  using namespace std::string_literals;
  const std::string advice = "; save it as plain ASCII text, with no mark";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {markedPlan("\xEF\xBB\xBF", 1),
       "CALINPT.DAT:1: the plan begins with the byte-order mark EF BB BF of UTF-8" + advice},
      {markedPlan("\xFF\xFE", 2),
       "CALINPT.DAT:1: the plan begins with the byte-order mark FF FE of UTF-16 little-endian, as Windows "
       "PowerShell 5 writes with >" + advice},
      {markedPlan("\xFE\xFF", 2, ByteOrder::kBig),
       "CALINPT.DAT:1: the plan begins with the byte-order mark FE FF of UTF-16 big-endian" + advice},
      // UTF-32 little-endian's mark begins with UTF-16 little-endian's: the
      // whole mark names it.
      {markedPlan("\xFF\xFE\0\0"s, 4),
       "CALINPT.DAT:1: the plan begins with the byte-order mark FF FE 00 00 of UTF-32 little-endian" + advice},
      {markedPlan("\0\0\xFE\xFF"s, 4, ByteOrder::kBig),
       "CALINPT.DAT:1: the plan begins with the byte-order mark 00 00 FE FF of UTF-32 big-endian" + advice},
      // The mark alone is still the mark, not an empty plan.
      {"\xEF\xBB\xBF", "CALINPT.DAT:1: the plan begins with the byte-order mark EF BB BF of UTF-8" + advice},
      {"\xFF\xFE\0\0"s,
       "CALINPT.DAT:1: the plan begins with the byte-order mark FF FE 00 00 of UTF-32 little-endian" + advice},
      // UTF-16 little-endian's mark and one NUL is not yet UTF-32's.
      {"\xFF\xFE\0"s,
       "CALINPT.DAT:1: the plan begins with the byte-order mark FF FE of UTF-16 little-endian, as Windows "
       "PowerShell 5 writes with >" + advice},
      // Part of a mark is no mark: the bytes are what line 1 holds.
      {"\xEF\xBB" + linesOf(kWorkedPlan),
       "CALINPT.DAT:1: first year of the plan: expected a number written with digits and at most one decimal point, "
       "found \"\\xEF\\xBB0\""},
      {"\0\0\xFE"s + linesOf(kWorkedPlan),
       "CALINPT.DAT:1: first year of the plan: expected a number written with digits and at most one decimal point, "
       "found \"\\x00\\x00\\xFE0\""},
  };
  for (const auto& c : cases) {
    PlanInput plan;
    const Status status = parse(c.text, &plan);
    EXPECT_EQ(status.exit, ExitStatus::kDataError) << c.message;
    EXPECT_EQ(located(status.errors), std::vector<std::string>{c.message});
  }
}

// A year of one or two digits is kept as written, with a warning at line 1
// that it is; 0 is the current year and 100 on are years as they stand.
TEST(PlanReader, ParsePlanWarnsThatAStartYearOfOneOrTwoDigitsIsTakenAsWritten) {
  const struct {
    const char* field;
    float year;
    bool warned;
  } cases[] = {
      {"0", 0.0f, false},   {"1", 1.0f, true},     {"27", 27.0f, true},   {"027", 27.0f, true},
      {"27.0", 27.0f, true}, {"99", 99.0f, true},  {"100", 100.0f, false}, {"2027", 2027.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    PlanInput plan;
    const Status status = parse(linesOf(with(kWorkedPlan, {{1, c.field}})), &plan);
    ASSERT_TRUE(succeeded(status));
    EXPECT_EQ(plan.startYear, c.year);
    EXPECT_EQ(located(status.warnings),
              c.warned ? std::vector<std::string>{"CALINPT.DAT:1: " +
                                                  shortYearWarning(std::to_string(static_cast<int>(c.year)))}
                       : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace edcalc
