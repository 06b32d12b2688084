#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "host/interrupts.h"

namespace korvelan {
namespace {

// Every signal whose default action ends the process and that can be
// caught, but SIGPIPE and SIGXFSZ, which main ignores so that a closed pipe
// or a file size limit shows as a failed write: whichever ends the run, its
// copy goes, since one that took the list's owner is no later run's to
// remove, and a kill leaves one anyway. The real-time signals follow, from
// SIGRTMIN to SIGRTMAX.
constexpr int kFatalSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
    SIGBUS,    SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM,
    SIGTERM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGIO)
    SIGIO,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
};

// Calls `use` with each fatal signal.
template <typename Use>
void ForEachFatalSignal(Use use) {
  for (int signal : kFatalSignals) use(signal);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) use(signal);
#endif
}

// The handler's own stack: a run that overflows its stack (SIGSEGV) must
// still remove its copy.
alignas(16) char g_signal_stack[64 * 1024];

// How deep the run's InterruptsHeld go, and the mask the outermost saved.
int g_depth = 0;
bool g_blocked = false;
sigset_t g_previous;

void OnInterrupt(int signal) {
  const CopyLocation* copy = interrupts_internal::g_watched;
  if (copy != nullptr && copy->named) {
    ::unlinkat(copy->dir, copy->name.data(), 0);
  }
  // SA_RESETHAND has restored the default action.
  std::raise(signal);
}

}  // namespace

InterruptsHeld::InterruptsHeld() {
  if (g_depth++ > 0) return;
  sigset_t set;
  sigemptyset(&set);
  ForEachFatalSignal([&](int signal) { sigaddset(&set, signal); });
  g_blocked = ::sigprocmask(SIG_BLOCK, &set, &g_previous) == 0;
}

InterruptsHeld::~InterruptsHeld() {
  if (--g_depth > 0 || !g_blocked) return;
  g_blocked = false;
  (void)::sigprocmask(SIG_SETMASK, &g_previous, nullptr);
}

bool RemoveCopyOnInterrupt() {
  stack_t stack = {};
  stack.ss_sp = g_signal_stack;
  stack.ss_size = sizeof g_signal_stack;
  if (::sigaltstack(&stack, nullptr) != 0) return false;
  struct sigaction interrupt = {};
  interrupt.sa_handler = OnInterrupt;
  interrupt.sa_flags = SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&interrupt.sa_mask);
  ForEachFatalSignal(
      [&](int signal) { sigaddset(&interrupt.sa_mask, signal); });
  bool installed = true;
  ForEachFatalSignal([&](int signal) {
    struct sigaction previous;
    if (!installed || ::sigaction(signal, nullptr, &previous) != 0) {
      installed = false;
      return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    installed = ::sigaction(signal, &interrupt, nullptr) == 0;
  });
  return installed;
}

}  // namespace korvelan
