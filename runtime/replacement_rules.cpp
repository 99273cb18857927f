// The table behind decide.
#include "runtime/replacement_rules.h"

namespace edcalc {

namespace {

// The refusals a rule is for, one bit for each kind.
constexpr unsigned bit(ErrorKind kind) { return 1U << static_cast<unsigned>(kind); }
// Any refusal at all, for obstacles that have no system error.
constexpr unsigned kAnyCause = ~0U;

struct Rule {
  Obstacle obstacle;
  unsigned causes;
  Action ifMissing;
  Action ifWritable;
  Action ifNotWritable;
};

using K = ErrorKind;

// Where a plain create-and-write would work, so does edcalc, in place if
// it must; where that is refused, edcalc refuses. An obstacle or cause not
// in the table (an I/O error, a name too long) fails, 73.
// clang-format off
const Rule kRules[] = {
    // obstacle                  causes                                           missing                writable               not writable
    {Obstacle::kAppendOnlyFolder, kAnyCause,                                      Action::kWriteInPlace, Action::kWriteInPlace, Action::kFail},
    {Obstacle::kCreateRefused,    bit(K::kPermission) | bit(K::kReadOnly) |
                                  bit(K::kNoRoom) | bit(K::kQuota),               Action::kFail,         Action::kWriteInPlace, Action::kFail},
    {Obstacle::kAttributeNotKept, kAnyCause,                                      Action::kFail,         Action::kWriteInPlace, Action::kFail},
    {Obstacle::kRenameRefused,    bit(K::kInUse) | bit(K::kPermission) |
                                  bit(K::kOtherDevice),                           Action::kFail,         Action::kWriteInPlace, Action::kFail},
};
// clang-format on

}  // namespace

Action decide(Obstacle obstacle, const ErrorKind* cause, OldFile old) {
  for (const Rule& rule : kRules) {
    if (rule.obstacle != obstacle || (cause != nullptr && (rule.causes & bit(*cause)) == 0)) continue;
    switch (old) {
      case OldFile::kMissing: return rule.ifMissing;
      case OldFile::kWritable: return rule.ifWritable;
      case OldFile::kNotWritable: return rule.ifNotWritable;
    }
  }
  return Action::kFail;
}

}  // namespace edcalc
