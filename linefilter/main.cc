#include <csignal>

#include "files.h"
#include "host.h"
#include "strip_run.h"

namespace {

// Ctrl-C, cron's kill or a hang-up: the list is untouched until the rename,
// so removing the temporary file is all there is to do. SA_RESETHAND has
// restored the default action, so the re-raised signal ends the process as
// the shell expects.
void OnInterrupt(int signal) {
  korvelan::RemoveWatchedTemps();
  std::raise(signal);
}

bool SetUpSignals() {
  // A broken standard output or a file-size limit must show up as a failed
  // write, never end the run halfway.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR ||
      std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
    return false;
  }
  struct sigaction interrupt = {};
  interrupt.sa_handler = OnInterrupt;
  interrupt.sa_flags = SA_RESETHAND;
  sigemptyset(&interrupt.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&interrupt.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started us (nohup, a background job) stays
    // ignored.
    struct sigaction previous;
    if (sigaction(signal, nullptr, &previous) != 0) return false;
    if (previous.sa_handler == SIG_IGN) continue;
    if (sigaction(signal, &interrupt, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!SetUpSignals()) return korvelan::EXIT_UNREPORTED;
  korvelan::PosixHost host;
  return korvelan::RunStrip(argc, argv, host);
}
