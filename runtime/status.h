// The outcome of a run or of one of its steps: an exit status and the
// messages that explain it. Messages gain context on the way up and are
// printed once, by main: "edcalc:CALINPT.DAT:2: <text>" for a message about
// one line of a file, "edcalc: <message>" for any other.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <limits>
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

// A message about one line of a file, in the form that editors and scripts
// take a file and line from: "CALINPT.DAT:2: text".
inline std::string atLine(std::string_view file, int line, std::string_view text) {
  char number[std::numeric_limits<int>::digits10 + 2];
  const std::string_view digits(number, static_cast<std::size_t>(std::to_chars(number, std::end(number), line).ptr - number));
  // Sized once and written in place: a plan with many wide lines has a
  // message for each.
  std::string message(file.size() + digits.size() + 3 + text.size(), '\0');
  char* at = std::copy(file.begin(), file.end(), message.data());
  *at++ = ':';
  at = std::copy(digits.begin(), digits.end(), at);
  *at++ = ':';
  *at++ = ' ';
  std::copy(text.begin(), text.end(), at);
  return message;
}

// The length of the "FILE:LINE:" that starts a message made by atLine; 0
// for a message that names no line. Every message starts with words of
// edcalc's own (outside text is only ever quoted further on), so a name
// without blanks or colons, a colon, digits and ": " start only the
// messages atLine makes.
inline std::size_t locationLength(std::string_view message) {
  const std::size_t colon = message.find(':');
  if (colon == 0 || colon == std::string_view::npos || message.substr(0, colon).find(' ') != std::string_view::npos) {
    return 0;
  }
  std::size_t end = colon + 1;
  while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
  if (end == colon + 1 || message.substr(end, 2) != ": ") return 0;
  return end + 1;
}

}  // namespace edcalc
