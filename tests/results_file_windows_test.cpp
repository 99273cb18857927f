// The built edcalc.exe and the results file a pipeline set up for it on
// Windows: its attributes kept, a hard link split, leftovers of earlier runs
// left alone and blocking nothing or removed once their run is gone, the
// old file held open by another process, many runs at once, a folder near
// the length limit of paths. (Windows has symbolic links, but wine
// cannot make one to test with; see the README.)
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace edcalc {
namespace {

using testing::kOldResults;
using testing::listFolder;
using testing::readFile;
using testing::ScratchFolder;
using testing::sourceFile;
using testing::writeFile;

std::wstring wide(const ScratchFolder& folder, const char* name) { return (folder.path / name).wstring(); }

void hidden(const ScratchFolder& folder) {
  ASSERT_NE(SetFileAttributesW(wide(folder, "EDOUT2.DAT").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE), 0);
}
void hardLinked(const ScratchFolder& folder) {
  ASSERT_NE(CreateHardLinkW(wide(folder, "OTHER.DAT").c_str(), wide(folder, "EDOUT2.DAT").c_str(), nullptr), 0);
}
// Named as other systems, or earlier versions of edcalc, name their new
// files: none may be taken for this run's own or removed.
void leftovers(const ScratchFolder& folder) {
  for (int run = 0; run < 50; ++run) {
    writeFile(folder.file("EDOUT2.DAT.tmp-" + std::to_string(run) + "-0000000000000000"), "a leftover");
    writeFile(folder.file("EDOUT2.DAT.tmp-" + std::to_string(run) + "-0"), "a leftover");
    writeFile(folder.file(".edcalc-" + std::to_string(run) + "-0.tmp"), "a leftover");
  }
}

struct SetUpCase {
  const char* name;
  void (*arrange)(const ScratchFolder& folder);
  // What else the folder holds after the run, with what it holds then.
  const char* other;
  const char* otherHolds;
  DWORD attributes;  // the results file's attributes after the run
};

TEST(ResultsFileWindows, ReplacesTheResultsAndLeavesWhatThePipelineSetUp) {
  const SetUpCase cases[] = {
      {"hidden", hidden, nullptr, nullptr, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      // Replacing gives the name a new file: the other link keeps the old.
      {"hard-linked", hardLinked, "OTHER.DAT", kOldResults, FILE_ATTRIBUTE_ARCHIVE},
      {"leftovers", leftovers, "EDOUT2.DAT.tmp-49-0", "a leftover", FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const SetUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeFile(folder.file("CALINPT.DAT"), sourceFile("tests/data/worked-2030.plan"));
    writeFile(folder.file("EDOUT2.DAT"), kOldResults);
    c.arrange(folder);
    const std::string before = listFolder(folder.path);
    const testing::ProgramRun run = testing::runProgram(folder.path);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), sourceFile("tests/data/worked-2030.expected"));
    EXPECT_EQ(listFolder(folder.path), before);
    if (c.other != nullptr) {
      EXPECT_EQ(readFile(folder.file(c.other)), c.otherHolds);
    }
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY;
    EXPECT_EQ(GetFileAttributesW(wide(folder, "EDOUT2.DAT").c_str()) & kept, c.attributes);
  }
}

// The built edcalc.exe started in folder, not waited for, its standard
// error going to errorFile (outside the folder) when one is given.
PROCESS_INFORMATION startProgram(const ScratchFolder& folder, const std::wstring& arguments = L"",
                                 const std::wstring& errorFile = L"") {
  static const std::filesystem::path executable = std::filesystem::absolute(EDCALC_EXECUTABLE);
  std::wstring commandLine = L"\"" + executable.wstring() + L"\"" + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE err = INVALID_HANDLE_VALUE;
  if (!errorFile.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    err = CreateFileW(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = err;
  }
  PROCESS_INFORMATION process{};
  const BOOL inheritHandles = err != INVALID_HANDLE_VALUE ? TRUE : FALSE;
  if (CreateProcessW(executable.wstring().c_str(), commandLine.data(), nullptr, nullptr, inheritHandles,
                     CREATE_NO_WINDOW, nullptr, folder.path.wstring().c_str(), &startup, &process) == 0) {
    ADD_FAILURE() << "cannot start edcalc: Windows error " << GetLastError();
  }
  if (err != INVALID_HANDLE_VALUE) (void)CloseHandle(err);
  return process;
}

// Waits for a started edcalc.exe to end and gives its exit status.
DWORD finishProgram(PROCESS_INFORMATION& process) {
  DWORD code = 0xFFFFFFFF;
  (void)WaitForSingleObject(process.hProcess, INFINITE);
  (void)GetExitCodeProcess(process.hProcess, &code);
  (void)CloseHandle(process.hThread);
  (void)CloseHandle(process.hProcess);
  return code;
}

TEST(ResultsFileWindows, TwentyFourRunsAtOnceInOneFolderAllSucceed) {
  ScratchFolder folder;
  writeFile(folder.file("CALINPT.DAT"), sourceFile("tests/data/worked-2030.plan"));
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<PROCESS_INFORMATION> runs;
    runs.reserve(24);
    const auto errorFile = [&](int run) { return folder.path.wstring() + L".err" + std::to_wstring(run); };
    for (int run = 0; run < 24; ++run) runs.push_back(startProgram(folder, L"", errorFile(run)));
    // Each replaced the file whole: none wrote it in place, none warned.
    for (int run = 0; run < 24; ++run) {
      EXPECT_EQ(finishProgram(runs[static_cast<std::size_t>(run)]), 0u);
      const std::filesystem::path err = errorFile(run);
      EXPECT_EQ(readFile(err.string()), "");
      std::filesystem::remove(err);
    }
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), sourceFile("tests/data/worked-2030.expected"));
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
}

struct HolderCase {
  const char* name;
  DWORD access;
  DWORD share;
  // What the run leaves in EDOUT2.DAT and says, once the holder has let go.
  bool replaced;
  int exitStatus;
  const char* err;
};

constexpr const char* kInPlace =
    "edcalc: warning: EDOUT2.DAT was written in place, not replaced atomically: cannot put the new file in place: the "
    "file is in use by another process\n";
constexpr const char* kInUse = "edcalc: EDOUT2.DAT: cannot put the new file in place: the file is in use by another process\n";

TEST(ResultsFileWindows, AnOldFileHeldOpenIsReplacedOrWrittenInPlaceAsTheHolderAllows) {
  const HolderCase cases[] = {
      // Replaced by the rename with POSIX semantics where the system has
      // it, in place otherwise.
      {"read, all shared", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true, 0, nullptr},
      {"read, reading and writing shared", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true, 0, kInPlace},
      {"written, reading and writing shared", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true, 0, kInPlace},
      {"read, reading shared", GENERIC_READ, FILE_SHARE_READ, false, 73, kInUse},
      {"read, nothing shared", GENERIC_READ, 0, false, 73, kInUse},
      // A handle without access blocks no other open; wine refuses the
      // rename over it all the same.
      {"no access, nothing shared", 0, 0, true, 0, nullptr},
  };
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    writeFile(folder.file("CALINPT.DAT"), sourceFile("tests/data/worked-2030.plan"));
    writeFile(folder.file("EDOUT2.DAT"), std::string(kOldResults) + std::string(2000, '.'));
    const HANDLE holder = CreateFileW(wide(folder, "EDOUT2.DAT").c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const testing::ProgramRun run = testing::runProgram(folder.path);
    (void)CloseHandle(holder);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    if (c.err == nullptr) {
      const std::string inPlace = "edcalc: warning: EDOUT2.DAT was written in place, not replaced atomically: ";
      EXPECT_TRUE(run.err.empty() || run.err.rfind(inPlace, 0) == 0) << run.err;
    } else {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), c.replaced ? sourceFile("tests/data/worked-2030.expected")
                                                              : std::string(kOldResults) + std::string(2000, '.'));
    EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
  }
}

// A run looks for leftovers under its own temporary names, from
// .edcalc-0.tmp on: it removes those no process has open, never one a live
// run holds (open, shared with no one), nor a name of another form.
TEST(ResultsFileWindows, RemovesLeftoversOfRunsThatAreGoneAndNoOther) {
  ScratchFolder folder;
  writeFile(folder.file("CALINPT.DAT"), sourceFile("tests/data/worked-2030.plan"));
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  writeFile(folder.file(".edcalc-0.tmp"), "a leftover");
  writeFile(folder.file(".edcalc-1.tmp"), "held open");
  writeFile(folder.file(".edcalc-2.tmp"), "a leftover");
  writeFile(folder.file(".edcalc-99-0.tmp"), "the form used until now");
  // Open as a run holds its new file: shared with no one.
  const HANDLE held =
      CreateFileW(wide(folder, ".edcalc-1.tmp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const testing::ProgramRun run = testing::runProgram(folder.path);
  (void)CloseHandle(held);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), sourceFile("tests/data/worked-2030.expected"));
  EXPECT_EQ(readFile(folder.file(".edcalc-1.tmp")), "held open");
  EXPECT_EQ(listFolder(folder.path), ".edcalc-1.tmp .edcalc-99-0.tmp CALINPT.DAT EDOUT2.DAT ");
}

TEST(ResultsFileWindows, WritesInAFolderWhosePathIsAsLongAsTheResultsFileAllows) {
  ScratchFolder top;
  // The folder's path as long as lets "\\EDOUT2.DAT" end just before
  // MAX_PATH: 259 characters in all, where the new file's name would not.
  const std::wstring base = top.path.wstring();
  const std::size_t room = MAX_PATH - 1 - base.size() - 1 - std::wstring(L"EDOUT2.DAT").size();
  ASSERT_GT(room, 1u);
  const std::filesystem::path folder = base + L"\\" + std::wstring(room - 1, L'f');
  ASSERT_EQ(folder.wstring().size() + 1 + 10, static_cast<std::size_t>(MAX_PATH - 1));
  ASSERT_NE(CreateDirectoryW((L"\\\\?\\" + folder.wstring()).c_str(), nullptr), 0) << GetLastError();
  writeFile((folder / "CALINPT.DAT").string(), sourceFile("tests/data/worked-2030.plan"));
  for (const char* what : {"creating", "replacing", "replacing, a leftover beside it"}) {
    SCOPED_TRACE(what);
    if (std::string(what) == "replacing, a leftover beside it") {
      // Its name is longer than MAX_PATH: found and removed all the same.
      const HANDLE leftover = CreateFileW((L"\\\\?\\" + (folder / ".edcalc-0.tmp").wstring()).c_str(), GENERIC_WRITE,
                                          0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(leftover, INVALID_HANDLE_VALUE) << GetLastError();
      (void)CloseHandle(leftover);
      ASSERT_EQ(listFolder(folder), ".edcalc-0.tmp CALINPT.DAT EDOUT2.DAT ");
    }
    const testing::ProgramRun run = testing::runProgram(folder);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile((folder / "EDOUT2.DAT").string()), sourceFile("tests/data/worked-2030.expected"));
    EXPECT_EQ(listFolder(folder), "CALINPT.DAT EDOUT2.DAT ");
  }
}

// Runs killed while they wait to rename (a reader holds the old results
// and shares no deleting) leave no new file: each is marked for deletion
// from its create until just before its rename, and Windows takes it away
// as the killed process's handles close.
TEST(ResultsFileWindows, RunsKilledWhileTheyWaitToRenameLeaveNothing) {
  ScratchFolder folder;
  writeFile(folder.file("CALINPT.DAT"), sourceFile("tests/data/worked-2030.plan"));
  writeFile(folder.file("EDOUT2.DAT"), kOldResults);
  const HANDLE reader =
      CreateFileW(wide(folder, "EDOUT2.DAT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::vector<PROCESS_INFORMATION> runs(4);
  for (PROCESS_INFORMATION& run : runs) run = startProgram(folder);
  // Until every run has its new file, which it holds through the rename's
  // wait of up to a second.
  std::size_t newFiles = 0;
  for (int look = 0; look < 2000 && newFiles < runs.size(); ++look) {
    Sleep(5);
    newFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
      if (entry.path().filename().string().rfind(".edcalc-", 0) == 0) ++newFiles;
    }
  }
  ASSERT_EQ(newFiles, runs.size()) << listFolder(folder.path);
  // Past each run's first renames, into the wait.
  Sleep(100);
  for (PROCESS_INFORMATION& run : runs) {
    (void)TerminateProcess(run.hProcess, 9);
    (void)WaitForSingleObject(run.hProcess, INFINITE);
    (void)CloseHandle(run.hThread);
    (void)CloseHandle(run.hProcess);
  }
  (void)CloseHandle(reader);
  EXPECT_EQ(readFile(folder.file("EDOUT2.DAT")), kOldResults);
  EXPECT_EQ(listFolder(folder.path), "CALINPT.DAT EDOUT2.DAT ");
}

// A folder whose name ends in a blank, which the path rules cut, is the
// folder the run is in, not its namesake without the blank: the run writes
// there, flushes it, and warns of nothing.
TEST(ResultsFileWindows, WritesInAFolderWhoseNameEndsInABlank) {
  for (const bool namesake : {false, true}) {
    SCOPED_TRACE(namesake ? "beside a namesake without the blank" : "alone");
    ScratchFolder top;
    const std::wstring blank = L"\\\\?\\" + top.path.wstring() + L"\\b ";
    ASSERT_NE(CreateDirectoryW(blank.c_str(), nullptr), 0) << GetLastError();
    if (namesake) std::filesystem::create_directory(top.path / "b");
    const std::string plan = sourceFile("tests/data/worked-2030.plan");
    const HANDLE file = CreateFileW((blank + L"\\CALINPT.DAT").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    ASSERT_NE(WriteFile(file, plan.data(), static_cast<DWORD>(plan.size()), &written, nullptr), 0);
    (void)CloseHandle(file);
    const testing::ProgramRun run = testing::runProgram(top.path, "-C \"b \\\\\"");
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const HANDLE results = CreateFileW((blank + L"\\EDOUT2.DAT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(results, INVALID_HANDLE_VALUE) << "no results in the folder whose name ends in a blank";
    if (results != INVALID_HANDLE_VALUE) (void)CloseHandle(results);
    if (namesake) {
      EXPECT_EQ(listFolder(top.path / "b"), "");
    }
    // By the full names that keep the blank, which the folder's own removal
    // would lose.
    for (const wchar_t* name : {L"\\CALINPT.DAT", L"\\EDOUT2.DAT"}) (void)DeleteFileW((blank + name).c_str());
    EXPECT_NE(RemoveDirectoryW(blank.c_str()), 0) << GetLastError();
  }
}

}  // namespace
}  // namespace edcalc
