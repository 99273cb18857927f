// The job in memory (calc/run.h): a plan's figures computed and checked,
// with no program started and no file written.
#include "calc/run.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::linesOf;
using testing::located;
using testing::sourceFile;

CalendarDate inTheYear2030() { return {2030, 6, 15}; }
CalendarDate inTheYear10000() { return {10000, 1, 1}; }
CalendarDate pastTheLatestStartYear() { return {16777194, 1, 1}; }

TEST(Run, CalculateResultsTakesAStartYearOfZeroFromToday) {
  std::string plan = sourceFile("tests/data/worked-2030.plan");
  plan.replace(0, 4, "0");
  const struct {
    DateSource today;
    int first;
  } cases[] = {{inTheYear2030, 2030}, {inTheYear10000, 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::string results;
    ASSERT_TRUE(succeeded(runJobInMemory(plan, c.today, &results)));
    EXPECT_EQ(results, testing::workedResultsFrom(c.first));
  }
  std::string results;
  const Status status = runJobInMemory(plan, pastTheLatestStartYear, &results);
  EXPECT_EQ(status.exit, ExitStatus::kDataError);
  EXPECT_EQ(results, "");
}

// A yearly cost of eight digits reaches the results as the nearest float
// to its text: 2^25 + 3 goes up to 2^25 + 4, 2^25 + 2, a tie, down to the
// even 2^25 (the cost in today's money of 2030, one child).
TEST(Run, AYearlyCostOfEightDigitsIsLaidOutAsItsNearestFloat) {
  const struct {
    const char* cost;
    const char* line;
  } cases[] = {{"33554435", " 2030 133,554,436"}, {"33554434", " 2030 133,554,432"}, {"33554433", " 2030 133,554,432"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cost);
    std::string plan = sourceFile("examples/CALINPT.DAT");
    plan.replace(plan.find("10000\n"), 5, c.cost);
    std::string results;
    ASSERT_TRUE(succeeded(runJobInMemory(plan, inTheYear2030, &results)));
    const std::size_t line4 = results.find(" 2030 ");
    ASSERT_NE(line4, std::string::npos);
    EXPECT_EQ(results.substr(line4, std::string(c.line).size()), c.line);
  }
}

struct OverflowCase {
  std::vector<std::string> plan;  // its lines
  const char* figure;
};

// Each plan overflows first in the figure named, worked out independently
// in single and double arithmetic; the figures worked out from it overflow
// too (an infinite cost of period 2 makes the present value of period 1
// infinite), so only checking in that order names the cause.
TEST(Run, CalculateResultsNamesTheFirstFigureThatOverflows) {
  const OverflowCase cases[] = {
      // Six students at 1e38 in period 2: 6e38.
      {{"2030", "6", "100000000000000000000000000000000000000", "0", "100", "080", "000", "1", "1", "1", "1", "1",
        "1", "1", "1", "1", "1", "1", "1"},
       "the cost in today's money of period 2 (year 2031)"},
      // 2e38 in periods 1 and 24: each finite, together 4e38; discounted
      // at 99.9 % the present values stay near 2e38.
      {{"2030", "2", "200000000000000000000000000000000000000", "0", "100", "999", "000", "0", "23", "0", "0", "0",
        "0", "1", "1", "0", "0", "0", "0"},
       "the total cost in today's money"},
      // 1e38 for three years growing 99.9 % a year: 1.999e38, then 3.996e38.
      {{"2030", "1", "100000000000000000000000000000000000000", "0", "100", "080", "999", "0", "0", "0", "0", "0",
        "0", "3", "0", "0", "0", "0", "0"},
       "the inflated cost of period 3 (year 2032)"},
      // 1.5e38 and 2.25e38 with no return: 3.75e38 in period 1.
      {{"2030", "1", "150000000000000000000000000000000000000", "0", "100", "000", "500", "0", "0", "0", "0", "0",
        "0", "2", "0", "0", "0", "0", "0"},
       "the present value of period 1 (year 2030)"},
      // 1.5e38 in period 1 and 1.5e38 x 1.03^23 = 2.96e38 in period 24:
      // 4.46e38 together, but discounted at 99.9 % no present value is near.
      {{"2030", "2", "150000000000000000000000000000000000000", "0", "100", "999", "030", "0", "23", "0", "0", "0",
        "0", "1", "1", "0", "0", "0", "0"},
       "the total inflated cost"},
      // Six students at 1e38 in period 24 alone (all start in year 23 for
      // one year): 6e38 there and nothing before.
      {{"2030", "6", "100000000000000000000000000000000000000", "0", "100", "080", "000", "23", "23", "23", "23", "23",
        "23", "1", "1", "1", "1", "1", "1"},
       "the cost in today's money of period 24 (year 2053)"},
      // One student at 1e38 in period 24 alone, growing 10 % a year: 1.1f
      // to the 23rd is 8.9543066 in float, and 1e38f times that is 8.95e38.
      {{"2030", "1", "100000000000000000000000000000000000000", "0", "100", "080", "100", "23", "0", "0", "0", "0",
        "0", "1", "0", "0", "0", "0", "0"},
       "the inflated cost of period 24 (year 2053)"},
  };
  for (const OverflowCase& c : cases) {
    std::string results;
    const Status status = runJobInMemory(linesOf(c.plan), inTheYear2030, &results);
    EXPECT_EQ(status.exit, ExitStatus::kDataError) << c.figure;
    EXPECT_EQ(located(status.errors), std::vector<std::string>{
                                 "CALINPT.DAT:3: yearly cost, percentage to fund and cost growth (lines 3, 5 and 7): "
                                 "the figures are too large to compute: " + std::string(c.figure) +
                                 " is beyond the range of numbers the results can hold"});
  }
}

// The present value of period 24 is its own inflated cost, so no plan
// overflows there first; the check of the last period is shown on a table
// whose only figure beyond float is that one (1e39, finite in double).
TEST(Run, CheckFiguresNamesAPresentValueThatOverflowsInTheLastPeriod) {
  PeriodTable table;
  for (int p = 1; p <= kPeriodCount; ++p) table.calendarYear[p] = static_cast<float>(2029 + p);
  table.presentValue[24] = 1e39;
  const Status status = checkFigures(table);
  EXPECT_EQ(status.exit, ExitStatus::kDataError);
  ASSERT_EQ(status.errors.size(), 1U);
  EXPECT_NE(status.errors[0].text.find(": the present value of period 24 (year 2053) is beyond"), std::string::npos)
      << status.errors[0].text;
}

// The monthly saving is at most the present value of period 1 divided by
// 17.8 (the saving factor at a 99.9 % return), so no plan whose present
// values pass can overflow it; the check is shown on a table.
TEST(Run, CheckFiguresRefusesAMonthlySavingThatOverflows) {
  PeriodTable table;
  table.monthlySaving = std::numeric_limits<float>::max();
  EXPECT_TRUE(succeeded(checkFigures(table)));
  table.monthlySaving = std::numeric_limits<float>::infinity();
  const Status status = checkFigures(table);
  EXPECT_EQ(status.exit, ExitStatus::kDataError);
  ASSERT_EQ(status.errors.size(), 1U);
  EXPECT_NE(status.errors[0].text.find(": the monthly saving is beyond"), std::string::npos) << status.errors[0].text;
}

}  // namespace
}  // namespace edcalc
