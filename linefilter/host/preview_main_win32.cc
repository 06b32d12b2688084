#include <windows.h>

#include "host/win32_arguments.h"
#include "host/win32_host.h"
#include "preview.h"

// As korvelan.exe takes them: the list's name from the wide command line.
// The host writes UTF-16 to a console, whatever its code page, and UTF-8
// to a file or a pipe; the console's code page stays as the user set it.
int wmain(int argc, wchar_t** wargv) {
  const korvelan::Win32Arguments arguments(argc, wargv);
  korvelan::SystemHost host;
  const int status =
      korvelan::RunPreview(arguments.count(), arguments.values(), host);
  // Windows knows no SIGPIPE: a reader that has gone is no failure.
  return status == korvelan::PREVIEW_PIPE_CLOSED ? 0 : status;
}
