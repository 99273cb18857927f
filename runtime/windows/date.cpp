// The system date on Windows: the local calendar date of the time zone the
// system is set to.
#include "runtime/date.h"

#include <windows.h>

namespace edcalc {

CalendarDate systemDate() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return {static_cast<long long>(local.wYear), static_cast<int>(local.wMonth), static_cast<int>(local.wDay)};
}

}  // namespace edcalc
