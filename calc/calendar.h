// The plan's calendar: the start year, the current one for a plan that
// gives 0, and the calendar year of each period.
#pragma once

#include "calc/plan.h"
#include "runtime/date.h"
#include "runtime/status.h"

namespace edcalc {

// Replaces a start year of 0 by the current calendar year from today.
// Refuses, at line 1 of the plan, a year later than a start year may be.
Status defaultStartYear(PlanInput& plan, DateSource today);

// Gives period 1 the plan's start year and each later period the year after.
void fillCalendar(const PlanInput& plan, PeriodTable& table);

}  // namespace edcalc
