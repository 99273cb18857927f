// The README's command for many plans, taken from README.md and run as it
// stands over a tree of plan folders: every good folder gets its results,
// every failed run is listed with its status, and no run stops the others.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/plan_tree_linux.h"
#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::linesOf;
using testing::readFile;
using testing::sourceFile;
using testing::writeFile;

// The README's command for many plans.
std::string readmeCommand() { return testing::readmeShellBlock("Many plans"); }

// The tree, and the README's command, run from the top as the README says.
struct ManyPlans : testing::PlanTree {
  ManyPlans() { writeFile(top.file("many-plans.sh"), readmeCommand()); }

  // A folder whose run must be listed with exitStatus.
  void expectListed(const std::string& relative, int exitStatus) {
    listed.push_back(std::to_string(exitStatus) + "\tplans/" + relative);
  }

  // Runs the command; gives its exit status, its output in out and err.
  int run() {
    const std::string line = "cd '" + top.path.string() + "' && PATH='" + top.file("bin") +
                             "':\"$PATH\" sh many-plans.sh >'" + top.file("out") + "' 2>'" + top.file("err") +
                             "' </dev/null";
    const int status = std::system(line.c_str());  // NOLINT(cert-env33-c)
    out = readFile(top.file("out"));
    err = readFile(top.file("err"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The listed folders, sorted, against those expected.
  void expectListedFolders() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> expected = listed;
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << out;
  }

  std::vector<std::string> listed;
  std::string out;
  std::string err;
};

// Names that blanks, quotes, a backslash, a printf directive or a leading
// dash would split or spoil, at more than one depth.
const std::vector<std::string> kAwkwardNames = {
    "plan with blanks", " leading and trailing ", "it's \"quoted\"", "back\\slash %s\\t", "-dash",
    "firm a/branch 2/plan 1", "tab\tinside", "*"};

// A few hundred good folders, awkward names among them.
void addGoodFolders(ManyPlans& tree, int count) {
  for (std::size_t i = 0; i < kAwkwardNames.size(); ++i) tree.addGood(kAwkwardNames[i], i);
  for (int i = 0; i < count; ++i) {
    tree.addGood("firm " + std::to_string(i % 7) + "/plan " + std::to_string(i), static_cast<std::size_t>(i));
  }
}

void writePlan(const std::filesystem::path& folder, const std::string& text) {
  writeFile((folder / "CALINPT.DAT").string(), text);
}

TEST(ManyPlansLinux, ListsEachFailedRunWithItsStatusAndRunsEveryOther) {
  ManyPlans tree;
  ASSERT_FALSE(readmeCommand().empty()) << "no sh block after \"## Many plans\" in README.md";
  addGoodFolders(tree, 300);
  writePlan(tree.folder("bad/seven children"), linesOf({"2030", "7", "10000", "0", "100", "080", "060", "0", "0",
                                                         "0", "0", "0", "0", "4", "4", "0", "0", "0", "0"}));
  tree.expectListed("bad/seven children", 65);
  // A name that would be read as a format, were it handed to printf as one.
  const std::string endsEarly = "bad/ends early: 100% it's \"a\\tb\"";
  writePlan(tree.folder(endsEarly), linesOf({"2030", "2"}));
  tree.expectListed(endsEarly, 65);
  std::filesystem::create_symlink("gone", tree.folder("bad/plan gone") / "CALINPT.DAT");
  tree.expectListed("bad/plan gone", 66);
  std::filesystem::create_directory(tree.folder("bad/plan a folder") / "CALINPT.DAT");
  tree.expectListed("bad/plan a folder", 66);
  writePlan(tree.folder("bad/results a folder"), sourceFile("examples/CALINPT.DAT"));
  std::filesystem::create_directory(tree.folder("bad/results a folder") / "EDOUT2.DAT");
  tree.expectListed("bad/results a folder", 73);
  // Several of each, spread through the tree, so that xargs, were it to
  // stop at one, would leave good folders unrun whatever order find takes.
  for (int i = 0; i < 4; ++i) {
    const std::string ends255 = "firm " + std::to_string(i) + "/ends 255";
    writePlan(tree.folder(ends255), sourceFile("examples/CALINPT.DAT"));
    writeFile((tree.folder(ends255) / "ENDS-255").string(), "");
    tree.expectListed(ends255, 255);
    const std::string killed = "firm " + std::to_string(i + 3) + "/killed";
    writePlan(tree.folder(killed), sourceFile("examples/CALINPT.DAT"));
    writeFile((tree.folder(killed) / "ENDS-BY-SIGNAL").string(), "");
    tree.expectListed(killed, 128 + 9);
  }

  EXPECT_EQ(tree.run(), 1) << tree.err;
  tree.expectListedFolders();
  tree.expectEveryGoodFolderRanOnce();
  // Each message names its plan's folder.
  EXPECT_NE(tree.err.find("edcalc:plans/bad/seven children/CALINPT.DAT:2: number of children"), std::string::npos)
      << tree.err;
  EXPECT_NE(tree.err.find("edcalc: plans/bad/results a folder/EDOUT2.DAT: cannot put the new file in place"),
            std::string::npos)
      << tree.err;
}

TEST(ManyPlansLinux, ListsNothingAndExitsZeroWhenEveryRunSucceeds) {
  ManyPlans tree;
  ASSERT_FALSE(readmeCommand().empty()) << "no sh block after \"## Many plans\" in README.md";
  addGoodFolders(tree, 40);
  EXPECT_EQ(tree.run(), 0) << tree.err;
  EXPECT_EQ(tree.out, "");
  tree.expectEveryGoodFolderRanOnce();
}

TEST(ManyPlansLinux, ListsAFolderTheRunMayNotWriteIn) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root may write in a folder closed to writing; run the tests as a user who is not root";
  }
  ManyPlans tree;
  addGoodFolders(tree, 20);
  const std::filesystem::path closed = tree.folder("closed folder");
  writePlan(closed, sourceFile("examples/CALINPT.DAT"));
  using std::filesystem::perms;
  std::filesystem::permissions(closed, perms::owner_read | perms::owner_exec);
  tree.expectListed("closed folder", 73);
  const int exitStatus = tree.run();
  std::filesystem::permissions(closed, perms::owner_all);
  EXPECT_EQ(exitStatus, 1) << tree.err;
  tree.expectListedFolders();
  tree.expectEveryGoodFolderRanOnce();
  EXPECT_FALSE(std::filesystem::exists(closed / "EDOUT2.DAT"));
}

}  // namespace
}  // namespace edcalc
