// The console on Windows: the character attributes of each display
// setting, and plain lines wherever standard output is not a console. The
// ConsoleWindowsOnAConsole cases need standard output on a console, which
// wine gives only to a program started on a Unix terminal: CTest runs them
// so, apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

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
