#include "calc/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    "Usage: edcalc [-C DIR]\n"
    "       edcalc -h | -V\n"
    "\n"
    "Works out what a plan for funding children's education costs, year by\n"
    "year, and the level monthly saving over 15 years that pays for it.\n"
    "\n"
    "Run in the folder that holds the plan, or name it with -C. edcalc reads\n"
    "the plan from CALINPT.DAT (19 lines) and writes the results to\n"
    "EDOUT2.DAT (27 lines), replacing old results only once the new ones are\n"
    "complete. A problem with a line of the plan is reported as\n"
    "edcalc:CALINPT.DAT:LINE: ..., the file named after DIR with -C.\n"
    "\n"
    "Options:\n"
    "  -C, --directory=DIR  run in DIR, as if started there; several are\n"
    "                       each taken from the one before\n"
    "  -h, --help           print this help and exit\n";
constexpr const char* kUsageOptionsAndStatuses =
    "  -V, --version        print the version and the licence and exit\n"
    "\n"
    "Exit status:\n"
    "  0   the results were written\n"
    "  64  the command line was wrong\n"
    "  65  the plan is invalid (every problem is listed)\n"
    "  66  CALINPT.DAT is missing or cannot be opened, or DIR cannot be entered\n"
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
constexpr std::size_t kOptionTextColumn = 23;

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
// as a whole; "edcalc: [warning: ]text" for any other. FILE is shown after
// shownFrom, the folder of -C.
std::string messageLine(const Message& message, bool warning, std::string_view shownFrom) {
  std::string line = "edcalc:";
  const auto addFile = [&] { line.append(shownFrom).append(message.file); };
  if (message.line != 0) {
    addFile();
    line += ":" + std::to_string(message.line) + ":";
  }
  line += warning ? " warning: " : " ";
  if (message.line == 0 && !message.file.empty()) {
    addFile();
    line += warning ? " " : ": ";
  }
  line += message.text;
  line += '\n';
  return line;
}

// The most bytes a write to a pipe puts in it whole, never split by another
// writer's (PIPE_BUF on Linux).
constexpr std::size_t kWholeWrite = 4096;

void report(std::FILE* err, const Status& status, std::string_view shownFrom = {}) {
  // Standard error is unbuffered: the messages go out in one write, not
  // one write per line (a plan of wide lines has 27 warnings), unless they
  // are more than a pipe takes whole; then a line at a time, so that runs
  // sharing one log never split a line of each other's. A message's text
  // holds no line end of its own.
  std::string text;
  for (const Message& warning : status.warnings) text += messageLine(warning, true, shownFrom);
  for (const Message& error : status.errors) text += messageLine(error, false, shownFrom);
  // Nothing is left to tell if standard error itself fails.
  if (text.size() <= kWholeWrite) {
    if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), err);
  } else {
    for (std::size_t from = 0; from < text.size();) {
      const std::size_t end = text.find('\n', from) + 1;
      (void)std::fwrite(text.data() + from, 1, end - from, err);
      from = end;
    }
  }
  (void)std::fflush(err);
}

// What the command line asks for.
enum class Request { kRun, kShowHelp, kShowVersion, kUsageError };

struct Arguments {
  Request request = Request::kRun;
  std::string complaint;  // for kUsageError
  // The folders of -C, in order, each entered from the one before.
  std::vector<std::string> folders;
};

// The complaint about an option that names no folder.
std::string noFolder(std::string_view option, std::string_view why) {
  return "option '" + std::string(option) + "' needs a folder" + std::string(why) + " (see 'edcalc --help')";
}

// As in GNU programs, the first -h, --help, -V or --version anywhere before
// a "--" decides, whatever else the line holds (and the platform's own form
// of help, "/?" on Windows, as -h does); otherwise the first other argument
// is the error. -C and --directory take the next word as their folder,
// whatever it is, as -CDIR and --directory=DIR take the rest of theirs.
Arguments parseArguments(const std::vector<std::string>& words) {
  Arguments arguments;
  bool options = true;
  auto complain = [&](std::string complaint) {
    if (arguments.request == Request::kUsageError) return;
    arguments.request = Request::kUsageError;
    arguments.complaint = std::move(complaint);
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view argument = words[i];
    const bool platformHelp = !platformHelpOption().empty() && argument == platformHelpOption();
    if (options && (argument == "-h" || argument == "--help" || platformHelp)) {
      return {Request::kShowHelp, "", {}};
    }
    if (options && (argument == "-V" || argument == "--version")) return {Request::kShowVersion, "", {}};
    if (options && argument == "--") {
      options = false;
      continue;
    }
    if (options && (argument == "-C" || argument == "--directory" || argument.starts_with("-C") ||
                    argument.starts_with("--directory="))) {
      const bool joined = argument != "-C" && argument != "--directory";
      const std::string_view option = argument.starts_with("--") ? "--directory" : "-C";
      if (!joined && i + 1 == words.size()) {
        complain(noFolder(option, ""));
        continue;
      }
      const std::string folder = joined ? std::string(argument.substr(option == "-C" ? 2 : option.size() + 1))
                                        : words[++i];
      // An empty variable in a batch must not run the current folder's
      // plan.
      if (folder.empty()) {
        complain(noFolder(option, ", not an empty name"));
      } else if (isDriveRelative(folder)) {
        complain(noFolder(option, " named from a drive's root, not " + quotedText(folder) +
                                      ", which is taken from wherever that drive was last"));
      } else {
        arguments.folders.push_back(folder);
      }
      continue;
    }
    if (options && argument.size() > 1 && argument[0] == '-') {
      complain("unknown option " + quotedText(argument) + " (see 'edcalc --help')");
    } else {
      complain("unexpected argument " + quotedText(argument) +
               " (edcalc takes no arguments beyond its options; see 'edcalc --help')");
    }
  }
  return arguments;
}

bool endsInSeparator(std::string_view name) {
  return !name.empty() && (name.back() == platformSeparator() || name.back() == '/');
}

}  // namespace

std::string folderRefusal(SystemError error) {
  if (errorClass(error) == ErrorClass::kNameTooLong && longFoldersNeedSetting()) {
    return "it is longer than Windows allows a current folder while long paths are not enabled: as an "
           "administrator, set the value LongPathsEnabled under "
           "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\FileSystem to 1, then start a new console";
  }
  return systemReason(error);
}

namespace {

// The folders of -C as the command line named them: each joined to the one
// before with the platform's separator, unless that ends in one, or
// starting over where it is named from a root.
std::string joinedFolders(const std::vector<std::string>& folders) {
  std::string joined;
  for (const std::string& folder : folders) {
    if (isFromRoot(folder)) {
      joined.clear();
    } else if (!joined.empty() && !endsInSeparator(joined)) {
      joined += platformSeparator();
    }
    joined += folder;
  }
  return joined;
}

// What messages show the run's files after: the folders of -C and a
// separator, or nothing without -C.
std::string shownFrom(const std::vector<std::string>& folders) {
  std::string shown = joinedFolders(folders);
  if (!shown.empty() && !endsInSeparator(shown)) shown += platformSeparator();
  return shown;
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
  const Arguments arguments = parseArguments(platformArguments(argc, argv));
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
  // Before anything else: the run is then the run in that folder.
  std::vector<std::string> entered;
  for (const std::string& folder : arguments.folders) {
    entered.push_back(folder);
    if (const SystemError error = enterFolder(folder)) {
      const Status status = failure(ExitStatus::kNoInput,
                                    joinedFolders(entered) + ": cannot enter the folder: " + folderRefusal(error));
      report(err, status);
      return static_cast<int>(status.exit);
    }
  }
  const std::string shown = shownFrom(arguments.folders);
  prepareProcess();
  try {
    const Status status = runJob(out, shown);
    report(err, status, shown);
    return static_cast<int>(status.exit);
  } catch (const std::bad_alloc&) {
    // Every new file has been removed on the way here; this message needs
    // no memory.
    (void)std::fputs("edcalc: out of memory: the results were not written\n", err);
    return static_cast<int>(ExitStatus::kOsError);
  }
}

}  // namespace edcalc
