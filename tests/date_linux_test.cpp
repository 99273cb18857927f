// The system date on Linux is the local date of the time zone in force: in
// zones 14 hours ahead of UTC and 12 hours behind (26 hours apart, so at any
// moment at least one of them is on another date than UTC), it is the UTC
// date of now moved by the zone's offset.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "runtime/date.h"
#include "runtime/linux/date.h"
#include "tests/test_support.h"

namespace edcalc {
namespace {

namespace chrono = std::chrono;

// "MM-DD-YYYY" of the UTC calendar date offset hours from now.
std::string dateAt(chrono::hours offset) {
  const chrono::year_month_day day(chrono::floor<chrono::days>(chrono::system_clock::now() + offset));
  char text[16];
  (void)std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(day.month()),
                      static_cast<unsigned>(day.day()), static_cast<int>(day.year()));
  return text;
}

// Sets TZ for the life of the object, then puts back what was there.
struct TimeZone {
  explicit TimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld = old != nullptr;
    if (hadOld) saved = old;
    (void)::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (hadOld) {
      (void)::setenv("TZ", saved.c_str(), 1);
    } else {
      (void)::unsetenv("TZ");
    }
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

  bool hadOld = false;
  std::string saved;
};

struct ZoneCase {
  const char* zone;  // POSIX TZ form: the sign is the offset from local time to UTC
  int hoursAheadOfUtc;
};

TEST(DateLinux, SystemDateIsTheDateOfTheLocalTimeZone) {
  const ZoneCase cases[] = {{"<+14>-14", 14}, {"<-12>+12", -12}, {"UTC0", 0}};
  for (const ZoneCase& c : cases) {
    const TimeZone zone(c.zone);
    const std::string before = dateAt(chrono::hours(c.hoursAheadOfUtc));
    const std::string text = testing::dateText(systemDate());
    const std::string after = dateAt(chrono::hours(c.hoursAheadOfUtc));
    EXPECT_TRUE(text == before || text == after) << c.zone << ": " << text << ", expected " << before;
  }
}

// A moment past the years a struct tm holds (its year is an int) is named
// by the mean Gregorian year of 31,556,952 seconds; one within them by the
// calendar.
TEST(DateLinux, AClockPastTheCalendarsYearsIsTakenAsMeanYears) {
  const TimeZone zone("UTC0");
  struct Case {
    std::time_t when;
    long long year;
    int month;
    int day;
  };
  auto expectDate = [](const Case& c) {
    const CalendarDate date = localDateAt(c.when);
    EXPECT_EQ(date.year, c.year) << c.when;
    EXPECT_EQ(date.month, c.month) << c.when;
    EXPECT_EQ(date.day, c.day) << c.when;
  };
  expectDate({0, 1970, 1, 1});
  expectDate({1798761600, 2027, 1, 1});  // 2027-01-01 00:00:00 UTC
  if (sizeof(std::time_t) < 8) {
    GTEST_SKIP() << "a 32-bit time_t ends in 2038, well within the years a struct tm holds";
  }
  const auto twoTo62 = static_cast<std::time_t>(std::int64_t{1} << 62);
  expectDate({twoTo62, 146138514283, 1, 1});  // 1970 + 2^62 / 31,556,952
  expectDate({std::numeric_limits<std::time_t>::max(), 292277026596, 1, 1});
}

}  // namespace
}  // namespace edcalc
