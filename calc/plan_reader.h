// Reading the plan file "CALINPT.DAT" into PlanInput, and the step that
// completes the plan: the default start year.
#pragma once

#include <string_view>

#include "calc/plan.h"
#include "runtime/date.h"
#include "runtime/status.h"

namespace edcalc {

// Name of the plan file, in the current folder.
inline constexpr const char* kPlanFileName = "CALINPT.DAT";
// Number of lines (one field each) of a plan file.
inline constexpr int kPlanLineCount = 19;
// The lines of the three fields that set the size of every cost.
inline constexpr int kAnnualCostLine = 3;
inline constexpr int kFundedShareLine = 5;
inline constexpr int kInflationRateLine = 7;

// Reads the plan's 19 fields from plan text into plan. Refuses a plan with
// every problem it has, each message at the line of "CALINPT.DAT" it
// concerns (line 2: "number of children: expected a whole number from 0 to
// 6, found \"7\""), a plan that ends early at its last line.
Status parsePlan(std::string_view planText, PlanInput& plan);

// Opens "CALINPT.DAT", reads its 19 fields into plan and closes it.
Status readPlan(PlanInput& plan);

// Replaces a start year of 0 by the current calendar year from today.
// Refuses, at line 1 of the plan, a year later than a start year may be.
Status defaultStartYear(PlanInput& plan, DateSource today);

}  // namespace edcalc
