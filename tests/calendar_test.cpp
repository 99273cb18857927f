// The plan's calendar: the start year from today for a plan that gives 0,
// and the year of each period.
#include "calc/calendar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::located;

CalendarDate in2026() { return {2026, 12, 22}; }
CalendarDate in10000() { return {10000, 1, 1}; }
CalendarDate in12340() { return {12340, 6, 30}; }
// The 24th year of a table from this start is 16777193 + 23 = 16777216, or 2^24, the end of the
// range in which a float holds every whole number. Starting one year later would need 16777217,
// which rounds back to 16777216, so the last two periods would show the same year.
CalendarDate inTheLatestStartYear() { return {16777193, 12, 31}; }
CalendarDate pastTheLatestStartYear() { return {16777194, 1, 1}; }

struct StartYearCase {
  // Passed to defaultStartYear in place of the real date, so the result does not depend on the day
  // the test runs.
  DateSource today;
  float startYear;  // line 1 of the plan
  float expected;
};

TEST(Calendar, DefaultStartYearFillsInTheWholeCurrentYearOnlyForZero) {
  // The last row pairs a year of the plan's own with a current date past the limit: it must still
  // succeed, since the date matters only when the plan gives 0.
  const StartYearCase cases[] = {
      {in2026, 0.0f, 2026.0f},
      {in10000, 0.0f, 10000.0f},
      {in12340, 0.0f, 12340.0f},
      {inTheLatestStartYear, 0.0f, 16777193.0f},
      {in2026, 1999.0f, 1999.0f},
      {pastTheLatestStartYear, 1999.0f, 1999.0f},
  };
  for (const StartYearCase& c : cases) {
    SCOPED_TRACE(c.expected);
    PlanInput plan;
    plan.startYear = c.startYear;
    EXPECT_TRUE(succeeded(defaultStartYear(plan, c.today)));
    EXPECT_EQ(plan.startYear, c.expected);
  }
}

TEST(Calendar, DefaultStartYearRefusesACurrentYearPastTheLatestStartYear) {
  PlanInput plan;
  const Status status = defaultStartYear(plan, pastTheLatestStartYear);
  EXPECT_EQ(status.exit, ExitStatus::kDataError);
  EXPECT_EQ(located(status.errors),
            std::vector<std::string>{"CALINPT.DAT:1: first year of the plan: expected a year no later than 16777193, "
                                     "the last for which the 24 years of the table can all be told apart, found 0, "
                                     "the current year, which is 16777194"});
  // A refusal leaves the plan's 0 as it was.
  EXPECT_EQ(plan.startYear, 0.0f);
}

TEST(Calendar, FillCalendarNumbersThePeriodsFromTheStartYear) {
  PlanInput plan;
  plan.startYear = 2030.0f;
  PeriodTable table;
  fillCalendar(plan, table);
  // Periods count from 1, so period 1 is 2029 + 1 = 2030, the start year itself.
  for (int p = 1; p <= kPeriodCount; ++p) EXPECT_EQ(table.calendarYear[p], static_cast<float>(2029 + p));
}

}  // namespace
}  // namespace edcalc
