// The command line: no arguments runs the job; -h/--help and -V/--version
// answer and touch no file.
#pragma once

#include <cstdio>

namespace edcalc {

// Runs edcalc with its arguments: answers and the console's status line go
// to out, every message once to err. Gives the process exit status.
int runCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace edcalc
