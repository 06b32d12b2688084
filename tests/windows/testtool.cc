// testtool.exe, for the Windows tests, which run it under Wine:
//   testtool hold PATH SHARE [SECONDS]
//                             opens PATH for reading and writing, sharing it
//                             as SHARE says ("none", or "read-write": every
//                             share mode but delete), says "held" and keeps
//                             it open until it is ended, or for SECONDS;
//   testtool dacl PATH        prints PATH's DACL in SDDL;
//   testtool lock PATH [SECONDS]
//                             takes the lock korvelan takes on the list at
//                             PATH, says "held" and keeps it until it is
//                             ended, or for SECONDS, as any program may.

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "win32_lock_name.h"

namespace {

int Hold(const wchar_t* path, const wchar_t* share, DWORD milliseconds) {
  const DWORD mode = std::wcscmp(share, L"none") == 0
                         ? 0
                         : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const HANDLE file =
      ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, mode, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  ::Sleep(milliseconds);
  ::CloseHandle(file);
  std::printf("let go\n");
  std::fflush(stdout);
  return 0;
}

int Dacl(const wchar_t* path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
    return 1;
  }
  LPWSTR text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
          nullptr)) {
    return 1;
  }
  std::printf("%ls\n", text);
  return 0;
}

int Lock(const wchar_t* path, DWORD milliseconds) {
  // The list's directory and its name in it, as korvelan splits its path.
  std::wstring dir(path);
  const std::size_t split = dir.find_last_of(L"\\/");
  const std::wstring list = split == std::wstring::npos ? dir : dir.substr(split + 1);
  dir = split == std::wstring::npos ? L"." : dir.substr(0, split + 1);
  const HANDLE folder = ::CreateFileW(
      dir.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::array<wchar_t, korvelan::LOCK_NAME_SIZE> name;
  if (folder == INVALID_HANDLE_VALUE ||
      !korvelan::ListLockName(folder, path, &name)) {
    return 1;
  }
  const HANDLE mutex = ::CreateMutexW(nullptr, TRUE, name.data());
  if (mutex == nullptr || ::GetLastError() == ERROR_ALREADY_EXISTS) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  ::Sleep(milliseconds);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if ((argc == 4 || argc == 5) && std::wcscmp(argv[1], L"hold") == 0) {
    return Hold(argv[2], argv[3],
                argc == 5 ? 1000 * std::wcstoul(argv[4], nullptr, 10)
                          : INFINITE);
  }
  if (argc == 3 && std::wcscmp(argv[1], L"dacl") == 0) return Dacl(argv[2]);
  if ((argc == 3 || argc == 4) && std::wcscmp(argv[1], L"lock") == 0) {
    return Lock(argv[2], argc == 4 ? 1000 * std::wcstoul(argv[3], nullptr, 10)
                                   : INFINITE);
  }
  return 2;
}
