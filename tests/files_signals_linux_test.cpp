// The file service on Linux and a signal that comes while a new file made
// with no name has its name, just before the rename: the name goes first
// and the run then ends as the signal ends it, unless the signal was
// ignored or blocked before, or does not end a process, when the run goes
// on. In a child process, the signal raised through a double of the look
// at the new name.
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

// The calls with sig raised at the first look at the new file's name,
// which comes once it has one and before the rename; *heldBack tells
// whether it was then pending, held back.
FileCalls raisedAtTheNewName(int sig, bool* heldBack = nullptr) {
  FileCalls calls = real();
  calls.lstat = [sig, heldBack, raised = false](const char* path, struct stat* info) mutable {
    if (!raised && std::string(path).find(".edcalc-") != std::string::npos && ::access(path, F_OK) == 0) {
      raised = true;
      (void)::raise(sig);
      sigset_t pending;
      if (heldBack != nullptr) *heldBack = ::sigpending(&pending) == 0 && ::sigismember(&pending, sig) == 1;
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
  const Status status = replaceFile(path, kNew, raisedAtTheNewName(SIGTERM));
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

// The deliveries of a caught SIGTSTP.
volatile sig_atomic_t gStopsCaught = 0;
void onStop(int /*sig*/) { gStopsCaught = gStopsCaught + 1; }

struct GoOnCase {
  const char* name;
  int signal;
  bool caught;  // by a handler of the child's own, else its default action
};

// Runs the replacement in a child with c's signal raised while the new
// name is held: exits 0 when the replacement succeeded with the signal
// pending at that moment and, where caught, delivered once let through;
// else 1 for a failed replacement, 2 for a signal not held back, 3 for a
// caught one not delivered.
void replaceInAChildWith(const std::string& path, const GoOnCase& c) {
  // A child that hangs ends by SIGALRM instead.
  (void)::alarm(30);
  prepareProcess();
  if (c.caught) {
    struct sigaction handler {};
    handler.sa_handler = onStop;
    (void)::sigemptyset(&handler.sa_mask);
    (void)::sigaction(c.signal, &handler, nullptr);
  }
  bool heldBack = false;
  const Status status = replaceFile(path, kNew, raisedAtTheNewName(c.signal, &heldBack));
  if (!succeeded(status)) std::_Exit(1);
  if (!heldBack) std::_Exit(2);
  if (c.caught && gStopsCaught != 1) std::_Exit(3);
  std::_Exit(0);
}

// Only a signal whose action ends the process ends the run: a stop signal
// caught by the job (SIGTSTP; left to its default it would stop the child,
// and the test waiting for it) and signals that by default do nothing come
// while the name is held, and the new file is put in place.
TEST(FilesSignalsLinux, ASignalThatDoesNotEndTheProcessWhileTheNewFileIsNamedLetsItBePutInPlace) {
  ScratchFolder probe;
  if (!testing::unnamedFilesWork(probe.path)) {
    GTEST_SKIP() << "the file system of " << probe.path << " has no unnamed files, whose naming this is about";
  }
  const GoOnCase cases[] = {
      {"SIGTSTP, caught", SIGTSTP, true},
      {"SIGWINCH", SIGWINCH, false},
      {"SIGURG", SIGURG, false},
      {"SIGCHLD", SIGCHLD, false},
  };
  for (const GoOnCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeFile(folder.file("OUT.DAT"), kOld);
    EXPECT_EXIT(replaceInAChildWith(folder.file("OUT.DAT"), c), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(folder.file("OUT.DAT")), kNew);
    EXPECT_EQ(listFolder(folder.path), "OUT.DAT ");
  }
}

}  // namespace
}  // namespace edcalc
