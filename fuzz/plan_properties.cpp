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

}  // namespace

Status resultsInMemory(std::string_view planText, DateSource today, std::string* results, std::vector<int>* wideLines) {
  PlanInput plan;
  PeriodTable table;
  Status status = parsePlan(planText, plan);
  if (succeeded(status)) status = computePlan(plan, table, today);
  if (succeeded(status)) *results = renderResults(table, wideLines);
  return status;
}

std::string checkPlanProperties(std::string_view text) {
  std::string results;
  std::vector<int> wide;
  const Status status = resultsInMemory(text, inTheYear2030, &results, &wide);
  if (!succeeded(status)) {
    if (status.exit != ExitStatus::kDataError) return "a plan in memory was refused with a status other than 65";
    if (status.errors.empty()) return "a refusal came without a message";
    for (const Message& message : status.errors) {
      if (!namesALine(message)) return "refusal names no line: " + message.text;
    }
    return "";
  }
  std::string again;
  std::vector<int> wideAgain;
  if (!succeeded(resultsInMemory(text, inTheYear2030, &again, &wideAgain)) || again != results || wideAgain != wide) {
    return "a second run of the same plan gave other results";
  }
  if (results.empty() || results.back() != '\n') return "the results do not end with a line end";
  const std::vector<std::string_view> lines = splitLines(results, 1000);
  if (lines.size() != static_cast<std::size_t>(kResultsLineCount)) return "the results do not have 27 lines";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string problem = checkLine(lines[i], static_cast<int>(i + 1));
    if (!problem.empty()) return problem;
  }
  return "";
}

}  // namespace edcalc
