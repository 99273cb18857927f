// The manual page against the program's own help: every option and exit
// status that --help lists has its entry in edcalc.1, and the other way
// round, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/test_support.h"

namespace edcalc {
namespace {

using Names = std::set<std::string>;

// The lines of a text from the one after the line heading to the next
// empty line (help) or ".El" (manual).
std::string section(const std::string& text, const std::string& heading, const std::string& end) {
  const std::size_t start = text.find(heading);
  if (start == std::string::npos) return "";
  const std::size_t from = text.find('\n', start) + 1;
  const std::size_t to = text.find(end, from);
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// "  -h, --help     print ..." gives -h and --help, "  -C, --directory=DIR
// run ..." -C and --directory; "  64  the ..." gives 64.
Names helpEntries(const std::string& lines) {
  Names names;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (!word.empty() && word.back() == ',') word.pop_back();
      if (word.empty() || (word[0] != '-' && (word[0] < '0' || word[0] > '9'))) break;
      names.insert(word.substr(0, word.find('=')));
    }
  }
  return names;
}

// ".It Fl h , Fl -help" gives -h and --help, ".It Fl C Ar dir , Fl
// -directory Ns = Ns Ar dir" -C and --directory; ".It 64" gives 64. Only
// the list's own items count, not those of lists inside it.
Names manualEntries(const std::string& lines) {
  Names names;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".It ", 0) != 0) continue;
    std::istringstream words(line.substr(4));
    for (std::string word; words >> word;) {
      if (word == "Fl" && words >> word) {
        names.insert("-" + word);
      } else if (word.find_first_not_of("0123456789") == std::string::npos) {
        names.insert(word);
      }
    }
  }
  return names;
}

TEST(Manual, ListsEveryOptionAndExitStatusOfTheHelp) {
  testing::ScratchFolder folder;
  const testing::ProgramRun run = testing::runProgram(folder.path, "--help");
  ASSERT_EQ(run.exitStatus, 0);
  const std::string manual = testing::sourceFile("edcalc.1");
  ASSERT_FALSE(manual.empty());

  const Names helpOptions = helpEntries(section(run.out, "\nOptions:\n", "\n\n"));
  const Names helpStatuses = helpEntries(section(run.out, "\nExit status:\n", "\n\n"));
  EXPECT_EQ(helpOptions, (Names{"--directory", "--help", "--version", "-C", "-V", "-h"}));
  EXPECT_EQ(helpStatuses.size(), 7U) << run.out;

  EXPECT_EQ(manualEntries(section(manual, "\nThe options are as follows:\n", "\n.El\n")), helpOptions);
  EXPECT_EQ(manualEntries(section(manual, "\n.Sh EXIT STATUS\n", "\n.El\n")), helpStatuses);
}

}  // namespace
}  // namespace edcalc
