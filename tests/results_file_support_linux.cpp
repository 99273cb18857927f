// The setups the results file tests share: the plan, strace and scripts.
#include "tests/results_file_support_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

namespace edcalc::testing {

namespace fs = std::filesystem;

// Builds the surroundings edcalc is tested in and checks what its runs leave behind. A plan is put
// in a folder, then edcalc runs directly, under strace, or from a bash script whose output, errors
// and exit status go to files in a logs folder. ranAs turns those files back into a ProgramRun,
// and expectEachRun compares them with the expected results, so runScript has to come first.
std::string results() { return sourceFile("tests/data/worked-2030.expected"); }

void putPlan(const fs::path& folder) {
  writeFile((folder / "CALINPT.DAT").string(), sourceFile("tests/data/worked-2030.plan"));
}
void putPlan(const ScratchFolder& folder) { putPlan(folder.path); }

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  // The mask drops the file type and keeps setuid, setgid and sticky with the rwx bits: 0100644
  // gives 0644.
  return info.st_mode & 07777;
}

void expectDone(const ProgramRun& run, const std::string& err) {
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, kStatusLine);
  EXPECT_EQ(run.err, err);
}

std::string warningOf(const std::string& text) { return "edcalc: warning: EDOUT2.DAT " + text + "\n"; }

std::vector<std::string> underStrace(std::initializer_list<std::string> options) {
  std::vector<std::string> words = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace"};
  words.insert(words.end(), options);
  return words;
}

bool straceWorks() {
  return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;  // NOLINT(cert-env33-c)
}

std::vector<std::string> withNamedFilesOnly(const ScratchFolder& folder) {
  // A first traced run finds the call's number, which holds for the next run only if that makes
  // the same openat calls up to there.
  const int unnamedAt = unnamedOpenCall(folder);
  if (unnamedAt == 0) return {};
  return underStrace({"-o", "/dev/null", "-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamedAt)});
}

int unnamedOpenCall(const ScratchFolder& folder) {
  // Beside the folder, not in it, so the log never shows among the folder's files.
  const std::string log = folder.path.string() + ".openat";
  Launch launch;
  launch.through = underStrace({"-o", log, "-e", "trace=openat"});
  const std::string before = readFile(folder.file("EDOUT2.DAT"));
  (void)launchProgram(folder.path, launch);
  writeFile(folder.file("EDOUT2.DAT"), before);
  std::ifstream in(log);
  int calls = 0;
  int found = 0;
  for (std::string line; std::getline(in, line);) {
    // Signal and exit lines in the log are not calls. If the third openat line is the first with
    // O_TMPFILE, the result is 3, the number strace's when= expects.
    if (line.rfind("openat(", 0) != 0) continue;
    ++calls;
    if (found == 0 && line.find("O_TMPFILE") != std::string::npos) found = calls;
  }
  fs::remove(log);
  return found;
}

ScriptRun runScript(const fs::path& folder, const std::string& script, bool ownMounts,
                    const std::string& edcalc) {
  const std::string logs = folder.string() + "/logs";
  fs::create_directory(logs);
  // edcalc goes in unquoted because it may be several words, an emulator and a program. The
  // subshell in run keeps its cd from moving the rest of the script.
  const std::string preamble =
      "set -u\n"
      "LOGS='" + logs + "'\n"
      "PLAN='" + std::string(EDCALC_SOURCE_DIR) + "/tests/data/worked-2030.plan'\n"
      "AS_NOBODY='" + kAsNobody + "'\n"
      "skip() { echo \"$*\" >\"$LOGS/skip\"; exit 0; }\n"
      "edcalc() { " + edcalc + " \"$@\"; }\n"
      "run() { local dir=$1 name=$2; shift 2; (cd \"$dir\" && \"$@\" " + edcalc +
      " >\"$LOGS/$name.out\" 2>\"$LOGS/$name.err\" </dev/null; echo $? >\"$LOGS/$name.status\"); }\n"
      "cd '" + folder.string() + "'\n";
  writeFile(logs + "/script.sh", preamble + script);
  const std::string command = "cd '" + folder.string() + "' && " + (ownMounts ? "unshare -m " : "") +
                              "bash '" + logs + "/script.sh' >'" + logs + "/script.log' 2>&1";
  const int status = std::system(command.c_str());  // NOLINT(cert-env33-c)
  ScriptRun run;
  run.log = readFile(logs + "/script.log") + " (exit " + std::to_string(WEXITSTATUS(status)) + ")";
  // skip exits with 0, so only this file tells a skipped script from a finished one.
  if (fs::exists(logs + "/skip")) run.skipped = readFile(logs + "/skip");
  return run;
}

// What the run called name in a script did.
ProgramRun ranAs(const fs::path& folder, const std::string& name) {
  const std::string stem = folder.string() + "/logs/" + name;
  ProgramRun run;
  const std::string status = readFile(stem + ".status");
  // stoi stops at the newline echo wrote, so "73\n" gives 73. The -1 matches no real exit status,
  // which lies between 0 and 255.
  run.exitStatus = status.empty() ? -1 : std::stoi(status);
  run.out = readFile(stem + ".out");
  run.err = readFile(stem + ".err");
  return run;
}

void expectEachRun(const fs::path& folder, const RefusedCase& c, const ScriptRun& script) {
  for (int i = 0; i < c.runs; ++i) {
    // Only two names exist, so c.runs must not exceed 2, or "second" is checked again.
    const ProgramRun run = ranAs(folder, i == 0 ? "first" : "second");
    EXPECT_EQ(run.exitStatus, 0) << script.log << run.err;
    EXPECT_EQ(run.out, kStatusLine);
    EXPECT_EQ(run.err, *c.warning == '\0' ? "" : warningOf(c.warning));
  }
  EXPECT_EQ(readFile((folder / c.heldAt).string()), results());
  EXPECT_EQ(readFile((folder / "listing").string()), "CALINPT.DAT\nEDOUT2.DAT\n") << script.log;
}

}  // namespace edcalc::testing
