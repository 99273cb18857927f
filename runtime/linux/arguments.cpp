// Arguments on Linux: -h and --help are the only ways to ask for help, and
// the manual page is installed beside the program.
#include "runtime/arguments.h"

namespace edcalc {

std::string_view platformHelpOption() { return ""; }

bool platformHasManualPages() { return true; }

std::vector<std::string> platformArguments(int argc, const char* const* argv) {
  // A program may be started with no name at all (argc 0).
  if (argc < 2) return {};
  return {argv + 1, argv + argc};
}

char platformSeparator() { return '/'; }

bool isFromRoot(std::string_view folder) { return !folder.empty() && folder.front() == '/'; }

bool isDriveRelative(std::string_view /*folder*/) { return false; }

}  // namespace edcalc
