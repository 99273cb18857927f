// The command line: no arguments runs the job; -h/--help and -V/--version
// answer and touch no file.
#pragma once

#include <cstdio>

#include "calc/run.h"

namespace edcalc {

// Runs edcalc with its arguments, printing answers to out and every message
// once to err ("edcalc:CALINPT.DAT:2: ..." or "edcalc: ..."). Gives the
// process exit status.
int runCommandLine(int argc, const char* const* argv, const RunServices& services, std::FILE* out, std::FILE* err);

}  // namespace edcalc
