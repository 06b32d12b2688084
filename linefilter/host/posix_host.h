// The POSIX calls behind the seam.

#ifndef KORVELAN_LINEFILTER_HOST_POSIX_HOST_H_
#define KORVELAN_LINEFILTER_HOST_POSIX_HOST_H_

#include "host/host.h"

namespace korvelan {

/// The real calls, one system call each (LockList a few). Holds no state.
class PosixHost final : public Host {
 protected:
  KORVELAN_HOST_CALLS(KORVELAN_HOST_OVERRIDE)
};

/// The host the program runs on.
using SystemHost = PosixHost;

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_HOST_POSIX_HOST_H_
