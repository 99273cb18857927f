// The monthly saving: the level amount, saved at the start of every month
// for kSavingYears years at the expected return, that covers the present
// value of all costs less the amount already saved.
#pragma once

#include "calc/plan.h"

namespace edcalc {

// Sets monthlySaving from presentValue[1], the savings and the return rate;
// 0 when the plan is already funded.
void computeMonthlySaving(const PlanInput& plan, PeriodTable& table);

}  // namespace edcalc
