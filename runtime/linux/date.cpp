// The system date on Linux: the local calendar date of the time zone in force.
#include "runtime/linux/date.h"

#include <ctime>

namespace edcalc {

namespace {

// Seconds in a mean Gregorian year: 365.2425 days.
constexpr long long kSecondsPerMeanYear = 31556952;

}  // namespace

CalendarDate localDateAt(std::time_t when) {
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) {
    // Only a clock past the years a struct tm holds (some 2^31 years on)
    // fails here. The year is then far beyond any a plan may start in, and
    // the mean length of a year tells it near enough to be refused.
    return {1970 + static_cast<long long>(when) / kSecondsPerMeanYear, 1, 1};
  }
  return {static_cast<long long>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday};
}

CalendarDate systemDate() { return localDateAt(std::time(nullptr)); }

}  // namespace edcalc
