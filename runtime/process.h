// Setting up the process for one run as a batch step: which signals or
// console events end it, which are the job's business, and what an
// interruption that ends it takes back.
#pragma once

#include <string>

#include "runtime/platform_files.h"

namespace edcalc {

// Prepares the process before the job runs. On Linux a closed standard
// output or a file-size limit becomes a failed call that the job reports,
// and any signal from outside that would end it (an interrupt, termination,
// hang-up, quit, a user, timer or real-time signal) removes any unfinished
// results file before the run ends as that signal ends it; on Windows Ctrl+C,
// Ctrl+Break and closing the console do the same. Called once, first.
void prepareProcess();

// Makes folder, named as on the command line (UTF-8), the current folder,
// from the one before; gives 0 or the system's error.
SystemError enterFolder(const std::string& folder);

// True where the system refuses a current folder past its old length of
// path unless a setting of its own allows long paths (Windows, without
// LongPathsEnabled).
bool longFoldersNeedSetting();

}  // namespace edcalc
