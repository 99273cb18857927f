#include "runtime/status.h"

#include <gtest/gtest.h>

namespace edcalc {
namespace {

// The file is named once on the way up, and only where no step below has
// named a place already.
TEST(Status, AddFileNamesOnlyTheMessagesThatNameNoFile) {
  Status status = failure(ExitStatus::kIoError, "cannot write: No space left on device");
  status.errors.push_back({"CALINPT.DAT", 2, "number of children: x"});
  status.warnings.push_back({"", 0, "was written in place"});
  status.warnings.push_back({"EDOUT2.DAT", 27, "wide"});
  addFile(status, "EDOUT2.DAT");
  EXPECT_EQ(status.errors, (std::vector<Message>{{"EDOUT2.DAT", 0, "cannot write: No space left on device"},
                                                 {"CALINPT.DAT", 2, "number of children: x"}}));
  EXPECT_EQ(status.warnings, (std::vector<Message>{{"EDOUT2.DAT", 0, "was written in place"},
                                                   {"EDOUT2.DAT", 27, "wide"}}));
  EXPECT_EQ(status.exit, ExitStatus::kIoError);
}

}  // namespace
}  // namespace edcalc
