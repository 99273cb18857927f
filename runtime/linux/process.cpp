// The process on Linux: SIGPIPE and SIGXFSZ ignored, and every other signal
// that ends a process from outside it handled so that it removes the
// unfinished results file.
#include "runtime/process.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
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

// A signal set as the kernel takes it, in the system calls themselves:
// _NSIG / 8 bytes (8, or 16 on MIPS with its 128 signals) in words of
// unsigned long, signal n at bit (n - 1) % W of word (n - 1) / W, W the
// bits of a word, whatever the byte order. The C library's own sets and
// calls leave out the signals it keeps for its threads, 32 and 33
// (SIGCANCEL and SIGSETXID), which to the kernel are real-time signals like
// the others and end a process by default; the hold and the handlers take
// them in through the system calls.
constexpr std::size_t kKernelSetBytes = _NSIG / 8;
constexpr std::size_t kWordBits = CHAR_BIT * sizeof(unsigned long);
struct KernelSignals {
  unsigned long words[kKernelSetBytes / sizeof(unsigned long)] = {};
  bool operator==(const KernelSignals&) const = default;
};
static_assert(sizeof(KernelSignals) == kKernelSetBytes && kKernelSetBytes <= sizeof(sigset_t),
              "the kernel's set is whole words, within the C library's");

bool hasSignal(const KernelSignals& set, int sig) {
  const auto bit = static_cast<std::size_t>(sig - 1);
  return (set.words[bit / kWordBits] >> (bit % kWordBits) & 1UL) != 0;
}
void setSignal(KernelSignals* set, int sig, bool on) {
  const auto bit = static_cast<std::size_t>(sig - 1);
  const unsigned long mask = 1UL << (bit % kWordBits);
  unsigned long& word = set->words[bit / kWordBits];
  word = on ? word | mask : word & ~mask;
}

// A signal's action as the kernel holds it: room for any architecture's
// layout (handler and flags in either order, a restorer or not, then a
// mask of the kernel's size), which the C library's own struct exceeds.
// Only two are ever made here: all zero, which on every layout is the
// default action with no flags and an empty mask, as exec leaves a signal
// that was not ignored; and a copy of one the C library set, read back.
struct KernelAction {
  unsigned long words[sizeof(struct sigaction) / sizeof(unsigned long) + 1] = {};
  bool operator==(const KernelAction&) const = default;
};
constexpr KernelAction kDefaultAction{};

// Sets sig's action to action and reads the one before into old, either
// may be null, as rt_sigaction does.
long kernelAction(int sig, const KernelAction* action, KernelAction* old) {
  return ::syscall(SYS_rt_sigaction, sig, action, old, kKernelSetBytes);
}

// The signals that end the process from outside it, as one set, built the
// first time it is asked for.
const KernelSignals& exitSignals() {
  static const KernelSignals kSet = [] {
    KernelSignals set;
    const int last = SIGRTMAX;
    for (int sig = 1; sig <= last; ++sig) setSignal(&set, sig, true);
    for (int sig : kNotExitSignals) setSignal(&set, sig, false);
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
    if (hasSignal(exitSignals(), sig)) use(sig);
  }
}

// The file a handler removes, built before it is set, so that the handler
// only reads a finished name and calls unlink, which is async-signal-safe.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
char gNewFilePath[PATH_MAX];
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t gNewFileSet = 0;

// Removes the unfinished file, then ends the run as the signal would have
// with no handler: default action back, the signal sent again. It stays
// blocked until the handler returns, and then ends the process. Both go
// through the system calls, since the C library's sigaction and raise
// refuse 32 and 33; the process has one thread, so kill reaches it.
void onExitSignal(int sig) {
  const int savedErrno = errno;
  if (gNewFileSet != 0) (void)::unlink(gNewFilePath);
  gNewFileSet = 0;
  (void)kernelAction(sig, &kDefaultAction, nullptr);
  (void)::kill(::getpid(), sig);
  errno = savedErrno;
}

// The signals whose handler was set through the system call, the C library
// refusing them: a copy of the action it set for another signal.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
KernelSignals gHandledRaw;

// Whether sig, come now, would end the run: its action is the default or
// this file's handler, not SIG_IGN. A signal the C library refuses has its
// action read through the system call: the default (all zero), the handler
// set here, or else SIG_IGN left by the parent (exec keeps nothing else of
// an action) or a handler of the C library's own, neither of which ends it.
bool endsTheRun(int sig) {
  struct sigaction action {};
  if (::sigaction(sig, nullptr, &action) == 0) return action.sa_handler != SIG_IGN;
  KernelAction raw;
  if (kernelAction(sig, nullptr, &raw) != 0) return false;
  return raw == kDefaultAction || hasSignal(gHandledRaw, sig);
}

}  // namespace

namespace {

// The signal mask before the outermost holdInterrupts, as the kernel gave
// it, 32 and 33 included; how deep the holds are; whether the mask was read.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
KernelSignals gMaskBeforeHold;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
int gHolds = 0;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
bool gMaskHeld = false;

}  // namespace

void holdInterrupts() {
  if (gHolds++ != 0) return;
  // Every signal that can be held, all the kernel's bits: those that do
  // not end the run (a stop, a child's end) are only put off for the
  // moment, and the kernel itself leaves out SIGKILL and SIGSTOP.
  KernelSignals all;
  for (unsigned long& word : all.words) word = ~0UL;
  gMaskHeld = ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, &gMaskBeforeHold, kKernelSetBytes) == 0;
}

void releaseInterrupts() {
  if (--gHolds != 0) return;
  // Exactly the mask from before: the C library's sigprocmask would drop
  // 32 and 33 from it, and so unblock them where the parent blocked them.
  if (gMaskHeld) (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &gMaskBeforeHold, nullptr, kKernelSetBytes);
  gMaskHeld = false;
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
  KernelSignals pending;
  if (::syscall(SYS_rt_sigpending, &pending, kKernelSetBytes) != 0) return false;
  // Mostly none at all.
  if (pending == KernelSignals{}) return false;
  bool ends = false;
  forEachExitSignal([&](int sig) {
    // A signal blocked before the hold stays blocked after it, and one
    // ignored is dropped as it is let through: neither ends the run.
    if (ends || !hasSignal(pending, sig) || (gMaskHeld && hasSignal(gMaskBeforeHold, sig))) return;
    ends = endsTheRun(sig);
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
  // The C library passes the mask on to the kernel as it is, 32 and 33
  // in it, which its own sigaddset would refuse.
  (void)::sigemptyset(&handler.sa_mask);
  std::memcpy(&handler.sa_mask, &exitSignals(), sizeof(KernelSignals));
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // One call per signal sets the handler and reads back what the parent
  // left, and a signal the parent ignores (nohup, a background job) is
  // given SIG_IGN again. Held meanwhile, such a signal waits instead of
  // running the handler, and setting SIG_IGN discards it.
  struct sigaction inherited {};
  // The kernel's action is laid out by each architecture, and some need
  // the C library's restorer to return from a handler: a signal that the
  // C library refuses (32, 33) is given a copy of the action it set for
  // the first signal, read back through the system call. Only one whose
  // action is still the default gets it; one the parent ignored, or any
  // other action, stays.
  KernelAction handlerAction;
  bool haveHandlerAction = false;
  forEachExitSignal([&](int sig) {
    if (::sigaction(sig, &handler, &inherited) == 0) {
      if (!haveHandlerAction) haveHandlerAction = kernelAction(sig, nullptr, &handlerAction) == 0;
      if (inherited.sa_handler == SIG_IGN) (void)::sigaction(sig, &ignore, nullptr);
      return;
    }
    KernelAction now;
    if (haveHandlerAction && kernelAction(sig, nullptr, &now) == 0 && now == kDefaultAction &&
        kernelAction(sig, &handlerAction, nullptr) == 0) {
      setSignal(&gHandledRaw, sig, true);
    }
  });
}

SystemError enterFolder(const std::string& folder) {
  return ::chdir(folder.c_str()) == 0 ? 0 : static_cast<SystemError>(errno);
}

bool longFoldersNeedSetting() { return false; }

}  // namespace edcalc
