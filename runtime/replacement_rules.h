// What edcalc does with what each step of replacing the results meets: one
// table of plain data, the same on every platform, and the only place an
// outcome of the file service is decided.
#pragma once

#include <span>
#include <string>

#include "runtime/platform_files.h"

namespace edcalc {

// The steps of writing the results, in the order they are taken.
enum class Step {
  kInspect,      // find what the name leads to
  kJudgeOld,     // open the old file for writing, as a plain write would
  kOpenFolder,   // open the folder the new file is made in
  kLeftovers,    // remove what runs that are gone left
  kHoldOld,      // open the old file, held until the new one is in place
  kCreate,       // make the new file
  kWrite,        // write the whole text to it
  kReadBack,     // read back what it holds of the old file's attributes
  kKeep,         // give it what the old file has
  kFlush,        // flush it to disk
  kClose,        // close its written handle, where its lock is held through another
  kName,         // give it a free name, where it was made without one
  kCheck,        // both names still lead where they did
  kRename,       // give it the old file's name
  kFlushFolder,  // flush the folder's names to disk
  // The old file written where it is.
  kOpenInPlace,
  kReserve,      // the file-size limit and the space for the whole text
  kReserveSure,  // the same, where the disk is full: the space must be sure
  kWriteInPlace,
  kCutInPlace,
  kFlushInPlace,
  kCloseInPlace,
  // A fifo, a device or a descriptor written as it is.
  kOpenDirect,
  kWriteDirect,
  kCloseDirect,
};
inline constexpr int kStepCount = static_cast<int>(Step::kCloseDirect) + 1;

// What may be done with the old file, as an open for writing found it.
enum class OldFile {
  kMissing,
  kWritable,
  // Refused for now or by its file system (another process has it, a
  // read-only mount), not by its own permissions: those refuse the run.
  kNotWritable,
};

// What the file service does next.
enum class Outcome {
  kGoOn,
  kGoOnWarned,       // go on, warning that the results may not survive a power cut
  kGoOnNotWritable,  // go on, the old file never to be written in place
  kGoOnMissing,      // go on with no old file: it is gone
  kAgainUnheld,      // let go of the old file held open and take the step again, once; else as the next row says
  kAgain,            // take the step again, kMostTries times in all at most, then as the next row says
  kAgainLater,       // the same after a pause, for kMostWait at most, then as the next row says
  kTryNamed,         // make the new file again, with a name from the start
  kWriteInPlace,     // write the old file where it is, warning with the cause
  kWriteInPlaceIfRoom,  // the same, where the old file's room for the text is sure
  kFail73,           // the results cannot be created; the old file as it was
  kFail74,           // writing failed; the old file as it was, or as the message says
  kFail74Placed,     // writing failed once the new results were in place
};

// How often a step is taken in all where the table says to take it again,
// and how long it is tried again where it says to do so later: another
// process's open (a virus scanner, an indexer, another run) lasts moments.
inline constexpr int kMostTries = 8;
inline constexpr unsigned kMostWaitMilliseconds = 1000;
inline constexpr unsigned kPauseMilliseconds = 10;

// One row: what happens when one of steps meets one of kinds, with the old
// file one of olds. Each set is a mask of bits, one for each value.
struct Rule {
  unsigned steps;
  unsigned kinds;
  unsigned olds;
  Outcome outcome;
};

// The rows, in the order they are tried: the first that matches holds.
std::span<const Rule> replacementRules();

// The outcome when step meets kind with the old file as it is; once the
// step was taken again as often as the table allows, the first row after
// those that say so (again is false).
Outcome outcomeOf(Step step, ErrorKind kind, OldFile old, bool again = true);
// True for the outcomes that take the step again.
bool isAgain(Outcome outcome);

// The row in words, as the README's table shows it: its steps, what they
// met, the old file and the outcome.
struct RuleWords {
  std::string steps;
  std::string met;
  std::string old;
  std::string outcome;
};
RuleWords ruleWords(const Rule& rule);

}  // namespace edcalc
