// The steps a run takes, the table behind outcomeOf, and its rows in words.
#include "runtime/replacement_rules.h"

#include <initializer_list>
#include <iterator>

namespace edcalc {

static_assert(std::size(kStepNames) == kStepCount && std::size(kMetNames) == kMetCount && std::size(kOldNames) == 3 &&
              std::size(kOutcomeNames) == static_cast<int>(Outcome::kIoErrorPlaced) + 1);

namespace {

using S = Step;
using C = ErrorClass;
using F = Finding;
using O = Outcome;

constexpr std::uint32_t bitOf(auto value) { return 1U << static_cast<unsigned>(value); }
constexpr bool has(std::uint32_t bits, auto value) { return (bits & bitOf(value)) != 0; }

constexpr std::uint32_t steps(std::initializer_list<Step> list) {
  std::uint32_t bits = 0;
  for (Step step : list) bits |= bitOf(step);
  return bits;
}
constexpr std::uint32_t mets(std::initializer_list<ErrorClass> classes, std::initializer_list<Finding> findings = {}) {
  std::uint32_t bits = 0;
  for (ErrorClass met : classes) bits |= bitOf(met);
  for (Finding met : findings) bits |= bitOf(met);
  return bits;
}
constexpr std::uint32_t found(std::initializer_list<Finding> findings) { return mets({}, findings); }
constexpr std::uint32_t olds(std::initializer_list<OldFile> list) {
  std::uint32_t bits = 0;
  for (OldFile old : list) bits |= bitOf(old);
  return bits;
}

constexpr std::uint32_t kAllSteps = (1U << kStepCount) - 1;
constexpr std::uint32_t kAllMets = (1U << kMetCount) - 1;
constexpr std::uint32_t kAnyOld = olds({OldFile::kMissing, OldFile::kWritable, OldFile::kNotWritable});
constexpr std::uint32_t kWritable = olds({OldFile::kWritable});

// A failure of the disk, as opposed to a refusal.
constexpr std::uint32_t kDiskFailure = mets({C::kDisk, C::kNoRoom, C::kQuota});
// The steps that make and name the new file.
constexpr std::uint32_t kNewFileSteps =
    steps({S::kCreate, S::kCreateNamed, S::kWrite, S::kKeep, S::kFlush, S::kName, S::kRename});

// Where a plain create-and-write would work, so does edcalc, in place if
// it must; where that is refused, edcalc refuses. The rows are tried in
// order; the last row of each step takes whatever the rows before it left.
// clang-format off
constexpr Rule kRules[] = {
    {kAllSteps, found({F::kNothing}), kAnyOld, O::kGoOn},

    // A file replaced while its links were followed: they are followed again.
    {steps({S::kInspect}), mets({C::kStale}, {F::kChanged}), kAnyOld, O::kAgain},
    {steps({S::kInspect}), kAllMets, kAnyOld, O::kCannotCreate},

    {steps({S::kJudgeOld, S::kHoldOld}), mets({C::kInUse, C::kHeldOpen, C::kReadOnly}), kAnyOld, O::kGoOnNotWritable},
    // Gone since it was found: a missing file, not an error.
    {steps({S::kJudgeOld, S::kHoldOld, S::kKeep}), mets({C::kGone}), kAnyOld, O::kGoOnMissing},
    // No descriptor to hold it: it is not held.
    {steps({S::kHoldOld}), mets({C::kNoDescriptor}), kAnyOld, O::kGoOn},
    {steps({S::kJudgeOld, S::kHoldOld, S::kOpenInPlace}), kDiskFailure, kAnyOld, O::kIoError},
    {steps({S::kJudgeOld, S::kHoldOld, S::kOpenInPlace}), kAllMets, kAnyOld, O::kCannotCreate},

    {steps({S::kOpenFolder}), found({F::kAppendOnly}), olds({OldFile::kMissing, OldFile::kWritable}), O::kWriteInPlace},
    {steps({S::kOpenFolder}), found({F::kAppendOnly}), kAnyOld, O::kCannotCreate},
    // Without the folder its names cannot be flushed: the rename may not
    // survive a power cut.
    {steps({S::kOpenFolder}), kAllMets, kAnyOld, O::kGoOnWarned},

    {steps({S::kCreate, S::kName}), found({F::kNoUnnamedFiles}), kAnyOld, O::kTryNamed},
    {steps({S::kCreate, S::kCreateNamed}), mets({C::kNoDescriptor}), kAnyOld, O::kAgainUnheld},
    // Without locks no other run can take one on the file either, so none
    // takes it for a leftover.
    {steps({S::kCreate, S::kCreateNamed}), found({F::kNoLock}), kAnyOld, O::kGoOn},
    // No space for the new file, whatever step finds it: a plain write
    // would cut the old text and so free its blocks.
    {kNewFileSteps, mets({C::kNoRoom, C::kQuota}), kWritable, O::kWriteInPlaceIfRoom},
    {kNewFileSteps, mets({C::kNoRoom, C::kQuota}), kAnyOld, O::kCannotCreate},
    {steps({S::kCreate, S::kCreateNamed}), mets({C::kPermission, C::kReadOnly}), kWritable, O::kWriteInPlace},
    {steps({S::kCreate, S::kCreateNamed, S::kName}), kAllMets, kAnyOld, O::kCannotCreate},

    {steps({S::kKeep}), mets({C::kDisk}, {F::kNotReadBack}), kAnyOld, O::kIoError},
    {steps({S::kKeep}), found({F::kNotKept}), kWritable, O::kWriteInPlace},
    {steps({S::kKeep}), found({F::kNotKept}), kAnyOld, O::kCannotCreate},
    // A refusal to give one thing is judged by what the new file then holds.
    {steps({S::kKeep}), kAllMets, kAnyOld, O::kGoOn},

    {steps({S::kWrite, S::kFlush, S::kClose}), kAllMets, kAnyOld, O::kIoError},

    {steps({S::kCheck}), kAllMets, kAnyOld, O::kCannotCreate},

    // Another process has the old file open for a moment.
    {steps({S::kRename}), mets({C::kHeldOpen}), kAnyOld, O::kAgainLater},
    {steps({S::kRename}), mets({C::kInUse, C::kHeldOpen, C::kPermission, C::kOtherDevice}), kWritable,
     O::kWriteInPlace},
    {steps({S::kRename}), kAllMets, kAnyOld, O::kCannotCreate},

    // A system that cannot reserve, or a signal before it did: no room was
    // reserved, and none refused.
    {steps({S::kReserve}), kDiskFailure | mets({C::kTooLarge}), kAnyOld, O::kIoError},
    {steps({S::kReserve}), kAllMets, kAnyOld, O::kGoOn},
    {steps({S::kJudgeRoom, S::kWriteInPlace, S::kCutInPlace, S::kFlushInPlace, S::kCloseInPlace}), kAllMets, kAnyOld,
     O::kIoError},

    {steps({S::kFlushFolder}), kDiskFailure, kAnyOld, O::kIoErrorPlaced},
    {steps({S::kFlushFolder}), kAllMets, kAnyOld, O::kGoOnWarned},

    {steps({S::kOpenDirect}), kAllMets, kAnyOld, O::kCannotCreate},
    {steps({S::kWriteDirect, S::kCloseDirect}), kAllMets, kAnyOld, O::kIoError},
};
// clang-format on

// The names of the values a mask holds, joined by ", ".
std::string namesOf(std::uint32_t bits, std::span<const char* const> names) {
  std::string words;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (has(bits, i)) words += (words.empty() ? "" : ", ") + std::string(names[i]);
  }
  return words;
}

}  // namespace

std::span<const Rule> replacementRules() { return kRules; }

Outcome outcomeOf(Step step, int met, OldFile old, bool again) {
  for (const Rule& rule : kRules) {
    if (!again && isAgain(rule.outcome)) continue;
    if (has(rule.steps, step) && has(rule.mets, met) && has(rule.olds, old)) return rule.outcome;
  }
  return O::kCannotCreate;
}

namespace {

// The lists, as masks made once by the compiler.
constexpr std::uint32_t kDescriptorSteps = steps({S::kInspect, S::kOpenDirect, S::kWriteDirect});
constexpr std::uint32_t kDirectSteps = kDescriptorSteps | steps({S::kCloseDirect});
constexpr std::uint32_t kInPlaceSteps =
    steps({S::kOpenInPlace, S::kReserve, S::kWriteInPlace, S::kCutInPlace, S::kFlushInPlace, S::kCloseInPlace});
constexpr std::uint32_t kNewFileTail = steps({S::kWrite, S::kFlush, S::kCheck, S::kRename, S::kFlushFolder});

}  // namespace

std::uint32_t chooseSteps(const Facts& facts) {
  using W = Facts::Way;
  // Anything but a regular file is written as it is; a descriptor of the
  // process stays open for whoever opened it.
  if (facts.kind == FileKind::kDescriptor) return kDescriptorSteps;
  if (facts.kind == FileKind::kOther) return kDirectSteps;
  std::uint32_t list = steps({S::kInspect, S::kOpenFolder});
  const bool old = facts.kind == FileKind::kRegular;
  if (old) list |= steps({S::kJudgeOld});
  if (facts.way == W::kInPlace || facts.way == W::kInPlaceIfRoom) {
    list |= kInPlaceSteps;
    // On a full disk a write in place could run out of room part way.
    if (facts.way == W::kInPlaceIfRoom) list |= steps({S::kJudgeRoom});
    // Only a file created in place gives the folder a new name.
    if (!old) list |= steps({S::kFlushFolder});
    return list;
  }
  if (old) list |= steps({S::kKeep});
  // A file that looks left over on a network file system may be a live
  // run's on another machine, whose lock does not reach this one.
  if (!facts.folder.networked) list |= steps({S::kLeftovers});
  // Held open through the rename, so that a watcher of the old file wakes
  // only once the new one is in place: only where the rename leaves it
  // the same file.
  if (facts.old == OldFile::kWritable && facts.folder.renamesOverOpenFiles && !facts.folder.networked) {
    list |= steps({S::kHoldOld});
  }
  // Nothing is left of a file with no name, whatever ends the run, until
  // it is complete and named.
  const bool unnamed = facts.way == W::kNewFile && facts.folder.unnamedFiles;
  list |= unnamed ? steps({S::kCreate, S::kName}) : steps({S::kCreateNamed});
  if (facts.lockApart) list |= steps({S::kClose});
  return list | kNewFileTail;
}

RuleWords ruleWords(const Rule& rule) {
  RuleWords words;
  words.steps = rule.steps == kAllSteps ? "every step" : namesOf(rule.steps, kStepNames);
  words.met = rule.mets == kAllMets ? "anything else" : namesOf(rule.mets, kMetNames);
  words.old = rule.olds == kAnyOld ? "any" : namesOf(rule.olds, kOldNames);
  words.outcome = kOutcomeNames[static_cast<int>(rule.outcome)];
  if (rule.outcome == O::kAgain) {
    words.outcome += ", " + std::to_string(kMostTries) + " times in all at most, then as the next row";
  }
  if (rule.outcome == O::kAgainLater) {
    words.outcome += ", for " + std::to_string(kMostWaitMilliseconds) + " ms at most, then as the next row";
  }
  return words;
}

}  // namespace edcalc
