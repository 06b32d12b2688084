#include <csignal>

#include "host/interrupts.h"
#include "host/posix_host.h"
#include "strip_run.h"

namespace {

// A broken standard output or a file-size limit must show up as a failed
// write, never end the run halfway. Ctrl-C, cron's kill or a hang-up find
// the list untouched until the rename, so removing the run's copy is all
// there is to do.
bool SetUpSignals() {
  return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR &&
         std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR &&
         korvelan::RemoveCopyOnInterrupt();
}

}  // namespace

int main(int argc, char** argv) {
  if (!SetUpSignals()) return korvelan::EXIT_UNREPORTED;
  korvelan::SystemHost host;
  return korvelan::RunStrip(argc, argv, host);
}
