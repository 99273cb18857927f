// The built edcalc held by strace in its flush or its rename while a
// signal comes: every signal from outside leaves the old results and no
// new file, one it inherits as ignored or blocked changes nothing, and the
// leftover of a run killed by SIGKILL is removed by the next run, never
// the file of a run still alive. The hold is a timing that other tests
// running beside it would disturb, so the suite runs alone
// (tests/CMakeLists.txt).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/results_file_support_linux.h"

namespace edcalc {
namespace {

using testing::expectDone;
using testing::kOldResults;
using testing::kStatusLine;
using testing::Launch;
using testing::listFolder;
using testing::ProgramRun;
using testing::putPlan;
using testing::readFile;
using testing::results;
using testing::runProgram;
using testing::ScratchFolder;
using testing::straceWorks;
using testing::underStrace;
using testing::unnamedFilesWork;
using testing::unnamedOpenCall;
using testing::writeFile;

namespace fs = std::filesystem;

// What the edcalc traced by strace is doing: the number of the system call
// it is stopped in, or -1.
long systemCallOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  in >> first;
  if (first.empty() || first == "running") return -1;
  return std::strtol(first.c_str(), nullptr, 10);
}

pid_t childOf(pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

// Why strace cannot hold edcalc's flush here, or "" when it can.
std::string whyTheFlushCannotBeHeld() {
  if (testing::underEmulator()) {
    return "under an emulator strace sees the emulator's system calls, numbered as the host numbers them, and not "
           "edcalc's; the native builds run this case";
  }
  if (!straceWorks()) return "strace cannot run here, and it holds the flush; .ci/run installs it";
  return "";
}

// A system call strace holds for half a second: its strace injection, its
// number, and whether the results must already be the new ones when it is
// caught (a call made more than once, only the later one held).
struct Hold {
  const char* inject;
  long call;
  bool afterTheRename = false;
};
const Hold kFlush = {"inject=fsync:delay_enter=500000", SYS_fsync};

// Runs edcalc under strace with one call held, sends sig while it is held
// there and gives what the run did. With refuseUnnamedAt, that call to
// openat fails as on a file system without unnamed files; launch gives what
// edcalc inherits.
ProgramRun signalWhileHeld(const ScratchFolder& folder, int sig, const Hold& hold, int refuseUnnamedAt,
                           Launch launch = {}) {
  // SIGQUIT and SIGXCPU dump a core where the limit allows, into the folder.
  launch.through = {"prlimit", "--core=0"};
  const std::vector<std::string> strace = underStrace({"-o", "/dev/null", "-e", hold.inject});
  launch.through.insert(launch.through.end(), strace.begin(), strace.end());
  if (refuseUnnamedAt > 0) {
    launch.through.emplace_back("-e");
    launch.through.push_back("inject=openat:error=EOPNOTSUPP:when=" + std::to_string(refuseUnnamedAt));
  }
  testing::StartedProgram program = testing::startProgram(folder.path, launch);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool sent = false;
  while (!sent && std::chrono::steady_clock::now() < giveUp) {
    const pid_t traced = childOf(program.pid);
    if (traced > 0 && systemCallOf(traced) == hold.call &&
        (!hold.afterTheRename || readFile(folder.file("EDOUT2.DAT")) == results())) {
      sent = ::kill(traced, sig) == 0;
    }
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(sent) << "edcalc never reached the call held (" << hold.inject << ")";
  return testing::finishProgram(program);
}

ProgramRun signalDuringFlush(const ScratchFolder& folder, int sig, int refuseUnnamedAt, Launch launch = {}) {
  return signalWhileHeld(folder, sig, kFlush, refuseUnnamedAt, std::move(launch));
}

struct SignalCase {
  const char* name;
  int signal;
};

// The three a batch sees most: a Ctrl+C, a kill, a closed terminal.
const std::vector<SignalCase> kCommonSignals = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

// Every signal that ends a process by default and comes from outside it
// (signal(7)): the real-time ones at both ends of their range and next to
// its lowest.
const std::vector<SignalCase> kEveryExitSignal = {
    {"SIGHUP", SIGHUP},       {"SIGINT", SIGINT},         {"SIGQUIT", SIGQUIT},       {"SIGUSR1", SIGUSR1},
    {"SIGUSR2", SIGUSR2},     {"SIGALRM", SIGALRM},       {"SIGTERM", SIGTERM},       {"SIGSTKFLT", SIGSTKFLT},
    {"SIGXCPU", SIGXCPU},     {"SIGVTALRM", SIGVTALRM},   {"SIGPROF", SIGPROF},       {"SIGIO", SIGIO},
    {"SIGPWR", SIGPWR},       {"SIGRTMIN", SIGRTMIN},     {"SIGRTMIN+1", SIGRTMIN + 1}, {"SIGRTMAX", SIGRTMAX},
};

void expectKilledLeavingNothing(const ScratchFolder& folder, int refuseUnnamedAt,
                                const std::vector<SignalCase>& signals) {
  for (const SignalCase& c : signals) {
    SCOPED_TRACE(c.name);
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    const std::string before = listFolder(folder.path);
    const ProgramRun run = signalDuringFlush(folder, c.signal, refuseUnnamedAt);
    EXPECT_EQ(run.signal, c.signal) << "exit status " << run.exitStatus << ", " << run.err;
    EXPECT_EQ(run.out, kStatusLine);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), kOldResults);
    EXPECT_EQ(listFolder(folder.path), before);
  }
}

// The flush is held for half a second under strace and the signal sent while
// it is held: a machine busy with other tests could let the flush pass
// first, so these run alone (tests/CMakeLists.txt).
TEST(ResultsFileSignalsLinuxAlone, ASignalDuringTheFlushOfAnUnnamedFileLeavesNothing) {
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  ScratchFolder folder;
  if (!unnamedFilesWork(folder.path)) GTEST_SKIP() << "no unnamed files in " << folder.path << "'s file system";
  putPlan(folder);
  expectKilledLeavingNothing(folder, 0, kCommonSignals);
}

TEST(ResultsFileSignalsLinuxAlone, EverySignalFromOutsideDuringTheFlushOfANamedFileRemovesIt) {
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  ScratchFolder folder;
  putPlan(folder);
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  const int unnamedAt = unnamedOpenCall(folder);
  if (unnamedFilesWork(folder.path)) {
    ASSERT_GT(unnamedAt, 0) << "edcalc did not open an unnamed file";
  }
  expectKilledLeavingNothing(folder, unnamedAt, kEveryExitSignal);
}

struct HeldCase {
  const char* name;
  Hold hold;
  bool named;      // the new file named from its create, unnamed files refused
  bool newResults;  // the signal came after the rename
  int signal = SIGTERM;
};

// The signals that the C library keeps for its threads (SIGCANCEL and
// SIGSETXID), which its sigfillset, sigprocmask and sigaction leave out:
// to the kernel they are real-time signals like the others, which end a
// process by default.
constexpr int kLibrarySignal32 = 32;
constexpr int kLibrarySignal33 = 33;
const Hold kNaming = {"inject=linkat:delay_enter=500000", SYS_linkat};
const Hold kNamedCreate = {"inject=flock:delay_enter=500000:when=1", SYS_flock};

// Checks that the run under strace ended as sig ends a program. strace
// passes a death by a signal on by dying of that signal itself, but the C
// library will not raise 32 or 33 for it, so for those it exits with 128 +
// the number, what a shell shows for a death by the signal.
void expectEndedBy(const ProgramRun& run, int sig) {
  if (sig == kLibrarySignal32 || sig == kLibrarySignal33) {
    EXPECT_EQ(run.exitStatus, 128 + sig) << "signal " << run.signal << ", " << run.err;
  } else {
    EXPECT_EQ(run.signal, sig) << "exit status " << run.exitStatus << ", " << run.err;
  }
}

// How GoogleTest shows a row: its name.
void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

// The steps that name a file hold signals back until the name is recorded
// for the handler, so a signal there leaves nothing; one after the rename,
// during the folder's flush, ends the run the same way with the new results
// in place.
class ResultsFileSignalsHeldLinuxAlone : public ::testing::TestWithParam<HeldCase> {};

TEST_P(ResultsFileSignalsHeldLinuxAlone, ASignalWhileTheNewFileIsNamedLeavesNothingAndOneAfterTheRenameTheNewResults) {
  const HeldCase& c = GetParam();
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  ScratchFolder folder;
  if (!c.named && !c.newResults && !unnamedFilesWork(folder.path)) {
    GTEST_SKIP() << "no unnamed files in " << folder.path << "'s file system";
  }
  putPlan(folder);
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  const int unnamedAt = c.named ? unnamedOpenCall(folder) : 0;
  if (c.named && unnamedFilesWork(folder.path)) {
    ASSERT_GT(unnamedAt, 0) << "edcalc did not open an unnamed file";
  }
  const ProgramRun run = signalWhileHeld(folder, c.signal, c.hold, unnamedAt);
  expectEndedBy(run, c.signal);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), c.newResults ? results() : std::string(kOldResults));
  EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
}

INSTANTIATE_TEST_SUITE_P(
    , ResultsFileSignalsHeldLinuxAlone,
    ::testing::Values(
        HeldCase{"while an unnamed file is given its name", kNaming, false, false},
        HeldCase{"right after a named file is created", kNamedCreate, true, false},
        HeldCase{"during the folder's flush after the rename", {"inject=fsync:delay_enter=500000:when=2", SYS_fsync, true},
                 false, true},
        HeldCase{"signal 32 while an unnamed file is given its name", kNaming, false, false, kLibrarySignal32},
        HeldCase{"signal 33 while an unnamed file is given its name", kNaming, false, false, kLibrarySignal33},
        HeldCase{"signal 32 right after a named file is created", kNamedCreate, true, false, kLibrarySignal32},
        HeldCase{"signal 33 right after a named file is created", kNamedCreate, true, false, kLibrarySignal33},
        HeldCase{"signal 32 during the flush of a named file", kFlush, true, false, kLibrarySignal32},
        HeldCase{"signal 33 during the flush of a named file", kFlush, true, false, kLibrarySignal33}),
    [](const auto& row) { return testing::caseName(row.param.name); });

// Sends each signal during the flush of a run that inherits it as the field
// inherits of Launch says, and expects the run to finish as if none came.
void expectLeftAloneBy(const std::vector<SignalCase>& signals, int Launch::*inherits) {
  for (const SignalCase& c : signals) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    putPlan(folder);
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    Launch launch;
    launch.*inherits = c.signal;
    const ProgramRun run = signalDuringFlush(folder, c.signal, 0, launch);
    expectDone(run);
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
}

TEST(ResultsFileSignalsLinuxAlone, ASignalItInheritsAsIgnoredStaysIgnored) {
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  // nohup edcalc, and a parent that ignores a signal of its own.
  expectLeftAloneBy({{"SIGHUP", SIGHUP}, {"SIGRTMAX", SIGRTMAX}}, &Launch::ignoredSignal);
}

struct IgnoredCase {
  const char* name;
  int signal;
  Hold hold;
};

// A run whose new file is named from its create sets its handlers then,
// and gives a signal it inherits as ignored SIG_IGN again: one that comes
// while the create holds signals back, or during the flush after it,
// changes nothing there either.
TEST(ResultsFileSignalsLinuxAlone, ASignalItInheritsAsIgnoredStaysIgnoredThroughANamedNewFile) {
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  const Hold kCreate = {"inject=flock:delay_enter=500000:when=1", SYS_flock};
  const IgnoredCase cases[] = {
      {"SIGHUP right after the create", SIGHUP, kCreate},
      {"SIGHUP during the flush", SIGHUP, kFlush},
      {"SIGRTMAX during the flush", SIGRTMAX, kFlush},
  };
  for (const IgnoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    putPlan(folder);
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    const int unnamedAt = unnamedOpenCall(folder);
    if (unnamedFilesWork(folder.path)) {
      ASSERT_GT(unnamedAt, 0) << "edcalc did not open an unnamed file";
    }
    Launch launch;
    launch.ignoredSignal = c.signal;
    expectDone(signalWhileHeld(folder, c.signal, c.hold, unnamedAt, launch));
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
}

TEST(ResultsFileSignalsLinuxAlone, ASignalItInheritsAsBlockedStaysBlocked) {
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  // Setting the handlers holds every signal and lets go of them after; the
  // parent's mask is what comes back. A blocked signal stays pending, and
  // the run ends without taking it.
  expectLeftAloneBy({{"SIGTERM", SIGTERM}, {"SIGRTMAX", SIGRTMAX}}, &Launch::blockedSignal);
}

// Signals 32 and 33 inherited as ignored or blocked stay so where the run
// holds the signals (the naming of an unnamed file) and where it sets the
// handlers (a named file's flush): the run finishes as if none came.
TEST(ResultsFileSignalsLinuxAlone, SignalsThirtyTwoAndThirtyThreeItInheritsAsIgnoredOrBlockedStaySo) {
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  struct InheritedCase {
    const char* name;
    int Launch::*inherits;
    Hold hold;
    int signal;
    bool named;
  };
  const InheritedCase cases[] = {
      {"32 ignored, while an unnamed file is given its name", &Launch::ignoredSignal, kNaming, kLibrarySignal32, false},
      {"33 ignored, during the flush of a named file", &Launch::ignoredSignal, kFlush, kLibrarySignal33, true},
      {"33 blocked, while an unnamed file is given its name", &Launch::blockedSignal, kNaming, kLibrarySignal33, false},
      {"32 blocked, during the flush of a named file", &Launch::blockedSignal, kFlush, kLibrarySignal32, true},
  };
  for (const InheritedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    if (!c.named && !unnamedFilesWork(folder.path)) continue;
    putPlan(folder);
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    const int unnamedAt = c.named ? unnamedOpenCall(folder) : 0;
    if (c.named && unnamedFilesWork(folder.path)) {
      ASSERT_GT(unnamedAt, 0) << "edcalc did not open an unnamed file";
    }
    Launch launch;
    launch.*c.inherits = c.signal;
    const ProgramRun run = signalWhileHeld(folder, c.signal, c.hold, unnamedAt, launch);
    expectDone(run);
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
}

TEST(ResultsFileSignalsLinuxAlone, SigkillDuringTheFlushLeavesNothingWhereFilesStartUnnamed) {
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  ScratchFolder folder;
  if (!unnamedFilesWork(folder.path)) GTEST_SKIP() << "no unnamed files in " << folder.path << "'s file system";
  putPlan(folder);
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  const ProgramRun run = signalDuringFlush(folder, SIGKILL, 0);
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), kOldResults);
  EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
}

// True for a call that renames: some architectures (aarch64) have only
// renameat and renameat2, which the C library's rename then uses.
bool isRenameCall(long call) {
#ifdef SYS_rename
  if (call == SYS_rename) return true;
#endif
#ifdef SYS_renameat
  if (call == SYS_renameat) return true;
#endif
  return call == SYS_renameat2;
}

// Holds edcalc under strace in its rename for two seconds; gives the run
// once it is there (its traced process in *traced), or with *traced -1.
testing::StartedProgram startHeldInRename(const ScratchFolder& folder, pid_t* traced) {
  Launch launch;
  launch.through = underStrace({"-o", "/dev/null", "-e", "inject=/^rename(at2?)?$:delay_enter=2000000"});
  testing::StartedProgram program = testing::startProgram(folder.path, launch);
  *traced = -1;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    const pid_t child = childOf(program.pid);
    if (child > 0 && isRenameCall(systemCallOf(child))) {
      *traced = child;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return program;
}


// kill -9 between the naming of the new file and its rename leaves it; the
// next run removes it, and never the file of a run that is still alive.
TEST(ResultsFileSignalsLinuxAlone, ALeftoverOfAKilledRunIsRemovedAndALiveRunsFileIsNot) {
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  ScratchFolder folder;
  putPlan(folder);
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  pid_t traced = -1;
  testing::StartedProgram killed = startHeldInRename(folder, &traced);
  ASSERT_GT(traced, 0) << "edcalc never reached its rename";
  ASSERT_EQ(::kill(traced, SIGKILL), 0);
  EXPECT_EQ(testing::finishProgram(killed).signal, SIGKILL);
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), kOldResults);
  EXPECT_EQ(listFolder(folder.path), ".edcalc-0.tmp CALINPT.DAT EDOUT2.DAT ");
  // Marked, to tell it from the file of the next run of that name.
  writeFile(folder.file(".edcalc-0.tmp"), "left over\n");

  // A run held in its rename, which took the leftover's name once it had
  // removed it, and another run beside it, which takes the next name.
  testing::StartedProgram live = startHeldInRename(folder, &traced);
  ASSERT_GT(traced, 0) << "edcalc never reached its rename";
  EXPECT_EQ(listFolder(folder.path), ".edcalc-0.tmp CALINPT.DAT EDOUT2.DAT ");
  EXPECT_EQ(readFile(folder.file(".edcalc-0.tmp")), results());
  const ProgramRun beside = runProgram(folder.path);
  expectDone(beside);
  EXPECT_EQ(listFolder(folder.path), ".edcalc-0.tmp CALINPT.DAT EDOUT2.DAT ");
  EXPECT_EQ(readFile(folder.file(".edcalc-0.tmp")), results());
  expectDone(testing::finishProgram(live));
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
  EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
}

}  // namespace
}  // namespace edcalc
