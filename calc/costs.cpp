#include "calc/costs.h"

#include "runtime/numbers.h"
#include "runtime/power.h"

namespace edcalc {

void projectCosts(const PlanInput& plan, PeriodTable& table) {
  // The figures are compared bit for bit with earlier runs: each product,
  // sum, widening and narrowing below is in the precision and order the
  // plan's arithmetic fixes.
  const float lastPeriod = static_cast<float>(kPeriodCount);
  for (float p = 1.0f; p <= lastPeriod; p += 1.0f) {
    const int i = tableIndex(p);
    table.costToday[i] = (table.studentCount[i] * plan.annualCost) * plan.fundedShare;
    table.totalCostToday = roundWhole(table.costToday[i]) + table.totalCostToday;
  }
  for (float p = 1.0f; p <= lastPeriod; p += 1.0f) {
    const int i = tableIndex(p);
    // A single-precision power, correctly rounded: the same on every host.
    const float growth = power(plan.inflationRate + 1.0f, p - 1.0f);
    table.costInflated[i] = static_cast<double>(table.costToday[i] * growth);
    table.totalCostInflated =
        static_cast<float>(static_cast<double>(table.totalCostInflated) + roundWhole(table.costInflated[i]));
  }
}

void discountCosts(const PlanInput& plan, PeriodTable& table) {
  // The factor depends only on the distance k - j, so it is worked out once
  // per distance; each is the same single-precision value the pair would get.
  float discount[kPeriodCount] = {};
  const float lastPeriod = static_cast<float>(kPeriodCount);
  for (float distance = 0.0f; distance < lastPeriod; distance += 1.0f) {
    discount[tableIndex(distance)] = 1.0f / power(plan.returnRate + 1.0f, distance);
  }
  for (float j = 1.0f; j <= lastPeriod; j += 1.0f) {
    const int jj = tableIndex(j);
    for (float k = j; k <= lastPeriod; k += 1.0f) {
      const int kk = tableIndex(k);
      // A product and then a sum, each rounded to double: never fused.
      const double term = table.costInflated[kk] * static_cast<double>(discount[kk - jj]);
      table.presentValue[jj] = term + table.presentValue[jj];
    }
  }
}

}  // namespace edcalc
