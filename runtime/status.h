// The outcome of a run or of one of its steps: an exit status and the
// messages that explain it. A message carries the file and line it is about
// as data; the steps on the way up add the file, and main prints each
// message once, in the one form it has there.
#pragma once

#include <string>
#include <utility>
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

// One error or warning: what it says, and where.
struct Message {
  // The file it is about ("CALINPT.DAT"), or "" for none.
  std::string file;
  // The line of that file it is about, 1 and up, or 0 for the file as a whole.
  int line = 0;
  std::string text;

  bool operator==(const Message&) const = default;
};

// What a step gives back: kDone with no errors, or a failure with at least
// one error. Warnings never change the exit status. A status dropped
// unread does not compile.
struct [[nodiscard]] Status {
  ExitStatus exit = ExitStatus::kDone;
  std::vector<Message> errors;
  std::vector<Message> warnings;
};

// True when the status carries no failure.
inline bool succeeded(const Status& status) { return status.exit == ExitStatus::kDone; }

// A failed status with one error message about no file in particular.
inline Status failure(ExitStatus exit, std::string text) {
  Status status;
  status.exit = exit;
  status.errors.push_back({"", 0, std::move(text)});
  return status;
}

// A failed status with one error message about line of file.
inline Status failureAt(ExitStatus exit, std::string file, int line, std::string text) {
  Status status;
  status.exit = exit;
  status.errors.push_back({std::move(file), line, std::move(text)});
  return status;
}

// later, with the warnings of an earlier step it followed told first.
inline Status afterWarnings(const Status& earlier, Status later) {
  later.warnings.insert(later.warnings.begin(), earlier.warnings.begin(), earlier.warnings.end());
  return later;
}

// Names file as what every message of status that names no file is about.
inline void addFile(Status& status, const std::string& file) {
  for (std::vector<Message>* messages : {&status.errors, &status.warnings}) {
    for (Message& message : *messages) {
      if (message.file.empty()) message.file = file;
    }
  }
}

}  // namespace edcalc
