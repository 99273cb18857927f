// The system date on POSIX: the local calendar date of the time zone in force.
#include "runtime/date.h"

#include <ctime>

namespace edcalc {

std::string systemDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = "01-01-1970";
  if (::localtime_r(&now, &local) != nullptr) (void)std::strftime(text, sizeof text, "%m-%d-%Y", &local);
  return text;
}

}  // namespace edcalc
