// hold.exe PATH SHARE: opens PATH for reading and writing, sharing it as
// SHARE says ("none", "read-write": every share mode but delete), says
// "held" and keeps it open until it is ended.

#include <windows.h>

#include <cstdio>
#include <cstring>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const DWORD share = std::wcscmp(argv[2], L"none") == 0
                          ? 0
                          : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const HANDLE file =
      ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  ::Sleep(INFINITE);
  return 0;
}
