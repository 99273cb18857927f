// The Windows console's own colour form, for the console service and its
// tests.
#pragma once

#include <windows.h>

#include "runtime/console.h"

namespace edcalc {

// The console character attributes that show the console's colours: the
// classic palette's numbers are the console's own colour bits, and the
// highlight is the bright text bit.
WORD consoleAttributes(const Console& console);

}  // namespace edcalc
