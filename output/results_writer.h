// The results file "EDOUT2.DAT": 24 period rows and three summary lines of
// ready-formatted text for the following step.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calc/plan.h"
#include "runtime/status.h"

namespace edcalc {

// Name of the results file, in the current folder.
inline constexpr const char* kResultsFileName = "EDOUT2.DAT";
// Lines of the results file: one per period, then the monthly saving and
// the two totals.
inline constexpr int kResultsLineCount = kPeriodCount + 3;

// The text of the results file, every line ending in LF. A warning is added
// to warnings for each line holding an amount of more than seven digits,
// written in full beyond its picture, in line order.
std::string renderResults(const PeriodTable& table, std::vector<Message>* warnings);

// Writes the results file whole, replacing any old one only once the new
// one is complete on disk. A warning names each line wider than its columns.
// Names in the messages' text are shown after shownFrom (replaceFile).
Status writeResults(const PeriodTable& table, std::string_view shownFrom = {});

}  // namespace edcalc
