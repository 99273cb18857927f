// The file service on Linux and a signal that comes while a new file made
// with no name has its name, just before the rename: the name goes first
// and the run then ends as the signal ends it, unless the signal was
// ignored or blocked before, when the run goes on. In a child process, the
// signal raised through a double of the look at the new name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/files.h"
#include "runtime/process.h"
#include "tests/file_doubles_linux.h"
#include "tests/test_support_linux.h"

namespace edcalc {
namespace {

using testing::kNew;
using testing::kOld;
using testing::listFolder;
using testing::readFile;
using testing::real;
using testing::ScratchFolder;
using testing::writeFile;

// The calls with SIGTERM raised at the first look at the new file's name,
// which comes once it has one and before the rename.
FileCalls termAtTheNewName() {
  FileCalls calls = real();
  calls.lstat = [raised = false](const char* path, struct stat* info) mutable {
    if (!raised && std::string(path).find(".edcalc-") != std::string::npos && ::access(path, F_OK) == 0) {
      raised = true;
      (void)::raise(SIGTERM);
    }
    return ::lstat(path, info);
  };
  return calls;
}

enum class Before { kDefault, kIgnored, kBlocked };

// Runs the replacement in a child with SIGTERM as before says.
void replaceInAChild(const std::string& path, Before before) {
  prepareProcess();
  if (before == Before::kIgnored) (void)::signal(SIGTERM, SIG_IGN);
  if (before == Before::kBlocked) {
    sigset_t term;
    (void)::sigemptyset(&term);
    (void)::sigaddset(&term, SIGTERM);
    (void)::sigprocmask(SIG_BLOCK, &term, nullptr);
  }
  const Status status = replaceFile(path, kNew, termAtTheNewName());
  std::_Exit(succeeded(status) ? 0 : 1);
}

TEST(FilesSignalsLinux, ASignalWhileTheNewFileIsNamedRemovesTheNameFirst) {
  ScratchFolder probe;
  if (!testing::unnamedFilesWork(probe.path)) {
    GTEST_SKIP() << "the file system of " << probe.path << " has no unnamed files, whose naming this is about";
  }
  {
    SCOPED_TRACE("the signal's default action");
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    EXPECT_EXIT(replaceInAChild(folder.file("OUT.DAT"), Before::kDefault), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kOld);
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  }
  for (const Before before : {Before::kIgnored, Before::kBlocked}) {
    SCOPED_TRACE(before == Before::kIgnored ? "ignored before (nohup)" : "blocked before");
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    EXPECT_EXIT(replaceInAChild(folder.file("OUT.DAT"), before), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  }
}

}  // namespace
}  // namespace edcalc
