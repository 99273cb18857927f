/*
 * Runs countEnrolment on small plans and compares the count of every period with a hand-written
 * list, so a child counted too early, too late or too long fails.
 */
#include "calc/enrolment.h"

#include <gtest/gtest.h>

#include <vector>

namespace edcalc {
namespace {

struct Child {
  // A wait of 20 years makes period 21 the first one enrolled; with 4 years enrolled the child
  // fills 21 to 24, the end of the table.
  float yearsUntilStart;
  float yearsEnrolled;
};

struct EnrolmentCase {
  const char* name;
  std::vector<Child> children;
  std::vector<float> countsFromPeriod1;  // periods not listed have 0
};

TEST(Enrolment, CountEnrolmentCountsEachChildInItsPeriods) {
  const EnrolmentCase cases[] = {
      {"overlapping children", {{0, 4}, {2, 4}}, {1, 1, 2, 2, 1, 1}},
      {"the last four periods", {{20, 4}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
      {"no children", {}, {}},
      {"a child who never enrols", {{5, 0}}, {}},
      {"the worked plan", {{3, 4}, {6, 4}}, {0, 0, 0, 1, 1, 1, 2, 1, 1, 1}},
      {"the whole table", {{0, 24}, {0, 24}, {0, 24}, {0, 24}, {0, 24}, {0, 24}},
       std::vector<float>(kPeriodCount, 6.0f)},
  };
  for (const EnrolmentCase& c : cases) {
    PlanInput plan;
    plan.childCount = static_cast<float>(c.children.size());
    for (std::size_t i = 0; i < c.children.size(); ++i) {
      // The plan numbers children from 1, so the vector's index is shifted by one.
      plan.yearsUntilStart[i + 1] = c.children[i].yearsUntilStart;
      plan.yearsEnrolled[i + 1] = c.children[i].yearsEnrolled;
    }
    PeriodTable table;
    countEnrolment(plan, table);
    for (int p = 1; p <= kPeriodCount; ++p) {
      const auto index = static_cast<std::size_t>(p - 1);
      // A list may stop early: the periods after it must still be 0.
      const float expected = index < c.countsFromPeriod1.size() ? c.countsFromPeriod1[index] : 0.0f;
      EXPECT_EQ(table.studentCount[p], expected) << c.name << ", period " << p;
    }
  }
}

}  // namespace
}  // namespace edcalc
