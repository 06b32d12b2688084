#include <windows.h>

#include "preview.h"
#include "win32_arguments.h"
#include "win32_host.h"

// As korvelan.exe takes them: the list's name from the wide command line.
int wmain(int argc, wchar_t** wargv) {
  // The marks for spaces and tabs are UTF-8.
  (void)::SetConsoleOutputCP(CP_UTF8);
  const korvelan::Win32Arguments arguments(argc, wargv);
  korvelan::SystemHost host;
  return korvelan::RunPreview(arguments.count(), arguments.values(), host);
}
