// The process on Linux: SIGPIPE and SIGXFSZ ignored, and every other signal
// that ends a process from outside it handled so that it removes the
// unfinished results file.
#include "runtime/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "runtime/interrupts.h"

namespace edcalc {

namespace {

// The signals that do not end the process from outside it: SIGKILL and
// SIGSTOP cannot be caught, the faults of an instruction (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS) and SIGABRT come from the job itself,
// whose state is then not to be trusted, SIGPIPE and SIGXFSZ are ignored,
// and the default action of the rest is to stop, go on or do nothing.
// Every other signal, the real-time ones among them, ends the process by
// default and comes from outside it.
constexpr int kNotExitSignals[] = {SIGKILL, SIGSTOP, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP, SIGSYS,  SIGABRT,
                                   SIGPIPE, SIGXFSZ, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};

// The signals that end the process from outside it, as one set, built the
// first time it is asked for. The C library's fill leaves out the signals
// it keeps for its threads.
const sigset_t& exitSignals() {
  static const sigset_t kSet = [] {
    sigset_t set;
    (void)::sigfillset(&set);
    for (int sig : kNotExitSignals) (void)::sigdelset(&set, sig);
    return set;
  }();
  return kSet;
}

// Calls use for every signal that ends the process from outside it. The
// last is read at run time, and once, as SIGRTMAX is a call.
template <typename Use>
void forEachExitSignal(Use use) {
  const int last = SIGRTMAX;
  for (int sig = 1; sig <= last; ++sig) {
    if (::sigismember(&exitSignals(), sig) == 1) use(sig);
  }
}

// The file a handler removes, built before it is set, so that the handler
// only reads a finished name and calls unlink, which is async-signal-safe.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
char gNewFilePath[PATH_MAX];
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t gNewFileSet = 0;

// Removes the unfinished file, then ends the run as the signal would have
// with no handler: default action back, the signal raised again. It stays
// blocked until the handler returns, and then ends the process.
void onExitSignal(int sig) {
  const int savedErrno = errno;
  if (gNewFileSet != 0) (void)::unlink(gNewFilePath);
  gNewFileSet = 0;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  (void)::sigemptyset(&fallback.sa_mask);
  (void)::sigaction(sig, &fallback, nullptr);
  (void)::raise(sig);
  errno = savedErrno;
}

}  // namespace

namespace {

// The signal mask before the outermost holdInterrupts, and how deep the
// holds are.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
sigset_t gMaskBeforeHold;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
int gHolds = 0;

}  // namespace

void holdInterrupts() {
  if (gHolds++ != 0) return;
  // Every signal that can be held, which is one fill of a set: those that
  // do not end the run (a stop, a child's end) are only put off for the
  // moment.
  sigset_t all;
  (void)::sigfillset(&all);
  (void)::sigprocmask(SIG_BLOCK, &all, &gMaskBeforeHold);
}

void releaseInterrupts() {
  if (--gHolds != 0) return;
  (void)::sigprocmask(SIG_SETMASK, &gMaskBeforeHold, nullptr);
}

void armCleanUp(const std::string& path, FileHandle /*file*/) {
  // The kernel refuses any path of PATH_MAX bytes or more, so a name it has
  // just given a file always fits.
  if (path.size() >= sizeof gNewFilePath) return;
  std::memcpy(gNewFilePath, path.c_str(), path.size() + 1);
  gNewFileSet = 1;
}

void disarmCleanUp() { gNewFileSet = 0; }

bool interruptPending() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  // Mostly none at all.
  if (::sigisemptyset(&pending) == 1) return false;
  bool ends = false;
  forEachExitSignal([&](int sig) {
    // A signal blocked before the hold stays blocked after it, and one
    // ignored is dropped as it is let through: neither ends the run.
    if (ends || ::sigismember(&pending, sig) != 1 || ::sigismember(&gMaskBeforeHold, sig) == 1) return;
    struct sigaction action {};
    ends = ::sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_IGN;
  });
  return ends;
}

void prepareProcess() {
  // A write to a closed pipe and one past the file-size limit then fail
  // with EPIPE and EFBIG, which the job reports, instead of killing it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  (void)::sigaction(SIGPIPE, &ignore, nullptr);
  (void)::sigaction(SIGXFSZ, &ignore, nullptr);
}

void prepareCleanUp() {
  // Set once, and only where a file gets a name that a signal must take
  // back: a run whose new file is named only once it is complete, just
  // before the rename, holds the signals over that moment instead, and
  // needs no handler.
  static bool handlersSet = false;
  if (handlersSet) return;
  handlersSet = true;
  struct sigaction handler {};
  handler.sa_handler = onExitSignal;
  handler.sa_mask = exitSignals();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // One call per signal sets the handler and reads back what the parent
  // left, and a signal the parent ignores (nohup, a background job) is
  // given SIG_IGN again. Held meanwhile, such a signal waits instead of
  // running the handler, and setting SIG_IGN discards it.
  struct sigaction inherited {};
  forEachExitSignal([&handler, &ignore, &inherited](int sig) {
    if (::sigaction(sig, &handler, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
      (void)::sigaction(sig, &ignore, nullptr);
    }
  });
}

SystemError enterFolder(const std::string& folder) {
  return ::chdir(folder.c_str()) == 0 ? 0 : static_cast<SystemError>(errno);
}

}  // namespace edcalc
