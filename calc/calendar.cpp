#include "calc/calendar.h"

#include <string>

#include "calc/plan_reader.h"
#include "runtime/numbers/numbers.h"

namespace edcalc {

Status defaultStartYear(PlanInput& plan, DateSource today) {
  if (plan.startYear != 0.0f) return {};
  const long long year = today().year;
  // The clock's year is held to the limit of line 1, as a year written
  // there would be; any year up to it is exact in single precision.
  if (year > static_cast<long long>(kLatestStartYear)) {
    return failureAt(ExitStatus::kDataError, kPlanFileName, kStartYearLine,
                     std::string(kLateStartYearComplaint) + "found 0, the current year, which is " +
                         std::to_string(year));
  }
  plan.startYear = static_cast<float>(year);
  return {};
}

void fillCalendar(const PlanInput& plan, PeriodTable& table) {
  table.calendarYear[1] = plan.startYear;
  const float lastPeriod = static_cast<float>(kPeriodCount);
  for (float p = 2.0f; p <= lastPeriod; p += 1.0f) {
    const int i = tableIndex(p);
    table.calendarYear[i] = table.calendarYear[i - 1] + 1.0f;
  }
}

}  // namespace edcalc
