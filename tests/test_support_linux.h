// Ways of starting the built edcalc that only Linux has: another user (with
// a copy of it and a folder that user can reach), standard output sent to
// a device, and a process of its own with limits, an ignored signal or a
// tracer, that a test can signal while it runs; whether a folder's file
// system makes unnamed files, and a file's extended attribute.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace edcalc::testing {

// How to start the built edcalc beyond its folder, for runs that need more
// than a shell command line gives.
struct Launch {
  std::vector<std::string> arguments;
  // A program edcalc runs under, with its arguments ("strace", ...).
  std::vector<std::string> through;
  // Another build of edcalc to run instead of the one under test, or "".
  std::string executable;
  // Standard output a pipe whose reading end is already closed.
  bool closedOutput = false;
  // Limits of the process, in bytes, or -1 for none.
  long long fileSizeLimit = -1;
  long long addressSpaceLimit = -1;
  // A signal that edcalc inherits as ignored (as under nohup), or 0; 32
  // and 33, which the C library keeps, through the system call.
  int ignoredSignal = 0;
  // A signal that edcalc inherits as blocked, or 0 (through the system
  // call, so 32 and 33 too).
  int blockedSignal = 0;
};

// A started edcalc: its process and the reading ends of its output.
struct StartedProgram {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// The words that start the built edcalc: the emulator a cross build runs
// it under, if any, then the executable.
std::vector<std::string> edcalcCommand();
// True when edcalc runs under an emulator (a cross build under qemu).
bool underEmulator();

StartedProgram startProgram(const std::filesystem::path& folder, const Launch& launch);
// Waits for a started edcalc to end and gives what it did.
ProgramRun finishProgram(StartedProgram& program);
// Starts the built edcalc with fork and exec as launch says and waits for
// it: startProgram, then finishProgram.
ProgramRun launchProgram(const std::filesystem::path& folder, const Launch& launch);

// Runs the built edcalc in folder through the shell, as runProgram does,
// with its standard output sent to outputPath (/dev/full, say) instead of
// being captured.
ProgramRun runProgramWritingTo(const std::filesystem::path& folder, const std::string& arguments,
                               const std::string& outputPath);

// The words that run a command as nobody, which the tests run as root use
// for a user that file permissions apply to.
inline constexpr const char* kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";

// A place another user can reach, for runs of edcalc as that user: a
// scratch folder under /tmp that every user may enter (0755), holding a
// copy of the built edcalc beside the folder a test sets up. The build may
// lie where only its owner can go (a clone inside a 0700 folder), and so
// may the folder the tests' other scratch folders are made in (TMPDIR).
// Removed with everything in it when the object goes.
struct AnotherUsersFolder {
  AnotherUsersFolder();
  ~AnotherUsersFolder();
  AnotherUsersFolder(const AnotherUsersFolder&) = delete;
  AnotherUsersFolder& operator=(const AnotherUsersFolder&) = delete;

  // The path of name inside path.
  std::string file(const std::string& name) const;

  std::filesystem::path top;   // 0755: "edcalc", the copy, and "run"
  std::filesystem::path path;  // top/run, 0755 and empty: the test's folder
  // The copy as shell words, after the emulator a cross build runs it under.
  std::string edcalc;
};

// Why nobody cannot run the copy of edcalc in folder here (setpriv refused,
// or /tmp mounted noexec), or "" when it can. Only root may ask.
std::string whyNobodyCannotRun(const AnotherUsersFolder& folder);

// Runs edcalc in folder.path with arguments (plain words, as runProgram
// takes them) as a user that file permissions apply to: the built one as it
// is when the tests are not root, the copy as nobody when they are. Gives
// in *whyNot why that cannot be done here, else "".
ProgramRun runProgramUnprivileged(const AnotherUsersFolder& folder, std::string* whyNot,
                                  const std::string& arguments = "");

// True when folder's file system makes unnamed files (O_TMPFILE).
bool unnamedFilesWork(const std::filesystem::path& folder);

// The value of the extended attribute name of the file at path (its links
// followed), or "" when it has none.
std::string attributeOf(const std::string& path, const char* name);

}  // namespace edcalc::testing
