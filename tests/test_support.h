// Helpers the tests share: a scratch folder per test, whole-file reading
// and writing, and running the built edcalc executable in a folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace edcalc::testing {

// What "EDOUT2.DAT" holds before a run that must leave it alone.
inline constexpr const char* kOldResults = "results of an earlier run\n";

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
  int signal = 0;       // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// How to start the built edcalc beyond its folder, for runs that need more
// than a shell command line gives.
struct Launch {
  std::vector<std::string> arguments;
  // A program edcalc runs under, with its arguments ("strace", ...).
  std::vector<std::string> through;
  // Standard output a pipe whose reading end is already closed.
  bool closedOutput = false;
  // Limits of the process, in bytes, or -1 for none.
  long long fileSizeLimit = -1;
  long long addressSpaceLimit = -1;
  // A signal that edcalc inherits as ignored (as under nohup), or 0.
  int ignoredSignal = 0;
};

// A started edcalc: its process and the reading ends of its output.
struct StartedProgram {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

StartedProgram startProgram(const std::filesystem::path& folder, const Launch& launch);
// Waits for a started edcalc to end and gives what it did.
ProgramRun finishProgram(StartedProgram& program);
// startProgram, then finishProgram.
ProgramRun runProgram(const std::filesystem::path& folder, const Launch& launch);

// Runs the built edcalc in folder with the given arguments (already safe
// for the shell), standard output and error captured.
ProgramRun runProgram(const std::filesystem::path& folder, const std::string& arguments = "");

// Runs the built edcalc in folder with its standard output sent to
// outputPath (/dev/full, say) instead of being captured.
ProgramRun runProgramWritingTo(const std::filesystem::path& folder, const std::string& arguments,
                               const std::string& outputPath);

// Runs the built edcalc in folder as a user that file permissions apply to:
// as it is when the tests are not root, as nobody through setpriv when they
// are. Gives false in *possible when neither can be done here.
ProgramRun runProgramUnprivileged(const std::filesystem::path& folder, bool* possible);

// Lines joined, each followed by LF.
std::string linesOf(std::initializer_list<const char*> lines);

// A file of the source tree, by its path from the top.
std::string sourceFile(const std::string& relative);

}  // namespace edcalc::testing
