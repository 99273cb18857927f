/*
 * Adds one to studentCount for each period a child is in education, on top of what the table
 * holds, so the counts must start at zero.
 */
#include "calc/enrolment.h"

#include "runtime/numbers/numbers.h"

namespace edcalc {

void countEnrolment(const PlanInput& plan, PeriodTable& table) {
  const float childLimit = plan.childCount;
  for (float child = 1.0f; child <= childLimit; child += 1.0f) {
    const int i = tableIndex(child);
    const float y = plan.yearsUntilStart[i];
    const float d = plan.yearsEnrolled[i];
    const float firstPeriod = y + 1.0f;
    const float lastPeriod = y + d;
    // With y = 2 and d = 4 this counts periods 3 to 6; d = 0 counts none. The index stays inside
    // the table only because parsePlan refuses y + d above kPeriodCount.
    for (float p = firstPeriod; p <= lastPeriod; p += 1.0f) {
      const int period = tableIndex(p);
      table.studentCount[period] = table.studentCount[period] + 1.0f;
    }
  }
}

}  // namespace edcalc
