#include "output/results_writer.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::linesOf;

// Periods 1 and 2 with 2 students, 12000 today and inflated and a present
// value of 250000 (slightly off whole, to show the rounding); years from 2030.
PeriodTable exampleTable() {
  PeriodTable table;
  for (int p = 1; p <= kPeriodCount; ++p) table.calendarYear[p] = static_cast<float>(2029 + p);
  for (int p = 1; p <= 2; ++p) {
    table.studentCount[p] = 2.0f;
    table.costToday[p] = 11999.6f;
    table.costInflated[p] = 12000.4;
    table.presentValue[p] = 249999.5;
  }
  table.presentValue[3] = 1500.0;
  table.monthlySaving = 933.6f;
  table.totalCostToday = 24000.0f;
  table.totalCostInflated = 24000.0f;
  return table;
}

TEST(RenderResults, LaysOutTheTwentySevenLines) {
  std::vector<int> wide;
  const std::string text = renderResults(exampleTable(), &wide);
  std::string expected = linesOf({
      " 2030 2   $12,000   $12,000  $250,000",
      " 2031 2    12,000    12,000   250,000",
      " 2032 0         0         0     1,500",
  });
  for (int year = 2033; year <= 2053; ++year) expected += " " + std::to_string(year) + " 0         0         0         0\n";
  expected += linesOf({"      $934", "   $24,000", "   $24,000"});
  EXPECT_EQ(text, expected);
  EXPECT_TRUE(wide.empty());
}

TEST(RenderResults, WritesLineOneAndTheSummaryInTheCurrencyFormEvenWhenZero) {
  PeriodTable table;
  for (int p = 1; p <= kPeriodCount; ++p) table.calendarYear[p] = static_cast<float>(1999 + p);
  std::vector<int> wide;
  const std::string text = renderResults(table, &wide);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), " 2000 0        $0        $0        $0\n");
  EXPECT_EQ(text.substr(text.size() - 33), "        $0\n        $0\n        $0\n");
}

TEST(RenderResults, WritesALongAmountInFullAndNamesItsLine) {
  PeriodTable table = exampleTable();
  table.costInflated[5] = 12345678.4;
  table.presentValue[5] = 12345678.0;
  table.presentValue[1] = 98765432.0;
  table.totalCostInflated = 12345678.0f;
  std::vector<int> wide;
  const std::string text = renderResults(table, &wide);
  EXPECT_EQ(wide, (std::vector<int>{1, 5, 27}));
  EXPECT_NE(text.find(" 2030 2   $12,000   $12,000$98,765,432\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" 2034 0         012,345,67812,345,678\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 12), "$12,345,678\n");
}

}  // namespace
}  // namespace edcalc
