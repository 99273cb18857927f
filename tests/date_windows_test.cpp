// The system date on Windows is the local date: the UTC time of the clock
// turned into the time zone's local time. CTest runs these cases again in
// zones 14 hours ahead of UTC and 12 hours behind (26 hours apart, so at
// any moment at least one of them is on another date than UTC).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "runtime/date.h"
#include "tests/test_support.h"

namespace edcalc {
namespace {

// "MM-DD-YYYY" of the local time, from UTC and the time zone's rules.
std::string localDateFromUtc() {
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  SYSTEMTIME local{};
  if (SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) == 0) return "no local time";
  char text[16];
  (void)std::snprintf(text, sizeof text, "%02u-%02u-%04u", static_cast<unsigned>(local.wMonth),
                      static_cast<unsigned>(local.wDay), static_cast<unsigned>(local.wYear));
  return text;
}

TEST(DateWindows, SystemDateIsTheLocalDateOfTheSystem) {
  const std::string before = localDateFromUtc();
  const std::string text = testing::dateText(systemDate());
  const std::string after = localDateFromUtc();
  EXPECT_TRUE(text == before || text == after) << text << ", expected " << before;
}

}  // namespace
}  // namespace edcalc
