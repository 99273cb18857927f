// The console on a Linux terminal: the bytes of each display setting, and
// what a real terminal (a pseudo-terminal) receives from the built edcalc
// in each setting of NO_COLOR and TERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/console.h"
#include "tests/test_support_linux.h"

namespace edcalc {
namespace {

// What the console wrote, read back from its temporary stream.
std::string written(std::FILE* stream) {
  std::rewind(stream);
  std::string text;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text.push_back(static_cast<char>(c));
  return text;
}

TEST(ConsoleLinux, ColoursALineOnlyWhenStyledAndResetsBeforeTheLineEnd) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  Console console = openConsole(stream);
  EXPECT_FALSE(console.styled);  // a file is not a terminal
  applyDisplaySetting(console, 23, 1);
  applyDisplaySetting(console, 10);
  showLine(console, "plain");
  console.styled = true;
  showLine(console, "working");
  applyDisplaySetting(console, 7, 1);
  showLine(console, "done");
  applyDisplaySetting(console, 14, 4);
  showLine(console, "bright");
  EXPECT_EQ(written(stream),
            "plain\n"
            "\x1b[1;37;44mworking\x1b[0m\n"
            "\x1b[37;44mdone\x1b[0m\n"
            "\x1b[93;41mbright\x1b[0m\n");
  EXPECT_EQ(console.row, 10);
  (void)std::fclose(stream);
}

// A pseudo-terminal in raw mode, so that its master reads exactly the bytes
// written to it (no LF turned into CR LF).
struct PseudoTerminal {
  PseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    const char* name = ::ptsname(master);
    if (name != nullptr) slave = ::open(name, O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave >= 0 && ::tcgetattr(slave, &raw) == 0) {
      ::cfmakeraw(&raw);
      (void)::tcsetattr(slave, TCSANOW, &raw);
    }
  }
  ~PseudoTerminal() {
    if (slave >= 0) (void)::close(slave);
    if (master >= 0) (void)::close(master);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Everything written to the terminal once every writer has closed it.
  std::string drain() const {
    std::string text;
    char buffer[256];
    for (;;) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // EIO: no writer is left
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  int master = -1;
  int slave = -1;
};

// Runs the built edcalc in folder with standard output on terminal, the
// environment variables given set (or unset when empty optionals).
int runOnTerminal(const std::filesystem::path& folder, PseudoTerminal& terminal, const std::optional<std::string>& noColor,
                  const std::optional<std::string>& term) {
  std::vector<std::string> words = testing::edcalcCommand();
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    auto setOrUnset = [](const char* name, const std::optional<std::string>& value) {
      if (value) {
        (void)::setenv(name, value->c_str(), 1);
      } else {
        (void)::unsetenv(name);
      }
    };
    setOrUnset("NO_COLOR", noColor);
    setOrUnset("TERM", term);
    const int devNull = ::open("/dev/null", O_RDWR);
    if (::chdir(folder.c_str()) != 0 || ::dup2(terminal.slave, STDOUT_FILENO) < 0 || ::dup2(devNull, STDIN_FILENO) < 0 ||
        ::dup2(devNull, STDERR_FILENO) < 0) {
      ::_exit(127);
    }
    (void)::close(terminal.slave);
    (void)::close(terminal.master);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // Only the child holds the terminal open now, so the master reads to the end.
  (void)::close(terminal.slave);
  terminal.slave = -1;
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct TerminalCase {
  const char* name;
  std::optional<std::string> noColor;
  std::optional<std::string> term;
  std::string shown;
};

// The status line in white (SGR 37) on blue (SGR 44) for colour 7 on
// background 1, bold (SGR 1) for its blink flag (colour 23 = 7 + 16); reset
// (SGR 0) before the line end.
const std::string kHighlighted = "\x1b[1;37;44m" + std::string(testing::kStatusText) + "\x1b[0m\n";
// The status line as it is, where no colour is wanted.
const std::string& kPlain = testing::kStatusLine;

TEST(ConsoleLinux, ATerminalGetsTheHighlightOnlyWhenItWantsColour) {
  const TerminalCase cases[] = {
      {"NO_COLOR unset", std::nullopt, "xterm", kHighlighted},
      {"NO_COLOR empty", "", "xterm", kHighlighted},
      {"NO_COLOR set", "1", "xterm", kPlain},
      {"NO_COLOR set to 0", "0", "xterm", kPlain},
      {"TERM dumb", std::nullopt, "dumb", kPlain},
      {"TERM unset", std::nullopt, std::nullopt, kHighlighted},
  };
  std::string noTerminal;
  {
    const PseudoTerminal probe;
    if (probe.slave < 0) noTerminal = std::strerror(errno);
  }
  if (!noTerminal.empty()) {
    GTEST_SKIP() << "no pseudo-terminal can be opened here (" << noTerminal
                 << "); in a chroot, devpts must be mounted on /dev/pts";
  }
  for (const TerminalCase& c : cases) {
    testing::ScratchFolder folder;
    testing::writeFile(folder.file("CALINPT.DAT"), testing::sourceFile("examples/CALINPT.DAT"));
    PseudoTerminal terminal;
    ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal: " << std::strerror(errno);
    EXPECT_EQ(runOnTerminal(folder.path, terminal, c.noColor, c.term), 0) << c.name;
    EXPECT_EQ(terminal.drain(), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace edcalc
