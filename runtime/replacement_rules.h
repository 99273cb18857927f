// What edcalc does when replacing the results: which steps it takes, chosen
// from the facts found so far, and what each thing a step meets leads to.
// Plain data and two small functions, the same on every platform, and the
// only place a choice of the file service is made.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "runtime/platform_files.h"

namespace edcalc {

// The steps of writing the results. Every list of steps a run takes is
// some of these in this order.
enum class Step {
  kInspect,      // find what the name leads to
  kJudgeOld,     // judge the old file as an open for writing would
  kOpenFolder,   // open the folder the new file is made in
  kLeftovers,    // remove what runs that are gone left
  kHoldOld,      // open the old file, held until the new one is in place
  kCreate,       // make the new file with no name
  kCreateNamed,  // make the new file with a free name
  kWrite,        // write the whole text to it
  kKeep,         // give it what the old file has, and read that back
  kFlush,        // flush it to disk
  kClose,        // close its written handle, where its lock is held through another
  kName,         // give the unnamed file a free name
  kCheck,        // both names still lead where they did
  kRename,       // give it the old file's name
  // The old file written where it is.
  kOpenInPlace,
  kReserve,    // the file-size limit, and the room for the whole text reserved where the system can
  kJudgeRoom,  // where the disk is full: the room must be sure, reserved or in the old file's blocks
  kWriteInPlace,
  kCutInPlace,
  kFlushInPlace,
  kCloseInPlace,
  kFlushFolder,  // flush the folder's names to disk, once one has changed
  // A fifo, a device or a descriptor written as it is.
  kOpenDirect,
  kWriteDirect,
  kCloseDirect,
};
inline constexpr int kStepCount = static_cast<int>(Step::kCloseDirect) + 1;
// clang-format off
inline constexpr const char* kStepNames[] = {
    "inspect the name", "judge the old file", "open the folder", "remove leftovers", "hold the old file open",
    "create the new file", "create a named new file", "write it", "give it what the old file has", "flush it",
    "close it", "name it", "check the names", "rename it", "open the old file", "reserve room",
    "make sure of the room", "write in place", "cut to length", "flush in place", "close in place",
    "flush the folder", "open directly", "write directly", "close directly"};
// clang-format on

// What a step found with no error of the system's, numbered after the
// system's classes of error, so that one mask holds both.
enum class Finding {
  kNothing = kErrorClassCount,  // nothing stood in the way
  kAppendOnly,                  // the folder takes new names but replaces and removes none
  kNoUnnamedFiles,              // the file system has no unnamed files
  kNoLock,                      // the file system gives the new file no lock
  kNotKept,                     // the new file does not hold all that the old one has
  kNotReadBack,                 // what the new file holds could not be read back
  kChanged,                     // a name no longer leads to the file it led to
  kFolder,                      // the name is a folder's
  kMarkedReadOnly,              // the file is marked read-only (Windows)
  kReadOnlyDescriptor,          // the name leads to a descriptor open only for reading
  kClosedDescriptor,            // the name leads to a descriptor that is not open
  kRoomNotSure,                 // the old file's room for the whole text could not be made sure of
  kInterrupted,                 // an interruption came that ends the run
};
// The error classes and the findings, each a bit of a rule's mask.
inline constexpr int kMetCount = static_cast<int>(Finding::kInterrupted) + 1;
// clang-format off
inline constexpr const char* kMetNames[] = {
    "no permission", "read-only file system", "no space or inodes", "quota", "busy", "held open",
    "another file system", "I/O error", "gone", "no descriptor", "stale", "too large", "name too long", "other error", "nothing",
    "append-only folder", "no unnamed files", "no lock to be had", "not kept", "not read back", "a name changed",
    "a folder", "marked read-only", "a read-only descriptor", "a closed descriptor", "room not sure", "interrupted"};
// clang-format on
static_assert(kStepCount < 32 && kMetCount < 32, "a rule's masks hold one bit for each step and each thing met");

// What may be done with the old file, as an open for writing found it.
enum class OldFile {
  kMissing,
  kWritable,
  // Refused for now or by its file system (another process has it, a
  // read-only mount), not by its own permissions: those refuse the run.
  kNotWritable,
};
inline constexpr const char* kOldNames[] = {"none", "writable", "not writable"};

// What the file service does next.
enum class Outcome {
  kGoOn,
  kGoOnWarned,       // go on, warning that the results may not survive a power cut
  kGoOnNotWritable,  // go on, the old file never to be written in place
  kGoOnMissing,      // go on with no old file: it is gone
  kAgain,            // take the step again, kMostTries times in all at most, then as the next row says
  kAgainLater,       // the same after a pause, for kMostWaitMilliseconds at most, then as the next row says
  kAgainUnheld,   // let go of the old file held, or the current folder, and take the step again; then as the next row
                  // says
  kTryNamed,      // make the new file again, with a name from the start
  kWriteInPlace,  // write the old file where it is, warning with the cause
  kWriteInPlaceIfRoom,  // the same, where the old file's room for the text is sure
  kCannotCreate,        // 73: the results cannot be created; the old file as it was
  kIoError,             // 74: writing failed; the old file as it was, or as the message says
  kIoErrorPlaced,       // 74 once the new results were in place
};
// clang-format off
inline constexpr const char* kOutcomeNames[] = {
    "go on", "go on, warned", "go on, never in place", "go on as with no old file", "again", "again after a pause",
    "let go of the old file held, or the current folder, and again; then as the next row",
    "try a named new file", "write in place, warned", "write in place where the room is sure, warned", "73", "74",
    "74, new results in place"};
// clang-format on

// The limits of the rows that take a step again: another process's open
// (a virus scanner, an indexer, another run) lasts moments, and a name
// whose file changes each time it is followed is no name to replace.
inline constexpr int kMostTries = 8;
inline constexpr unsigned kMostWaitMilliseconds = 1000;
inline constexpr unsigned kPauseMilliseconds = 10;

// One row: what happens when one of steps meets one of mets (error classes
// and findings), with the old file one of olds. Each set is a mask of bits,
// one for each value.
struct Rule {
  std::uint32_t steps;
  std::uint32_t mets;
  std::uint32_t olds;
  Outcome outcome;
};

// The rows, in the order they are tried: the first that matches holds.
std::span<const Rule> replacementRules();

// The outcome when step meets met (an ErrorClass or a Finding, as a number)
// with the old file as it is; with again false, the first row after those
// that take the step again.
Outcome outcomeOf(Step step, int met, OldFile old, bool again = true);
// True for the outcomes that take the step again.
constexpr bool isAgain(Outcome outcome) {
  return outcome == Outcome::kAgain || outcome == Outcome::kAgainLater || outcome == Outcome::kAgainUnheld;
}

// The facts that choose the steps: what the name leads to, what may be done
// with the old file, what the folder allows, and how the text is written.
struct Facts {
  FileKind kind = FileKind::kMissing;
  OldFile old = OldFile::kMissing;
  Folder folder;
  enum class Way { kNewFile, kNamedNewFile, kInPlace, kInPlaceIfRoom } way = Way::kNewFile;
  // The new file's lock is held through a descriptor of its own.
  bool lockApart = false;
};
// The steps a run with these facts takes, as a mask of Step bits.
std::uint32_t chooseSteps(const Facts& facts);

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
