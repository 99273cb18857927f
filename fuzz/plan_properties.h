// What must hold for any plan text whatsoever: a plan accepted gives the
// same 27 well-formed lines every time, and warns of a line only where it
// should; a plan refused says where.
#pragma once

#include <string>
#include <string_view>

namespace edcalc {

// Runs the whole job in memory on text and gives "" when every property
// holds, or a description of the first that does not.
std::string checkPlanProperties(std::string_view text);

}  // namespace edcalc
