// What must hold for any plan text whatsoever: a plan accepted gives the
// same 27 well-formed lines every time; a plan refused says where.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/date.h"
#include "runtime/status.h"

namespace edcalc {

// The job in memory, as the program runs it between reading the plan and
// writing the results: the plan text parsed, every figure computed and
// checked, the results laid out (wideLines as renderResults gives them).
Status resultsInMemory(std::string_view planText, DateSource today, std::string* results, std::vector<int>* wideLines);

// Runs the whole job in memory on text and gives "" when every property
// holds, or a description of the first that does not.
std::string checkPlanProperties(std::string_view text);

}  // namespace edcalc
