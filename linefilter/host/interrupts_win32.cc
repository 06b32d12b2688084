#include <windows.h>

#include "host/interrupts.h"

namespace korvelan {
namespace {

// Windows calls the console handler on a thread of its own: the lock keeps
// it out while the run creates, renames or removes its copy.
SRWLOCK g_interrupt_lock = SRWLOCK_INIT;
// How deep the run's InterruptsHeld go; the lock is not recursive.
int g_depth = 0;

// Ctrl-C, Ctrl-Break, the console window closed, a logoff or a shutdown.
BOOL WINAPI OnConsoleEvent(DWORD) {
  // Never released: the process ends here, and the run must not go on to
  // a rename meanwhile.
  ::AcquireSRWLockExclusive(&g_interrupt_lock);
  const CopyLocation* copy = interrupts_internal::g_watched;
  if (copy != nullptr && copy->named) {
    // Static: the console's thread has a small stack.
    static wchar_t wide[PATH_SIZE];
    if (::MultiByteToWideChar(CP_UTF8, 0, copy->path.data(), -1, wide,
                              PATH_SIZE) > 0) {
      (void)::DeleteFileW(wide);
    }
  }
  // What Windows' own handler does: the status of an interrupted program.
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

InterruptsHeld::InterruptsHeld() {
  if (g_depth++ == 0) ::AcquireSRWLockExclusive(&g_interrupt_lock);
}

InterruptsHeld::~InterruptsHeld() {
  if (--g_depth == 0) ::ReleaseSRWLockExclusive(&g_interrupt_lock);
}

bool RemoveCopyOnInterrupt() {
  return ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

}  // namespace korvelan
