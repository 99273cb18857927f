// The process on POSIX: SIGPIPE and SIGXFSZ ignored, and SIGINT, SIGTERM
// and SIGHUP handled so that they remove the unfinished results file.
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

constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The file a handler removes, built before it is set, so that the handler
// only reads a finished name and calls unlink, which is async-signal-safe.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
char gPendingPath[PATH_MAX];
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t gPendingSet = 0;

void sigsetOfExitSignals(sigset_t* set) {
  (void)::sigemptyset(set);
  for (int sig : kExitSignals) (void)::sigaddset(set, sig);
}

// Removes the unfinished file, then ends the run as the signal would have
// with no handler: default action back, the signal raised again. It stays
// blocked until the handler returns, and then ends the process.
void onExitSignal(int sig) {
  const int savedErrno = errno;
  if (gPendingSet != 0) (void)::unlink(gPendingPath);
  gPendingSet = 0;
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
  sigset_t set;
  sigsetOfExitSignals(&set);
  (void)::sigprocmask(SIG_BLOCK, &set, &gMaskBeforeHold);
}

void releaseInterrupts() {
  if (--gHolds != 0) return;
  (void)::sigprocmask(SIG_SETMASK, &gMaskBeforeHold, nullptr);
}

void setPendingFile(const std::string& path) {
  // The kernel refuses any path of PATH_MAX bytes or more, so a name it has
  // just given a file always fits.
  if (path.size() >= sizeof gPendingPath) return;
  std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
  gPendingSet = 1;
}

void forgetPendingFile() { gPendingSet = 0; }

void prepareProcess() {
  // A write to a closed pipe and one past the file-size limit then fail
  // with EPIPE and EFBIG, which the job reports, instead of killing it.
  (void)::signal(SIGPIPE, SIG_IGN);
  (void)::signal(SIGXFSZ, SIG_IGN);
  struct sigaction handler {};
  handler.sa_handler = onExitSignal;
  sigsetOfExitSignals(&handler.sa_mask);
  for (int sig : kExitSignals) {
    struct sigaction inherited {};
    // A signal the parent ignores (nohup, a background job) stays ignored.
    if (::sigaction(sig, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    (void)::sigaction(sig, &handler, nullptr);
  }
}

}  // namespace edcalc
