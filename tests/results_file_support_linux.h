// What the tests of the results file (results_file_*_linux_test.cpp)
// share: the worked plan put in a folder and its results, what a run that
// succeeded or warned shows, edcalc run under strace, and scripts run
// through bash, in a mount namespace of their own where they mount, that
// set up what a test cannot set up alone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "tests/test_support_linux.h"

namespace edcalc::testing {

// The results of tests/data/worked-2030.plan, the plan putPlan puts.
std::string results();
// Puts tests/data/worked-2030.plan in folder as CALINPT.DAT.
void putPlan(const std::filesystem::path& folder);
void putPlan(const ScratchFolder& folder);

// The permission bits of the file at path (its links followed), or 0 where
// there is none.
mode_t modeOf(const std::filesystem::path& path);

// Checks that a run succeeded: exit 0, the status line, and err on its
// standard error.
void expectDone(const ProgramRun& run, const std::string& err = "");
// What edcalc writes on standard error for a warning about EDOUT2.DAT.
std::string warningOf(const std::string& text);

// The words that run edcalc under strace with options. LeakSanitizer cannot
// work under a tracer, so a sanitizer build is told not to start it.
std::vector<std::string> underStrace(std::initializer_list<std::string> options);
// True when strace can run here.
bool straceWorks();
// Which call to openat, counted from 1, opens the unnamed new file in a run
// of edcalc in folder (which it leaves as it was), or 0 when none does.
int unnamedOpenCall(const ScratchFolder& folder);
// The words that run edcalc under strace with that open refused, as on a
// file system without unnamed files, so that its new file is named from
// its create; none where it makes no unnamed file there.
std::vector<std::string> withNamedFilesOnly(const ScratchFolder& folder);

// The built edcalc as a shell word, after the emulator of a cross build.
inline constexpr const char* kEdcalcWord = EDCALC_EMULATOR "'" EDCALC_EXECUTABLE "'";

// What a script run by runScript leaves: its runs, and why it skipped.
struct ScriptRun {
  std::string skipped;  // why the machine cannot give the setting, or ""
  std::string log;      // what the script itself said
};

// Runs script through bash in folder, where ownMounts inside a mount
// namespace of its own (unshare -m) in which folder is a private mount of
// its own, so that whatever it mounts there goes with it and never reaches
// the host; where that cannot be done it skips, saying why.
// In the script, `run DIR NAME [WORDS]` runs edcalc (the shell words
// edcalc) in DIR, after WORDS (setpriv, prlimit), leaving what it did for
// ranAs(folder, NAME); `edcalc` runs it with the script's own redirections;
// `skip WHY` ends it as a setting this machine cannot
// give; $PLAN is the plan, and $AS_NOBODY the words that run as nobody. A
// script that runs edcalc as nobody runs in an AnotherUsersFolder, and
// gives the copy there as edcalc.
ScriptRun runScript(const std::filesystem::path& folder, const std::string& script, bool ownMounts,
                    const std::string& edcalc = kEdcalcWord);
// What the run called name in a script did.
ProgramRun ranAs(const std::filesystem::path& folder, const std::string& name);

// A setting where a plain write works but a new file cannot take the old
// one's place, set up by a script that runs edcalc twice.
struct RefusedCase {
  const char* name;
  std::string script;   // sets up run/ and runs edcalc there as "first" (and "second")
  const char* warning;  // of every run, after "EDOUT2.DAT "
  const char* heldAt;   // where the results end up, from the folder
  int runs;
};
// How GoogleTest shows a row of a table of such cases: its name.
void PrintTo(const RefusedCase& c, std::ostream* out);
// Checks each run of c's script: exit 0, c's warning, the results at
// c.heldAt and nothing left beside them (the script's "listing").
void expectEachRun(const std::filesystem::path& folder, const RefusedCase& c, const ScriptRun& script);

}  // namespace edcalc::testing
