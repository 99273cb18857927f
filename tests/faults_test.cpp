// The built edcalc against a file system that fails it: every fault ends in
// its exit status and message, the old results byte for byte as they were,
// and no file left behind. The faults that need a system of their own are
// in faults_<platform>_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::expectUntouched;
using testing::kOldResults;
using testing::listFolder;
using testing::runProgram;
using testing::ScratchFolder;
using testing::sourceFile;
using testing::writeFile;

TEST(Faults, APlanEndingAtAnyLineIsRefusedSayingWhere) {
  const std::string plan = sourceFile("examples/CALINPT.DAT");
  for (int kept = 0; kept < 19; ++kept) {
    ScratchFolder folder;
    std::size_t end = 0;
    for (int line = 0; line < kept; ++line) end = plan.find('\n', end) + 1;
    writeFile(folder.file("CALINPT.DAT"), plan.substr(0, end));
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    const std::string where = kept == 0 ? "1: the plan is empty"
                                        : std::to_string(kept) + ": the plan ends after line " + std::to_string(kept);
    SCOPED_TRACE(where);
    expectUntouched(folder.path, listFolder(folder.path), runProgram(folder.path), 65,
                    "edcalc:CALINPT.DAT:" + where + testing::kEndsEarly + "\n");
  }
}

}  // namespace
}  // namespace edcalc
