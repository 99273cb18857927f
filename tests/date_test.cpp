// The real system date: a start year of 0 becomes this year, read from the
// clock by the run's own date service and checked against a reading of the
// clock that goes another way (UTC days of std::chrono).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "calc/run.h"
#include "runtime/date.h"
#include "tests/test_support.h"

namespace edcalc {
namespace {

namespace chrono = std::chrono;

// The UTC calendar date of now.
chrono::year_month_day utcToday() { return chrono::year_month_day(chrono::floor<chrono::days>(chrono::system_clock::now())); }

// The local calendar years that are possible now: the UTC year, and its
// neighbour within a day of the turn of a year (local time is at most 14
// hours off UTC), and whatever the year is once the test is over.
std::vector<int> possibleLocalYears(const chrono::year_month_day& before, const chrono::year_month_day& after) {
  std::vector<int> years;
  for (const chrono::year_month_day& day : {before, after}) {
    const int year = static_cast<int>(day.year());
    years.push_back(year);
    const auto month = static_cast<unsigned>(day.month());
    const auto date = static_cast<unsigned>(day.day());
    if (month == 1 && date == 1) years.push_back(year - 1);
    if (month == 12 && date == 31) years.push_back(year + 1);
  }
  return years;
}

bool isOneOf(int year, const std::vector<int>& years) { return std::find(years.begin(), years.end(), year) != years.end(); }

TEST(Date, SystemDateIsTodayAsMonthDayAndFourDigitYear) {
  const chrono::year_month_day before = utcToday();
  const std::string text = testing::dateText(systemDate());
  const chrono::year_month_day after = utcToday();
  ASSERT_EQ(text.size(), 10u) << text;
  EXPECT_EQ(text[2], '-') << text;
  EXPECT_EQ(text[5], '-') << text;
  const int month = std::stoi(text.substr(0, 2));
  const int day = std::stoi(text.substr(3, 2));
  EXPECT_TRUE(month >= 1 && month <= 12) << text;
  EXPECT_TRUE(day >= 1 && day <= 31) << text;
  EXPECT_TRUE(isOneOf(std::stoi(text.substr(6)), possibleLocalYears(before, after))) << text;
}

TEST(Date, SystemDateGivesAStartYearOfZeroThisYear) {
  std::string plan = testing::sourceFile("tests/data/worked-2030.plan");
  plan.replace(0, 4, "0");
  const chrono::year_month_day before = utcToday();
  std::string results;
  ASSERT_TRUE(succeeded(runJobInMemory(plan, systemDate, &results)));
  const chrono::year_month_day after = utcToday();
  // Line 1 starts with the first calendar year, line 24 with the last.
  ASSERT_GE(results.size(), 5u);
  const int first = std::stoi(results.substr(1, 4));
  EXPECT_TRUE(isOneOf(first, possibleLocalYears(before, after))) << results.substr(0, 40);
  const std::size_t line24 = [&] {
    std::size_t at = 0;
    for (int line = 1; line < 24; ++line) at = results.find('\n', at) + 1;
    return at;
  }();
  EXPECT_EQ(std::stoi(results.substr(line24 + 1, 4)), first + 23);
}

}  // namespace
}  // namespace edcalc
