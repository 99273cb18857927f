#include "fuzz/plan_properties.h"

#include <vector>

#include "calc/plan_reader.h"
#include "calc/run.h"
#include "output/pictures.h"
#include "output/results_writer.h"
#include "runtime/text.h"

namespace edcalc {

namespace {

CalendarDate inTheYear2030() { return {2030, 6, 15}; }


// A refusal is at a line of the plan, 1 to 19, and says what is wrong.
bool namesALine(const Message& message) {
  return message.file == kPlanFileName && message.line >= 1 && message.line <= kPlanLineCount &&
         !message.text.empty() && message.text[0] >= 'a' && message.text[0] <= 'z';
}

// Each amount of a line is at least 10 characters: the line holds the year
// text (a blank and no other), the count (" 0" to " 6") and then at least
// three fields' worth for a period, one field for a summary line.
std::string checkLine(std::string_view line, int number) {
  if (line.find("nan") != std::string_view::npos || line.find("inf") != std::string_view::npos) {
    return "line " + std::to_string(number) + " holds nan or inf";
  }
  std::size_t amounts = line.size();
  std::size_t fields = 1;
  if (number <= kPeriodCount) {
    const std::size_t countAt = line.find(' ', 1);
    if (line.empty() || line[0] != ' ' || countAt == std::string_view::npos || countAt + 2 > line.size() ||
        line[countAt + 1] < '0' || line[countAt + 1] > '6') {
      return "line " + std::to_string(number) + " does not start with a year and a count";
    }
    amounts = line.size() - (countAt + 2);
    fields = 3;
  }
  if (amounts < fields * kAmountWidth) return "line " + std::to_string(number) + " has an amount under 10 characters";
  return "";
}

// True when the line holds an amount of eight digits or more: two digits
// and then two groups of three. No narrower amount gives that, since every
// field but one written in full begins with a blank or a "$".
bool holdsAWideAmount(std::string_view line) {
  auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
  for (std::size_t i = 0; i + 10 <= line.size(); ++i) {
    if (digit(i) && digit(i + 1) && line[i + 2] == ',' && digit(i + 3) && digit(i + 4) && digit(i + 5) &&
        line[i + 6] == ',' && digit(i + 7) && digit(i + 8) && digit(i + 9)) {
      return true;
    }
  }
  return false;
}

// The plan's warnings come first, each at line 1 (a short year); then one
// for each results line holding a wide amount, in line order, and none for
// any other line.
std::string checkWarnings(const std::vector<Message>& warnings, const std::vector<std::string_view>& lines) {
  std::size_t next = 0;
  while (next < warnings.size() && warnings[next].file == kPlanFileName) {
    if (warnings[next].line != 1) return "a plan warning is not at line 1";
    ++next;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    const bool warned = next < warnings.size() && warnings[next].file == kResultsFileName &&
                        warnings[next].line == number;
    if (warned != holdsAWideAmount(lines[i])) {
      return "line " + std::to_string(number) + (warned ? " is warned but holds no amount of eight digits"
                                                       : " holds an amount of eight digits but is not warned");
    }
    if (warned) ++next;
  }
  if (next != warnings.size()) return "a warning is out of place: " + warnings[next].text;
  return "";
}

}  // namespace

std::string checkPlanProperties(std::string_view text) {
  std::string results;
  const Status status = runJobInMemory(text, inTheYear2030, &results);
  if (!succeeded(status)) {
    if (status.exit != ExitStatus::kDataError) return "a plan in memory was refused with a status other than 65";
    if (status.errors.empty()) return "a refusal came without a message";
    for (const Message& message : status.errors) {
      if (!namesALine(message)) return "refusal names no line: " + message.text;
    }
    return "";
  }
  std::string again;
  const Status second = runJobInMemory(text, inTheYear2030, &again);
  if (!succeeded(second) || again != results || second.warnings != status.warnings) {
    return "a second run of the same plan gave other results";
  }
  if (results.empty() || results.back() != '\n') return "the results do not end with a line end";
  const std::vector<std::string_view> lines = splitLines(results, 1000);
  if (lines.size() != static_cast<std::size_t>(kResultsLineCount)) return "the results do not have 27 lines";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string problem = checkLine(lines[i], static_cast<int>(i + 1));
    if (!problem.empty()) return problem;
  }
  return checkWarnings(status.warnings, lines);
}

}  // namespace edcalc
