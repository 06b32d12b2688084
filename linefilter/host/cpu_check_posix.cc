#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "host/cpu_check.h"

namespace {

// Runs before the C++ runtime and every constructor: nothing else of the
// program has run yet, no file has been touched.
void CheckProcessor(int, char**, char**) {
  if (korvelan::HasX86_64_V3()) return;
  const char* next = korvelan::CPU_CHECK_MESSAGE;
  std::size_t left = korvelan::CPU_CHECK_MESSAGE_SIZE;
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, next, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(255);
    next += n;
    left -= static_cast<std::size_t>(n);
  }
  _exit(10);
}

__attribute__((used, section(".preinit_array"))) void (*const kCheck)(
    int, char**, char**) = CheckProcessor;

}  // namespace
