// What the process sets up once before the job runs.
#pragma once

namespace edcalc {

// Sets up the process for a run: how interruptions and signals are handled.
void prepareProcess();

}  // namespace edcalc
