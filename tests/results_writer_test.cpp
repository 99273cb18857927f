#include "output/results_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::linesOf;

// The results lines warned about, each warning checked to be one.
std::vector<int> warnedLines(const std::vector<Message>& warnings) {
  std::vector<int> lines;
  for (const Message& warning : warnings) {
    EXPECT_EQ(warning.file, kResultsFileName);
    lines.push_back(warning.line);
  }
  return lines;
}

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

TEST(ResultsWriter, RenderResultsLaysOutTheTwentySevenLines) {
  std::vector<Message> warnings;
  const std::string text = renderResults(exampleTable(), &warnings);
  const std::vector<int> wide = warnedLines(warnings);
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

TEST(ResultsWriter, RenderResultsWritesLineOneAndTheSummaryInTheCurrencyFormEvenWhenZero) {
  PeriodTable table;
  for (int p = 1; p <= kPeriodCount; ++p) table.calendarYear[p] = static_cast<float>(1999 + p);
  std::vector<Message> warnings;
  const std::string text = renderResults(table, &warnings);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), " 2000 0        $0        $0        $0\n");
  EXPECT_EQ(text.substr(text.size() - 33), "        $0\n        $0\n        $0\n");
}

TEST(ResultsWriter, RenderResultsWritesALongAmountInFullAndNamesItsLine) {
  PeriodTable table = exampleTable();
  table.costInflated[5] = 12345678.4;
  table.presentValue[5] = 12345678.0;
  table.presentValue[1] = 98765432.0;
  table.totalCostInflated = 12345678.0f;
  std::vector<Message> warnings;
  const std::string text = renderResults(table, &warnings);
  const std::vector<int> wide = warnedLines(warnings);
  EXPECT_EQ(wide, (std::vector<int>{1, 5, 27}));
  EXPECT_NE(text.find(" 2030 2   $12,000   $12,000$98,765,432\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" 2034 0         012,345,67812,345,678\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 12), "$12,345,678\n");
}

// Line n (from 1) of a text, without its line end.
std::string lineAt(const std::string& text, int n) {
  std::istringstream lines(text);
  std::string line;
  for (int i = 0; i < n; ++i) std::getline(lines, line);
  return line;
}

struct WideBoundaryCase {
  const char* what;
  void (*change)(PeriodTable&);
  int line;
  const char* text;
  std::vector<int> wide;
};

// 9,999,999 is the last amount a picture holds and 10,000,000 the first
// written in full, in either set. The wide ones come right after a picture
// of the other set (line 1 ends in the currency form, line 24 in the plain
// one), so writing one through the picture still current would show.
TEST(ResultsWriter, RenderResultsWritesInFullFromTheFirstAmountNoPictureHolds) {
  const WideBoundaryCase cases[] = {
      {"plain, last held", [](PeriodTable& t) { t.presentValue[3] = 9999999.0; }, 3,
       " 2032 0         0         0 9,999,999", {}},
      {"plain, first in full", [](PeriodTable& t) { t.costToday[2] = 10000000.0f; }, 2,
       " 2031 210,000,000    12,000   250,000", {2}},
      {"plain, rounded up to the first in full", [](PeriodTable& t) { t.costInflated[2] = 9999999.5; }, 2,
       " 2031 2    12,00010,000,000   250,000", {2}},
      // A total is written as it is, without rounding.
      {"currency, last held", [](PeriodTable& t) { t.totalCostToday = 9999999.0f; }, 26, "$9,999,999", {}},
      {"currency, first in full", [](PeriodTable& t) { t.monthlySaving = 10000000.0f; }, 25, "$10,000,000", {25}},
      // 9,999,999.5 is no float: the sum of the rounding ties to the even
      // 10,000,000.
      {"currency, odd and rounded up in single precision", [](PeriodTable& t) { t.monthlySaving = 9999999.0f; }, 25,
       "$10,000,000", {25}},
      {"currency on line 1, first in full", [](PeriodTable& t) { t.costToday[1] = 10000000.0f; }, 1,
       " 2030 2$10,000,000   $12,000  $250,000", {1}},
  };
  for (const WideBoundaryCase& c : cases) {
    PeriodTable table = exampleTable();
    c.change(table);
    std::vector<Message> warnings;
    const std::string text = renderResults(table, &warnings);
    const std::vector<int> wide = warnedLines(warnings);
    EXPECT_EQ(lineAt(text, c.line), c.text) << c.what;
    EXPECT_EQ(wide, c.wide) << c.what;
    // The amounts after a wide one take their own pictures again.
    EXPECT_EQ(lineAt(text, 27), "   $24,000") << c.what;
  }
}

// From 2^64 up the digits come another way than below it. 1e30f is
// 1000000015047466219876688855040 and 5e31f is
// 50000001659067675704806323781632 (31 and 32 digits, so the first group
// holds one and two), their exact values worked out from the decimal
// literals rounded once to float in exact rational arithmetic. Both are
// whole, so the rounding for writing leaves them as they are.
TEST(ResultsWriter, RenderResultsGroupsTheDigitsOfAmountsFromTwoToTheSixtyFourUp) {
  PeriodTable table = exampleTable();
  table.totalCostInflated = 1e30f;
  table.costToday[5] = 5e31f;
  std::vector<Message> warnings;
  const std::string text = renderResults(table, &warnings);
  const std::vector<int> wide = warnedLines(warnings);
  EXPECT_EQ(lineAt(text, 27), "$1,000,000,015,047,466,219,876,688,855,040");
  EXPECT_EQ(lineAt(text, 5), " 2034 050,000,001,659,067,675,704,806,323,781,632         0         0");
  EXPECT_EQ(wide, (std::vector<int>{5, 27}));
}

// Every figure the largest float: each line as long as a line can be, a
// sign or blank and 39 digits for the year and the count, and three amounts
// of 39 digits and 12 commas (with "$" on line 1 and lines 25 to 27).
TEST(ResultsWriter, RenderResultsWritesTheLongestLinesThereCanBe) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  const std::string digits = "340282346638528859811704183484516925440";
  const std::string grouped = "340,282,346,638,528,859,811,704,183,484,516,925,440";
  PeriodTable table;
  for (int p = 1; p <= kPeriodCount; ++p) {
    table.calendarYear[p] = -kLargest;
    table.studentCount[p] = kLargest;
    table.costToday[p] = kLargest;
    table.costInflated[p] = static_cast<double>(kLargest);
    table.presentValue[p] = static_cast<double>(kLargest);
  }
  table.monthlySaving = kLargest;
  table.totalCostToday = kLargest;
  table.totalCostInflated = kLargest;
  std::vector<Message> warnings;
  const std::string text = renderResults(table, &warnings);
  const std::vector<int> wide = warnedLines(warnings);
  const std::string yearAndCount = "-" + digits + " " + digits;
  const std::string currency = "$" + grouped;
  std::string expected = yearAndCount + currency + currency + currency + "\n";
  const std::string plainLine = yearAndCount + grouped + grouped + grouped + "\n";
  for (int p = 2; p <= kPeriodCount; ++p) expected += plainLine;
  for (int line = 25; line <= 27; ++line) expected += currency + "\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(wide.size(), static_cast<std::size_t>(kResultsLineCount));
}

}  // namespace
}  // namespace edcalc
