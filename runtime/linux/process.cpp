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

// The signals whose default action ends the process and that come from
// outside the job: SIGKILL cannot be caught, the faults of an instruction
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and SIGABRT come from
// the job itself, whose state is then not to be trusted, and SIGPIPE and
// SIGXFSZ are ignored. The real-time signals, SIGRTMIN to SIGRTMAX, end
// the process by default too; forEachExitSignal adds them.
constexpr int kExitSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// Calls use for every signal that ends the process from outside it. The
// real-time range is read at run time, and once, as SIGRTMIN and SIGRTMAX
// are calls: the C library keeps its lowest signals for its threads.
template <typename Use>
void forEachExitSignal(Use use) {
  for (int sig : kExitSignals) use(sig);
  const int last = SIGRTMAX;
  for (int sig = SIGRTMIN; sig <= last; ++sig) use(sig);
}

// The signals that end the process from outside it, as one set, built the
// first time it is asked for so that each hold after is a single call.
const sigset_t& exitSignals() {
  static const sigset_t kSet = [] {
    sigset_t set;
    (void)::sigemptyset(&set);
    forEachExitSignal([&set](int sig) { (void)::sigaddset(&set, sig); });
    return set;
  }();
  return kSet;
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
  (void)::sigprocmask(SIG_BLOCK, &exitSignals(), &gMaskBeforeHold);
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

void prepareProcess() {
  // A write to a closed pipe and one past the file-size limit then fail
  // with EPIPE and EFBIG, which the job reports, instead of killing it.
  (void)::signal(SIGPIPE, SIG_IGN);
  (void)::signal(SIGXFSZ, SIG_IGN);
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
  const InterruptsHeld held;
  forEachExitSignal([&handler, &ignore, &inherited](int sig) {
    if (::sigaction(sig, &handler, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
      (void)::sigaction(sig, &ignore, nullptr);
    }
  });
}

}  // namespace edcalc
