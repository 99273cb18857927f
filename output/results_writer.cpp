#include "output/results_writer.h"

#include <iterator>
#include <string>
#include <string_view>

#include "output/pictures.h"
#include "runtime/files.h"
#include "runtime/numbers/numbers.h"

namespace edcalc {

namespace {

// Most characters a results line takes: the year and the count in plain
// text, three amounts written in full and the line end.
constexpr std::size_t kMaxLineLength = 2 * kMaxPlainText + 3 * kMaxAmountText + 1;

// Where the file's text is being written, straight into its buffer, and
// the picture currently chosen, which a selection replaces only when the
// amount's digit count matches a row.
struct ResultsText {
  char* at = nullptr;
  Picture activePicture;
  // Where the current line began, and the characters its fields take when
  // every amount fits its 10.
  char* lineStart = nullptr;
  std::size_t columns = 0;
  bool lineIsWide = false;
};

// Writes plainText(x), staying on the line.
void writePlainText(ResultsText& out, float x) {
  char* const from = out.at;
  out.at = putPlainText(x, out.at);
  out.columns += static_cast<std::size_t>(out.at - from);
}

// Writes w with set, staying on the line.
void writeAmount(ResultsText& out, float w, PictureSet set) {
  const DigitText digits = digitText(w);
  selectPicture(digits, set, out.activePicture);
  // From ten million up no picture holds w, and the current one is another
  // amount's: w goes through the widest picture of its own set, and so is
  // written in full.
  const bool wide = !(w < kFirstWideAmount);
  out.at = formatWithPicture(digits, wide ? widestPicture(set) : out.activePicture, out.at);
  out.columns += kAmountWidth;
  if (wide) out.lineIsWide = true;
}

// Ends the line, with a warning that says what an amount written in full
// did to it: made it longer, or, eight digits without a "$" filling all 10
// characters of their field, left no blank between it and the field before.
void endLine(ResultsText& out, int line, std::vector<Message>* warnings) {
  const auto length = static_cast<std::size_t>(out.at - out.lineStart);
  if (out.lineIsWide) {
    warnings->push_back(
        {kResultsFileName, line,
         length > out.columns
             ? "the line is " + std::to_string(length) + " characters, wider than its " +
                   std::to_string(out.columns) + " columns: an amount of more than seven digits is written in full"
             : std::string("an amount of eight digits fills all 10 characters of its field, with no blank before it: "
                           "it runs into the field before it")});
  }
  *out.at++ = '\n';
  out.lineStart = out.at;
  out.columns = 0;
  out.lineIsWide = false;
}

}  // namespace

std::string renderResults(const PeriodTable& table, std::vector<Message>* warnings) {
  // Room for the longest lines there can be; only what is written is kept.
  char text[kResultsLineCount * kMaxLineLength];
  ResultsText out;
  out.at = text;
  out.lineStart = text;
  const float lastPeriod = static_cast<float>(kPeriodCount);
  for (float p = 1.0f; p <= lastPeriod; p += 1.0f) {
    const int i = tableIndex(p);
    writePlainText(out, table.calendarYear[i]);
    writePlainText(out, table.studentCount[i]);
    const PictureSet set = i == 1 ? PictureSet::kCurrency : PictureSet::kPlain;
    writeAmount(out, roundWhole(table.costToday[i]), set);
    // Double figures are rounded in double, then narrowed for the picture.
    writeAmount(out, static_cast<float>(roundWhole(table.costInflated[i])), set);
    writeAmount(out, static_cast<float>(roundWhole(table.presentValue[i])), set);
    endLine(out, i, warnings);
  }
  writeAmount(out, roundWhole(table.monthlySaving), PictureSet::kCurrency);
  endLine(out, kPeriodCount + 1, warnings);
  writeAmount(out, table.totalCostToday, PictureSet::kCurrency);
  endLine(out, kPeriodCount + 2, warnings);
  writeAmount(out, table.totalCostInflated, PictureSet::kCurrency);
  endLine(out, kPeriodCount + 3, warnings);
  return std::string(text, out.at);
}

Status writeResults(const PeriodTable& table, std::string_view shownFrom) {
  std::vector<Message> warnings;
  const std::string text = renderResults(table, &warnings);
  Status status = replaceFile(kResultsFileName, text, systemFileCalls(), shownFrom);
  // Only once the file is in place do its lines exist to be warned about.
  if (succeeded(status)) {
    status.warnings.insert(status.warnings.end(), std::make_move_iterator(warnings.begin()),
                           std::make_move_iterator(warnings.end()));
  }
  addFile(status, kResultsFileName);
  return status;
}

}  // namespace edcalc
