// The enrolment schedule: how many children are in education in each yearly
// period.
#pragma once

#include "calc/plan.h"

namespace edcalc {

// Adds each child's years in education into studentCount. A child whose
// yearsUntilStart is y and yearsEnrolled d is counted in periods y+1 to y+d.
void countEnrolment(const PlanInput& plan, PeriodTable& table);

}  // namespace edcalc
