#include <csignal>

#include "host.h"
#include "strip_run.h"

int main(int argc, char** argv) {
  // A broken standard output or a file-size limit must show up as a failed
  // write, never end the run halfway.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR ||
      std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
    return korvelan::EXIT_UNREPORTED;
  }
  korvelan::PosixHost host;
  return korvelan::RunStrip(argc, argv, host);
}
