// The table behind outcomeOf, and its rows in words.
#include "runtime/replacement_rules.h"

#include <initializer_list>

namespace edcalc {

namespace {

constexpr unsigned stepBits(std::initializer_list<Step> steps) {
  unsigned bits = 0;
  for (Step step : steps) bits |= 1U << static_cast<unsigned>(step);
  return bits;
}
constexpr unsigned kindBits(std::initializer_list<ErrorKind> kinds) {
  unsigned bits = 0;
  for (ErrorKind kind : kinds) bits |= 1U << static_cast<unsigned>(kind);
  return bits;
}
constexpr unsigned oldBits(std::initializer_list<OldFile> olds) {
  unsigned bits = 0;
  for (OldFile old : olds) bits |= 1U << static_cast<unsigned>(old);
  return bits;
}

constexpr unsigned kAllSteps = (1U << kStepCount) - 1;
constexpr unsigned kAllKinds = (1U << kErrorKindCount) - 1;
constexpr unsigned kAnyOld = oldBits({OldFile::kMissing, OldFile::kWritable, OldFile::kNotWritable});
constexpr unsigned kWritable = oldBits({OldFile::kWritable});

using S = Step;
using K = ErrorKind;
using O = Outcome;

// A failure of the disk, as opposed to a refusal.
constexpr unsigned kDiskFailure = kindBits({K::kDisk, K::kNoRoom, K::kQuota});
// The steps that make and name the new file.
constexpr unsigned kNewFileSteps =
    stepBits({S::kCreate, S::kWrite, S::kKeep, S::kFlush, S::kName, S::kRename});

// Where a plain create-and-write would work, so does edcalc, in place if
// it must; where that is refused, edcalc refuses. The rows are tried in
// order; the last row of each step takes whatever the rows before it left.
// clang-format off
constexpr Rule kRules[] = {
    {kAllSteps, kindBits({K::kNone}), kAnyOld, O::kGoOn},

    // A file replaced while its links were followed: they are followed again.
    {stepBits({S::kInspect}), kindBits({K::kChanged}), kAnyOld, O::kAgain},
    {stepBits({S::kInspect}), kAllKinds, kAnyOld, O::kFail73},

    {stepBits({S::kJudgeOld, S::kHoldOld}), kindBits({K::kInUse, K::kHeldOpen, K::kReadOnly}), kAnyOld,
     O::kGoOnNotWritable},
    // Gone since it was found: a missing file, not an error.
    {stepBits({S::kJudgeOld, S::kHoldOld, S::kKeep}), kindBits({K::kGone}), kAnyOld, O::kGoOnMissing},
    // No descriptor to hold it: it is not held.
    {stepBits({S::kHoldOld}), kindBits({K::kNoDescriptor}), kAnyOld, O::kGoOn},
    {stepBits({S::kJudgeOld, S::kHoldOld, S::kOpenInPlace}), kDiskFailure, kAnyOld, O::kFail74},
    {stepBits({S::kJudgeOld, S::kHoldOld, S::kOpenInPlace}), kAllKinds, kAnyOld, O::kFail73},

    {stepBits({S::kOpenFolder}), kindBits({K::kAppendOnly}), oldBits({OldFile::kMissing, OldFile::kWritable}),
     O::kWriteInPlace},
    {stepBits({S::kOpenFolder}), kindBits({K::kAppendOnly}), kAnyOld, O::kFail73},

    {stepBits({S::kCreate, S::kName}), kindBits({K::kUnsupported}), kAnyOld, O::kTryNamed},
    {stepBits({S::kCreate}), kindBits({K::kNoDescriptor}), kAnyOld, O::kAgainUnheld},
    // Without locks no other run can take one on the file either, so none
    // takes it for a leftover.
    {stepBits({S::kCreate}), kindBits({K::kNoLock}), kAnyOld, O::kGoOn},
    // No space for the new file, whatever step finds it: a plain write
    // would cut the old text and so free its blocks.
    {kNewFileSteps, kindBits({K::kNoRoom, K::kQuota}), kWritable, O::kWriteInPlaceIfRoom},
    {kNewFileSteps, kindBits({K::kNoRoom, K::kQuota}), kAnyOld, O::kFail73},
    {stepBits({S::kCreate}), kindBits({K::kPermission, K::kReadOnly}), kWritable, O::kWriteInPlace},
    {stepBits({S::kCreate, S::kName}), kAllKinds, kAnyOld, O::kFail73},

    {stepBits({S::kKeep}), kindBits({K::kDisk}), kAnyOld, O::kFail74},
    {stepBits({S::kKeep}), kindBits({K::kNotKept}), kWritable, O::kWriteInPlace},
    {stepBits({S::kKeep}), kindBits({K::kNotKept}), kAnyOld, O::kFail73},
    // A refusal to give one thing is judged by what the new file then holds.
    {stepBits({S::kKeep}), kAllKinds, kAnyOld, O::kGoOn},

    {stepBits({S::kWrite, S::kReadBack, S::kFlush, S::kClose}), kAllKinds, kAnyOld, O::kFail74},

    {stepBits({S::kCheck}), kAllKinds, kAnyOld, O::kFail73},

    // Another process has the old file open for a moment.
    {stepBits({S::kRename}), kindBits({K::kHeldOpen}), kAnyOld, O::kAgainLater},
    {stepBits({S::kRename}), kindBits({K::kInUse, K::kHeldOpen, K::kPermission, K::kOtherDevice}), kWritable,
     O::kWriteInPlace},
    {stepBits({S::kRename}), kAllKinds, kAnyOld, O::kFail73},

    {stepBits({S::kFlushFolder}), kDiskFailure, kAnyOld, O::kFail74Placed},
    {stepBits({S::kFlushFolder}), kAllKinds, kAnyOld, O::kGoOnWarned},

    {stepBits({S::kReserve}), kindBits({K::kRoomNotSure}), kAnyOld, O::kGoOn},
    {stepBits({S::kReserve, S::kReserveSure, S::kWriteInPlace, S::kCutInPlace, S::kFlushInPlace, S::kCloseInPlace}),
     kAllKinds, kAnyOld, O::kFail74},

    {stepBits({S::kOpenDirect}), kAllKinds, kAnyOld, O::kFail73},
    {stepBits({S::kWriteDirect, S::kCloseDirect}), kAllKinds, kAnyOld, O::kFail74},
};
// clang-format on

constexpr bool has(unsigned bits, auto value) { return (bits & (1U << static_cast<unsigned>(value))) != 0; }

const char* stepName(Step step) {
  switch (step) {
    case S::kInspect: return "inspect the name";
    case S::kJudgeOld: return "judge the old file";
    case S::kOpenFolder: return "open the folder";
    case S::kLeftovers: return "remove leftovers";
    case S::kHoldOld: return "hold the old file open";
    case S::kCreate: return "create the new file";
    case S::kWrite: return "write it";
    case S::kReadBack: return "read back its attributes";
    case S::kKeep: return "give it what the old file has";
    case S::kFlush: return "flush it";
    case S::kName: return "name it";
    case S::kClose: return "close it";
    case S::kCheck: return "check the names";
    case S::kRename: return "rename it";
    case S::kFlushFolder: return "flush the folder";
    case S::kOpenInPlace: return "open the old file";
    case S::kReserve: return "reserve room";
    case S::kReserveSure: return "reserve room on a full disk";
    case S::kWriteInPlace: return "write in place";
    case S::kCutInPlace: return "cut to length";
    case S::kFlushInPlace: return "flush in place";
    case S::kCloseInPlace: return "close in place";
    case S::kOpenDirect: return "open directly";
    case S::kWriteDirect: return "write directly";
    case S::kCloseDirect: return "close directly";
  }
  return "";
}

const char* kindName(ErrorKind kind) {
  switch (kind) {
    case K::kNone: return "nothing";
    case K::kPermission: return "no permission";
    case K::kReadOnly: return "read-only file system";
    case K::kNoRoom: return "no space or inodes";
    case K::kQuota: return "quota";
    case K::kInUse: return "busy";
    case K::kOtherDevice: return "another file system";
    case K::kDisk: return "I/O error";
    case K::kOther: return "other error";
    case K::kUnsupported: return "no unnamed files";
    case K::kAppendOnly: return "append-only folder";
    case K::kNotKept: return "not kept";
    case K::kChanged: return "a name changed";
    case K::kFolder: return "a folder";
    case K::kMarkedReadOnly: return "marked read-only";
    case K::kReadOnlyDescriptor: return "a read-only descriptor";
    case K::kClosedDescriptor: return "a closed descriptor";
    case K::kRoomNotSure: return "room not sure";
    case K::kGone: return "gone";
    case K::kNoDescriptor: return "no descriptor";
    case K::kHeldOpen: return "held open";
    case K::kNoLock: return "no lock to be had";
  }
  return "";
}

const char* oldName(OldFile old) {
  switch (old) {
    case OldFile::kMissing: return "none";
    case OldFile::kWritable: return "writable";
    case OldFile::kNotWritable: return "not writable";
  }
  return "";
}

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case O::kGoOn: return "go on";
    case O::kGoOnWarned: return "go on, warned";
    case O::kGoOnNotWritable: return "go on, never in place";
    case O::kGoOnMissing: return "go on as with no old file";
    case O::kAgainUnheld: return "let go of the old file held, and again once; then as the next row";
    case O::kAgain: return "again";
    case O::kAgainLater: return "again after a pause";
    case O::kTryNamed: return "try a named new file";
    case O::kWriteInPlace: return "write in place, warned";
    case O::kWriteInPlaceIfRoom: return "write in place where the room is sure, warned";
    case O::kFail73: return "73";
    case O::kFail74: return "74";
    case O::kFail74Placed: return "74, new results in place";
  }
  return "";
}

// The names of the values a mask holds, joined by ", ".
template <typename Value, typename Name>
std::string namesOf(unsigned bits, int count, Name name) {
  std::string words;
  for (int i = 0; i < count; ++i) {
    if (!has(bits, i)) continue;
    words += (words.empty() ? "" : ", ") + std::string(name(static_cast<Value>(i)));
  }
  return words;
}

}  // namespace

std::span<const Rule> replacementRules() { return kRules; }

bool isAgain(Outcome outcome) {
  return outcome == Outcome::kAgain || outcome == Outcome::kAgainLater || outcome == Outcome::kAgainUnheld;
}

Outcome outcomeOf(Step step, ErrorKind kind, OldFile old, bool again) {
  for (const Rule& rule : kRules) {
    if (!again && isAgain(rule.outcome)) continue;
    if (has(rule.steps, step) && has(rule.kinds, kind) && has(rule.olds, old)) return rule.outcome;
  }
  return Outcome::kFail73;
}

RuleWords ruleWords(const Rule& rule) {
  RuleWords words;
  words.steps = rule.steps == kAllSteps ? "every step" : namesOf<Step>(rule.steps, kStepCount, stepName);
  words.met = rule.kinds == kAllKinds ? "anything else" : namesOf<ErrorKind>(rule.kinds, kErrorKindCount, kindName);
  words.old = rule.olds == kAnyOld ? "any" : namesOf<OldFile>(rule.olds, 3, oldName);
  words.outcome = outcomeName(rule.outcome);
  if (rule.outcome == Outcome::kAgain) {
    words.outcome += ", " + std::to_string(kMostTries) + " times in all at most, then as the next row";
  }
  if (rule.outcome == Outcome::kAgainLater) {
    words.outcome += ", for " + std::to_string(kMostWaitMilliseconds) + " ms at most, then as the next row";
  }
  return words;
}

}  // namespace edcalc
