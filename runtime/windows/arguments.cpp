// Arguments on Windows: "/?" asks for help, as it does of Windows' own
// programs, and there is no man command to read a manual page with.
#include "runtime/arguments.h"

namespace edcalc {

std::string_view platformHelpOption() { return "/?"; }

bool platformHasManualPages() { return false; }

}  // namespace edcalc
