// The table behind decide.
#include "runtime/replacement_rules.h"

#include <algorithm>
#include <initializer_list>

namespace edcalc {

namespace {

// Any refusal at all, for obstacles that have no system error.
constexpr std::initializer_list<ErrorKind> kAnyCause = {};

struct Rule {
  Obstacle obstacle;
  // The refusals the rule is for; kAnyCause for every one.
  std::initializer_list<ErrorKind> causes;
  Action ifMissing;
  Action ifWritable;
  Action ifNotWritable;
};

// Where a plain create-and-write would work, so does edcalc, in place if
// it must; where that is refused, edcalc refuses. An obstacle or cause not
// in the table (an I/O error, a name too long) fails, 73.
// clang-format off
const Rule kRules[] = {
    // obstacle                  causes                                         missing                writable               not writable
    {Obstacle::kAppendOnlyFolder, kAnyCause,                                    Action::kWriteInPlace, Action::kWriteInPlace, Action::kFail},
    {Obstacle::kCreateRefused,    {ErrorKind::kPermission, ErrorKind::kReadOnly,
                                   ErrorKind::kNoRoom, ErrorKind::kQuota},      Action::kFail,         Action::kWriteInPlace, Action::kFail},
    {Obstacle::kAttributeNotKept, kAnyCause,                                    Action::kFail,         Action::kWriteInPlace, Action::kFail},
    {Obstacle::kRenameRefused,    {ErrorKind::kInUse, ErrorKind::kPermission,
                                   ErrorKind::kOtherDevice},                    Action::kFail,         Action::kWriteInPlace, Action::kFail},
};
// clang-format on

}  // namespace

Action decide(Obstacle obstacle, const ErrorKind* cause, OldFile old) {
  for (const Rule& rule : kRules) {
    if (rule.obstacle != obstacle) continue;
    if (cause != nullptr && rule.causes.size() != 0 &&
        std::find(rule.causes.begin(), rule.causes.end(), *cause) == rule.causes.end()) {
      continue;
    }
    switch (old) {
      case OldFile::kMissing: return rule.ifMissing;
      case OldFile::kWritable: return rule.ifWritable;
      case OldFile::kNotWritable: return rule.ifNotWritable;
    }
  }
  return Action::kFail;
}

}  // namespace edcalc
