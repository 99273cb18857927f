// The test helpers that differ by system, on Windows: a folder of a fresh
// random name, and the built edcalc.exe started with CreateProcessW, its
// standard output and error going to files, as a batch scheduler starts it.
#include <windows.h>

#include <random>
#include <stdexcept>

#include "tests/test_support.h"

namespace edcalc::testing {

const bool kNamesIgnoreCase = true;
const char kSeparator = '\\';
const bool kSlashQuestionMarkIsHelp = true;
const bool kHasManualPages = false;

ScratchFolder::ScratchFolder() {
  std::random_device seed;
  std::mt19937_64 draw(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = std::filesystem::temp_directory_path() / ("edcalc-test-" + std::to_string(draw()));
    if (std::filesystem::create_directory(path)) return;
  }
  throw std::runtime_error("cannot make a scratch folder");
}

namespace {

// A handle to a new file the child writes its output to, inheritable.
HANDLE outputFile(const std::wstring& name) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The C runtime writes the standard streams in text mode, each LF as CR LF,
// as Windows programs write them: the LF each line ends in, once every line
// end is found to be CR LF (otherwise the text as it came, to fail the test).
std::string linesAsWritten(std::string text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return text;
    lines.push_back(text[i]);
  }
  return lines;
}

// One run of edcalc.exe in folder; started is false when CreateProcessW
// failed, with its error in run.err.
ProgramRun runOnce(const std::filesystem::path& folder, const std::string& arguments, bool& started) {
  // Made absolute while the working folder is the build's own (see sourceFile).
  static const std::filesystem::path executable = std::filesystem::absolute(EDCALC_EXECUTABLE);
  const std::wstring out = folder.wstring() + L".capture.out";
  const std::wstring err = folder.wstring() + L".capture.err";
  const HANDLE outFile = outputFile(out);
  const HANDLE errFile = outputFile(err);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE inFile = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                    0, nullptr);
  if (outFile == INVALID_HANDLE_VALUE || errFile == INVALID_HANDLE_VALUE || inFile == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot make the files for a run's output");
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inFile;
  startup.hStdOutput = outFile;
  startup.hStdError = errFile;
  // The arguments the tests give are words in UTF-8, split at blanks as
  // the shell splits them.
  std::wstring commandLine = L"\"" + executable.wstring() + L"\"";
  if (!arguments.empty()) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, arguments.data(), static_cast<int>(arguments.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    (void)MultiByteToWideChar(CP_UTF8, 0, arguments.data(), static_cast<int>(arguments.size()), wide.data(), size);
    commandLine += L" " + wide;
  }
  PROCESS_INFORMATION process{};
  started = CreateProcessW(executable.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           folder.wstring().c_str(), &startup, &process) != 0;
  const DWORD startError = GetLastError();
  (void)CloseHandle(outFile);
  (void)CloseHandle(errFile);
  (void)CloseHandle(inFile);
  ProgramRun run;
  if (started) {
    (void)WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code) != 0) run.exitStatus = static_cast<int>(code);
    (void)CloseHandle(process.hThread);
    (void)CloseHandle(process.hProcess);
  }
  run.out = linesAsWritten(readFile(std::filesystem::path(out).string()));
  run.err = linesAsWritten(readFile(std::filesystem::path(err).string()));
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  if (!started) run.err = "CreateProcessW failed with error " + std::to_string(startError);
  return run;
}

}  // namespace

ProgramRun runProgram(const std::filesystem::path& folder, const std::string& arguments) {
  // Under wine a start now and then fails before the program runs: no
  // process, or an exit code of 0xFFFFFFFF with nothing written, which
  // edcalc never gives. Such a run is tried again, twice at most; any
  // other outcome is the program's own and is kept.
  bool started = false;
  ProgramRun run;
  for (int attempt = 0; attempt < 3; ++attempt) {
    run = runOnce(folder, arguments, started);
    if (started && !(run.exitStatus == -1 && run.out.empty() && run.err.empty())) break;
  }
  return run;
}

}  // namespace edcalc::testing
