// Setting up the process for one run as a batch step: which signals end it,
// which are the job's business, and what a signal that ends it takes back.
#pragma once

namespace edcalc {

// Prepares the process before the job runs: a closed standard output or a
// file-size limit becomes a failed call that the job reports, and an
// interrupt, termination or hang-up removes any unfinished results file
// before the run ends as that signal ends it. Called once, first.
void prepareProcess();

}  // namespace edcalc
