// The run sequence: one straight pass from the status line through the plan
// and every figure to the results file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "calc/plan.h"
#include "runtime/date.h"
#include "runtime/status.h"

namespace edcalc {

// Sets every period's student count and costs to zero.
void clearPeriods(PeriodTable& table);

// Every figure of a plan just read (the enrolment schedule, start year and
// calendar, rates as fractions, costs, present values and monthly saving),
// then checked by checkFigures. today is read only for a start year of 0,
// and a current year later than a start year may be is refused.
Status computePlan(PlanInput& plan, PeriodTable& table, DateSource today);

// Refuses a table with a figure that is not finite once rounded for writing
// (kDataError), naming the first such figure in the order costs today, their
// total, inflated costs, present values, the inflated total and the monthly
// saving: nothing that overflowed may be written as an amount.
Status checkFigures(const PeriodTable& table);

// The whole job: status line on console, "CALINPT.DAT" read, figures
// computed, "EDOUT2.DAT" written; names in the messages' text shown after
// shownFrom (replaceFile).
Status runJob(std::FILE* console, std::string_view shownFrom = {});

// The job in memory, touching no file, console or clock but today: the plan
// read from planText, every figure computed, the results' 27 lines laid out
// into results. Gives what runJob would give for a plan file of that text,
// every message with it, except what writing the results file adds.
Status runJobInMemory(std::string_view planText, DateSource today, std::string* results);

}  // namespace edcalc
