#include "output/results_writer.h"

#include <string_view>

#include "output/pictures.h"
#include "runtime/numbers.h"

namespace edcalc {

namespace {

// Most characters a results line takes: the year and the count in plain
// text, three amounts written in full and the line end.
constexpr std::size_t kMaxLineLength = 2 * kMaxPlainText + 3 * kMaxWideAmount + 1;

// Where the file's text is being written, straight into its buffer, and
// the picture currently chosen, which a selection replaces only when the
// amount's digit count matches a row.
struct ResultsText {
  char* at = nullptr;
  std::string_view activePicture;
  bool lineIsWide = false;
};

// Writes w with set, staying on the line.
void writeAmount(ResultsText& out, float w, PictureSet set) {
  selectPicture(w, set, out.activePicture);
  // Below ten million the selection has just chosen the picture of w's own
  // digit count; from there on no picture fits and the current one is stale.
  if (w < kFirstWideAmount) {
    out.at = putWithPicture(w, out.activePicture, out.at);
  } else {
    out.at = putWide(w, set, out.at);
    out.lineIsWide = true;
  }
}

// Adds line to wideLines, with room for every line made at the first
// rather than grown line by line.
void addWideLine(std::vector<int>* wideLines, int line) {
  if (wideLines->capacity() == 0) wideLines->reserve(kResultsLineCount);
  wideLines->push_back(line);
}

void endLine(ResultsText& out, int line, std::vector<int>* wideLines) {
  *out.at++ = '\n';
  if (out.lineIsWide) addWideLine(wideLines, line);
  out.lineIsWide = false;
}

}  // namespace

std::string renderResults(const PeriodTable& table, std::vector<int>* wideLines) {
  // Room for the longest lines there can be; only what is written is kept.
  char text[kResultsLineCount * kMaxLineLength];
  ResultsText out;
  out.at = text;
  wideLines->clear();
  const float lastPeriod = static_cast<float>(kPeriodCount);
  for (float p = 1.0f; p <= lastPeriod; p += 1.0f) {
    const int i = tableIndex(p);
    out.at = putPlainText(table.calendarYear[i], out.at);
    out.at = putPlainText(table.studentCount[i], out.at);
    const PictureSet set = i == 1 ? PictureSet::kCurrency : PictureSet::kPlain;
    writeAmount(out, roundWhole(table.costToday[i]), set);
    // Double figures are rounded in double, then narrowed for the picture.
    writeAmount(out, static_cast<float>(roundWhole(table.costInflated[i])), set);
    writeAmount(out, static_cast<float>(roundWhole(table.presentValue[i])), set);
    endLine(out, i, wideLines);
  }
  writeAmount(out, roundWhole(table.monthlySaving), PictureSet::kCurrency);
  endLine(out, kPeriodCount + 1, wideLines);
  writeAmount(out, table.totalCostToday, PictureSet::kCurrency);
  endLine(out, kPeriodCount + 2, wideLines);
  writeAmount(out, table.totalCostInflated, PictureSet::kCurrency);
  endLine(out, kPeriodCount + 3, wideLines);
  return std::string(text, out.at);
}

Status writeResults(const PeriodTable& table, const FileCalls& calls) {
  std::vector<int> wideLines;
  const std::string text = renderResults(table, &wideLines);
  Status status = replaceFile(kResultsFileName, text, calls);
  addContext(status, std::string(kResultsFileName) + ": ");
  for (std::string& warning : status.warnings) warning.insert(0, std::string(kResultsFileName) + " ");
  if (succeeded(status)) {
    status.warnings.reserve(status.warnings.size() + wideLines.size());
    for (int line : wideLines) {
      status.warnings.push_back(atLine(kResultsFileName, line,
                                       "the line is wider than its columns: an amount of more than seven digits is "
                                       "written in full"));
    }
  }
  return status;
}

}  // namespace edcalc
