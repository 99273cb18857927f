// Arguments on Windows: "/?" asks for help, as it does of Windows' own
// programs.
#include "runtime/arguments.h"

namespace edcalc {

bool isPlatformHelpOption(std::string_view argument) { return argument == "/?"; }

}  // namespace edcalc
