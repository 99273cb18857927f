/*
 * Builds a temporary tree of plan folders, with a shell script in the place of edcalc, and checks
 * what a run over the tree left behind. The script logs a line in the folder it is given before
 * handing over to the built program. Adding a good folder writes a sample plan there and records
 * the pair, which the final check compares with the log and the expected results.
 */
#include "tests/plan_tree_linux.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace edcalc::testing {

namespace {

// The sample plans of tests/data, each with its independently worked-out
// results; the good folders take them in turn, so that a run in another
// folder than its own shows.
const std::vector<std::string> kSamplePlans = {"worked-2030", "funded",       "no-children",
                                               "zero-return", "six-children", "wide",
                                               "growth-166",  "growth-225",   "twelfth-power"};

// With TOGETHER set, each run waits, for 100 sleeps of 0.1 s at most, until that many have
// started, then appends the number still running to $MARKS.seen. The closing exec makes the
// program's exit status the script's own.
std::string standIn() {
  return "#!/bin/sh\n"
         "dir=.\n"
         "[ \"$1\" = -C ] && dir=$2\n"
         // A folder that cannot be entered is the built edcalc's to refuse.
         "if [ -n \"$dir\" ] && [ -d \"$dir\" ]; then\n"
         "  echo run >>\"$dir/RUNS\"\n"
         "  [ -e \"$dir/ENDS-255\" ] && exit 255\n"
         "  [ -e \"$dir/ENDS-BY-SIGNAL\" ] && kill -KILL $$\n"
         "fi\n"
         "if [ -n \"${TOGETHER-}\" ]; then\n"
         "  : >\"$MARKS/started.$$\"; : >\"$MARKS/running.$$\"\n"
         "  i=0\n"
         "  while [ \"$(ls \"$MARKS\" | grep -c '^started')\" -lt \"$TOGETHER\" ] && [ $i -lt 100 ]; do\n"
         "    sleep 0.1; i=$((i + 1))\n"
         "  done\n"
         "  sleep 0.3\n"
         "  ls \"$MARKS\" | grep -c '^running' >>\"$MARKS.seen\"\n"
         "  rm \"$MARKS/running.$$\"\n"
         "fi\n"
         "exec " EDCALC_EMULATOR "'" EDCALC_EXECUTABLE "' \"$@\"\n";
}

}  // namespace

std::string readmeShellBlock(const std::string& title, bool firstLine) {
  const std::string readme = sourceFile("README.md");
  const std::size_t heading = readme.find("\n## " + title + "\n");
  if (heading == std::string::npos) return "";
  const std::string open = "\n```sh\n";
  const std::size_t start = readme.find(open, heading);
  if (start == std::string::npos) return "";
  const std::size_t from = start + open.size();
  if (firstLine) return readme.substr(from, readme.find('\n', from) - from);
  // Searching from the line end before the block lets an empty block match its closing fence at
  // once: end is then from - 1 and the length 0. Otherwise the last command keeps its line end.
  const std::size_t end = readme.find("\n```\n", from - 1);
  if (end == std::string::npos) return "";
  return readme.substr(from, end + 1 - from);
}

PlanTree::PlanTree() {
  std::filesystem::create_directory(top.path / "plans");
  std::filesystem::create_directory(top.path / "bin");
  writeFile(top.file("bin/edcalc"), standIn());
  std::filesystem::permissions(top.path / "bin/edcalc", std::filesystem::perms::owner_all);
}

// An absolute path would replace the tree's own in the join, so relative must not begin with a
// slash.
std::filesystem::path PlanTree::folder(const std::string& relative) const {
  std::filesystem::path path = top.path / "plans" / relative;
  std::filesystem::create_directories(path);
  return path;
}

// The index wraps round: with nine samples, 9 gives the first again.
void PlanTree::addGood(const std::string& relative, std::size_t i) {
  const std::string& plan = kSamplePlans[i % kSamplePlans.size()];
  writeFile((folder(relative) / "CALINPT.DAT").string(), sourceFile("tests/data/" + plan + ".plan"));
  good.push_back({relative, plan});
}

std::size_t PlanTree::runsIn(const std::string& relative) const {
  const std::string runs = readFile((top.path / "plans" / relative / "RUNS").string());
  return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n'));
}

// A count of 0 shows a skipped folder, 2 a repeated one.
void PlanTree::expectEveryGoodFolderRanOnce() const {
  for (const auto& [relative, plan] : good) {
    EXPECT_EQ(runsIn(relative), 1U) << relative;
    EXPECT_EQ(readFile((top.path / "plans" / relative / "EDOUT2.DAT").string()),
              sourceFile("tests/data/" + plan + ".expected"))
        << relative;
  }
}

}  // namespace edcalc::testing
