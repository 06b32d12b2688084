#include "host/interrupts.h"

namespace korvelan {

namespace interrupts_internal {
const CopyLocation* volatile g_watched = nullptr;
}  // namespace interrupts_internal

void WatchCopy(const CopyLocation* copy) {
  interrupts_internal::g_watched = copy;
}

}  // namespace korvelan
