// The platform's own conventions for a program's arguments and its help,
// beyond the options every platform shares.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace edcalc {

// The platform's own form of asking for help, taken as -h is: "/?" on
// Windows, as its own programs take it; empty on Linux, where "/?" is a path.
std::string_view platformHelpOption();

// True where edcalc is installed with its manual page, edcalc(1), for help
// to point to (Linux); false where there are no manual pages (Windows).
bool platformHasManualPages();

// The arguments after the program's name, in UTF-8 whatever the
// platform's own code page: Windows' wide command line converted, so that
// a folder named in any script reaches the program; on Linux argv as it is.
std::vector<std::string> platformArguments(int argc, const char* const* argv);

// What joins a folder's name to a name in messages: a slash, or a
// backslash on Windows.
char platformSeparator();

// True for a folder named from a root ("/x"; on Windows a drive's root,
// "C:" and a backslash, or a name that begins with a backslash), which is
// not taken from the folder before.
bool isFromRoot(std::string_view folder);

// True for a folder that the platform takes from another drive's current
// folder ("D:" or "D:x" on Windows, whichever folder that drive was last
// in); never on Linux.
bool isDriveRelative(std::string_view folder);

}  // namespace edcalc
