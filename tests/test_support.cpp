#include "tests/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace edcalc::testing {

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "edcalc-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  path = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string ScratchFolder::file(const std::string& name) const { return (path / name).string(); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string listFolder(const std::filesystem::path& folder) {
  std::string names;
  std::vector<std::string> sorted;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) sorted.push_back(entry.path().filename());
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : sorted) names += name + " ";
  return names;
}

namespace {

// Runs command in folder, its output captured outside the folder so that
// the folder holds only what edcalc leaves there; standard output goes to
// outputPath instead when one is given.
ProgramRun runIn(const std::filesystem::path& folder, const std::string& command, const std::string& outputPath = "") {
  const std::string capture = folder.string() + ".capture";
  const std::string out = capture + ".out";
  const std::string err = capture + ".err";
  const std::string target = outputPath.empty() ? out : outputPath;
  const std::string line =
      "cd '" + folder.string() + "' && " + command + " >'" + target + "' 2>'" + err + "' </dev/null";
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

// The built edcalc as a shell word, after the emulator a cross build runs
// it through (EDCALC_EMULATOR is empty in a native build).
constexpr const char* kEdcalc = EDCALC_EMULATOR "'" EDCALC_EXECUTABLE "'";

}  // namespace

ProgramRun runProgram(const std::filesystem::path& folder, const std::string& arguments) {
  return runIn(folder, std::string(kEdcalc) + " " + arguments);
}

ProgramRun runProgramWritingTo(const std::filesystem::path& folder, const std::string& arguments,
                               const std::string& outputPath) {
  return runIn(folder, "'" EDCALC_EXECUTABLE "' " + arguments, outputPath);
}

ProgramRun runProgramUnprivileged(const std::filesystem::path& folder, bool* possible) {
  if (::geteuid() != 0) {
    *possible = true;
    return runProgram(folder);
  }
  const std::string probe = std::string(kDropToNobody) + "test -x '" EDCALC_EXECUTABLE "' 2>/dev/null";
  *possible = std::system(probe.c_str()) == 0;  // NOLINT(cert-env33-c)
  if (!*possible) return {};
  return runIn(folder, std::string(kDropToNobody) + kEdcalc);
}

std::string linesOf(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\n";
  return text;
}

std::string sourceFile(const std::string& relative) { return readFile(std::string(EDCALC_SOURCE_DIR) + "/" + relative); }

}  // namespace edcalc::testing
