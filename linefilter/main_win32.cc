#include <windows.h>

#include <array>

#include "interrupts.h"
#include "strip_run.h"
#include "win32_host.h"

// The arguments come from the wide command line, in UTF-8, so that a list
// whose name is not ASCII is found; only the first one is used.
int wmain(int argc, wchar_t** wargv) {
  if (!korvelan::RemoveCopyOnInterrupt()) return korvelan::EXIT_UNREPORTED;
  const int used = argc < 2 ? argc : 2;
  // Static: a thread's stack, or a small one, must do for the run.
  static std::array<std::array<char, 3 * korvelan::PATH_SIZE>, 2> utf8{};
  std::array<char*, 3> argv{};
  for (int i = 0; i < used; ++i) {
    // An argument that does not convert, being too long or holding a lone
    // surrogate, becomes the empty path, which opens nothing: never a part
    // of it, or a name with U+FFFD, which could be another file's.
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wargv[i], -1,
                              utf8[i].data(), static_cast<int>(utf8[i].size()),
                              nullptr, nullptr) <= 0) {
      utf8[i][0] = '\0';
    }
    argv[i] = utf8[i].data();
  }
  korvelan::SystemHost host;
  return korvelan::RunStrip(used, argv.data(), host);
}
