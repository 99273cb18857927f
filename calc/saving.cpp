#include "calc/saving.h"

#include "runtime/numbers/power.h"

namespace edcalc {

namespace {

// Months of saving in a year.
constexpr float kMonthsPerYear = 12.0f;

}  // namespace

void computeMonthlySaving(const PlanInput& plan, PeriodTable& table) {
  const double shortfall = table.presentValue[1] - static_cast<double>(plan.currentSavings);
  const float rate = plan.returnRate;
  float saving = 0.0f;
  if (rate == 0.0f) {
    // With no return the saving factor is its limit, the number of monthly
    // payments, worked out in double; the general formula would divide zero
    // by zero.
    saving = static_cast<float>(shortfall / (static_cast<double>(kSavingYears) * static_cast<double>(kMonthsPerYear)));
  } else {
    const float v = 1.0f / (rate + 1.0f);
    const float a = 1.0f - power(v, static_cast<float>(kSavingYears));
    // The rate and the 12 multiply the divisor and then the quotient again.
    // They cancel in exact arithmetic but not in float, and the figures
    // depend on q being rounded exactly this way.
    const float b = ((1.0f - power(v, kOneTwelfth)) * rate) * kMonthsPerYear;
    const float q = ((a / b) * rate) * kMonthsPerYear;
    saving = static_cast<float>(shortfall / static_cast<double>(q));
  }
  table.monthlySaving = saving < 0.0f ? 0.0f : saving;
}

}  // namespace edcalc
