// The built edcalc and the results file a pipeline set up for it: links,
// fifos, descriptors of the run, modes and owners, a folder it may not
// write in or create in, few descriptors to spare, signals during the flush
// and leftovers of earlier runs. Each run is checked for its exit,
// its messages, what the results file holds and what else the folder holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/test_support_linux.h"

namespace edcalc {
namespace {

using testing::kOldResults;
using testing::kStatusLine;
using testing::Launch;
using testing::launchProgram;
using testing::listFolder;
using testing::ProgramRun;
using testing::readFile;
using testing::runProgram;
using testing::ScratchFolder;
using testing::sourceFile;
using testing::unnamedFilesWork;
using testing::writeFile;

namespace fs = std::filesystem;

std::string results() { return sourceFile("tests/data/worked-2030.expected"); }

void putPlan(const fs::path& folder) {
  writeFile((folder / "CALINPT.DAT").string(), sourceFile("tests/data/worked-2030.plan"));
}
void putPlan(const ScratchFolder& folder) { putPlan(folder.path); }

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

mode_t plainMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void expectDone(const ProgramRun& run, const std::string& err = "") {
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, kStatusLine);
  EXPECT_EQ(run.err, err);
}

struct LinkCase {
  const char* name;
  const char* link;        // what EDOUT2.DAT holds as its link text; FOLDER stands for the folder
  const char* target;      // the file that gets the results, from the folder
  bool targetExists;
  const char* otherFiles;  // the files of the target's folder once the run is done
};

TEST(ResultsFileLinux, FollowsLinksAndReplacesTheFileAtTheEnd) {
  const LinkCase cases[] = {
      {"absolute", "FOLDER/kept/OUT.DAT", "kept/OUT.DAT", true, "LINK1 OUT.DAT "},
      {"relative", "kept/OUT.DAT", "kept/OUT.DAT", true, "LINK1 OUT.DAT "},
      {"chain, each relative to its own folder", "kept/LINK1", "other/OUT.DAT", true, "LINK2 OUT.DAT "},
      {"dangling", "kept/NEW.DAT", "kept/NEW.DAT", false, "LINK1 NEW.DAT "},
      {"dangling at the end of a chain", "kept/LINK1", "other/NEW.DAT", false, "LINK2 NEW.DAT "},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    putPlan(folder);
    fs::create_directory(folder.path / "kept");
    fs::create_directory(folder.path / "other");
    std::string link = c.link;
    if (link.rfind("FOLDER", 0) == 0) link.replace(0, 6, folder.path.string());
    fs::create_symlink(link, folder.path / "EDOUT2.DAT");
    const std::string targetName = fs::path(c.target).filename();
    fs::create_symlink("../other/LINK2", folder.path / "kept" / "LINK1");
    fs::create_symlink(targetName, folder.path / "other" / "LINK2");
    if (c.targetExists) {
      writeFile(folder.file(c.target), kOldResults);
      ::chmod(folder.file(c.target).c_str(), 0604);
    }
    const ProgramRun run = runProgram(folder.path);
    expectDone(run);
    EXPECT_EQ(fs::read_symlink(folder.path / "EDOUT2.DAT"), link);
    EXPECT_EQ(readFile(folder.file(c.target)), results());
    EXPECT_EQ(modeOf(folder.path / c.target), c.targetExists ? 0604 : plainMode());
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT kept other ");
    const fs::path targetFolder = (folder.path / c.target).parent_path();
    EXPECT_EQ(listFolder(targetFolder), c.otherFiles);
  }
}

TEST(ResultsFileLinux, WritesALinkToADeviceThroughTheLink) {
  // /dev/stdout leads, through /proc, to the pipe that captures the output.
  const struct {
    const char* device;
    std::string out;
    int exitStatus;
    const char* err;
  } cases[] = {
      {"/dev/null", kStatusLine, 0, ""},
      {"/dev/stdout", kStatusLine + results(), 0, ""},
      {"/dev/full", kStatusLine, 74, "edcalc: EDOUT2.DAT: cannot write: No space left on device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    ScratchFolder folder;
    putPlan(folder);
    fs::create_symlink(c.device, folder.path / "EDOUT2.DAT");
    const ProgramRun run = launchProgram(folder.path, Launch{});
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(fs::read_symlink(folder.path / "EDOUT2.DAT"), c.device);
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
}

TEST(ResultsFileLinux, WritesAFifoToItsReader) {
  ScratchFolder folder;
  putPlan(folder);
  ASSERT_EQ(::mkfifo(folder.file("EDOUT2.DAT").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = readFile(folder.file("EDOUT2.DAT")); });
  const ProgramRun run = runProgram(folder.path);
  // A run that never opened the fifo must not leave the reader waiting.
  const int unblock = ::open(folder.file("EDOUT2.DAT").c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) (void)::close(unblock);
  reader.join();
  expectDone(run);
  EXPECT_EQ(received, results());
  EXPECT_TRUE(fs::is_fifo(folder.path / "EDOUT2.DAT"));
  EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
}

TEST(ResultsFileLinux, KeepsTheModeOwnerAndGroupAndSplitsAHardLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give the old results another owner; run the tests as root";
  ScratchFolder folder;
  putPlan(folder);
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  ASSERT_EQ(::chown(folder.file("EDOUT2.DAT").c_str(), 1, 4), 0);  // daemon:adm on Debian
  ASSERT_EQ(::chmod(folder.file("EDOUT2.DAT").c_str(), 0640), 0);
  fs::create_hard_link(folder.path / "EDOUT2.DAT", folder.path / "SHARED.DAT");
  expectDone(runProgram(folder.path));
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("EDOUT2.DAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, 1u);
  EXPECT_EQ(info.st_gid, 4u);
  EXPECT_EQ(info.st_nlink, 1u);
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
  EXPECT_EQ(readFile(folder.file("SHARED.DAT")), kOldResults);
  EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT SHARED.DAT ");
}

struct LockedFolderCase {
  const char* name;
  mode_t resultsMode;
  // Whether the user edcalc runs as may write the results: their owner
  // where the tests are not root, and run as the runner; another user
  // where they are root, their results root's and edcalc run as nobody.
  bool writableByTheOwner;
  bool writableByAnotherUser;
};

TEST(ResultsFileLinux, InAFolderItMayNotWriteInWritesAWritableFileInPlace) {
  const LockedFolderCase cases[] = {
      {"results no one may write", 0444, false, false},
      {"results only their owner may write", 0644, true, false},
      {"results anyone may write", 0666, true, true},
  };
  const bool asTheOwner = ::geteuid() != 0;
  for (const LockedFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AnotherUsersFolder folder;
    putPlan(folder.path);
    writeFile(folder.file("EDOUT2.DAT"), std::string(kOldResults) + std::string(2000, '.'));
    ::chmod(folder.file("EDOUT2.DAT").c_str(), c.resultsMode);
    fs::permissions(folder.path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::string whyNot;
    const ProgramRun run = testing::runProgramUnprivileged(folder, &whyNot);
    fs::permissions(folder.path, fs::perms::owner_all);
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    const bool writable = asTheOwner ? c.writableByTheOwner : c.writableByAnotherUser;
    EXPECT_EQ(run.exitStatus, writable ? 0 : 73);
    EXPECT_EQ(run.err, writable ? "edcalc: warning: EDOUT2.DAT was written in place, not replaced atomically: cannot "
                                  "create a new file in the current folder: Permission denied\n"
                                : "edcalc: EDOUT2.DAT: cannot open for writing: Permission denied\n");
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")),
              writable ? results() : std::string(kOldResults) + std::string(2000, '.'));
    EXPECT_EQ(modeOf(folder.path / "EDOUT2.DAT"), c.resultsMode);
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
}

// In a folder it may write in, a file its own owner may not write is
// refused, as a plain write refuses it, and not replaced.
TEST(ResultsFileLinux, RefusesAFileItsOwnerMayNotWrite) {
  testing::AnotherUsersFolder folder;
  putPlan(folder.path);
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  ASSERT_EQ(::chmod(folder.file("EDOUT2.DAT").c_str(), 0444), 0);
  if (::geteuid() == 0) {
    // Run as nobody, whose folder and file they are.
    for (const std::string& each : {folder.path.string(), folder.file("CALINPT.DAT"), folder.file("EDOUT2.DAT")}) {
      ASSERT_EQ(::chown(each.c_str(), 65534, 65534), 0) << each;
    }
  }
  const std::string before = listFolder(folder.path);
  std::string whyNot;
  const ProgramRun run = testing::runProgramUnprivileged(folder, &whyNot);
  if (!whyNot.empty()) GTEST_SKIP() << whyNot;
  EXPECT_EQ(run.out, kStatusLine);
  testing::expectUntouched(folder.path, before, run, 73,
                           "edcalc: EDOUT2.DAT: cannot open for writing: Permission denied\n");
  EXPECT_EQ(modeOf(folder.path / "EDOUT2.DAT"), 0444);
}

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

// The words that run edcalc under strace with options. LeakSanitizer cannot
// work under a tracer, so a sanitizer build is told not to start it.
std::vector<std::string> underStrace(std::initializer_list<std::string> options) {
  std::vector<std::string> words = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace"};
  words.insert(words.end(), options);
  return words;
}

bool straceWorks() {
  return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;  // NOLINT(cert-env33-c)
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

// Which call to openat, counted from 1, opens the unnamed new file in a run
// of edcalc in folder (which it leaves as it was), or 0 when none does.
int unnamedOpenCall(const ScratchFolder& folder) {
  const std::string log = folder.path.string() + ".openat";
  Launch launch;
  launch.through = underStrace({"-o", log, "-e", "trace=openat"});
  const std::string before = readFile(folder.file("EDOUT2.DAT"));
  (void)launchProgram(folder.path, launch);
  writeFile(folder.file("EDOUT2.DAT"), before);
  std::ifstream in(log);
  int calls = 0;
  int found = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("openat(", 0) != 0) continue;
    ++calls;
    if (found == 0 && line.find("O_TMPFILE") != std::string::npos) found = calls;
  }
  fs::remove(log);
  return found;
}

// Runs edcalc under strace with its flush held for half a second, sends sig
// while it is held there and gives what the run did. With refuseUnnamedAt,
// that call to openat fails as on a file system without unnamed files;
// launch gives what edcalc inherits.
ProgramRun signalDuringFlush(const ScratchFolder& folder, int sig, int refuseUnnamedAt, Launch launch = {}) {
  // SIGQUIT and SIGXCPU dump a core where the limit allows, into the folder.
  launch.through = {"prlimit", "--core=0"};
  const std::vector<std::string> strace = underStrace({"-o", "/dev/null", "-e", "inject=fsync:delay_enter=500000"});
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
    if (traced > 0 && systemCallOf(traced) == SYS_fsync) sent = ::kill(traced, sig) == 0;
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(sent) << "edcalc never reached its flush";
  return testing::finishProgram(program);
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
TEST(ResultsFileLinuxAlone, ASignalDuringTheFlushOfAnUnnamedFileLeavesNothing) {
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  ScratchFolder folder;
  if (!unnamedFilesWork(folder.path)) GTEST_SKIP() << "no unnamed files in " << folder.path << "'s file system";
  putPlan(folder);
  expectKilledLeavingNothing(folder, 0, kCommonSignals);
}

TEST(ResultsFileLinuxAlone, EverySignalFromOutsideDuringTheFlushOfANamedFileRemovesIt) {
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

TEST(ResultsFileLinuxAlone, ASignalItInheritsAsIgnoredStaysIgnored) {
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  // nohup edcalc, and a parent that ignores a signal of its own.
  expectLeftAloneBy({{"SIGHUP", SIGHUP}, {"SIGRTMAX", SIGRTMAX}}, &Launch::ignoredSignal);
}

TEST(ResultsFileLinuxAlone, ASignalItInheritsAsBlockedStaysBlocked) {
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  // Setting the handlers holds every signal and lets go of them after; the
  // parent's mask is what comes back. A blocked signal stays pending, and
  // the run ends without taking it.
  expectLeftAloneBy({{"SIGTERM", SIGTERM}, {"SIGRTMAX", SIGRTMAX}}, &Launch::blockedSignal);
}

TEST(ResultsFileLinuxAlone, SigkillDuringTheFlushLeavesNothingWhereFilesStartUnnamed) {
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

// A thousand temporary names taken by what is no leftover (folders here)
// only make the run try further.
TEST(ResultsFileLinux, RunsAfterAThousandTakenTemporaryNames) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "as the file system allows");
    ScratchFolder folder;
    putPlan(folder);
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    Launch launch;
    const int unnamedAt = named ? unnamedOpenCall(folder) : 0;
    if (unnamedAt > 0) {
      launch.through =
          underStrace({"-o", "/dev/null", "-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamedAt)});
    }
    for (int n = 0; n < 1000; ++n) fs::create_directory(folder.path / (".edcalc-" + std::to_string(n) + ".tmp"));
    const std::string before = listFolder(folder.path);
    expectDone(launchProgram(folder.path, launch));
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
    EXPECT_TRUE(fs::is_directory(folder.path / ".edcalc-999.tmp"));
    EXPECT_EQ(listFolder(folder.path), before);
  }
}

// At a limit of five descriptors, 0 to 2 taken, the run has two: its
// folder and the new file, which then keeps its own lock, open through the
// rename, as it has none to spare for a second descriptor.
TEST(ResultsFileLinux, RunsWithTwoDescriptorsToSpare) {
  if (testing::underEmulator()) {
    GTEST_SKIP() << "under an emulator the limit binds the emulator too, which opens files of its own; the native "
                    "builds run this case";
  }
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "as the file system allows");
    ScratchFolder folder;
    putPlan(folder);
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    Launch launch;
    launch.through = {"prlimit", "--nofile=5"};
    if (named) {
      if (!straceWorks()) GTEST_SKIP() << "strace cannot run here, and it refuses the unnamed file; .ci/run installs it";
      if (const int unnamedAt = unnamedOpenCall(folder); unnamedAt > 0) {
        const std::vector<std::string> strace =
            underStrace({"-o", "/dev/null", "-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamedAt)});
        launch.through.insert(launch.through.end(), strace.begin(), strace.end());
      }
    }
    expectDone(launchProgram(folder.path, launch));
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
}

// The built edcalc as a shell word, after the emulator of a cross build.
constexpr const char* kEdcalcWord = EDCALC_EMULATOR "'" EDCALC_EXECUTABLE "'";

// What a script run by runScript leaves: its runs, and why it skipped.
struct ScriptRun {
  std::string skipped;  // why the machine cannot give the setting, or ""
  std::string log;      // what the script itself said
};

// Runs script through bash in folder, inside a mount namespace of its own
// where ownMounts (unshare -m), so that whatever it mounts goes with it.
// In the script, `run DIR NAME [WORDS]` runs edcalc (the shell words
// edcalc) in DIR, after WORDS (setpriv, prlimit), leaving what it did for
// ranAs(folder, NAME); `edcalc` runs it with the script's own redirections;
// `skip WHY` ends it as a setting this machine cannot
// give; $PLAN is the plan, and $AS_NOBODY the words that run as nobody. A
// script that runs edcalc as nobody runs in an AnotherUsersFolder, and
// gives the copy there as edcalc.
ScriptRun runScript(const fs::path& folder, const std::string& script, bool ownMounts,
                    const std::string& edcalc = kEdcalcWord) {
  const std::string logs = folder.string() + "/logs";
  fs::create_directory(logs);
  const std::string preamble =
      "set -u\n"
      "LOGS='" + logs + "'\n"
      "PLAN='" + std::string(EDCALC_SOURCE_DIR) + "/tests/data/worked-2030.plan'\n"
      "AS_NOBODY='" + testing::kAsNobody + "'\n"
      "skip() { echo \"$*\" >\"$LOGS/skip\"; exit 0; }\n"
      "edcalc() { " + edcalc + " \"$@\"; }\n"
      "run() { local dir=$1 name=$2; shift 2; (cd \"$dir\" && \"$@\" " + edcalc +
      " >\"$LOGS/$name.out\" 2>\"$LOGS/$name.err\" </dev/null; echo $? >\"$LOGS/$name.status\"); }\n"
      "cd '" + folder.string() + "'\n";
  writeFile(logs + "/script.sh", preamble + script);
  const std::string command = "cd '" + folder.string() + "' && " + (ownMounts ? "unshare -m " : "") +
                              "bash '" + logs + "/script.sh' >'" + logs + "/script.log' 2>&1";
  const int status = std::system(command.c_str());  // NOLINT(cert-env33-c)
  ScriptRun run;
  run.log = readFile(logs + "/script.log") + " (exit " + std::to_string(WEXITSTATUS(status)) + ")";
  if (fs::exists(logs + "/skip")) run.skipped = readFile(logs + "/skip");
  return run;
}

// What the run called name in a script did.
ProgramRun ranAs(const fs::path& folder, const std::string& name) {
  const std::string stem = folder.string() + "/logs/" + name;
  ProgramRun run;
  const std::string status = readFile(stem + ".status");
  run.exitStatus = status.empty() ? -1 : std::stoi(status);
  run.out = readFile(stem + ".out");
  run.err = readFile(stem + ".err");
  return run;
}

std::string warningOf(const std::string& text) { return "edcalc: warning: EDOUT2.DAT " + text + "\n"; }

std::string attributeOf(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t got = ::getxattr(path.c_str(), name, value, sizeof value);
  return got < 0 ? "" : std::string(value, static_cast<std::size_t>(got));
}

TEST(ResultsFileLinux, KeepsTheAclAndExtendedAttributesOfTheOldResults) {
  // A folder nobody can reach, for the reading through the ACL below.
  testing::AnotherUsersFolder folder;
  putPlan(folder.path);
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  // Others may not read it but through the ACL.
  const ScriptRun script = runScript(folder.path,
                                     "chmod 0640 EDOUT2.DAT\n"
                                     "setfacl -m u:nobody:r EDOUT2.DAT || skip 'setfacl cannot set an ACL here'\n"
                                     "setfattr -n user.x -v kept EDOUT2.DAT || skip 'no user.* attributes here'\n",
                                     false);
  if (!script.skipped.empty()) GTEST_SKIP() << script.skipped;
  const std::string acl = attributeOf(folder.file("EDOUT2.DAT"), "system.posix_acl_access");
  ASSERT_FALSE(acl.empty()) << script.log;
  struct stat before {};
  ASSERT_EQ(::stat(folder.file("EDOUT2.DAT").c_str(), &before), 0);
  expectDone(runProgram(folder.path));
  struct stat after {};
  ASSERT_EQ(::stat(folder.file("EDOUT2.DAT").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced atomically";
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(attributeOf(folder.file("EDOUT2.DAT"), "system.posix_acl_access"), acl);
  EXPECT_EQ(attributeOf(folder.file("EDOUT2.DAT"), "user.x"), "kept");
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
  EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT logs ");
  // Through the ACL, and only through it, nobody reads the new results.
  if (::geteuid() == 0) {
    const std::string asNobody = std::string(testing::kAsNobody) + " cat '" + folder.file("EDOUT2.DAT") + "' 2>/dev/null";
    EXPECT_EQ(std::system((asNobody + " | cmp -s - '" + folder.file("EDOUT2.DAT") + "'").c_str()),  // NOLINT(cert-env33-c)
              0);
  }
}

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

struct DescriptorCase {
  const char* name;
  const char* link;    // EDOUT2.DAT's link text
  const char* script;  // runs edcalc in run/, its errors to ../err, and puts "rc=" and its exit status last in ../held
  std::string held;    // what ../held holds before "rc="
  int exitStatus;
  const char* err;
};

// A name that leads to a descriptor of the run is written through it, as
// the shell that opened it expects: the shell's file is the one that holds
// the results, and whatever it writes after them, never a file renamed
// over its name.
TEST(ResultsFileLinux, WritesANameThatLeadsToADescriptorOfTheRunThroughIt) {
  const DescriptorCase cases[] = {
      {"/dev/stdout, standard output a regular file", "/dev/stdout", "{ edcalc 2>../err; echo rc=$?; } >../held\n",
       kStatusLine + results(), 0, ""},
      {"/dev/fd/1, standard output a regular file", "/dev/fd/1", "{ edcalc 2>../err; echo rc=$?; } >../held\n",
       kStatusLine + results(), 0, ""},
      {"/proc/self/fd/3, a file with no name left", "/proc/self/fd/3",
       "exec 3>gone && rm gone\n"
       "edcalc >/dev/null 2>../err; echo rc=$? >&3\n"
       "cat /proc/self/fd/3 >../held\n",
       results(), 0, ""},
      {"/dev/stdout, standard output open only for reading", "/dev/stdout",
       "edcalc 1<../held 2>../err; echo rc=$? >>../held\n", kOldResults, 73,
       "edcalc: EDOUT2.DAT: cannot write: it leads to descriptor 1, which is open only for reading\n"},
  };
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeFile(folder.file("held"), kOldResults);
    const ino_t held = inodeOf(folder.file("held"));
    const ScriptRun script = runScript(folder.path,
                                       "mkdir run && cp \"$PLAN\" run/CALINPT.DAT && ln -s '" + std::string(c.link) +
                                           "' run/EDOUT2.DAT && cd run\n" + c.script + "ls -A >../listing\n",
                                       false);
    EXPECT_EQ(readFile(folder.file("held")), c.held + "rc=" + std::to_string(c.exitStatus) + "\n") << script.log;
    EXPECT_EQ(readFile(folder.file("err")), c.err);
    EXPECT_EQ(inodeOf(folder.file("held")), held) << "another file took the name of the one the shell wrote to";
    EXPECT_EQ(fs::read_symlink(folder.path / "run" / "EDOUT2.DAT"), c.link);
    EXPECT_EQ(readFile(folder.file("listing")), "CALINPT.DAT\nEDOUT2.DAT\n");
  }
}

// A small ext4 image, made and mounted by the script inside its own mount
// namespace: "$IMAGE" on "$DISK".
constexpr const char* kExt4Image =
    "IMAGE=\"$PWD/image.ext4\"; DISK=\"$PWD/disk\"; mkdir disk\n"
    "truncate -s 8M \"$IMAGE\" && mkfs.ext4 -q -F \"$IMAGE\" || skip 'mkfs.ext4 cannot make an image here'\n"
    "mount -o loop \"$IMAGE\" \"$DISK\" || skip 'cannot mount a loop image here'\n";

struct ImageCase {
  const char* name;
  bool oldFile;
};

// The image made and mounted, with "$DISK/run" holding the plan and, for
// c.oldFile, the results of an earlier run.
std::string runFolderOnImage(const ImageCase& c) {
  return std::string(kExt4Image) + "mkdir \"$DISK/run\" && cp \"$PLAN\" \"$DISK/run/CALINPT.DAT\"\n" +
         (c.oldFile ? "printf 'results of an earlier run\\n' >\"$DISK/run/EDOUT2.DAT\"\n" : "");
}

struct RefusedCase {
  const char* name;
  std::string script;  // sets up run/ and runs edcalc there as "first" (and "second")
  int runs;
  const char* warning;  // of every run, after "EDOUT2.DAT "
  const char* heldAt;   // where the results end up, from the folder
};

void expectEachRun(const fs::path& folder, const RefusedCase& c, const ScriptRun& script) {
  for (int i = 0; i < c.runs; ++i) {
    const ProgramRun run = ranAs(folder, i == 0 ? "first" : "second");
    EXPECT_EQ(run.exitStatus, 0) << script.log << run.err;
    EXPECT_EQ(run.out, kStatusLine);
    EXPECT_EQ(run.err, *c.warning == '\0' ? "" : warningOf(c.warning));
  }
  EXPECT_EQ(readFile((folder / c.heldAt).string()), results());
  EXPECT_EQ(readFile((folder / "listing").string()), "CALINPT.DAT\nEDOUT2.DAT\n") << script.log;
}

// A plain write works where the attributes cannot be given: so does edcalc,
// run after run, writing the old file in place.
TEST(ResultsFileLinux, WritesInPlaceWhereTheOldFilesOwnerOrModeCannotBeGiven) {
  if (::geteuid() != 0) GTEST_SKIP() << "the old file of another user needs root to set up; run the tests as root";
  const RefusedCase cases[] = {
      {"root without CAP_FOWNER, another user's file",
       "mkdir run && cp \"$PLAN\" run/CALINPT.DAT && printf 'results of an earlier run\\n' >run/EDOUT2.DAT\n"
       "chown 1:4 run/EDOUT2.DAT && chmod 0640 run/EDOUT2.DAT\n"
       "setpriv --inh-caps=-fowner --bounding-set=-fowner true || skip 'setpriv cannot drop CAP_FOWNER here'\n"
       "run run first setpriv --inh-caps=-fowner --bounding-set=-fowner\n"
       "run run second setpriv --inh-caps=-fowner --bounding-set=-fowner\n"
       "ls -A run >listing\n"
       "stat -c '%u:%g %a' run/EDOUT2.DAT >kept\n",
       2,
       "was written in place, not replaced atomically: cannot give the new file the old file's permissions: "
       "Operation not permitted",
       "run/EDOUT2.DAT"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const ScriptRun script = runScript(folder.path, c.script, false);
    if (!script.skipped.empty()) GTEST_SKIP() << script.skipped;
    expectEachRun(folder.path, c, script);
    EXPECT_EQ(readFile(folder.file("kept")), "1:4 640\n");
  }
}

TEST(ResultsFileLinuxAlone, WritesInPlaceWhereAMountRefusesANewFilePermissionsOrTheRename) {
  const RefusedCase cases[] = {
      {"bindfs refusing chmod and chown",
       "mkdir run mnt && cp \"$PLAN\" run/CALINPT.DAT && printf 'results of an earlier run\\n' >run/EDOUT2.DAT\n"
       "bindfs --chmod-deny --chown-deny run mnt || skip 'bindfs cannot mount here (FUSE)'\n"
       "run mnt first; run mnt second\n"
       "umount mnt\n"
       "ls -A run >listing\n",
       2,
       "was written in place, not replaced atomically: cannot give the new file the old file's permissions: "
       "Operation not permitted",
       "run/EDOUT2.DAT"},
      {"EDOUT2.DAT bind-mounted, as a container mounts one file",
       "mkdir run && cp \"$PLAN\" run/CALINPT.DAT && printf 'x\\n' >run/EDOUT2.DAT\n"
       "printf 'results of an earlier run\\n' >outside\n"
       "mount --bind outside run/EDOUT2.DAT || skip 'cannot bind-mount a file here'\n"
       "run run first; run run second\n"
       "ls -A run >listing\n"
       "umount run/EDOUT2.DAT\n",
       2, "was written in place, not replaced atomically: cannot put the new file in place: Device or resource busy",
       "outside"},
      {"a sticky shared folder holding another user's 0666 file",
       "[ \"$(cat /proc/sys/fs/protected_regular)\" = 0 ] || skip 'fs.protected_regular is set: a plain write is "
       "refused here too'\n"
       "mkdir -m 1777 run && cp \"$PLAN\" run/CALINPT.DAT && chmod 0644 run/CALINPT.DAT\n"
       "printf 'results of an earlier run\\n' >run/EDOUT2.DAT && chown 1:1 run/EDOUT2.DAT && chmod 0666 run/EDOUT2.DAT\n"
       "$AS_NOBODY true || skip 'setpriv cannot run as nobody here'\n"
       "run run first $AS_NOBODY\n"
       "run run second $AS_NOBODY\n"
       "ls -A run >listing\n",
       2,
       "was written in place, not replaced atomically: cannot give the new file the old file's owner: Operation not "
       "permitted",
       "run/EDOUT2.DAT"},
      {"a read-only folder with EDOUT2.DAT bind-mounted writable over it",
       "mkdir run && cp \"$PLAN\" run/CALINPT.DAT && printf 'results of an earlier run\\n' >run/EDOUT2.DAT\n"
       "mount --bind run run && mount -o remount,bind,ro run || skip 'cannot bind-mount a folder read-only here'\n"
       "mount --bind run/EDOUT2.DAT run/EDOUT2.DAT && mount -o remount,bind,rw run/EDOUT2.DAT ||\n"
       "  { umount run; skip 'cannot bind-mount a file writable here'; }\n"
       "run run first; run run second\n"
       "ls -A run >listing\n"
       "umount run/EDOUT2.DAT; umount run\n",
       2,
       "was written in place, not replaced atomically: cannot create a new file in the current folder: Read-only "
       "file system",
       "run/EDOUT2.DAT"},
      {"a tmpfs with no inodes left",
       "mkdir disk && mount -t tmpfs -o size=1m,nr_inodes=16 tmpfs disk || skip 'cannot mount a tmpfs here'\n"
       "mkdir disk/run disk/filler && cp \"$PLAN\" disk/run/CALINPT.DAT\n"
       "printf 'results of an earlier run\\n' >disk/run/EDOUT2.DAT\n"
       "n=0; while [ $n -lt 100 ] && touch disk/filler/$n 2>/dev/null; do n=$((n + 1)); done\n"
       "run disk/run first; run disk/run second\n"
       "ls -A disk/run >listing; cp disk/run/EDOUT2.DAT held\n"
       "umount disk\n",
       2,
       "was written in place, not replaced atomically: cannot create a new file in the current folder: No space "
       "left on device",
       "held"},
      {"an immutable folder (chattr +i) holding a writable old file",
       runFolderOnImage({"", true}) +
           "chattr +i \"$DISK/run\" || { umount \"$DISK\"; skip 'chattr +i is refused here'; }\n"
           "run \"$DISK/run\" first; run \"$DISK/run\" second\n"
           "ls -A \"$DISK/run\" >listing; cp \"$DISK/run/EDOUT2.DAT\" held\n"
           "chattr -i \"$DISK/run\"; umount \"$DISK\"\n",
       2,
       "was written in place, not replaced atomically: cannot create a new file in the current folder: Operation "
       "not permitted",
       "held"},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "mounts need root; run the tests as root";
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The sticky folder's runs are nobody's.
    testing::AnotherUsersFolder folder;
    const ScriptRun script = runScript(folder.path, c.script, true, folder.edcalc);
    if (!script.skipped.empty()) {
      std::printf("%s: skipped: %s", c.name, script.skipped.c_str());
      continue;
    }
    expectEachRun(folder.path, c, script);
  }
}

// In the in-place path a file-size limit is known before the first byte of
// the old results is written over: they are kept whole.
TEST(ResultsFileLinux, AFileSizeLimitInPlaceKeepsTheOldResultsWhole) {
  // A folder it may not write in: its own, closed to writing, where the
  // tests are not root; else root's, edcalc run as nobody.
  testing::AnotherUsersFolder folder;
  std::string asAnother;
  if (::geteuid() == 0) {
    if (const std::string why = testing::whyNobodyCannotRun(folder); !why.empty()) GTEST_SKIP() << why;
    asAnother = "$AS_NOBODY ";
  }
  const ScriptRun script = runScript(
      folder.path,
      "mkdir run && cp \"$PLAN\" run/CALINPT.DAT && printf 'results of an earlier run\\n' >run/EDOUT2.DAT\n"
      "chmod 0666 run/EDOUT2.DAT && chmod 0555 run\n"
      "run run first " + asAnother + "prlimit --fsize=500\n"
      "ls -A run >listing; chmod 0755 run\n",
      false, folder.edcalc);
  const ProgramRun run = ranAs(folder.path, "first");
  EXPECT_EQ(run.exitStatus, 74) << script.log;
  EXPECT_EQ(run.out, kStatusLine);
  EXPECT_EQ(run.err, "edcalc: EDOUT2.DAT: cannot write: File too large\n");
  EXPECT_EQ(readFile(folder.file("run/EDOUT2.DAT")), kOldResults);
  EXPECT_EQ(readFile(folder.file("listing")), "CALINPT.DAT\nEDOUT2.DAT\n");
}

TEST(ResultsFileLinux, FollowsALinkToALongName) {
  const std::string name(250, 'n');
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "an old file" : "no old file");
    ScratchFolder folder;
    putPlan(folder);
    fs::create_directory(folder.path / "kept");
    fs::create_symlink("kept/" + name, folder.path / "EDOUT2.DAT");
    if (exists) writeFile(folder.file("kept/" + name), kOldResults);
    expectDone(runProgram(folder.path));
    EXPECT_EQ(readFile(folder.file("kept/" + name)), results());
    EXPECT_EQ(listFolder(folder.path / "kept"), name + " ");
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT kept ");
  }
}

TEST(ResultsFileLinux, TheKernelsProtectionsInStickyFoldersApplyAsToAPlainWrite) {
  std::string set;
  for (const char* setting : {"protected_symlinks", "protected_regular", "protected_fifos"}) {
    const std::string value = readFile(std::string("/proc/sys/fs/") + setting);
    if (!value.empty() && value != "0\n") set += setting;
  }
  if (set.empty()) {
    GTEST_SKIP() << "fs.protected_symlinks, fs.protected_regular and fs.protected_fifos are all 0 here, so the "
                    "kernel protects nothing; FilesLinux.ReplaceFileFollowsADanglingLinkInAStickyFolderAsTheKernelWould "
                    "and FilesLinux.ReplaceFileOpensInPlaceAsAPlainWriteSoTheKernelsRulesApply show the rules through "
                    "injected settings";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "another user's link needs root to set up; run the tests as root";
  if (set.find("protected_symlinks") == std::string::npos) {
    GTEST_SKIP() << "only " << set << " is set, which root's runs in a folder of its own do not meet";
  }
  // Root led by another user's link in a shared sticky folder: the kernel
  // does not follow it, and neither does edcalc.
  ScratchFolder folder;
  fs::permissions(folder.path, fs::perms::all | fs::perms::sticky_bit);
  putPlan(folder);
  writeFile(folder.file("PRECIOUS"), kOldResults);
  fs::create_symlink(folder.file("PRECIOUS"), folder.path / "EDOUT2.DAT");
  ASSERT_EQ(::lchown(folder.file("EDOUT2.DAT").c_str(), 1, 1), 0);
  const ProgramRun run = runProgram(folder.path);
  EXPECT_EQ(run.exitStatus, 73);
  EXPECT_EQ(run.err, "edcalc: EDOUT2.DAT: cannot follow its links: Permission denied\n");
  EXPECT_EQ(readFile(folder.file("PRECIOUS")), kOldResults);
  EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT PRECIOUS ");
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
TEST(ResultsFileLinuxAlone, ALeftoverOfAKilledRunIsRemovedAndALiveRunsFileIsNot) {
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

TEST(ResultsFileLinuxAlone, InAnAppendOnlyFolderWritesInPlaceLeavingNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a loop mount and chattr +a need root; run the tests as root";
  for (const ImageCase& c : {ImageCase{"an old file", true}, ImageCase{"no old file", false}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const ScriptRun script = runScript(
        folder.path,
        runFolderOnImage(c) +
            "chattr +a \"$DISK/run\" || { umount \"$DISK\"; skip 'chattr +a is refused here'; }\n"
            "run \"$DISK/run\" first\n"
            "ls -A \"$DISK/run\" >listing; cp \"$DISK/run/EDOUT2.DAT\" held\n"
            "chattr -a \"$DISK/run\"; umount \"$DISK\"\n",
        true);
    if (!script.skipped.empty()) GTEST_SKIP() << script.skipped;
    const ProgramRun run = ranAs(folder.path, "first");
    EXPECT_EQ(run.exitStatus, 0) << script.log << run.err;
    EXPECT_EQ(run.err, warningOf("was written in place, not replaced atomically: its folder is append-only, so a new "
                                 "file could not take its name"));
    EXPECT_EQ(readFile(folder.file("held")), results());
    EXPECT_EQ(readFile(folder.file("listing")), "CALINPT.DAT\nEDOUT2.DAT\n");
  }
}

// A power cut right after exit 0, as the file system's shutdown ioctl
// makes one: what was not on the disk is gone at the next mount, and the
// new results must not be.
TEST(ResultsFileLinuxAlone, APowerCutAfterTheRunKeepsTheNewResults) {
  if (::geteuid() != 0) GTEST_SKIP() << "a loop mount needs root; run the tests as root";
  if (testing::underEmulator()) GTEST_SKIP() << "the emulator does not pass the shutdown ioctl on; native builds run it";
  for (const ImageCase& c : {ImageCase{"an old file", true}, ImageCase{"no old file", false}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const ScriptRun script = runScript(
        folder.path,
        runFolderOnImage(c) +
            "sync -f \"$DISK\"\n"
            "run \"$DISK/run\" first\n"
            "'" EDCALC_POWER_CUT "' \"$DISK\" || { umount \"$DISK\"; skip 'the file system takes no shutdown ioctl'; }\n"
            "umount \"$DISK\" && mount -o loop \"$IMAGE\" \"$DISK\"\n"
            "ls -A \"$DISK/run\" >listing; cp \"$DISK/run/EDOUT2.DAT\" held\n"
            "umount \"$DISK\"\n",
        true);
    if (!script.skipped.empty()) GTEST_SKIP() << script.skipped;
    const ProgramRun run = ranAs(folder.path, "first");
    EXPECT_EQ(run.exitStatus, 0) << script.log << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(folder.file("held")), results()) << script.log;
    EXPECT_EQ(readFile(folder.file("listing")), "CALINPT.DAT\nEDOUT2.DAT\n");
  }
}

}  // namespace
}  // namespace edcalc
