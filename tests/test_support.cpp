// The parts of the test helpers that are the same on every system.
#include "tests/test_support.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace edcalc::testing {

ScratchFolder::~ScratchFolder() {
  // The overload that takes an error code reports failure through it instead of throwing: an
  // exception leaving a destructor would end the whole test program.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string ScratchFolder::file(const std::string& name) const { return (path / name).string(); }

// Binary mode keeps line ends as they are on disk, so tests can tell "\r\n" from "\n". A file that
// cannot be opened reads as "", the same as an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string workedResultsFrom(int first) {
  std::string results = sourceFile("tests/data/worked-2030.expected");
  // at is the start of row p. The year fills the four characters after the row's first one, so
  // with first = 2040 row 0 gets 2040 and row 23 gets 2063. A first year of four digits keeps the
  // columns in place.
  for (std::size_t at = 0, p = 0; p < 24; ++p, at = results.find('\n', at) + 1) {
    results.replace(at + 1, 4, std::to_string(first + static_cast<int>(p)));
  }
  return results;
}

std::string shortYearWarning(const std::string& year) {
  return "first year of the plan: " + year + " is taken as written, the year " + year +
         "; write all four digits of the year, or 0 for the current year";
}

std::string dateText(const CalendarDate& date) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%02d-%02d-%04lld", date.month, date.day, date.year);
  return text;
}

std::string listFolder(const std::filesystem::path& folder) {
  std::string names;
  std::vector<std::string> sorted;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) sorted.push_back(entry.path().filename().string());
  // A directory iterator promises no order; sorting lets two listings of the same folder compare
  // equal as text.
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : sorted) names += name + " ";
  return names;
}

void expectUntouched(const std::filesystem::path& folder, const std::string& before, const ProgramRun& run,
                     int exitStatus, const std::string& message, OldResults old) {
  EXPECT_EQ(run.exitStatus, exitStatus);
  EXPECT_EQ(run.err, message);
  const std::filesystem::path results = folder / "EDOUT2.DAT";
  // Under kKept the file is read whatever it is, so a missing one reads as "" and fails the check.
  if (old == OldResults::kKept || std::filesystem::is_regular_file(results)) {
    EXPECT_EQ(readFile(results.string()), kOldResults);
  }
  // Catches a file the run left behind or removed, by name.
  EXPECT_EQ(listFolder(folder), before);
}

std::string linesOf(const std::vector<std::string>& lines, std::string_view lineEnd) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += lineEnd;
  }
  return text;
}

std::string caseName(std::string_view words) {
  std::string name;
  bool between = false;
  for (const char c : words) {
    if (c == '\'') continue;  // "user's" as one word
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      between = !name.empty();
      continue;
    }
    if (between) name += '_';
    between = false;
    name += c;
  }
  return name;
}

std::string sourceFile(const std::string& relative) {
  // Made absolute while the working folder is still the build's own: under
  // wine a path from the root names the root of the working folder's drive.
  static const std::filesystem::path root = std::filesystem::absolute(EDCALC_SOURCE_DIR);
  return readFile((root / relative).string());
}

std::vector<std::string> located(const std::vector<Message>& messages) {
  std::vector<std::string> texts;
  for (const Message& message : messages) {
    std::string place = message.file;
    if (message.line != 0) place += ":" + std::to_string(message.line);
    texts.push_back(place.empty() ? message.text : place + ": " + message.text);
  }
  return texts;
}

std::string placed(std::string_view text, const Places& places) {
  // One pass over the text alone, so that a path holding FILE or FOLDER is
  // never read as one.
  std::string done;
  for (std::size_t at = 0; at < text.size();) {
    // substr stops at the end of the text, so a short tail simply fails to match.
    if (text.substr(at, 6) == "FOLDER") {
      done += places.folder;
      at += 6;
    } else if (text.substr(at, 4) == "FILE") {
      done += places.file;
      at += 4;
    } else {
      done += text[at++];
    }
  }
  return done;
}

void expectOutcome(const Status& status, int exit, std::string_view error, std::string_view warning,
                   const Places& places) {
  const auto expected = [&](std::string_view text) {
    // An empty text expects no message at all; any other expects exactly one.
    return text.empty() ? std::vector<std::string>{} : std::vector<std::string>{placed(text, places)};
  };
  EXPECT_EQ(static_cast<int>(status.exit), exit);
  EXPECT_EQ(located(status.errors), expected(error));
  EXPECT_EQ(located(status.warnings), expected(warning));
}

void expectOutcome(const Status& status, ExitStatus exit, std::string_view error, std::string_view warning,
                   const Places& places) {
  // The cast selects the overload for int; without it this function would call itself.
  expectOutcome(status, static_cast<int>(exit), error, warning, places);
}

}  // namespace edcalc::testing

namespace edcalc {
void PrintTo(const Message& message, std::ostream* out) {
  *out << '"' << message.file << ':' << message.line << ": " << message.text << '"';
}
}  // namespace edcalc
