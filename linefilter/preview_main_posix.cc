#include <csignal>

#include "posix_host.h"
#include "preview.h"

// A closed pipe (korvelan-preview LIST | head) shows as a failed write.
int main(int argc, char** argv) {
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return 1;
  korvelan::SystemHost host;
  return korvelan::RunPreview(argc, argv, host);
}
