#include "output/results_writer.h"

#include "output/pictures.h"
#include "runtime/numbers.h"

namespace edcalc {

namespace {

// The file being laid out and the picture currently chosen, which a
// selection replaces only when the amount's digit count matches a row.
struct ResultsText {
  std::string text;
  std::string activePicture;
  bool lineIsWide = false;
};

// Writes w with set, staying on the line.
void writeAmount(ResultsText& out, float w, PictureSet set) {
  selectPicture(w, set, out.activePicture);
  // Below ten million the selection has just chosen the picture of w's own
  // digit count; from there on no picture fits and the current one is stale.
  if (w < kFirstWideAmount) {
    out.text += formatWithPicture(w, out.activePicture);
  } else {
    out.text += formatWide(w, set);
    out.lineIsWide = true;
  }
}

void endLine(ResultsText& out, int line, std::vector<int>* wideLines) {
  out.text += '\n';
  if (out.lineIsWide) wideLines->push_back(line);
  out.lineIsWide = false;
}

}  // namespace

std::string renderResults(const PeriodTable& table, std::vector<int>* wideLines) {
  ResultsText out;
  out.text.reserve(1024);
  wideLines->clear();
  const float lastPeriod = static_cast<float>(kPeriodCount);
  for (float p = 1.0f; p <= lastPeriod; p += 1.0f) {
    const int i = tableIndex(p);
    out.text += plainText(table.calendarYear[i]);
    out.text += plainText(table.studentCount[i]);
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
  return out.text;
}

Status writeResults(const PeriodTable& table, const FileCalls& calls) {
  std::vector<int> wideLines;
  const std::string text = renderResults(table, &wideLines);
  Status status = replaceFile(kResultsFileName, text, calls);
  addContext(status, std::string(kResultsFileName) + ": ");
  for (std::string& warning : status.warnings) warning.insert(0, std::string(kResultsFileName) + " ");
  if (succeeded(status)) {
    for (int line : wideLines) {
      std::string warning = kResultsFileName;
      warning += " line " + std::to_string(line);
      warning += " is wider than its columns: an amount of more than seven digits is written in full";
      status.warnings.push_back(warning);
    }
  }
  return status;
}

}  // namespace edcalc
