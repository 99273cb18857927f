// The run's shared state: the plan as read and prepared, and the table of
// yearly periods that every stage fills in turn. Both are plain records,
// zeroed at the start of a run; tables are indexed 1 to 24 by period and
// 1 to 6 by child, and element 0 is never used.
#pragma once

namespace edcalc {

// Number of yearly periods in the table.
inline constexpr int kPeriodCount = 24;
// Number of children a plan has room for.
inline constexpr int kMaxChildren = 6;
// Years of level monthly saving that fund the plan.
inline constexpr int kSavingYears = 15;

// The plan as read from "CALINPT.DAT" and prepared by defaultStartYear and
// scaleRates. Every field is single precision.
struct PlanInput {
  // First calendar year of the plan (line 1). 0 in the file means the current
  // year, filled in by defaultStartYear. Any other value is kept as it is.
  float startYear = 0.0f;
  // Number of children in the plan (line 2): a whole number, 0 to 6.
  float childCount = 0.0f;
  // Yearly education cost of one student in today's money (line 3), currency
  // units, 0 or more.
  float annualCost = 0.0f;
  // Amount already saved (line 4), currency units, 0 or more.
  float currentSavings = 0.0f;
  // Share of the cost to be funded (line 5): a percentage as read (100 = all),
  // a fraction (1 = all) after scaleRates.
  float fundedShare = 0.0f;
  // Expected yearly return on savings (line 6): thousandths as read (80 = 8 %),
  // a fraction (0.08) after scaleRates. 0 to 999 thousandths.
  float returnRate = 0.0f;
  // Expected yearly growth of education costs (line 7): thousandths as read,
  // a fraction after scaleRates. 0 to 999 thousandths.
  float inflationRate = 0.0f;
  // Per child 1 to childCount (lines 8 to 13): whole years from the plan's
  // first year until the child begins; 0 starts in period 1.
  float yearsUntilStart[kMaxChildren + 1] = {};
  // Per child 1 to childCount (lines 14 to 19): whole years the child stays in
  // education. yearsUntilStart + yearsEnrolled is at most kPeriodCount.
  float yearsEnrolled[kMaxChildren + 1] = {};
};

// The yearly periods and the plan's summary figures.
struct PeriodTable {
  // Calendar year of each period.
  float calendarYear[kPeriodCount + 1] = {};
  // Number of children in education in each period, 0 to 6.
  float studentCount[kPeriodCount + 1] = {};
  // Cost to be funded in each period in today's money, unrounded.
  float costToday[kPeriodCount + 1] = {};
  // costToday grown by p - 1 years of cost growth, unrounded.
  double costInflated[kPeriodCount + 1] = {};
  // Value in period p of every costInflated from p to the last period,
  // discounted at the expected return, unrounded.
  double presentValue[kPeriodCount + 1] = {};
  // Sum of costToday, each rounded to whole units.
  float totalCostToday = 0.0f;
  // Sum of costInflated, each rounded to whole units.
  float totalCostInflated = 0.0f;
  // Level amount saved at the start of every month for kSavingYears years
  // that funds the plan; 0 for a plan already funded.
  float monthlySaving = 0.0f;
};

}  // namespace edcalc
