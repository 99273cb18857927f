// The system date, which the run reads the current year from.
#pragma once

namespace edcalc {

// A calendar date, the year in full however many digits it has.
struct CalendarDate {
  long long year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

// Gives today's date.
using DateSource = CalendarDate (*)();

// Today's local calendar date.
CalendarDate systemDate();

}  // namespace edcalc
