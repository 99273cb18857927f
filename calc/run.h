// The run sequence: one straight pass from the status line through the plan
// and every figure to the results file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "calc/plan.h"
#include "runtime/date.h"
#include "runtime/files.h"
#include "runtime/status.h"

namespace edcalc {

// The line shown on the console while the job runs.
inline constexpr const char* kStatusLine = ". . . . Performing Education Calculations";

// What a run reaches outside itself; tests replace parts of it.
struct RunServices {
  DateSource today = systemDateText;
  const FileCalls* fileCalls = &systemFileCalls();
  std::FILE* console = stdout;
};

// Sets every period's student count and costs to zero.
void clearPeriods(PeriodTable& table);

// Every figure of a plan just read: the enrolment schedule, start year and
// calendar, rates as fractions, costs, present values and monthly saving.
void computePlan(PlanInput& plan, PeriodTable& table, DateSource today);

// Refuses a table with a figure that is not finite once rounded for writing
// (kDataError), naming the first such figure in the order costs today, their
// total, inflated costs, present values, the inflated total and the monthly
// saving: nothing that overflowed may be written as an amount.
Status checkFigures(const PeriodTable& table);

// The whole job in memory: plan text in, results text out, or the reasons
// the plan is refused. wideLines as for renderResults.
Status calculateResults(std::string_view planText, DateSource today, std::string* results,
                        std::vector<int>* wideLines);

// The whole job: status line, "CALINPT.DAT" read, figures computed,
// "EDOUT2.DAT" written.
Status runJob(const RunServices& services);

}  // namespace edcalc
