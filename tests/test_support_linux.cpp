// The test helpers that differ by system, on POSIX: a folder from mkdtemp,
// the built edcalc run through the shell as a batch scheduler runs it, as
// another user from a copy that user can reach, and launched with fork and
// exec where a test needs its process.
#include "tests/test_support_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace edcalc::testing {

namespace {

// The C library refuses the signals it keeps for its threads (32 and 33)
// to sigaction and leaves them out of sigprocmask's sets, but a parent
// that makes the system calls itself can ignore or block them; these do
// so, between fork and exec, for any signal. The kernel's set: _NSIG / 8
// bytes in words of unsigned long, signal n at bit n - 1.
constexpr std::size_t kKernelSetBytes = _NSIG / 8;
constexpr std::size_t kWordBits = CHAR_BIT * sizeof(unsigned long);

void blockThroughTheKernel(int sig) {
  unsigned long blocked[kKernelSetBytes / sizeof(unsigned long)] = {};
  const auto bit = static_cast<std::size_t>(sig - 1);
  blocked[bit / kWordBits] |= 1UL << (bit % kWordBits);
  (void)::syscall(SYS_rt_sigprocmask, SIG_BLOCK, blocked, nullptr, sizeof blocked);
}

// The kernel's action is laid out by each architecture (and needs the C
// library's restorer on some), so it is SIGPIPE's, made SIG_IGN by the C
// library and read back, given to sig; SIGPIPE's own is then put back.
void ignoreThroughTheKernel(int sig) {
  struct sigaction saved {};
  if (::sigaction(SIGPIPE, nullptr, &saved) != 0 || ::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return;
  // Larger than any kernel's action, which has a mask of the kernel's size.
  unsigned long action[sizeof(struct sigaction) / sizeof(unsigned long) + 1] = {};
  if (::syscall(SYS_rt_sigaction, SIGPIPE, nullptr, action, kKernelSetBytes) == 0) {
    (void)::syscall(SYS_rt_sigaction, sig, action, nullptr, kKernelSetBytes);
  }
  (void)::sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace

const bool kNamesIgnoreCase = false;
const char kSeparator = '/';
const bool kSlashQuestionMarkIsHelp = false;
const bool kHasManualPages = true;

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "edcalc-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
  path = pattern;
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

// The built edcalc as a shell word, after the emulator a cross build runs
// it through (EDCALC_EMULATOR is empty in a native build).
constexpr const char* kEdcalc = EDCALC_EMULATOR "'" EDCALC_EXECUTABLE "'";

}  // namespace

ProgramRun runProgram(const std::filesystem::path& folder, const std::string& arguments) {
  return runIn(folder, std::string(kEdcalc) + " " + arguments);
}

ProgramRun runProgramWritingTo(const std::filesystem::path& folder, const std::string& arguments,
                               const std::string& outputPath) {
  return runIn(folder, std::string(kEdcalc) + " " + arguments, outputPath);
}

AnotherUsersFolder::AnotherUsersFolder() {
  // /tmp itself rather than TMPDIR, which may be a folder of the runner's
  // own that no one else may enter.
  std::string pattern = "/tmp/edcalc-another-user-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder under /tmp");
  top = pattern;
  path = top / "run";
  const std::filesystem::path copy = top / "edcalc";
  std::filesystem::create_directory(path);
  std::filesystem::copy_file(EDCALC_EXECUTABLE, copy);
  // Set outright, as mkdtemp makes 0700 and the umask may take more away.
  using std::filesystem::perms;
  const perms reachable = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                          perms::others_exec;
  for (const std::filesystem::path& each : {top, path, copy}) std::filesystem::permissions(each, reachable);
  edcalc = EDCALC_EMULATOR "'" + copy.string() + "'";
}

AnotherUsersFolder::~AnotherUsersFolder() {
  std::error_code ignored;
  // A test may leave its folder closed to writing, which a runner who is
  // not root could then not empty.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(top, ignored);
}

std::string AnotherUsersFolder::file(const std::string& name) const { return (path / name).string(); }

std::string whyNobodyCannotRun(const AnotherUsersFolder& folder) {
  if (::geteuid() != 0) return "only root may run edcalc as another user; run the tests as root";
  const std::string asNobody = "cd '" + folder.top.string() + "' && " + kAsNobody + " ";
  if (std::system((asNobody + "true >/dev/null 2>&1").c_str()) != 0) {  // NOLINT(cert-env33-c)
    return "setpriv cannot run a program as nobody here";
  }
  if (std::system((asNobody + folder.edcalc + " --version >/dev/null 2>&1").c_str()) != 0) {  // NOLINT(cert-env33-c)
    return "nobody cannot run the copy of edcalc in " + folder.top.string() + " (is /tmp mounted noexec?)";
  }
  return "";
}

ProgramRun runProgramUnprivileged(const AnotherUsersFolder& folder, std::string* whyNot,
                                  const std::string& arguments) {
  whyNot->clear();
  if (::geteuid() != 0) return runProgram(folder.path, arguments);
  *whyNot = whyNobodyCannotRun(folder);
  if (!whyNot->empty()) return {};
  return runIn(folder.path, std::string(kAsNobody) + " " + folder.edcalc + " " + arguments);
}

// The emulator's words joined by "|", empty in a native build.
constexpr const char* kEmulatorWords = EDCALC_EMULATOR_WORDS;

std::vector<std::string> edcalcCommand() {
  std::vector<std::string> words;
  const std::string_view emulator = kEmulatorWords;
  for (std::size_t at = 0; at < emulator.size();) {
    const std::size_t end = std::min(emulator.find('|', at), emulator.size());
    words.emplace_back(emulator.substr(at, end - at));
    at = end + 1;
  }
  words.emplace_back(EDCALC_EXECUTABLE);
  return words;
}

bool underEmulator() { return *kEmulatorWords != '\0'; }

StartedProgram startProgram(const std::filesystem::path& folder, const Launch& launch) {
  std::vector<std::string> words = launch.through;
  if (launch.executable.empty()) {
    for (std::string& word : edcalcCommand()) words.push_back(std::move(word));
  } else {
    words.push_back(launch.executable);
  }
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string where = folder.string();
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("cannot make pipes");
  if (launch.closedOutput) (void)::close(out[0]);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot fork");
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (::chdir(where.c_str()) != 0 || nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(out[1], 1) < 0 ||
        ::dup2(err[1], 2) < 0) {
      ::_exit(127);
    }
    // edcalc gets 0 to 2 and no other descriptor of the tests' (or of
    // CTest's, which they inherit), as a batch scheduler starts it.
    if (::close_range(3, ~0U, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) (void)::close(fd);
    }
    const auto limit = [](int resource, long long bytes) {
      if (bytes < 0) return true;
      const rlimit value{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
      return ::setrlimit(resource, &value) == 0;
    };
    if (!limit(RLIMIT_FSIZE, launch.fileSizeLimit) || !limit(RLIMIT_AS, launch.addressSpaceLimit)) ::_exit(126);
    if (launch.ignoredSignal != 0 && ::signal(launch.ignoredSignal, SIG_IGN) == SIG_ERR) {
      ignoreThroughTheKernel(launch.ignoredSignal);
    }
    if (launch.blockedSignal != 0) blockThroughTheKernel(launch.blockedSignal);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  (void)::close(out[1]);
  (void)::close(err[1]);
  StartedProgram started;
  started.pid = pid;
  started.out = launch.closedOutput ? -1 : out[0];
  started.err = err[0];
  return started;
}

namespace {

std::string readAll(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  (void)::close(fd);
  return text;
}

}  // namespace

ProgramRun finishProgram(StartedProgram& program) {
  ProgramRun run;
  run.out = readAll(program.out);
  run.err = readAll(program.err);
  program.out = -1;
  program.err = -1;
  int status = 0;
  while (::waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

ProgramRun launchProgram(const std::filesystem::path& folder, const Launch& launch) {
  StartedProgram program = startProgram(folder, launch);
  return finishProgram(program);
}

bool unnamedFilesWork(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  (void)::close(fd);
  return true;
}

std::string attributeOf(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t got = ::getxattr(path.c_str(), name, value, sizeof value);
  return got < 0 ? "" : std::string(value, static_cast<std::size_t>(got));
}

}  // namespace edcalc::testing
