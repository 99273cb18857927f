// The outcome of a run or of one of its steps: an exit status and the
// messages that explain it. Messages gain context on the way up and are
// printed once, by main, as "edcalc: <message>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace edcalc {

// Process exit statuses, from the BSD sysexits convention.
enum class ExitStatus : int {
  kDone = 0,          // the results file was written
  kUsage = 64,        // the command line was wrong
  kDataError = 65,    // the plan holds a value it may not hold
  kNoInput = 66,      // the plan file is missing or cannot be opened
  kOsError = 71,      // the system could not give the run what it needs (memory)
  kCannotCreate = 73, // the results file cannot be created
  kIoError = 74,      // reading or writing failed part way
};

// What a step gives back: kDone with no errors, or a failure with at least
// one error. Warnings never change the exit status.
struct Status {
  ExitStatus exit = ExitStatus::kDone;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// True when the status carries no failure.
inline bool succeeded(const Status& status) { return status.exit == ExitStatus::kDone; }

// A failed status with one error message.
inline Status failure(ExitStatus exit, std::string message) {
  Status status;
  status.exit = exit;
  status.errors.push_back(std::move(message));
  return status;
}

// Puts context in front of every error of status ("CALINPT.DAT: " and
// "cannot open: ..." make "CALINPT.DAT: cannot open: ...").
inline void addContext(Status& status, std::string_view context) {
  for (std::string& message : status.errors) message.insert(0, context);
}

}  // namespace edcalc
