// The system date on Windows: the local calendar date of the time zone the
// system is set to.
#include <cstdio>

#include "runtime/date.h"

#include <windows.h>

namespace edcalc {

std::string systemDateText() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  char text[32];
  (void)std::snprintf(text, sizeof text, "%02u-%02u-%04u", static_cast<unsigned>(local.wMonth),
                      static_cast<unsigned>(local.wDay), static_cast<unsigned>(local.wYear));
  return text;
}

}  // namespace edcalc
