// How long a run waits for what another holds.

#ifndef KORVELAN_LINEFILTER_PATIENCE_H_
#define KORVELAN_LINEFILTER_PATIENCE_H_

#include "host.h"

namespace korvelan {

/// How long a run waits for a lock that another holds, in milliseconds:
/// for the list's lock before it goes on without it, for a temporary file
/// that another run of its user holds before it gives up. It counts only
/// time in which what the run waits for stays as it is: a list that other
/// runs replace meanwhile, or a temporary file that another run is still
/// writing, keeps it waiting its turn.
constexpr int PATIENCE_MS = 5000;
/// How often a waiting run looks again, in milliseconds.
constexpr int POLL_MS = 20;

/// A bounded wait, in steps of POLL_MS.
class Patience {
 public:
  explicit Patience(Host& host) : host_(host) {}

  /// Sleeps one step and returns true; returns false instead once
  /// PATIENCE_MS have been waited since the start or the last Restart(),
  /// or when the host cannot sleep.
  bool Wait() {
    if (waited_ >= PATIENCE_MS || host_.Sleep(POLL_MS) != 0) return false;
    waited_ += POLL_MS;
    return true;
  }
  /// What the run waits for has moved on: the count starts again.
  void Restart() { waited_ = 0; }

 private:
  Host& host_;
  int waited_ = 0;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_PATIENCE_H_
