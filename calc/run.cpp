#include "calc/run.h"

#include <cmath>

#include "calc/calendar.h"
#include "calc/costs.h"
#include "calc/enrolment.h"
#include "calc/plan_reader.h"
#include "calc/saving.h"
#include "output/results_writer.h"
#include "runtime/console.h"
#include "runtime/numbers/numbers.h"

namespace edcalc {

namespace {

// Display settings around the status line: colour 7 with the blink flag on
// background 1 while the job runs, row 10, and steady colour 7 at the end.
constexpr int kWorkingColour = 23;
constexpr int kBackground = 1;
constexpr int kStatusRow = 10;
constexpr int kFinishedColour = 7;

// The line shown on the console while the job runs.
constexpr const char* kStatusLine = ". . . . Performing Education Calculations";

std::string periodName(int p, const PeriodTable& table) {
  return "period " + std::to_string(p) + " (year" + plainText(table.calendarYear[p]) + ")";
}

// Only the cost, the funded share and the cost growth can drive a figure
// out of range: savings are only subtracted and discounting only shrinks.
// The message is at the first of the three lines and names all of them.
Status overflow(const std::string& figure) {
  return failureAt(ExitStatus::kDataError, kPlanFileName, kAnnualCostLine,
                   "yearly cost, percentage to fund and cost growth (lines " + std::to_string(kAnnualCostLine) +
                       ", " + std::to_string(kFundedShareLine) + " and " + std::to_string(kInflationRateLine) +
                       "): the figures are too large to compute: " + figure +
                       " is beyond the range of numbers the results can hold");
}

// A figure is written once rounded to whole units and narrowed to single
// precision, so a double that is finite can still overflow when written.
// The rounding itself decides nothing: it keeps a number finite or not, and
// leaves every number near the top of the range as it is (all from 2^53 up
// are whole), so the narrowing alone is checked, at a fraction of the cost.
bool writable(double figure) { return std::isfinite(static_cast<float>(figure)); }
bool writable(float figure) { return std::isfinite(figure); }

}  // namespace

void clearPeriods(PeriodTable& table) {
  const float lastPeriod = static_cast<float>(kPeriodCount);
  for (float p = 1.0f; p <= lastPeriod; p += 1.0f) {
    const int i = tableIndex(p);
    table.studentCount[i] = 0.0f;
    table.costToday[i] = 0.0f;
    table.costInflated[i] = 0.0;
    table.presentValue[i] = 0.0;
  }
}

Status computePlan(PlanInput& plan, PeriodTable& table, DateSource today) {
  countEnrolment(plan, table);
  if (Status year = defaultStartYear(plan, today); !succeeded(year)) return year;
  fillCalendar(plan, table);
  scaleRates(plan);
  projectCosts(plan, table);
  discountCosts(plan, table);
  computeMonthlySaving(plan, table);
  return checkFigures(table);
}

Status checkFigures(const PeriodTable& table) {
  // Each figure is checked before every figure worked out from it, so the
  // one named is where the overflow starts: an infinite cost makes the
  // present value of period 1 infinite too, but it is the cost that says why.
  for (int p = 1; p <= kPeriodCount; ++p) {
    if (!writable(table.costToday[p])) return overflow("the cost in today's money of " + periodName(p, table));
  }
  if (!writable(table.totalCostToday)) return overflow("the total cost in today's money");
  for (int p = 1; p <= kPeriodCount; ++p) {
    if (!writable(table.costInflated[p])) return overflow("the inflated cost of " + periodName(p, table));
  }
  for (int p = 1; p <= kPeriodCount; ++p) {
    if (!writable(table.presentValue[p])) return overflow("the present value of " + periodName(p, table));
  }
  if (!writable(table.totalCostInflated)) return overflow("the total inflated cost");
  if (!writable(table.monthlySaving)) return overflow("the monthly saving");
  return {};
}

Status runJob(std::FILE* console, std::string_view shownFrom) {
  Console screen = openConsole(console);
  applyDisplaySetting(screen, kWorkingColour, kBackground);
  applyDisplaySetting(screen, kStatusRow);
  showLine(screen, kStatusLine);

  PlanInput plan;
  PeriodTable table;
  clearPeriods(table);
  // What the plan was warned about holds whatever comes after, and is told
  // first.
  Status status = readPlan(plan);
  if (succeeded(status)) status = afterWarnings(status, computePlan(plan, table, systemDate));
  if (succeeded(status)) status = afterWarnings(status, writeResults(table, shownFrom));

  applyDisplaySetting(screen, kFinishedColour, kBackground);
  return status;
}

Status runJobInMemory(std::string_view planText, DateSource today, std::string* results) {
  PlanInput plan;
  PeriodTable table;
  clearPeriods(table);
  Status status = parsePlan(planText, plan);
  if (succeeded(status)) status = afterWarnings(status, computePlan(plan, table, today));
  if (succeeded(status)) *results = renderResults(table, &status.warnings);
  return status;
}

}  // namespace edcalc
