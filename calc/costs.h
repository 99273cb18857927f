// The cost projection: the plan's percentage and rates as fractions, each
// period's cost in today's money, the same cost grown by cost inflation,
// the present value of the costs still to come, and the two totals.
#pragma once

#include "calc/plan.h"

namespace edcalc {

// Turns the funded percentage and the two rates in thousandths into
// fractions, as the projection and the monthly saving take them.
void scaleRates(PlanInput& plan);

// Fills costToday and costInflated for every period, and both totals.
// Needs the student counts and the rates as fractions.
void projectCosts(const PlanInput& plan, PeriodTable& table);

// Fills presentValue: for period j, every costInflated from j to the last
// period discounted back to j at the expected return.
void discountCosts(const PlanInput& plan, PeriodTable& table);

}  // namespace edcalc
