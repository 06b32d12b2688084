// How long a run waits for what another holds, and how long it tries again.

#ifndef KORVELAN_LINEFILTER_PATIENCE_H_
#define KORVELAN_LINEFILTER_PATIENCE_H_

#include <cstdint>

#include "host/host.h"

namespace korvelan {

/// How long a run waits, in milliseconds, while what it waits for stays as
/// it is: for the list's lock before it goes on without it, and on Windows
/// for a program that holds the list open before it gives up replacing it.
/// A change of what it watches (a list that other runs replace meanwhile)
/// starts the count again.
constexpr int PATIENCE_MS = 5000;
/// However often its patience starts again, a wait, or a run that reads
/// a list again because it changed, ends after this many milliseconds.
constexpr int OVERALL_MS = 60000;
/// How often a waiting run looks again, in milliseconds.
constexpr int POLL_MS = 20;

/// A bounded wait, in steps of POLL_MS: PATIENCE_MS of them since the start
/// or the last Restart(), and OVERALL_MS in all, by the host's clock, from
/// the start.
class Patience {
 public:
  explicit Patience(Host& host) : host_(host) {
    if (host_.Clock(&start_) != 0) start_ = -1;
  }

  /// Sleeps one step and returns true; returns false instead once the
  /// patience or the overall bound is used up, or when the host cannot
  /// sleep.
  bool Wait() {
    if (waited_ >= PATIENCE_MS || OverallSpent() || host_.Sleep(POLL_MS) != 0) {
      return false;
    }
    waited_ += POLL_MS;
    return true;
  }
  /// Sleeps one step and returns true, within the overall bound alone:
  /// for what a live run of korvelan, or a writer, holds, which is waited
  /// for as long as that. False once the bound is used up, or when the
  /// host cannot sleep.
  bool WaitOverall() { return !OverallSpent() && host_.Sleep(POLL_MS) == 0; }
  /// What the run waits for has moved on: the patience starts again; the
  /// overall bound does not.
  void Restart() { waited_ = 0; }
  /// Whether the overall bound is used up (or the clock cannot be read),
  /// for a loop that tries again without sleeping.
  bool OverallSpent() const {
    std::int64_t now = 0;
    return start_ < 0 || host_.Clock(&now) != 0 || now - start_ >= OVERALL_MS;
  }

 private:
  Host& host_;
  std::int64_t start_ = -1;
  int waited_ = 0;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_PATIENCE_H_
