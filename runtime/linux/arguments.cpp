// Arguments on Linux: -h and --help are the only ways to ask for help.
#include "runtime/arguments.h"

namespace edcalc {

bool isPlatformHelpOption(std::string_view /*argument*/) { return false; }

}  // namespace edcalc
