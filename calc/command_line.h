// The command line: no arguments runs the job; -h/--help and -V/--version
// answer and touch no file.
#pragma once

#include <cstdio>
#include <string>

#include "runtime/platform_files.h"

namespace edcalc {

// Why the system refused a folder of -C, in words: its reason, or where a
// setting of the system's would let it be entered, which and how.
std::string folderRefusal(SystemError error);

// Runs edcalc with its arguments: answers and the console's status line go
// to out, every message once to err. Gives the process exit status.
int runCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace edcalc
