#include <windows.h>

#include "host/interrupts.h"
#include "host/win32_arguments.h"
#include "host/win32_host.h"
#include "strip_run.h"

// The arguments come from the wide command line, in UTF-8, so that a list
// whose name is not ASCII is found; only the first one is used.
int wmain(int argc, wchar_t** wargv) {
  if (!korvelan::RemoveCopyOnInterrupt()) return korvelan::EXIT_UNREPORTED;
  const korvelan::Win32Arguments arguments(argc, wargv);
  korvelan::SystemHost host;
  return korvelan::RunStrip(arguments.count(), arguments.values(), host);
}
