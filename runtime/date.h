// The system date, as the text the run reads the current year from.
#pragma once

#include <string>

namespace edcalc {

// Gives today's date as text whose last four characters are the year.
using DateSource = std::string (*)();

// Today's local calendar date as "MM-DD-YYYY".
std::string systemDateText();

}  // namespace edcalc
