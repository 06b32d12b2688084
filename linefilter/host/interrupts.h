// What an interrupt does to a run: it removes the run's copy of the list,
// and the process ends as an interrupted one ends.

#ifndef KORVELAN_LINEFILTER_HOST_INTERRUPTS_H_
#define KORVELAN_LINEFILTER_HOST_INTERRUPTS_H_

#include "copy_location.h"

namespace korvelan {

/// Makes an interrupt remove this copy while it is named, until the next
/// call; WatchCopy(nullptr) ends it.
void WatchCopy(const CopyLocation* copy);

/// Installs the handler that does so, and then ends the process as an
/// interrupted one ends. On POSIX the interrupts are every signal whose
/// default action ends the process and that can be caught (SIGINT, SIGTERM,
/// SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGSEGV, the real-time ones
/// and the rest), but SIGPIPE and SIGXFSZ; the handler runs on a stack of
/// its own, and the process ends by the same signal, as the shell expects.
/// A signal that whoever started the process ignored (nohup, a background
/// job) stays ignored. On Windows they are Ctrl-C, Ctrl-Break and the
/// console's closing, and the status is STATUS_CONTROL_C_EXIT. False if the
/// handler could not be installed.
bool RemoveCopyOnInterrupt();

/// Holds the interrupts off for as long as it lives (the outermost of
/// several): one that comes meanwhile is handled once it ends, when the
/// watched copy's `named` tells the truth again. Only the run's own thread
/// holds them.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

namespace interrupts_internal {
/// The copy an interrupt removes, for the platform's handler.
extern const CopyLocation* volatile g_watched;
}  // namespace interrupts_internal

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_HOST_INTERRUPTS_H_
