// The built edcalc and a results file that is a link, as a pipeline sets
// one up: followed to the file at its end, relative, in a chain, dangling,
// to a long name, to a device, to a descriptor of the run; a fifo; and the
// kernel's protections in sticky folders. Each run is checked for its
// exit, its messages, what the results file holds and what else the folder
// holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/results_file_support_linux.h"

namespace edcalc {
namespace {

using testing::expectDone;
using testing::kOldResults;
using testing::kStatusLine;
using testing::Launch;
using testing::launchProgram;
using testing::listFolder;
using testing::modeOf;
using testing::placed;
using testing::ProgramRun;
using testing::putPlan;
using testing::readFile;
using testing::results;
using testing::runProgram;
using testing::runScript;
using testing::ScratchFolder;
using testing::ScriptRun;
using testing::writeFile;

namespace fs = std::filesystem;

mode_t plainMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

struct LinkCase {
  const char* name;
  const char* link;        // what EDOUT2.DAT holds as its link text; FOLDER stands for the folder
  const char* target;      // the file that gets the results, from the folder
  const char* otherFiles;  // the files of the target's folder once the run is done
  bool targetExists;
};

TEST(ResultsFileLinksLinux, FollowsLinksAndReplacesTheFileAtTheEnd) {
  const LinkCase cases[] = {
      {.name = "absolute", .link = "FOLDER/kept/OUT.DAT", .target = "kept/OUT.DAT", .otherFiles = "LINK1 OUT.DAT ",
       .targetExists = true},
      {.name = "relative", .link = "kept/OUT.DAT", .target = "kept/OUT.DAT", .otherFiles = "LINK1 OUT.DAT ",
       .targetExists = true},
      {.name = "chain, each relative to its own folder", .link = "kept/LINK1", .target = "other/OUT.DAT",
       .otherFiles = "LINK2 OUT.DAT ", .targetExists = true},
      {.name = "dangling", .link = "kept/NEW.DAT", .target = "kept/NEW.DAT", .otherFiles = "LINK1 NEW.DAT ",
       .targetExists = false},
      {.name = "dangling at the end of a chain", .link = "kept/LINK1", .target = "other/NEW.DAT",
       .otherFiles = "LINK2 NEW.DAT ", .targetExists = false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    putPlan(folder);
    fs::create_directory(folder.path / "kept");
    fs::create_directory(folder.path / "other");
    const std::string link = placed(c.link, {.folder = folder.path.string()});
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

TEST(ResultsFileLinksLinux, WritesALinkToADeviceThroughTheLink) {
  // /dev/stdout leads, through /proc, to the pipe that captures the output.
  const struct {
    const char* device;
    std::string out;
    const char* err;
    int exitStatus;
  } cases[] = {
      {.device = "/dev/null", .out = kStatusLine, .err = "", .exitStatus = 0},
      {.device = "/dev/stdout", .out = kStatusLine + results(), .err = "", .exitStatus = 0},
      {.device = "/dev/full",
       .out = kStatusLine,
       .err = "edcalc: EDOUT2.DAT: cannot write: No space left on device\n",
       .exitStatus = 74},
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

TEST(ResultsFileLinksLinux, WritesAFifoToItsReader) {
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

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

struct DescriptorCase {
  const char* name;
  const char* link;    // EDOUT2.DAT's link text
  const char* script;  // runs edcalc in run/, its errors to ../err, and puts "rc=" and its exit status last in ../held
  std::string held;    // what ../held holds before "rc="
  const char* err;
  int exitStatus;
};

// A name that leads to a descriptor of the run is written through it, as
// the shell that opened it expects: the shell's file is the one that holds
// the results, and whatever it writes after them, never a file renamed
// over its name.
TEST(ResultsFileLinksLinux, WritesANameThatLeadsToADescriptorOfTheRunThroughIt) {
  const DescriptorCase cases[] = {
      {.name = "/dev/stdout, standard output a regular file",
       .link = "/dev/stdout",
       .script = "{ edcalc 2>../err; echo rc=$?; } >../held\n",
       .held = kStatusLine + results(),
       .err = "",
       .exitStatus = 0},
      {.name = "/dev/fd/1, standard output a regular file",
       .link = "/dev/fd/1",
       .script = "{ edcalc 2>../err; echo rc=$?; } >../held\n",
       .held = kStatusLine + results(),
       .err = "",
       .exitStatus = 0},
      // At the descriptor's offset: over the old text from its start, which
      // the new one is longer than.
      {.name = "/dev/stdout, standard output open for reading and writing",
       .link = "/dev/stdout",
       .script = "{ edcalc 2>../err; echo rc=$?; } 1<>../held\n",
       .held = kStatusLine + results(),
       .err = "",
       .exitStatus = 0},
      {.name = "/dev/stdout, standard output appended to",
       .link = "/dev/stdout",
       .script = "{ edcalc 2>../err; echo rc=$?; } >>../held\n",
       .held = kOldResults + kStatusLine + results(),
       .err = "",
       .exitStatus = 0},
      {.name = "/proc/self/fd/3, a file with no name left",
       .link = "/proc/self/fd/3",
       .script = "exec 3>gone && rm gone\n"
                 "edcalc >/dev/null 2>../err; echo rc=$? >&3\n"
                 "cat /proc/self/fd/3 >../held\n",
       .held = results(),
       .err = "",
       .exitStatus = 0},
      // The thread's own descriptor folder, by either of its names.
      {.name = "/proc/thread-self/fd/1, standard output a regular file",
       .link = "/proc/thread-self/fd/1",
       .script = "{ edcalc 2>../err; echo rc=$?; } >../held\n",
       .held = kStatusLine + results(),
       .err = "",
       .exitStatus = 0},
      {.name = "a descriptor that is not open, through /dev/stdout",
       .link = "/dev/stdout",
       .script = "edcalc >&- 2>../err; echo rc=$? >>../held\n",
       .held = kOldResults,
       .err = "edcalc: EDOUT2.DAT: cannot write: it leads to descriptor 1, which is not open\n",
       .exitStatus = 73},
      {.name = "a descriptor that is not open, named",
       .link = "/proc/self/fd/9",
       .script = "edcalc >/dev/null 2>../err 9>&-; echo rc=$? >>../held\n",
       .held = kOldResults,
       .err = "edcalc: EDOUT2.DAT: cannot write: it leads to descriptor 9, which is not open\n",
       .exitStatus = 73},
      {.name = "/dev/stdout, standard output open only for reading",
       .link = "/dev/stdout",
       .script = "edcalc 1<../held 2>../err; echo rc=$? >>../held\n",
       .held = kOldResults,
       .err = "edcalc: EDOUT2.DAT: cannot write: it leads to descriptor 1, which is open only for reading\n",
       .exitStatus = 73},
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

// Another process's descriptor is no descriptor of the run: its link is
// followed by the kernel to the file it leads to, which is replaced.
TEST(ResultsFileLinksLinux, ReplacesTheFileThatAnotherProcesssDescriptorLeadsTo) {
  ScratchFolder folder;
  writeFile(folder.file("other"), kOldResults);
  const ScriptRun script =
      runScript(folder.path,
                "mkdir run && cp \"$PLAN\" run/CALINPT.DAT && cd run\n"
                "sleep 30 3<>../other & holder=$!\n"
                "ln -s /proc/$holder/fd/3 EDOUT2.DAT\n"
                "edcalc >/dev/null 2>../err; echo $? >../rc\n"
                "kill $holder\n",
                false);
  EXPECT_EQ(readFile(folder.file("rc")), "0\n") << script.log;
  EXPECT_EQ(readFile(folder.file("err")), "");
  EXPECT_EQ(readFile(folder.file("other")), results());
}

TEST(ResultsFileLinksLinux, FollowsALinkToALongName) {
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

TEST(ResultsFileLinksLinux, TheKernelsProtectionsInStickyFoldersApplyAsToAPlainWrite) {
  std::string set;
  for (const char* setting : {"protected_symlinks", "protected_regular", "protected_fifos"}) {
    const std::string value = readFile(std::string("/proc/sys/fs/") + setting);
    if (!value.empty() && value != "0\n") set += setting;
  }
  if (set.empty()) {
    GTEST_SKIP() << "fs.protected_symlinks, fs.protected_regular and fs.protected_fifos are all 0 here, so the "
                    "kernel protects nothing; FilesLinksLinux.ReplaceFileFollowsADanglingLinkInAStickyFolderAsTheKernel"
                    "Would and FilesLinksLinux.ReplaceFileOpensInPlaceAsAPlainWriteSoTheKernelsRulesApply show the rules through "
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

}  // namespace
}  // namespace edcalc
