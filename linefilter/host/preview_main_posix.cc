#include <csignal>

#include "host/posix_host.h"
#include "preview.h"

// A closed pipe (korvelan-preview LIST | head) shows as a failed write,
// which ends the preview at once; then it ends by SIGPIPE, as a program
// that wrote into that pipe conventionally does.
int main(int argc, char** argv) {
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return 1;
  korvelan::SystemHost host;
  const int status = korvelan::RunPreview(argc, argv, host);
  if (status == korvelan::PREVIEW_PIPE_CLOSED) {
    sigset_t pipe;
    if (sigemptyset(&pipe) == 0 && sigaddset(&pipe, SIGPIPE) == 0 &&
        sigprocmask(SIG_UNBLOCK, &pipe, nullptr) == 0 &&
        std::signal(SIGPIPE, SIG_DFL) != SIG_ERR) {
      (void)std::raise(SIGPIPE);
    }
  }
  return status;
}
