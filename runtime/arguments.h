// The platform's own conventions for a program's arguments, beyond the
// options every platform shares.
#pragma once

#include <string_view>

namespace edcalc {

// True when argument asks for help in the platform's own form: "/?" on
// Windows, as its own programs take it; none on Linux, where "/?" is a path.
bool isPlatformHelpOption(std::string_view argument);

}  // namespace edcalc
