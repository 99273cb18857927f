// The cost projection: each period's cost in today's money, the same cost
// grown by cost inflation, the present value of the costs still to come,
// and the two totals.
#pragma once

#include "calc/plan.h"

namespace edcalc {

// Fills costToday and costInflated for every period, and both totals.
// Needs the student counts and the rates as fractions.
void projectCosts(const PlanInput& plan, PeriodTable& table);

// Fills presentValue: for period j, every costInflated from j to the last
// period discounted back to j at the expected return.
void discountCosts(const PlanInput& plan, PeriodTable& table);

}  // namespace edcalc
