#include <windows.h>

#include "host/cpu_check.h"

// The runtime's own entry, which sets up the C++ runtime and calls wmain
// (with -municode, the wide one).
extern "C" int mainCRTStartup();

// The program's entry point (the linker is told so): it runs before the
// C++ runtime and every constructor, so nothing else of the program has
// run yet and no file has been touched.
extern "C" int KorvelanEntry() {
  if (!korvelan::HasX86_64_V3()) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    const bool shown =
        out != nullptr && out != INVALID_HANDLE_VALUE &&
        ::WriteFile(out, korvelan::CPU_CHECK_MESSAGE,
                    korvelan::CPU_CHECK_MESSAGE_SIZE, &written, nullptr) &&
        written == korvelan::CPU_CHECK_MESSAGE_SIZE;
    ::ExitProcess(shown ? 10 : 255);
  }
  return mainCRTStartup();
}
