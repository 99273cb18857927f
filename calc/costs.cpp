#include "calc/costs.h"

#include "runtime/numbers/numbers.h"
#include "runtime/numbers/power.h"

namespace edcalc {

void scaleRates(PlanInput& plan) {
  plan.fundedShare = plan.fundedShare / 100.0f;
  plan.inflationRate = plan.inflationRate / 1000.0f;
  plan.returnRate = plan.returnRate / 1000.0f;
}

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
  // Single-precision powers, correctly rounded: the same on every host.
  // Each exponent p - 1 is taken once, so they are worked out together.
  float growth[kPeriodCount];
  wholePowers(plan.inflationRate + 1.0f, kPeriodCount, growth);
  for (float p = 1.0f; p <= lastPeriod; p += 1.0f) {
    const int i = tableIndex(p);
    table.costInflated[i] = static_cast<double>(table.costToday[i] * growth[tableIndex(p - 1.0f)]);
    table.totalCostInflated =
        static_cast<float>(static_cast<double>(table.totalCostInflated) + roundWhole(table.costInflated[i]));
  }
}

void discountCosts(const PlanInput& plan, PeriodTable& table) {
  // The factor depends only on the distance k - j, so it is worked out once
  // per distance, from the powers of every distance worked out together;
  // each is the same single-precision value the pair would get, widened
  // once here rather than in every term.
  float compounded[kPeriodCount];
  wholePowers(plan.returnRate + 1.0f, kPeriodCount, compounded);
  double discount[kPeriodCount] = {};
  const float lastPeriod = static_cast<float>(kPeriodCount);
  for (float distance = 0.0f; distance < lastPeriod; distance += 1.0f) {
    const int d = tableIndex(distance);
    discount[d] = static_cast<double>(1.0f / compounded[d]);
  }
  for (float j = 1.0f; j <= lastPeriod; j += 1.0f) {
    const int jj = tableIndex(j);
    // The table index of k steps with it, rather than being taken from it
    // in each of the 300 terms.
    int kk = jj;
    for (float k = j; k <= lastPeriod; k += 1.0f, ++kk) {
      // A product and then a sum, each rounded to double: never fused.
      const double term = table.costInflated[kk] * discount[kk - jj];
      table.presentValue[jj] = term + table.presentValue[jj];
    }
  }
}

}  // namespace edcalc
