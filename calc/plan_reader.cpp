#include "calc/plan_reader.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/files.h"
#include "runtime/folder.h"
#include "runtime/numbers/numbers.h"
#include "runtime/text.h"

namespace edcalc {

namespace {

using namespace std::string_view_literals;

// Line numbers of the fields not named in the header.
constexpr int kChildCountLine = 2;
constexpr int kSavingsLine = 4;
constexpr int kReturnRateLine = 6;
constexpr int kFirstStartLine = 8;
constexpr int kFirstStayLine = 14;

// Most bytes read before the last line of a plan ends: a plan is a few
// hundred bytes, so anything this long is not one.
constexpr std::size_t kMaxPlanBytes = 1 << 20;


// The numbers a plan may hold near 0, in the complaint about a number too
// small, before what was found.
constexpr const char* kSmallestNumberText =
    "0 or larger than 2^-150 (about 7.006e-46), at or below which it would be held as 0";

// Characters of the rate fields that hold the rate; "080" is 8 %.
constexpr std::size_t kRateWidth = 3;

// Start years below this are most likely a year written with two digits.
constexpr float kFirstFullYear = 100.0f;

// A byte-order mark a plan may begin with, and the encoding it shows.
struct ByteOrderMark {
  std::string_view bytes;
  const char* shown;  // the bytes as a message shows them
  const char* encoding;
};

// UTF-8's mark, then UTF-32's and UTF-16's in either byte order: Windows
// PowerShell 5 writes UTF-16 LE for "> CALINPT.DAT" and UTF-32 LE for
// "-Encoding utf32", and Notepad can save UTF-8 and both UTF-16s. The
// first mark the plan begins with names it, so UTF-32 LE's (FF FE 00 00)
// comes before UTF-16 LE's, which begins it. The marks hold NUL bytes:
// each is given with its length.
constexpr ByteOrderMark kByteOrderMarks[] = {
    {"\xEF\xBB\xBF"sv, "EF BB BF", "UTF-8"},
    {"\xFF\xFE\x00\x00"sv, "FF FE 00 00", "UTF-32 little-endian"},
    {"\x00\x00\xFE\xFF"sv, "00 00 FE FF", "UTF-32 big-endian"},
    {"\xFF\xFE"sv, "FF FE", "UTF-16 little-endian, as Windows PowerShell 5 writes with >"},
    {"\xFE\xFF"sv, "FE FF", "UTF-16 big-endian"},
};

// What a line of the plan holds, for messages.
std::string lineMeaning(int line) {
  switch (line) {
    case kStartYearLine: return "first year of the plan";
    case kChildCountLine: return "number of children";
    case kAnnualCostLine: return "yearly cost per student";
    case kSavingsLine: return "amount already saved";
    case kFundedShareLine: return "percentage of the cost to fund";
    case kReturnRateLine: return "yearly return, in thousandths";
    case kInflationRateLine: return "yearly cost growth, in thousandths";
    default: break;
  }
  if (line < kFirstStayLine) return "years until child " + std::to_string(line - kFirstStartLine + 1) + " starts";
  return "years child " + std::to_string(line - kFirstStayLine + 1) + " stays in education";
}

// Collects the plan's problems, each at the line it names first.
struct Problems {
  Status status;
  void addAt(int line, const std::string& text) {
    status.exit = ExitStatus::kDataError;
    status.errors.push_back({kPlanFileName, line, text});
  }
  void add(int line, const std::string& complaint) { addAt(line, lineMeaning(line) + ": " + complaint); }
  void warnAt(int line, const std::string& text) { status.warnings.push_back({kPlanFileName, line, text}); }
};

std::string found(std::string_view field) { return field.empty() ? "found an empty line" : "found " + quotedText(field); }

// The complaint about a text that is not a number, or "" when it is one.
std::string numberComplaint(const ParsedNumber& number, std::string_view field, const std::string& expected) {
  switch (number.problem) {
    case NumberProblem::kNone: return "";
    case NumberProblem::kEmpty: return "expected " + expected + ", " + found(field);
    case NumberProblem::kNotPlain:
      return "expected " + expected + " written with digits and at most one decimal point, " + found(field);
    case NumberProblem::kTooLarge:
      return "expected " + expected + " no larger than 3.4e38, " + found(field);
    case NumberProblem::kTooSmall:
      // A nonzero text is refused only when it rounds to 0: at or below
      // 2^-150, the tie going to the even 0. Above it, up to 2^-149, it
      // rounds up to 2^-149, so neither of the two is the bound alone.
      return "expected " + expected + " that is " + kSmallestNumberText + ", " + found(field);
  }
  return "";
}

// A field converted as a number into *value; false with a problem noted
// when it is not one.
bool readNumber(std::string_view field, int line, Problems& problems, float* value) {
  const ParsedNumber number = parseNumber(field);
  if (number.problem != NumberProblem::kNone) {
    problems.add(line, numberComplaint(number, field, "a number"));
    return false;
  }
  *value = number.value;
  return true;
}

// A rate field: its first three characters hold the rate in thousandths.
// Anything after them would be digits silently dropped, so it is refused.
void readRate(std::string_view field, int line, Problems& problems, float* value) {
  if (field.size() > kRateWidth) {
    problems.add(line, "expected at most three characters of thousandths (080 means 8 %), " + found(field));
    return;
  }
  const ParsedNumber number = parseNumber(field.substr(0, kRateWidth));
  if (number.problem != NumberProblem::kNone) {
    problems.add(line, numberComplaint(number, field, "a number of thousandths (080 means 8 %)"));
    return;
  }
  *value = number.value;
}

// The start year: a whole number no later than kLatestStartYear. Whether it
// is whole is judged from the text, since a fraction so near 2^24 would
// round to a whole number.
void readStartYear(std::string_view field, Problems& problems, float* value) {
  float year = 0.0f;
  if (!readNumber(field, kStartYearLine, problems, &year)) return;
  const std::size_t point = field.find('.');
  if (point != std::string_view::npos && field.find_first_not_of('0', point + 1) != std::string_view::npos) {
    problems.add(kStartYearLine, "expected a whole year, " + found(field));
    return;
  }
  if (year > kLatestStartYear) {
    problems.addAt(kStartYearLine, kLateStartYearComplaint + found(field));
    return;
  }
  // Kept as written, as any other year is, but a year of one or two digits
  // is far likelier to be 2027 written short than the year 27.
  if (year >= 1.0f && year < kFirstFullYear) {
    problems.warnAt(kStartYearLine, lineMeaning(kStartYearLine) + ": " + plainText(year).substr(1) +
                                        " is taken as written, the year " + plainText(year).substr(1) +
                                        "; write all four digits of the year, or 0 for the current year");
  }
  *value = year;
}

// A field that must hold a whole number from 0 to limit.
bool readWholeNumber(std::string_view field, int line, float limit, Problems& problems, float* value) {
  const ParsedNumber number = parseNumber(field);
  const bool whole = number.problem == NumberProblem::kNone && std::floor(number.value) == number.value;
  if (!whole || number.value > limit) {
    problems.add(line, "expected a whole number from 0 to " + std::to_string(static_cast<int>(limit)) + ", " +
                           found(field));
    return false;
  }
  *value = number.value;
  return true;
}

// The mark the text begins with, or nullptr.
const ByteOrderMark* byteOrderMarkOf(std::string_view text) {
  for (const ByteOrderMark& mark : kByteOrderMarks) {
    if (text.starts_with(mark.bytes)) return &mark;
  }
  return nullptr;
}

}  // namespace

Status parsePlan(std::string_view planText, PlanInput& plan) {
  Problems problems;
  // A plan saved with a mark is in an encoding the plan is never written in:
  // every field would be refused for bytes the editor does not show, so
  // the mark alone is named.
  if (const ByteOrderMark* mark = byteOrderMarkOf(planText)) {
    problems.addAt(kStartYearLine, std::string("the plan begins with the byte-order mark ") + mark->shown + " of " +
                                       mark->encoding + "; save it as plain ASCII text, with no mark");
    return problems.status;
  }

  // Each line becomes its field in place; missing lines are empty fields.
  std::vector<std::string_view> fields = splitLines(planText, kPlanLineCount);
  const int presentLines = static_cast<int>(fields.size());
  for (std::string_view& line : fields) line = trimBlanks(line);
  fields.resize(kPlanLineCount);
  auto field = [&](int line) { return fields[static_cast<std::size_t>(line - 1)]; };

  auto present = [&](int line) { return line <= presentLines; };
  if (present(kStartYearLine)) readStartYear(field(kStartYearLine), problems, &plan.startYear);
  bool childCountKnown = false;
  if (present(kChildCountLine)) {
    childCountKnown = readWholeNumber(field(kChildCountLine), kChildCountLine,
                                      static_cast<float>(kMaxChildren), problems, &plan.childCount);
  }
  if (present(kAnnualCostLine)) readNumber(field(kAnnualCostLine), kAnnualCostLine, problems, &plan.annualCost);
  if (present(kSavingsLine)) readNumber(field(kSavingsLine), kSavingsLine, problems, &plan.currentSavings);
  if (present(kFundedShareLine)) readNumber(field(kFundedShareLine), kFundedShareLine, problems, &plan.fundedShare);
  if (present(kReturnRateLine)) readRate(field(kReturnRateLine), kReturnRateLine, problems, &plan.returnRate);
  if (present(kInflationRateLine)) {
    readRate(field(kInflationRateLine), kInflationRateLine, problems, &plan.inflationRate);
  }

  // Only children 1 to childCount are stored; the fields of the others are
  // present in the file but never converted, whatever they hold. With no
  // valid count it is not known which fields are stored, so none is checked.
  const float periods = static_cast<float>(kPeriodCount);
  const float childLimit = childCountKnown ? plan.childCount : 0.0f;
  for (float child = 1.0f; child <= childLimit; child += 1.0f) {
    const int i = tableIndex(child);
    const int startLine = kFirstStartLine + i - 1;
    const int stayLine = kFirstStayLine + i - 1;
    const bool startRead = present(startLine) &&
                           readWholeNumber(field(startLine), startLine, periods, problems, &plan.yearsUntilStart[i]);
    const bool stayRead = present(stayLine) &&
                          readWholeNumber(field(stayLine), stayLine, periods, problems, &plan.yearsEnrolled[i]);
    if (startRead && stayRead && plan.yearsUntilStart[i] + plan.yearsEnrolled[i] > periods) {
      problems.addAt(startLine, "child " + std::to_string(i) + " (lines " + std::to_string(startLine) + " and " +
                                    std::to_string(stayLine) + "): " + plainText(plan.yearsUntilStart[i]).substr(1) +
                                    " years until the start and " + plainText(plan.yearsEnrolled[i]).substr(1) +
                                    " years in education run past the " + std::to_string(kPeriodCount) +
                                    " years of the table; with " + plainText(plan.yearsEnrolled[i]).substr(1) +
                                    " years in education the latest start that fits is after " +
                                    plainText(periods - plan.yearsEnrolled[i]).substr(1) + " years");
    }
  }

  // An early end is reported at the last line there is, an empty plan at
  // line 1, so that an editor opens the file where lines are missing.
  if (presentLines < kPlanLineCount) {
    std::string message =
        presentLines == 0 ? "the plan is empty" : "the plan ends after line " + std::to_string(presentLines);
    message += ", but a plan has " + std::to_string(kPlanLineCount) + " lines: lines " +
               std::to_string(kFirstStartLine) + " to " + std::to_string(kPlanLineCount) + " must be there for all " +
               std::to_string(kMaxChildren) + " children, even those beyond the number on line " +
               std::to_string(kChildCountLine);
    problems.addAt(presentLines == 0 ? 1 : presentLines, message);
  }
  // Told in the order of the plan's lines, as an editor goes through them:
  // each child's two lines are read together, so child 1's line 14 comes
  // before child 2's line 9 until sorted. Messages of one line keep their
  // order.
  std::stable_sort(problems.status.errors.begin(), problems.status.errors.end(),
                   [](const Message& a, const Message& b) { return a.line < b.line; });
  return problems.status;
}

Status readPlan(PlanInput& plan) {
  std::string text;
  Status status = readLeadingLines(kPlanFileName, kPlanLineCount, kMaxPlanBytes, &text);
  if (!succeeded(status)) {
    // A plan written under another case of its name is the likeliest reason
    // it is missing; the name itself is fixed and never changed.
    const std::string other = status.exit == ExitStatus::kNoInput ? nameInOtherCase(kPlanFileName, systemFolder()) : "";
    if (!other.empty()) {
      for (Message& message : status.errors) {
        message.text += " (the folder holds " + quotedText(other) + ": the plan must be named " + kPlanFileName + ")";
      }
    }
    addFile(status, kPlanFileName);
    return status;
  }
  return parsePlan(text, plan);
}

}  // namespace edcalc
