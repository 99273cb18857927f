// The platform's own conventions for a program's arguments and its help,
// beyond the options every platform shares.
#pragma once

#include <string_view>

namespace edcalc {

// The platform's own form of asking for help, taken as -h is: "/?" on
// Windows, as its own programs take it; empty on Linux, where "/?" is a path.
std::string_view platformHelpOption();

// True where edcalc is installed with its manual page, edcalc(1), for help
// to point to (Linux); false where there are no manual pages (Windows).
bool platformHasManualPages();

}  // namespace edcalc
