// Helpers the tests share: a scratch folder per test, whole-file reading
// and writing, plan lines joined, the job run in memory, and the built
// edcalc executable run in a folder and its failures checked. The ways of
// starting it that only Linux has are in test_support_linux.h.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/date.h"
#include "runtime/status.h"

namespace edcalc::testing {

// True where the file system takes names in any case as the same (Windows).
extern const bool kNamesIgnoreCase;
// True where "/?" asks a program for help (Windows).
extern const bool kSlashQuestionMarkIsHelp;
// What messages join a folder of -C to a file name with: a slash, or a
// backslash on Windows.
extern const char kSeparator;
// True where a program is installed with its manual page, for its help to
// point to (Linux).
extern const bool kHasManualPages;

// What a plan that ends early is told after "the plan ends after line N" or
// "the plan is empty".
inline constexpr const char* kEndsEarly =
    ", but a plan has 19 lines: lines 8 to 19 must be there for all 6 children, even those beyond the number on "
    "line 2";

// What "EDOUT2.DAT" holds before a run that must leave it alone.
inline constexpr const char* kOldResults = "results of an earlier run\n";

// What the file service tests replace, and what they replace it by.
inline constexpr const char* kOld = "old results\n";
inline constexpr const char* kNew = "new results, a little longer than the old ones\n";

// The status line the job shows while it runs, without its line end.
inline constexpr std::string_view kStatusText = ". . . . Performing Education Calculations";
// That line as a run's standard output holds it when it is not styled.
inline const std::string kStatusLine = std::string(kStatusText) + "\n";

// A new empty folder, removed with everything in it when the object goes.
struct ScratchFolder {
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::filesystem::path path;
  // The path of name inside the folder.
  std::string file(const std::string& name) const;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
// The files of a folder, by name, sorted.
std::string listFolder(const std::filesystem::path& folder);

// What one run of the executable did.
struct ProgramRun {
  int exitStatus = -1;  // -1 when a signal ended it
  int signal = 0;       // the POSIX signal that ended it, or 0
  std::string out;
  std::string err;
};

// Runs the built edcalc in folder with the given arguments (plain words,
// already safe for the shell), standard output and error captured, as a
// batch scheduler runs it: through the shell on Linux, started by
// CreateProcessW on Windows. (launchProgram, in test_support_linux.h,
// starts it with fork and exec where a test needs more than that.)
ProgramRun runProgram(const std::filesystem::path& folder, const std::string& arguments = "");

// What a failed run must have left of the old results in EDOUT2.DAT.
enum class OldResults {
  kKept,               // kOldResults byte for byte
  kKeptUnlessAFolder,  // the same, unless the test put a folder there
};

// Checks that a failed run ended with exitStatus and message, left the old
// results (kOldResults) as old says and the folder as listed before.
void expectUntouched(const std::filesystem::path& folder, const std::string& before, const ProgramRun& run,
                     int exitStatus, const std::string& message, OldResults old = OldResults::kKept);

// The results of tests/data/worked-2030.plan with its years 2030 to 2053
// moved to start at first: no figure but the years depends on the calendar.
std::string workedResultsFrom(int first);

// The warning at line 1 of the plan for a start year of one or two digits,
// without its place.
std::string shortYearWarning(const std::string& year);

// A date as "MM-DD-YYYY", the year in as many digits as it has.
std::string dateText(const CalendarDate& date);

// The lines of a plan or of results joined, each followed by lineEnd.
std::string linesOf(const std::vector<std::string>& lines, std::string_view lineEnd = "\n");

// A name GoogleTest takes for a row of a table of cases, from its words:
// each run of letters and digits (and apostrophes, dropped), joined by "_".
std::string caseName(std::string_view words);

// A file of the source tree, by its path from the top.
std::string sourceFile(const std::string& relative);

// Each message in the form editors read a place from: "FILE:LINE: text",
// "FILE: text" for a file as a whole, the text alone for no file.
std::vector<std::string> located(const std::vector<Message>& messages);

// The paths that FILE and FOLDER stand for in an expected text.
struct Places {
  std::string file{};
  std::string folder{};
};
// text with each FILE and FOLDER in it replaced by the path it stands for.
std::string placed(std::string_view text, const Places& places);

// Checks what a step gave back: its exit status, its one error and its one
// warning, each "" for none, with FILE and FOLDER in them as placed() reads
// them.
void expectOutcome(const Status& status, int exit, std::string_view error, std::string_view warning,
                   const Places& places = {});
void expectOutcome(const Status& status, ExitStatus exit, std::string_view error, std::string_view warning,
                   const Places& places = {});

}  // namespace edcalc::testing

namespace edcalc {
// How GoogleTest shows a message: "FILE:LINE: text".
void PrintTo(const Message& message, std::ostream* out);
}  // namespace edcalc
