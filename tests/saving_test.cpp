#include "calc/saving.h"

#include <gtest/gtest.h>

#include <cmath>

namespace edcalc {
namespace {

struct SavingCase {
  const char* name;
  double presentValue;
  float currentSavings;
  float returnThousandths;
  float monthlySaving;
};

TEST(Saving, ComputeMonthlySavingGivesTheLevelAmountThatFundsThePlan) {
  const SavingCase cases[] = {
      // q = 107.11238 in float; 100000 / q = 933.5989 (written as 934).
      {"shortfall of 100000 at 8 %", 100000.0, 0.0f, 80.0f, 933.598876953125f},
      {"savings subtracted unchanged", 105000.0, 5000.0f, 80.0f, 933.598876953125f},
      {"already funded exactly", 5000.0, 5000.0f, 80.0f, 0.0f},
      {"more than funded", 1000.0, 5000.0f, 80.0f, 0.0f},
      {"no children, no savings", 0.0, 0.0f, 80.0f, 0.0f},
      // No return: the 180 monthly payments simply add up, 100000 / 180.
      {"no return", 100000.0, 0.0f, 0.0f, 555.5555419921875f},
      {"no return, funded", 100.0, 200.0f, 0.0f, 0.0f},
      // 100000.3 / 180 divided in double and narrowed once; narrowing the
      // shortfall first and dividing in float would give 555.5571899414062.
      {"no return, divided in double", 100000.3, 0.0f, 0.0f, 555.5572509765625f},
      // Half a thousandth is a return, not none: the general formula, each
      // step rounded to float and both powers rounded once from their exact
      // values (v = 0.99950027, v^15 = 0.99253029, v^(1/12 as a float) =
      // 0.99995834), gives q = 179.2861328125; 100000 / q in double is
      // 557.76764 once narrowed, where 100000 / 180 would be 555.55554.
      {"half a thousandth", 100000.0, 0.0f, 0.5f, 557.7676391601562f},
      {"half a thousandth, savings subtracted", 102500.0, 2500.0f, 0.5f, 557.7676391601562f},
  };
  for (const SavingCase& c : cases) {
    PlanInput plan;
    plan.currentSavings = c.currentSavings;
    plan.returnRate = c.returnThousandths / 1000.0f;
    PeriodTable table;
    table.presentValue[1] = c.presentValue;
    computeMonthlySaving(plan, table);
    EXPECT_EQ(table.monthlySaving, c.monthlySaving) << c.name;
    EXPECT_FALSE(std::signbit(table.monthlySaving)) << c.name;
  }
}

}  // namespace
}  // namespace edcalc
