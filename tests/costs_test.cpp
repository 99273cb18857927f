#include "calc/costs.h"

#include <gtest/gtest.h>

#include "calc/enrolment.h"
#include "calc/plan_reader.h"

namespace edcalc {
namespace {

// One student in each of the given periods (1-based).
PeriodTable studentsIn(std::initializer_list<int> periods) {
  PeriodTable table;
  for (int p : periods) table.studentCount[p] = 1.0f;
  return table;
}

TEST(Costs, ProjectCostsGrowsOneChildsCostInSinglePrecision) {
  PlanInput plan;
  plan.annualCost = 10000.0f;
  plan.fundedShare = 1.0f;
  plan.inflationRate = 50.0f / 1000.0f;
  PeriodTable table = studentsIn({3});
  projectCosts(plan, table);
  EXPECT_EQ(table.costToday[3], 10000.0f);
  // 10000 x 1.05^2 with a single-precision power and product; exact
  // arithmetic would give 11025 on the dot.
  EXPECT_EQ(table.costInflated[3], 11024.998046875);
  EXPECT_EQ(table.totalCostToday, 10000.0f);
  EXPECT_EQ(table.totalCostInflated, 11025.0f);
  for (int p = 1; p <= kPeriodCount; ++p) {
    if (p == 3) continue;
    EXPECT_EQ(table.costToday[p], 0.0f) << p;
    EXPECT_EQ(table.costInflated[p], 0.0) << p;
  }
}

TEST(Costs, ProjectCostsFundsTheShareAskedFor) {
  PlanInput plan;
  plan.annualCost = 10000.0f;
  plan.fundedShare = 0.5f;
  PeriodTable table;
  table.studentCount[1] = 2.0f;
  projectCosts(plan, table);
  EXPECT_EQ(table.costToday[1], 10000.0f);
  EXPECT_EQ(table.totalCostToday, 10000.0f);
}

struct ProductOrderCase {
  float students;
  float annualCost;
  float fundedPercent;
  float costToday;
  float total;
};

// The count times the cost first, then the share, each product rounded to
// float. Worked out in exact rational arithmetic, rounding each step once to
// float: 5 x 290 = 1450, times 1 % (0.00999999977648) is 14.5, written 15;
// taking 290 x 1 % first gives 2.89999986, and five of those 14.499999,
// written 14. 3 x 468169 = 1404507, times 7 % (0.0700000003) is
// 98315.4921875, written 98315; the other way, 32771.832 x 3 is 98315.5,
// written 98316.
TEST(Costs, ProjectCostsMultipliesTheCountByTheCostBeforeTheShare) {
  const ProductOrderCase cases[] = {
      {5.0f, 290.0f, 1.0f, 14.5f, 15.0f},
      {3.0f, 468169.0f, 7.0f, 98315.4921875f, 98315.0f},
  };
  for (const ProductOrderCase& c : cases) {
    SCOPED_TRACE(c.annualCost);
    PlanInput plan;
    plan.annualCost = c.annualCost;
    plan.fundedShare = c.fundedPercent / 100.0f;
    PeriodTable table;
    table.studentCount[4] = c.students;
    projectCosts(plan, table);
    EXPECT_EQ(table.costToday[4], c.costToday);
    EXPECT_EQ(table.totalCostToday, c.total);
    EXPECT_EQ(table.totalCostInflated, c.total);
  }
}

TEST(Costs, ProjectCostsWithNoCostGrowthInflatedEqualsToday) {
  PlanInput plan;
  plan.annualCost = 1234.5f;
  plan.fundedShare = 0.75f;
  PeriodTable table = studentsIn({1, 5, 24});
  projectCosts(plan, table);
  for (int p = 1; p <= kPeriodCount; ++p) {
    EXPECT_EQ(table.costInflated[p], static_cast<double>(table.costToday[p])) << p;
  }
  // 1234.5 x 0.75 = 925.875, rounded to 926 three times.
  EXPECT_EQ(table.totalCostToday, 2778.0f);
  EXPECT_EQ(table.totalCostInflated, 2778.0f);
}

TEST(Costs, DiscountCostsWithNoReturnSumsTheCostsStillToCome) {
  PlanInput plan;
  PeriodTable table;
  table.costInflated[1] = 1000.0;
  table.costInflated[2] = 1000.0;
  table.costInflated[3] = 1000.0;
  discountCosts(plan, table);
  EXPECT_EQ(table.presentValue[1], 3000.0);
  EXPECT_EQ(table.presentValue[2], 2000.0);
  EXPECT_EQ(table.presentValue[3], 1000.0);
  for (int p = 4; p <= kPeriodCount; ++p) EXPECT_EQ(table.presentValue[p], 0.0) << p;
}

TEST(Costs, DiscountCostsDiscountsLaterCostsBySinglePrecisionFactors) {
  PlanInput plan;
  plan.returnRate = 80.0f / 1000.0f;
  PeriodTable table;
  table.costInflated[3] = 10000.0;
  discountCosts(plan, table);
  // 1/1.08 and 1/1.08^2 in float are 0.9259259104728699 and
  // 0.8573387861251831; each product is taken in double.
  EXPECT_EQ(table.presentValue[1], 8573.387861251831);
  EXPECT_EQ(table.presentValue[2], 9259.259104728699);
  EXPECT_EQ(table.presentValue[3], 10000.0);
  for (int p = 4; p <= kPeriodCount; ++p) EXPECT_EQ(table.presentValue[p], 0.0) << p;

  PeriodTable last;
  last.costInflated[24] = 500.25;
  discountCosts(plan, last);
  EXPECT_EQ(last.presentValue[24], 500.25);
}

TEST(Costs, CostProjectionGivesTheWorkedPlansPresentValue) {
  PlanInput plan;
  plan.childCount = 2.0f;
  plan.annualCost = 10000.0f;
  plan.fundedShare = 100.0f;
  plan.returnRate = 80.0f;
  plan.inflationRate = 60.0f;
  plan.yearsUntilStart[1] = 3.0f;
  plan.yearsUntilStart[2] = 6.0f;
  plan.yearsEnrolled[1] = 4.0f;
  plan.yearsEnrolled[2] = 4.0f;
  PeriodTable table;
  countEnrolment(plan, table);
  scaleRates(plan);
  projectCosts(plan, table);
  discountCosts(plan, table);
  // Worked out step by step in IEEE single and double arithmetic.
  EXPECT_EQ(table.costInflated[4], 11910.158203125);
  EXPECT_EQ(table.costInflated[7], 2.0 * 14185.1865234375);
  EXPECT_EQ(table.totalCostToday, 80000.0f);
  EXPECT_EQ(table.totalCostInflated, 114156.0f);
  EXPECT_EQ(table.presentValue[1], 71556.3083423287);
}

TEST(Costs, ScaleRatesTurnsThePercentageAndThousandthsIntoFractions) {
  PlanInput plan;
  plan.fundedShare = 50.0f;
  plan.inflationRate = 60.0f;
  plan.returnRate = 80.0f;
  scaleRates(plan);
  EXPECT_EQ(plan.fundedShare, 0.5f);
  EXPECT_EQ(plan.inflationRate, 0.06f);
  EXPECT_EQ(plan.returnRate, 0.08f);
}

}  // namespace
}  // namespace edcalc
