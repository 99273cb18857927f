// What edcalc does when something stands in the way of replacing the
// results through a new file: one table, the same on every platform.
#pragma once

#include "runtime/platform_files.h"

namespace edcalc {

// What stands in the way of replacing the old file through a new one.
enum class Obstacle {
  kAppendOnlyFolder,  // no name in the folder may be replaced or removed
  kCreateRefused,     // the folder takes no new file
  kAttributeNotKept,  // the new file cannot be given all the old one has
  kRenameRefused,     // the new file may not take the old one's name
};

// What may be done with the old file, as an open for writing found it.
enum class OldFile {
  kMissing,
  kWritable,
  // Refused for now or by its file system (another process has it, a
  // read-only mount), not by its own permissions: those refuse the run.
  kNotWritable,
};

enum class Action {
  kWriteInPlace,  // write the old file where it is, warning with the cause
  kFail,          // fail with the obstacle's message, 73
};

// The table's action for an obstacle met with the old file as it is; cause
// is the refusal's kind, or nullptr for an obstacle that has none.
Action decide(Obstacle obstacle, const ErrorKind* cause, OldFile old);

}  // namespace edcalc
