// A tree of plan folders for the tests of many plans run side by side: the
// folders, a stand-in edcalc first on PATH, and the README's commands.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace edcalc::testing {

// The sh block after the heading "## TITLE" of README.md, its first line
// alone when firstLine; "" when there is none.
std::string readmeShellBlock(const std::string& title, bool firstLine = false);

// A scratch folder holding the tree "plans" and, in "bin", the edcalc the
// commands find on PATH: the built one, through the emulator of a cross
// build, after it has added a line to RUNS in the folder of its -C. In a
// folder holding ENDS-255 or ENDS-BY-SIGNAL the run ends so instead, as
// xargs would stop for. With TOGETHER set, a run waits (10 s at most)
// until that many runs have started, each leaving a mark in the folder
// MARKS, then notes in MARKS.seen how many are running.
struct PlanTree {
  PlanTree();

  // plans/relative, made with its parents; gives its path.
  std::filesystem::path folder(const std::string& relative) const;
  // A good folder: sample plan number i of tests/data, in turn.
  void addGood(const std::string& relative, std::size_t i);
  // The runs the stand-in counted in plans/relative.
  std::size_t runsIn(const std::string& relative) const;
  // Checks that every good folder ran once and holds its plan's results,
  // worked out independently in tests/data.
  void expectEveryGoodFolderRanOnce() const;

  ScratchFolder top;
  struct Good {
    std::string relative;
    std::string plan;
  };
  std::vector<Good> good;
};

}  // namespace edcalc::testing
