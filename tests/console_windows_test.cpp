// The console on Windows: the character attributes of each display
// setting, and plain lines wherever standard output is not a console. The
// ConsoleWindowsOnAConsole cases need standard output on a console, which
// wine gives only to a program started on a Unix terminal: CTest runs them
// so, apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/windows/console.h"
#include "runtime/windows/system_calls.h"
#include "runtime/files.h"
#include "runtime/process.h"
#include "tests/test_support.h"

namespace edcalc {
namespace {

struct AttributeCase {
  int colour;
  int background;
  WORD attributes;  // blue 1, green 2, red 4, bright 8; the background the same, four bits up
};

TEST(ConsoleWindows, ShowsEachSettingInTheConsolesOwnAttributes) {
  const AttributeCase cases[] = {
      {23, 1, 0x1F},  // white with the blink flag on blue: bright white on blue
      {7, 1, 0x17},   // white on blue
      {14, 4, 0x4E},  // yellow on red
      {0, 0, 0x00},
      {15, 7, 0x7F},
  };
  for (const AttributeCase& c : cases) {
    Console console;
    applyDisplaySetting(console, c.colour, c.background);
    EXPECT_EQ(consoleAttributes(console), c.attributes) << c.colour << " on " << c.background;
  }
}

TEST(ConsoleWindows, WritesPlainLinesWhereThereIsNoConsole) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  Console console = openConsole(stream);
  EXPECT_FALSE(console.styled);
  applyDisplaySetting(console, 23, 1);
  showLine(console, "working");
  // Even a console taken for styled writes plain text when the stream
  // takes neither console modes nor attributes.
  console.styled = true;
  showLine(console, "done");
  std::rewind(stream);
  std::string text;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text.push_back(static_cast<char>(c));
  EXPECT_EQ(text, "working\ndone\n");
  (void)std::fclose(stream);
}

HANDLE consoleOutput() { return GetStdHandle(STD_OUTPUT_HANDLE); }

TEST(ConsoleWindowsOnAConsole, AHighlightedLinePutsBackTheConsolesColoursAndMode) {
  DWORD mode = 0;
  ASSERT_NE(GetConsoleMode(consoleOutput(), &mode), 0) << "standard output is no console";
  // Colours of the user's own, not the console's defaults.
  ASSERT_NE(SetConsoleTextAttribute(consoleOutput(), 0x2E), 0);
  ASSERT_EQ(_putenv_s("NO_COLOR", ""), 0);
  Console console = openConsole(stdout);
  EXPECT_TRUE(console.styled);
  applyDisplaySetting(console, 23, 1);
  showLine(console, "working");
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_NE(GetConsoleScreenBufferInfo(consoleOutput(), &info), 0);
  DWORD after = 0;
  ASSERT_NE(GetConsoleMode(consoleOutput(), &after), 0);
  (void)SetConsoleTextAttribute(consoleOutput(), 0x07);
  EXPECT_EQ(info.wAttributes, 0x2E);
  EXPECT_EQ(after, mode);
}

// What a watcher on another thread saw of the console while lines were
// shown: any mode or colours other than those it began with.
struct ConsoleWatch {
  HANDLE console = nullptr;
  DWORD mode = 0;
  WORD attributes = 0;
  volatile LONG stop = 0;
  LONG looks = 0;
  LONG changes = 0;
};

DWORD WINAPI watchConsole(void* argument) {
  auto* watch = static_cast<ConsoleWatch*>(argument);
  while (InterlockedCompareExchange(&watch->stop, 0, 0) == 0) {
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const bool read = GetConsoleMode(watch->console, &mode) != 0 &&
                      GetConsoleScreenBufferInfo(watch->console, &info) != 0;
    ++watch->looks;
    if (read && (mode != watch->mode || info.wAttributes != watch->attributes)) ++watch->changes;
  }
  return 0;
}

// Another process on the same console (a batch file that starts several
// runs at once) may save and restore the console's mode or colours at any
// moment; a line that changed them, even for the time of the line, would
// have its change saved and put back by the other. So the line colours
// its own cells and changes nothing that belongs to the whole console.
TEST(ConsoleWindowsOnAConsole, AHighlightedLineNeverChangesTheConsolesModeOrColours) {
  const HANDLE console = consoleOutput();
  ConsoleWatch watch;
  watch.console = console;
  ASSERT_NE(GetConsoleMode(console, &watch.mode), 0) << "standard output is no console";
  ASSERT_NE(SetConsoleTextAttribute(console, 0x2E), 0);
  watch.attributes = 0x2E;
  ASSERT_EQ(_putenv_s("NO_COLOR", ""), 0);
  // The line from the first column, as after any line end.
  (void)std::fputs("\n", stdout);
  (void)std::fflush(stdout);

  const HANDLE watcher = CreateThread(nullptr, 0, watchConsole, &watch, 0, nullptr);
  ASSERT_NE(watcher, nullptr);
  constexpr int kLines = 20;
  Console shown = openConsole(stdout);
  applyDisplaySetting(shown, 23, 1);
  for (int i = 0; i < kLines; ++i) showLine(shown, testing::kStatusText);
  (void)InterlockedExchange(&watch.stop, 1);
  (void)WaitForSingleObject(watcher, INFINITE);
  (void)CloseHandle(watcher);

  // The last line's cells: its text in bright white on blue.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_NE(GetConsoleScreenBufferInfo(console, &info), 0);
  (void)SetConsoleTextAttribute(console, 0x07);
  ASSERT_EQ(info.dwCursorPosition.X, 0);
  ASSERT_GT(info.dwCursorPosition.Y, 0);
  const COORD lineStart{0, static_cast<SHORT>(info.dwCursorPosition.Y - 1)};
  const std::string text(testing::kStatusText);
  std::string characters(text.size(), '\0');
  std::vector<WORD> cells(text.size(), 0);
  DWORD read = 0;
  ASSERT_NE(ReadConsoleOutputCharacterA(console, characters.data(), static_cast<DWORD>(text.size()), lineStart, &read), 0);
  EXPECT_EQ(characters, text);
  ASSERT_NE(ReadConsoleOutputAttribute(console, cells.data(), static_cast<DWORD>(cells.size()), lineStart, &read), 0);
  EXPECT_EQ(cells, std::vector<WORD>(text.size(), 0x1F));

  EXPECT_GT(watch.looks, 0);
  EXPECT_EQ(watch.changes, 0) << "of " << watch.looks << " looks at the console";
  EXPECT_EQ(info.wAttributes, 0x2E);
  DWORD after = 0;
  ASSERT_NE(GetConsoleMode(console, &after), 0);
  EXPECT_EQ(after, watch.mode);
}

// Runs started together on one console, as a batch file starts them with
// "start /b": once they have all ended, the console has the mode and the
// colours it had before any of them.
TEST(ConsoleWindowsOnAConsole, RunsStartedTogetherLeaveTheConsolesModeAndColoursAsTheyWere) {
  const HANDLE console = consoleOutput();
  DWORD mode = 0;
  ASSERT_NE(GetConsoleMode(console, &mode), 0) << "standard output is no console";
  ASSERT_NE(SetConsoleTextAttribute(console, 0x2E), 0);
  ASSERT_EQ(_putenv_s("NO_COLOR", ""), 0);
  (void)std::fflush(stdout);

  constexpr int kRuns = 12;
  static const std::wstring executable = std::filesystem::absolute(EDCALC_EXECUTABLE).wstring();
  std::vector<std::unique_ptr<testing::ScratchFolder>> folders;
  std::vector<PROCESS_INFORMATION> processes;
  for (int i = 0; i < kRuns; ++i) {
    folders.push_back(std::make_unique<testing::ScratchFolder>());
    testing::writeFile(folders.back()->file("CALINPT.DAT"), testing::sourceFile("examples/CALINPT.DAT"));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring commandLine = L"\"" + executable + L"\"";
    PROCESS_INFORMATION process{};
    // No handles given: the run's standard streams are this console.
    ASSERT_NE(CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             folders.back()->path.wstring().c_str(), &startup, &process),
              0);
    processes.push_back(process);
  }
  for (const PROCESS_INFORMATION& process : processes) {
    (void)WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    (void)GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0U);
    (void)CloseHandle(process.hThread);
    (void)CloseHandle(process.hProcess);
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_NE(GetConsoleScreenBufferInfo(console, &info), 0);
  DWORD after = 0;
  ASSERT_NE(GetConsoleMode(console, &after), 0);
  (void)SetConsoleTextAttribute(console, 0x07);
  EXPECT_EQ(info.wAttributes, 0x2E);
  EXPECT_EQ(after, mode);
  for (const auto& folder : folders) EXPECT_EQ(testing::listFolder(folder->path), "CALINPT.DAT EDOUT2.DAT ");
}

// Sends a Ctrl+C to the console while the new file is being flushed, and
// waits for the handler to end the process.
BOOL WINAPI ctrlCWhileFlushing(HANDLE file) {
  (void)GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  Sleep(10000);
  return FlushFileBuffers(file);
}

// The Ctrl+C reaches every process on the console, this one too: it is
// the child's to handle.
BOOL WINAPI ignoreControl(DWORD /*event*/) { return TRUE; }

TEST(ConsoleWindowsOnAConsole, ACtrlCWhileTheResultsAreWrittenLeavesNoTemporaryFile) {
  DWORD mode = 0;
  ASSERT_NE(GetConsoleMode(consoleOutput(), &mode), 0) << "standard output is no console";
  // The death test's child runs this function again in a process of its
  // own: it is given the parent's folder by name.
  constexpr const char* kFolderVariable = "EDCALC_TEST_INTERRUPTED_FOLDER";
  std::optional<testing::ScratchFolder> scratch;
  std::string folder;
  if (const char* given = std::getenv(kFolderVariable); given != nullptr && given[0] != '\0') {
    folder = given;
  } else {
    scratch.emplace();
    folder = scratch->path.string();
    testing::writeFile(scratch->file("OUT.DAT"), testing::kOldResults);
    ASSERT_EQ(_putenv_s(kFolderVariable, folder.c_str()), 0);
  }
  FileCalls calls = systemFileCalls();
  calls.flushFileBuffers = ctrlCWhileFlushing;
  ASSERT_NE(SetConsoleCtrlHandler(ignoreControl, TRUE), 0);
  EXPECT_EXIT(
      {
        prepareProcess();
        (void)replaceFile(folder + "\\OUT.DAT", "new results\n", calls);
        std::exit(0);
      },
      ::testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)), "");
  (void)SetConsoleCtrlHandler(ignoreControl, FALSE);
  (void)_putenv_s(kFolderVariable, "");
  EXPECT_EQ(testing::readFile(folder + "\\OUT.DAT"), testing::kOldResults);
  EXPECT_EQ(testing::listFolder(folder), "OUT.DAT ");
}

}  // namespace
}  // namespace edcalc
