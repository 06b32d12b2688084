// What an interrupt does to a run: it removes the run's temporary files,
// and the process ends as an interrupted one ends.

#ifndef KORVELAN_LINEFILTER_INTERRUPTS_H_
#define KORVELAN_LINEFILTER_INTERRUPTS_H_

#include "temp_file.h"

namespace korvelan {

/// Makes an interrupt remove these two temporary files (either may be
/// nullptr) while they are named, until the next call; WatchTemps(nullptr,
/// nullptr) ends it.
void WatchTemps(TempFile* temp, TempFile* staged);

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
bool RemoveTempsOnInterrupt();

/// Holds the interrupts off for as long as it lives (the outermost of
/// several): one that comes meanwhile is handled once it ends, when the
/// watched files' `named` tell the truth again. Only the run's own thread
/// holds them.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_INTERRUPTS_H_
