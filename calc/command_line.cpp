#include "calc/command_line.h"

#include <new>
#include <string>
#include <string_view>

#include "runtime/process.h"
#include "runtime/text.h"

namespace edcalc {

namespace {

constexpr const char* kUsage =
    "Usage: edcalc [--help | --version]\n"
    "\n"
    "Works out what a plan for funding children's education costs, year by\n"
    "year, and the level monthly saving over 15 years that pays for it.\n"
    "\n"
    "Run with no arguments in the folder that holds the plan. edcalc reads\n"
    "the plan from CALINPT.DAT (19 lines) and writes the results to\n"
    "EDOUT2.DAT (27 lines), replacing old results only once the new ones are\n"
    "complete.\n"
    "\n"
    "Exit status:\n"
    "  0   the results were written\n"
    "  64  the command line was wrong\n"
    "  65  the plan is invalid (every problem is listed)\n"
    "  66  CALINPT.DAT is missing or cannot be opened\n"
    "  71  there was not enough memory\n"
    "  73  EDOUT2.DAT cannot be created\n"
    "  74  reading or writing failed part way\n";

void report(std::FILE* err, const Status& status) {
  // Nothing is left to tell if standard error itself fails.
  for (const std::string& warning : status.warnings) (void)std::fprintf(err, "edcalc: warning: %s\n", warning.c_str());
  for (const std::string& error : status.errors) (void)std::fprintf(err, "edcalc: %s\n", error.c_str());
  (void)std::fflush(err);
}

}  // namespace

int runCommandLine(int argc, const char* const* argv, const RunServices& services, std::FILE* out, std::FILE* err) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    (void)std::fputs(kUsage, out);
    return static_cast<int>(ExitStatus::kDone);
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    (void)std::fputs("edcalc " EDCALC_VERSION "\n", out);
    return static_cast<int>(ExitStatus::kDone);
  }
  if (argc > 1) {
    const std::string_view first = argv[1];
    const bool known = first == "--help" || first == "--version";
    const std::string complaint = known ? std::string(first) + " takes no other arguments, found " + quotedText(argv[2])
                                        : "unknown argument " + quotedText(first);
    const Status usage = failure(ExitStatus::kUsage, complaint + " (edcalc runs with no arguments; see 'edcalc --help')");
    report(err, usage);
    return static_cast<int>(usage.exit);
  }
  prepareProcess();
  try {
    const Status status = runJob(services);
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
