// The local calendar date of any moment, which systemDate gives for now.
#pragma once

#include <ctime>

#include "runtime/date.h"

namespace edcalc {

// The local calendar date at when, in the time zone in force.
CalendarDate localDateAt(std::time_t when);

}  // namespace edcalc
