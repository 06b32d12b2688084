// One whole run of korvelan: filter a list in place.

#ifndef KORVELAN_LINEFILTER_STRIP_RUN_H_
#define KORVELAN_LINEFILTER_STRIP_RUN_H_

#include "host/host.h"

namespace korvelan {

/// Every run ends with this status, success and failure alike; the message
/// on standard output tells the outcome.
constexpr int EXIT_STATUS = 10;
/// The status when the run's last message could not be written out.
constexpr int EXIT_UNREPORTED = 255;

/// Runs korvelan once, as `korvelan LIST`: argv[1] names the list; further
/// arguments are ignored. Opens the list, the target file and the copy beside
/// the list, in that order, shows the banner, copies the list's lines that hold
/// no target into the copy and puts it in the list's place. Every file service
/// goes through `host`, and every message to standard output (descriptor 1)
/// under the DOS write rule. The list's path holds the old list or the complete
/// new one at every moment, and the finished message appears only when the list
/// was replaced, or when the filtered list would have been the list itself,
/// byte for byte: then the list is left as it is, and nothing is written to the
/// copy.
///
/// While it runs, an interrupt removes its copy, once
/// RemoveCopyOnInterrupt (interrupts.h) has installed the handler.
///
/// Returns EXIT_STATUS, or EXIT_UNREPORTED when writing the last message or
/// flushing standard output failed. Leaves no descriptor of its own open,
/// and changes no process-wide state but descriptors 0 to 2, which it opens
/// on /dev/null if they are closed.
int RunStrip(int argc, char* const* argv, Host& host);

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_STRIP_RUN_H_
