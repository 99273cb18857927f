// The built edcalc against the faults only a Linux system can set up here:
// permissions that bind (as nobody, through setpriv, running a copy of
// edcalc nobody can reach, when the tests run as root), a full disk and
// one with no inode left (a small tmpfs), a full device as standard
// output, a file-size limit, a closed standard output, a limit of address
// space and a clock set far ahead.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "calc/command_line.h"
#include "tests/results_file_support_linux.h"
#include "tests/test_support_linux.h"

namespace edcalc {
namespace {

using testing::expectUntouched;
using testing::kOldResults;
using testing::Launch;
using testing::launchProgram;
using testing::listFolder;
using testing::ProgramRun;
using testing::readFile;
using testing::runProgram;
using testing::runProgramUnprivileged;
using testing::runProgramWritingTo;
using testing::ScratchFolder;
using testing::sourceFile;
using testing::writeFile;

namespace fs = std::filesystem;

// This file system tells case apart: a link in another case is named in
// the hint when it leads to a plan, and not when it leads to nothing, since
// the plan renamed to it would still be missing.
TEST(FaultsLinux, ALinkInAnotherCaseIsHintedOnlyWhenItLeadsToAPlan) {
  const char* const missing = "edcalc: CALINPT.DAT: cannot open: No such file or directory";
  for (const bool leadsToAPlan : {true, false}) {
    SCOPED_TRACE(leadsToAPlan ? "a link to a plan" : "a link to nothing");
    ScratchFolder folder;
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    if (leadsToAPlan) writeFile(folder.file("plan.txt"), sourceFile("examples/CALINPT.DAT"));
    fs::create_symlink("plan.txt", folder.path / "calinpt.dat");
    const std::string before = listFolder(folder.path);
    const ProgramRun run = runProgram(folder.path);
    expectUntouched(folder.path, before, run, 66,
                    std::string(missing) +
                        (leadsToAPlan ? " (the folder holds \"calinpt.dat\": the plan must be named CALINPT.DAT)" : "") +
                        "\n");
  }
}

// Messages more than a pipe takes whole (4096 bytes: a wide plan's
// warnings under a long folder of -C) go out a line at a time, so that runs
// sharing one log never split a line of each other's; fewer in one write.
TEST(FaultsLinux, MessagesMoreThanAPipeTakesWholeGoOutALineAtATime) {
  if (testing::underEmulator()) GTEST_SKIP() << "strace would trace the emulator; native builds run it";
  if (!testing::straceWorks()) GTEST_SKIP() << "strace cannot run here; .ci/run installs it";
  for (const std::string& name : {std::string("w"), std::string(120, 'w')}) {
    SCOPED_TRACE(name.size());
    ScratchFolder folder;
    std::filesystem::create_directory(folder.path / name);
    writeFile(folder.file(name + "/CALINPT.DAT"), sourceFile("tests/data/wide.plan"));
    // The leak checker of a sanitizer build does not run under strace.
    const std::string line = "cd '" + folder.path.string() +
                             "' && ASAN_OPTIONS=detect_leaks=0 strace -e trace=write -e signal=none -o trace '" +
                             EDCALC_EXECUTABLE "' -C " + name + " >/dev/null 2>err";
    ASSERT_EQ(std::system(line.c_str()), 0);  // NOLINT(cert-env33-c)
    const std::string err = readFile(folder.file("err"));
    const std::string trace = readFile(folder.file("trace"));
    const auto lines = std::count(err.begin(), err.end(), '\n');
    std::size_t writes = 0;
    for (std::size_t at = trace.find("write(2,"); at != std::string::npos; at = trace.find("write(2,", at + 1)) {
      ++writes;
    }
    ASSERT_GT(lines, 20) << err;
    EXPECT_EQ(writes, err.size() > 4096 ? static_cast<std::size_t>(lines) : 1u) << trace;
  }
}

// A folder of -C that loops, whose name is too long, or that the user may
// not enter (a test of its own, since root enters any) ends the run with
// 66 and the system's reason, reading and writing nothing; the current
// folder's plan is not run instead.
TEST(FaultsLinux, AFolderOfDashCThatCannotBeEnteredEndsTheRunWithTheReason) {
  const std::string tooLong(300, 'd');
  const struct {
    const char* name;
    std::string folder;
    const char* reason;
  } cases[] = {
      {"a link that loops", "loop", "Too many levels of symbolic links"},
      {"a name too long", tooLong, "File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
    fs::create_symlink("loop", folder.path / "loop");
    const std::string before = listFolder(folder.path);
    const ProgramRun run = runProgram(folder.path, "-C " + c.folder);
    EXPECT_EQ(run.exitStatus, 66);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "edcalc: " + c.folder + ": cannot enter the folder: " + c.reason + "\n");
    EXPECT_EQ(listFolder(folder.path), before);
  }
}

TEST(FaultsLinux, AFolderOfDashCTheUserMayNotEnterEndsTheRunWithTheReason) {
  if (::geteuid() == 0) GTEST_SKIP() << "root enters any folder; run the tests as a user who is not root";
  ScratchFolder folder;
  writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
  fs::create_directory(folder.path / "closed");
  fs::permissions(folder.path / "closed", fs::perms::none);
  const std::string before = listFolder(folder.path);
  const ProgramRun run = runProgram(folder.path, "-C closed");
  fs::permissions(folder.path / "closed", fs::perms::owner_all);
  EXPECT_EQ(run.exitStatus, 66);
  EXPECT_EQ(run.err, "edcalc: closed: cannot enter the folder: Permission denied\n");
  EXPECT_EQ(listFolder(folder.path), before);
}

// A folder of -C the user may not write in, holding a plan and no results:
// the message names the folder the new file cannot be made in as the
// command line named it, with its separator, not as the current folder.
TEST(FaultsLinux, AFolderOfDashCTheUserMayNotWriteInIsNamedAsTheCommandLineNamedIt) {
  const struct {
    const char* arguments;
    const char* closed;  // the folder closed to writing
    const char* shown;
  } cases[] = {
      {"-C D", "D", "D/"},
      {"-C D/", "D", "D/"},
      {"-C a -C b", "a/b", "a/b/"},
  };
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    testing::AnotherUsersFolder folder;
    const fs::path closed = folder.path / c.closed;
    fs::create_directories(closed);
    if (closed.parent_path() != folder.path) fs::permissions(closed.parent_path(), readOnly | fs::perms::owner_write);
    writeFile((closed / "CALINPT.DAT").string(), sourceFile("tests/data/worked-2030.plan"));
    fs::permissions(closed / "CALINPT.DAT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(closed, readOnly);
    std::string whyNot;
    const ProgramRun run = runProgramUnprivileged(folder, &whyNot, c.arguments);
    fs::permissions(closed, fs::perms::owner_write, fs::perm_options::add);
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    std::string expected = "edcalc: ";
    expected.append(c.shown).append("EDOUT2.DAT: cannot create a new file in ").append(c.shown);
    expected += ": Permission denied\n";
    EXPECT_EQ(run.exitStatus, 73);
    EXPECT_EQ(run.out, testing::kStatusLine);
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(listFolder(closed), "CALINPT.DAT ");
  }
}

TEST(FaultsLinux, APlanItMayNotReadIsRefused) {
  testing::AnotherUsersFolder folder;
  fs::permissions(folder.path, fs::perms::all);
  writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  fs::permissions(folder.path / "CALINPT.DAT", fs::perms::none);
  std::string whyNot;
  const std::string before = listFolder(folder.path);
  const ProgramRun run = runProgramUnprivileged(folder, &whyNot);
  if (!whyNot.empty()) GTEST_SKIP() << whyNot;
  expectUntouched(folder.path, before, run, 66, "edcalc: CALINPT.DAT: cannot open: Permission denied\n");
}

// A tmpfs of a few pages (and as few inodes as options say), mounted over
// a scratch folder for one test.
struct SmallDisk {
  explicit SmallDisk(const fs::path& where, const char* options = "size=16k,mode=0755") : path(where) {
    fs::create_directory(path);
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
    if (!mounted) reason = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted) (void)::umount2(path.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Writes filler until the disk has no room left.
  void fill() const {
    std::ofstream filler(path / "filler", std::ios::binary);
    const std::string block(512, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }

  fs::path path;
  bool mounted = false;
  std::string reason;
};

// Runs alone (tests/CMakeLists.txt): the mount is seen by every process
// of the machine while it is held. On a full disk the new results are
// written in place, as a plain write would write them, where the old
// file's blocks hold them; an empty old file holds none, and is kept.
TEST(FaultsLinuxAlone, AFullDiskWritesInPlaceWhereTheOldResultsHoldTheRoom) {
  ScratchFolder scratch;
  SmallDisk disk(scratch.path / "disk");
  if (!disk.mounted) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.reason
                 << (::geteuid() != 0 ? "; a mount needs root" : "")
                 << "); FilesInPlaceLinux.ReplaceFileWritesInPlaceOnAFullDiskOnlyWhereTheRoomIsSure plays the same "
                    "disk through the file service";
  }
  testing::putPlan(disk.path);
  writeFile((disk.path / "EDOUT2.DAT").string(), kOldResults);
  disk.fill();
  const std::string before = listFolder(disk.path);
  const ProgramRun run = runProgram(disk.path);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err,
            "edcalc: warning: EDOUT2.DAT was written in place, not replaced atomically: cannot write: No space left "
            "on device\n");
  EXPECT_EQ(readFile((disk.path / "EDOUT2.DAT").string()), testing::results());
  EXPECT_EQ(listFolder(disk.path), before);

  writeFile((disk.path / "EDOUT2.DAT").string(), "");
  disk.fill();
  const ProgramRun empty = runProgram(disk.path);
  EXPECT_EQ(empty.exitStatus, 74);
  EXPECT_EQ(empty.err,
            "edcalc: EDOUT2.DAT: cannot write: No space left on device; EDOUT2.DAT is kept as it was, since written in "
            "place it could run out of room part way\n");
  EXPECT_EQ(readFile((disk.path / "EDOUT2.DAT").string()), "");
  EXPECT_EQ(listFolder(disk.path), before);
}

// With no inode left a new file cannot be made, nor can a plain write
// create one: nothing is created. (With old results to write over, the
// run writes them in place: ResultsFileMountsLinuxAlone's cases.)
TEST(FaultsLinuxAlone, NoInodeLeftAndNoOldResultsCreatesNothing) {
  ScratchFolder scratch;
  SmallDisk disk(scratch.path / "disk", "size=64k,nr_inodes=8,mode=0755");
  if (!disk.mounted) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.reason
                 << (::geteuid() != 0 ? "; a mount needs root" : "") << ")";
  }
  writeFile((disk.path / "CALINPT.DAT").string(), sourceFile("examples/CALINPT.DAT"));
  fs::create_directory(disk.path / "filler");
  for (int n = 0; n < 100 && std::ofstream(disk.path / "filler" / std::to_string(n)); ++n) {
  }
  const std::string before = listFolder(disk.path);
  const ProgramRun run = runProgram(disk.path);
  EXPECT_EQ(run.exitStatus, 73);
  EXPECT_EQ(run.err, "edcalc: EDOUT2.DAT: cannot create a new file in the current folder: No space left on device\n");
  EXPECT_EQ(listFolder(disk.path), before);
}

TEST(FaultsLinux, AFileSizeLimitIsAWriteErrorThatKeepsTheOldResults) {
  ScratchFolder folder;
  writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  const std::string before = listFolder(folder.path);
  Launch launch;
  launch.fileSizeLimit = 0;  // ulimit -f 0
  const ProgramRun run = launchProgram(folder.path, launch);
  EXPECT_EQ(run.signal, 0);
  expectUntouched(folder.path, before, run, 74, "edcalc: EDOUT2.DAT: cannot write: File too large\n");
}

TEST(FaultsLinux, AClosedStandardOutputDoesNotStopTheJob) {
  ScratchFolder folder;
  writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  Launch launch;
  launch.closedOutput = true;  // edcalc | true, once true has ended
  const ProgramRun run = launchProgram(folder.path, launch);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")).substr(0, 38), " 2027 0        $0        $0   $71,556\n");
  EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
}

// The example plan with line 3 padded by blanks, which the reader drops, to
// about a megabyte: reading it needs that much memory.
std::string largePlan() {
  std::string plan = sourceFile("examples/CALINPT.DAT");
  const std::size_t lineThreeEnd = plan.find('\n', plan.find('\n', plan.find('\n') + 1) + 1);
  plan.insert(lineThreeEnd, std::string(1000000, ' '));
  return plan;
}

// The smallest limit of address space, to 64 KiB, under which edcalc runs
// the example plan in folder; 0 when even 256 MiB are not enough.
long long smallestWorkingLimit(const fs::path& folder) {
  long long works = 256LL << 20;
  long long fails = 0;
  Launch launch;
  launch.addressSpaceLimit = works;
  if (launchProgram(folder, launch).exitStatus != 0) return 0;
  while (works - fails > (64 << 10)) {
    launch.addressSpaceLimit = (works + fails) / 2;
    (launchProgram(folder, launch).exitStatus == 0 ? works : fails) = launch.addressSpaceLimit;
  }
  return works;
}

// Runs alone (tests/CMakeLists.txt): it searches for the smallest limit of
// address space by runs of edcalc, and a machine busy with other tests
// would slow that search.
TEST(FaultsLinuxAlone, TooLittleMemoryIsACleanFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so no limit of it can be set here; the "
                  "test preset runs this case";
#endif
  if (testing::underEmulator()) {
    GTEST_SKIP() << "the emulator reserves the address space of the program it runs, so no limit of it binds "
                    "edcalc; the native builds run this case";
  }
  ScratchFolder folder;
  writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
  const long long limit = smallestWorkingLimit(folder.path);
  ASSERT_GT(limit, 0) << "edcalc does not run even with 256 MiB of address space";
  // The example runs with this much, so the program starts; the large plan
  // needs a megabyte more, so its reading runs out of memory.
  Launch launch;
  launch.addressSpaceLimit = limit + (256 << 10);
  ASSERT_EQ(launchProgram(folder.path, launch).exitStatus, 0);
  writeFile(folder.file("CALINPT.DAT"), largePlan());
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  const std::string before = listFolder(folder.path);
  const ProgramRun run = launchProgram(folder.path, launch);
  EXPECT_EQ(run.signal, 0);
  expectUntouched(folder.path, before, run, 71, "edcalc: out of memory: the results were not written\n");
  // With memory enough, the same plan is valid.
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  EXPECT_EQ(runProgram(folder.path).exitStatus, 0);
}

// Output that was asked for and is lost is an error; the job's status line
// is only a sign of life, and losing it changes nothing.
TEST(FaultsLinux, FailsWhenAnAnswerCannotBeWrittenButNotForTheStatusLine) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  for (const char* arguments : {"--help", "-V"}) {
    ScratchFolder folder;
    const ProgramRun run = runProgramWritingTo(folder.path, arguments, "/dev/full");
    EXPECT_EQ(run.exitStatus, 74) << arguments;
    EXPECT_EQ(run.err, "edcalc: cannot write to standard output: No space left on device\n") << arguments;
  }
  ScratchFolder folder;
  writeFile(folder.file("CALINPT.DAT"), sourceFile("examples/CALINPT.DAT"));
  const ProgramRun run = runProgramWritingTo(folder.path, "", "/dev/full");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")).substr(0, 38), " 2027 0        $0        $0   $71,556\n");
}

// Why faketime cannot set edcalc's clock here, or "" when it can.
std::string whyTheClockCannotBeSet() {
  if (testing::underEmulator()) {
    return "faketime is loaded into the emulator, not into edcalc; the native builds run this case";
  }
  if (std::system("faketime '2031-06-15 12:00:00' true >/dev/null 2>&1") != 0) {  // NOLINT(cert-env33-c)
    return "faketime cannot run here, and it sets the clock; .ci/run installs it";
  }
  // faketime's library is of this machine's own architecture: a program
  // built for another that the kernel runs all the same (i386 on x86-64)
  // keeps the true clock.
  ScratchFolder folder;
  std::string plan = sourceFile("tests/data/worked-2030.plan");
  plan.replace(0, 4, "0");
  writeFile(folder.file("CALINPT.DAT"), plan);
  Launch launch;
  launch.through = {"env", "ASAN_OPTIONS=verify_asan_link_order=0", "faketime", "2222-06-15 12:00:00"};
  launch.executable = EDCALC_DYNAMIC_EXECUTABLE;
  (void)launchProgram(folder.path, launch);
  if (readFile(folder.file("EDOUT2.DAT")).rfind(" 2222 ", 0) != 0) {
    return "faketime does not reach the clock of this build of edcalc (a program of another architecture than "
           "faketime's library); the native builds run this case";
  }
  return "";
}

TEST(FaultsLinux, AStartYearOfZeroIsTheWholeYearOfTheClock) {
  if (const std::string why = whyTheClockCannotBeSet(); !why.empty()) GTEST_SKIP() << why;
  // Noon, so that no time zone moves the date. AddressSanitizer wants to
  // be loaded first, and faketime is.
  const struct {
    const char* clock;
    int first;
  } cases[] = {{"2031-06-15 12:00:00", 2031}, {"10000-01-01 12:00:00", 10000}, {"12340-12-31 12:00:00", 12340}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    ScratchFolder folder;
    std::string plan = sourceFile("tests/data/worked-2030.plan");
    plan.replace(0, 4, "0");
    writeFile(folder.file("CALINPT.DAT"), plan);
    Launch launch;
    launch.through = {"env", "ASAN_OPTIONS=verify_asan_link_order=0", "faketime", c.clock};
    launch.executable = EDCALC_DYNAMIC_EXECUTABLE;
    const ProgramRun run = launchProgram(folder.path, launch);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), testing::workedResultsFrom(c.first));
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
}

TEST(FaultsLinux, AClockPastTheLatestStartYearIsRefusedAsThatYearOnLineOneWouldBe) {
  if (const std::string why = whyTheClockCannotBeSet(); !why.empty()) GTEST_SKIP() << why;
  ScratchFolder folder;
  writeFile(folder.file("CALINPT.DAT"), "0\n" + sourceFile("tests/data/worked-2030.plan").substr(5));
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  const std::string before = listFolder(folder.path);
  Launch launch;
  // July of the year 16777200, in seconds since 1970, in every time zone.
  launch.through = {"env", "ASAN_OPTIONS=verify_asan_link_order=0", "faketime", "@529375143677436"};
  launch.executable = EDCALC_DYNAMIC_EXECUTABLE;
  expectUntouched(folder.path, before, launchProgram(folder.path, launch), 65,
                  "edcalc:CALINPT.DAT:1: first year of the plan: expected a year no later than 16777193, the last for "
                  "which the 24 years of the table can all be told apart, found 0, the current year, which is "
                  "16777200\n");
}

// Linux has no setting that lets a longer folder be entered: a name too
// long keeps the system's reason.
TEST(FaultsLinux, AFolderOfDashCTooLongKeepsTheSystemsReason) {
  EXPECT_EQ(folderRefusal(ENAMETOOLONG), "File name too long");
}

}  // namespace
}  // namespace edcalc
