// Arguments on Linux: -h and --help are the only ways to ask for help, and
// the manual page is installed beside the program.
#include "runtime/arguments.h"

namespace edcalc {

std::string_view platformHelpOption() { return ""; }

bool platformHasManualPages() { return true; }

}  // namespace edcalc
