// The test helpers that differ by system, on POSIX: a folder from mkdtemp,
// and the built edcalc run through the shell as a batch scheduler runs it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/test_support.h"

namespace edcalc::testing {

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "edcalc-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  path = pattern;
}

namespace {

// Runs command in folder, its output captured outside the folder so that
// the folder holds only what edcalc leaves there.
ProgramRun runIn(const std::filesystem::path& folder, const std::string& command) {
  const std::string capture = folder.string() + ".capture";
  const std::string out = capture + ".out";
  const std::string err = capture + ".err";
  const std::string line = "cd '" + folder.string() + "' && " + command + " >'" + out + "' 2>'" + err + "' </dev/null";
  // The tests run edcalc through the shell on purpose: fixed paths, and the
  // redirections and setpriv that a batch scheduler would use.
  const int status = std::system(line.c_str());  // NOLINT(cert-env33-c)
  ProgramRun run;
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readFile(out);
  run.err = readFile(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

constexpr const char* kDropToNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

}  // namespace

ProgramRun runProgram(const std::filesystem::path& folder, const std::string& arguments) {
  return runIn(folder, "'" EDCALC_EXECUTABLE "' " + arguments);
}

ProgramRun runProgramUnprivileged(const std::filesystem::path& folder, bool* possible) {
  if (::geteuid() != 0) {
    *possible = true;
    return runProgram(folder);
  }
  const std::string probe = std::string(kDropToNobody) + "test -x '" EDCALC_EXECUTABLE "' 2>/dev/null";
  *possible = std::system(probe.c_str()) == 0;  // NOLINT(cert-env33-c)
  if (!*possible) return {};
  return runIn(folder, std::string(kDropToNobody) + "'" EDCALC_EXECUTABLE "'");
}


}  // namespace edcalc::testing
