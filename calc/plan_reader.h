// Reading the plan file "CALINPT.DAT" into PlanInput: its name, its lines
// and the bounds its fields are read against.
#pragma once

#include <string_view>

#include "calc/plan.h"
#include "runtime/status.h"

namespace edcalc {

// Name of the plan file, in the current folder.
inline constexpr const char* kPlanFileName = "CALINPT.DAT";
// Number of lines (one field each) of a plan file.
inline constexpr int kPlanLineCount = 19;
// The line of the plan's first year.
inline constexpr int kStartYearLine = 1;
// The lines of the three fields that set the size of every cost.
inline constexpr int kAnnualCostLine = 3;
inline constexpr int kFundedShareLine = 5;
inline constexpr int kInflationRateLine = 7;

// Latest start year: the 24 years of the table, up to 23 years later, are
// then whole and distinct in single precision, which holds every whole
// number up to 2^24 exactly.
inline constexpr float kLatestStartYear = 16777193.0f;
// The complaint at line 1 about a start year past kLatestStartYear, whether
// written there or the current one, before what was found.
inline constexpr const char* kLateStartYearComplaint =
    "first year of the plan: expected a year no later than 16777193, the last for which the 24 years of the table "
    "can all be told apart, ";

// Reads the plan's 19 fields from plan text into plan. Refuses a plan with
// every problem it has, each message at the line of "CALINPT.DAT" it
// concerns (line 2: "number of children: expected a whole number from 0 to
// 6, found \"7\""), a plan that ends early at its last line.
Status parsePlan(std::string_view planText, PlanInput& plan);

// Opens "CALINPT.DAT", reads its 19 fields into plan and closes it.
Status readPlan(PlanInput& plan);

}  // namespace edcalc
