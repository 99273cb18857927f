#include "calc/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "calc/run.h"
#include "runtime/arguments.h"
#include "runtime/process.h"
#include "runtime/text.h"

namespace edcalc {

namespace {

// The help, in the parts around what differs by platform: the platform's
// own help option, listed after -h, and where the plan and the results are
// described.
constexpr const char* kUsageStart =
    "Usage: edcalc [-h | -V]\n"
    "\n"
    "Works out what a plan for funding children's education costs, year by\n"
    "year, and the level monthly saving over 15 years that pays for it.\n"
    "\n"
    "Run with no arguments in the folder that holds the plan. edcalc reads\n"
    "the plan from CALINPT.DAT (19 lines) and writes the results to\n"
    "EDOUT2.DAT (27 lines), replacing old results only once the new ones are\n"
    "complete. A problem with a line of the plan is reported as\n"
    "edcalc:CALINPT.DAT:LINE: ...\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n";
constexpr const char* kUsageOptionsAndStatuses =
    "  -V, --version  print the version and the licence and exit\n"
    "\n"
    "Exit status:\n"
    "  0   the results were written\n"
    "  64  the command line was wrong\n"
    "  65  the plan is invalid (every problem is listed)\n"
    "  66  CALINPT.DAT is missing or cannot be opened\n"
    "  71  there was not enough memory\n"
    "  73  EDOUT2.DAT cannot be created\n"
    "  74  reading or writing failed part way\n"
    "\n";
// Where the help sends its reader for the files, by whether the platform has
// manual pages; edcalc's README.md describes them as edcalc(1) does.
constexpr const char* kDescribedInManual = "The plan's lines and the results' lines are described in edcalc(1).\n";
constexpr const char* kDescribedInReadme =
    "The plan's lines and the results' lines are described in edcalc's\n"
    "README.md.\n";
// Where the description of an option begins in the help's list.
constexpr std::size_t kOptionTextColumn = 17;

std::string usage() {
  std::string text = kUsageStart;
  if (const std::string_view option = platformHelpOption(); !option.empty()) {
    std::string line = "  " + std::string(option);
    line.resize(std::max(kOptionTextColumn, line.size() + 1), ' ');
    text += line + "the same as -h\n";
  }
  text += kUsageOptionsAndStatuses;
  text += platformHasManualPages() ? kDescribedInManual : kDescribedInReadme;
  return text;
}

constexpr const char* kVersion =
    "edcalc " EDCALC_VERSION "\n"
    "Copyright (C) 2026 the edcalc authors\n"
    "License: MIT <https://opensource.org/license/mit>\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// One message as printed: "edcalc:FILE:LINE: [warning: ]text" for a message
// about a line of a file, in the form editors and scripts take a place from;
// "edcalc: FILE: text" and "edcalc: warning: FILE text" for one about a file
// as a whole; "edcalc: [warning: ]text" for any other.
std::string messageLine(const Message& message, bool warning) {
  std::string line = "edcalc:";
  if (message.line != 0) line += message.file + ":" + std::to_string(message.line) + ":";
  line += warning ? " warning: " : " ";
  if (message.line == 0 && !message.file.empty()) line += message.file + (warning ? " " : ": ");
  line += message.text;
  line += '\n';
  return line;
}

void report(std::FILE* err, const Status& status) {
  // Standard error is unbuffered: every message goes out in one write, not
  // one write per line (a plan of wide lines has 27 warnings).
  std::string text;
  for (const Message& warning : status.warnings) text += messageLine(warning, true);
  for (const Message& error : status.errors) text += messageLine(error, false);
  // Nothing is left to tell if standard error itself fails.
  if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), err);
  (void)std::fflush(err);
}

// What the command line asks for.
enum class Request { kRun, kShowHelp, kShowVersion, kUsageError };

struct Arguments {
  Request request = Request::kRun;
  std::string complaint;  // for kUsageError
};

// As in GNU programs, the first -h, --help, -V or --version anywhere before
// a "--" decides, whatever else the line holds (and the platform's own form
// of help, "/?" on Windows, as -h does); otherwise the first other argument
// is the error.
Arguments parseArguments(int argc, const char* const* argv) {
  Arguments arguments;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool platformHelp = !platformHelpOption().empty() && argument == platformHelpOption();
    if (options && (argument == "-h" || argument == "--help" || platformHelp)) {
      return {Request::kShowHelp, ""};
    }
    if (options && (argument == "-V" || argument == "--version")) return {Request::kShowVersion, ""};
    if (options && argument == "--") {
      options = false;
      continue;
    }
    if (arguments.request == Request::kUsageError) continue;
    arguments.request = Request::kUsageError;
    if (options && argument.size() > 1 && argument[0] == '-') {
      arguments.complaint = "unknown option " + quotedText(argument) + " (see 'edcalc --help')";
    } else {
      arguments.complaint =
          "unexpected argument " + quotedText(argument) + " (edcalc runs with no arguments; see 'edcalc --help')";
    }
  }
  return arguments;
}

// Prints an answer to out. Output asked for that cannot be written (a full
// device, a closed stream) is a failure, not silence.
int answer(const char* text, std::FILE* out, std::FILE* err) {
  errno = 0;
  // fputs only fills the buffer; the flush is where a full device fails.
  const bool written = std::fputs(text, out) >= 0 && std::fflush(out) == 0 && std::ferror(out) == 0;
  if (written) return static_cast<int>(ExitStatus::kDone);
  const int error = errno;
  const Status status = failure(ExitStatus::kIoError, std::string("cannot write to standard output: ") +
                                                          (error != 0 ? std::strerror(error) : "write error"));
  report(err, status);
  return static_cast<int>(status.exit);
}

}  // namespace

int runCommandLine(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  const Arguments arguments = parseArguments(argc, argv);
  switch (arguments.request) {
    case Request::kShowHelp: return answer(usage().c_str(), out, err);
    case Request::kShowVersion: return answer(kVersion, out, err);
    case Request::kUsageError: {
      const Status usage = failure(ExitStatus::kUsage, arguments.complaint);
      report(err, usage);
      return static_cast<int>(usage.exit);
    }
    case Request::kRun: break;
  }
  prepareProcess();
  try {
    const Status status = runJob(out);
    report(err, status);
    return static_cast<int>(status.exit);
  } catch (const std::bad_alloc&) {
    // Every new file has been removed on the way here; this message needs
    // no memory.
    (void)std::fputs("edcalc: out of memory: the results were not written\n", err);
    return static_cast<int>(ExitStatus::kOsError);
  }
}

}  // namespace edcalc
