// Process set-up on POSIX: nothing yet beyond the system's defaults.
#include "runtime/process.h"

namespace edcalc {

void prepareProcess() {}

}  // namespace edcalc
