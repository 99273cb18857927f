// The built edcalc and the results file a pipeline set up for it: links,
// fifos, modes and owners, a folder it may not write in, signals during the
// flush and leftovers of earlier runs. Each run is checked for its exit,
// its messages, what the results file holds and what else the folder holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/test_support_posix.h"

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

void putPlan(const ScratchFolder& folder) {
  writeFile(folder.file("CALINPT.DAT"), sourceFile("tests/data/worked-2030.plan"));
}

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

TEST(ResultsFilePosix, FollowsLinksAndReplacesTheFileAtTheEnd) {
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

TEST(ResultsFilePosix, WritesALinkToADeviceThroughTheLink) {
  // /dev/stdout leads, through /proc, to the pipe that captures the output.
  const struct {
    const char* device;
    std::string out;
  } cases[] = {{"/dev/null", kStatusLine}, {"/dev/stdout", kStatusLine + results()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    ScratchFolder folder;
    putPlan(folder);
    fs::create_symlink(c.device, folder.path / "EDOUT2.DAT");
    const ProgramRun run = launchProgram(folder.path, Launch{});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fs::read_symlink(folder.path / "EDOUT2.DAT"), c.device);
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
}

TEST(ResultsFilePosix, WritesAFifoToItsReader) {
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

TEST(ResultsFilePosix, KeepsTheModeOwnerAndGroupAndSplitsAHardLink) {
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
  int exitStatus;
  bool replaced;
  const char* err;
};

TEST(ResultsFilePosix, InAFolderItMayNotWriteInWritesAWritableFileInPlace) {
  const LockedFolderCase cases[] = {
      {"results it may not write", 0644, 73, false,
       "edcalc: EDOUT2.DAT: cannot create a new file in the current folder: Permission denied\n"},
      {"results it may write", 0666, 0, true,
       "edcalc: warning: EDOUT2.DAT was written in place, not replaced atomically: cannot create a new file in the "
       "current folder: Permission denied\n"},
  };
  for (const LockedFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    putPlan(folder);
    writeFile(folder.file("EDOUT2.DAT"), std::string(kOldResults) + std::string(2000, '.'));
    ::chmod(folder.file("EDOUT2.DAT").c_str(), c.resultsMode);
    fs::permissions(folder.path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    bool possible = false;
    const ProgramRun run = testing::runProgramUnprivileged(folder.path, &possible);
    fs::permissions(folder.path, fs::perms::owner_all);
    if (!possible) GTEST_SKIP() << "running as root, and setpriv cannot run edcalc as nobody here";
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")),
              c.replaced ? results() : std::string(kOldResults) + std::string(2000, '.'));
    EXPECT_EQ(modeOf(folder.path / "EDOUT2.DAT"), c.resultsMode);
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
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
// that call to openat fails as on a file system without unnamed files.
ProgramRun signalDuringFlush(const ScratchFolder& folder, int sig, int refuseUnnamedAt, int ignored = 0) {
  Launch launch;
  launch.ignoredSignal = ignored;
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
TEST(ResultsFilePosixAlone, ASignalDuringTheFlushOfAnUnnamedFileLeavesNothing) {
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  ScratchFolder folder;
  if (!unnamedFilesWork(folder.path)) GTEST_SKIP() << "no unnamed files in " << folder.path << "'s file system";
  putPlan(folder);
  expectKilledLeavingNothing(folder, 0, kCommonSignals);
}

TEST(ResultsFilePosixAlone, EverySignalFromOutsideDuringTheFlushOfANamedFileRemovesIt) {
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

TEST(ResultsFilePosixAlone, ASignalItInheritsAsIgnoredStaysIgnored) {
  if (const std::string why = whyTheFlushCannotBeHeld(); !why.empty()) GTEST_SKIP() << why;
  // nohup edcalc, and a parent that ignores a signal of its own.
  for (const SignalCase& c : {SignalCase{"SIGHUP", SIGHUP}, SignalCase{"SIGRTMAX", SIGRTMAX}}) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    putPlan(folder);
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    const ProgramRun run = signalDuringFlush(folder, c.signal, 0, c.signal);
    expectDone(run);
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
}

TEST(ResultsFilePosixAlone, SigkillDuringTheFlushLeavesNothingWhereFilesStartUnnamed) {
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

TEST(ResultsFilePosix, RunsAfterAThousandLeftoversOfRunsWithItsProcessId) {
  // In a new process-id namespace edcalc is process 1 every time, as in a
  // container, so these are the very names it tries first.
  if (std::system("unshare --pid --fork true >/dev/null 2>&1") != 0) {  // NOLINT(cert-env33-c)
    GTEST_SKIP() << "cannot start edcalc in a process-id namespace of its own here (needs root)";
  }
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "as the file system allows");
    ScratchFolder folder;
    putPlan(folder);
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    Launch launch;
    launch.through = {"unshare", "--pid", "--fork"};
    const int unnamedAt = named ? unnamedOpenCall(folder) : 0;
    if (unnamedAt > 0) {
      // strace is then process 1 and edcalc process 2.
      const std::vector<std::string> strace =
          underStrace({"-o", "/dev/null", "-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamedAt)});
      launch.through.insert(launch.through.end(), strace.begin(), strace.end());
    }
    const std::string stem = "EDOUT2.DAT.tmp-" + std::string(unnamedAt > 0 ? "2" : "1") + "-";
    for (int n = 0; n < 1000; ++n) writeFile(folder.file(stem + std::to_string(n)), "left over\n");
    const std::string before = listFolder(folder.path);
    expectDone(launchProgram(folder.path, launch));
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), results());
    EXPECT_EQ(readFile(folder.file(stem + "999")), "left over\n");
    EXPECT_EQ(listFolder(folder.path), before);
  }
}

}  // namespace
}  // namespace edcalc
