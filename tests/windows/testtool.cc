// testtool.exe, for the Windows tests, which run it under Wine:
//   testtool hold PATH SHARE [SECONDS]
//                             opens PATH for reading and writing, sharing it
//                             as SHARE says ("none", or "read-write": every
//                             share mode but delete; "reader": for reading
//                             alone, sharing every mode but delete), says
//                             "held" and keeps it open until it is ended, or
//                             for SECONDS;
//   testtool dacl PATH        prints PATH's DACL in SDDL;
//   testtool lock PATH [SECONDS]
//                             takes the lock korvelan takes on the list at
//                             PATH, says "held" and keeps it until it is
//                             ended, or for SECONDS, as any program may;
//   testtool short PATH       prints the 8.3 short name of PATH's last
//                             component, as Windows makes it;
//   testtool append PATH COUNT MILLISECONDS
//                             appends COUNT lines to PATH, UPLOAD00000 on,
//                             each by opening, appending and closing it, as
//                             a board does, MILLISECONDS apart, trying again
//                             while the file is not to be had (a sharing
//                             violation, as a board does); says "done".
//   testtool interleave PATH PROGRAM ARGUMENT MILLISECONDS
//                             runs PROGRAM ARGUMENT (a Linux path is taken
//                             as Wine's Z: drive's) and, each time PATH can
//                             be opened for appending while it runs, stops
//                             it, appends a line as `append` does, and lets
//                             it go on; for MILLISECONDS after each, only
//                             once PATH is smaller (the list replaced), at
//                             once; says "appended COUNT" at its end.

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "host/win32_lock_name.h"

namespace {

int Hold(const wchar_t* path, const wchar_t* share, DWORD milliseconds) {
  const DWORD mode =
      std::wcscmp(share, L"none") == 0 ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  const DWORD access = std::wcscmp(share, L"reader") == 0
                           ? GENERIC_READ
                           : GENERIC_READ | GENERIC_WRITE;
  const HANDLE file = ::CreateFileW(path, access, mode, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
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
  const std::wstring list =
      split == std::wstring::npos ? dir : dir.substr(split + 1);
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

int Short(const wchar_t* path) {
  wchar_t name[MAX_PATH];
  const DWORD length = ::GetShortPathNameW(path, name, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  const wchar_t* last = name;
  for (const wchar_t* c = name; *c != L'\0'; ++c) {
    if (*c == L'\\' || *c == L'/') last = c + 1;
  }
  std::printf("%ls\n", last);
  return 0;
}

int Append(const wchar_t* path, unsigned long count, DWORD milliseconds) {
  for (unsigned long n = 0; n < count; ++n) {
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "UPLOAD%05lu.ZIP  a new game\r\n", n);
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 30000; ++tries) {
      file = ::CreateFileW(path, FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) break;
      const DWORD error = ::GetLastError();
      if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED &&
          error != ERROR_FILE_NOT_FOUND) {
        return 1;
      }
      ::Sleep(1);
    }
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE ||
        !::WriteFile(file, line, length, &written, nullptr) ||
        written != static_cast<DWORD>(length) || !::CloseHandle(file)) {
      return 1;
    }
    ::Sleep(milliseconds);
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}

// Appends line `count` to `path`, with `thread` stopped meanwhile: 1 if it
// did, and *size is the file's size then; 0 if `path` is not to be had
// now; -1 on a failure.
int AppendStopped(const wchar_t* path, HANDLE thread, unsigned long count,
                  ULONGLONG* size) {
  const HANDLE file =
      ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  // Stopped where the list let the writer in, the run cannot move on
  // before the line is there; one that has just ended is not stopped.
  const bool stopped = ::SuspendThread(thread) != static_cast<DWORD>(-1);
  if (!stopped && ::WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return -1;
  char line[64];
  const int length = std::snprintf(line, sizeof line,
                                   "UPLOAD%05lu.ZIP  a new game\r\n", count);
  DWORD written = 0;
  LARGE_INTEGER end;
  const bool appended = ::WriteFile(file, line, length, &written, nullptr) &&
                        written == static_cast<DWORD>(length) &&
                        ::GetFileSizeEx(file, &end) && ::CloseHandle(file);
  *size = end.QuadPart;
  if (stopped && ::ResumeThread(thread) == static_cast<DWORD>(-1)) return -1;
  return appended ? 1 : -1;
}

// The size of the file at `path`, looked up without opening it: a handle
// on it, even one that reads nothing, would keep the run from renaming
// over it.
ULONGLONG SizeAt(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return 0;
  return (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

int Interleave(const wchar_t* path, const wchar_t* program,
               const wchar_t* argument, DWORD milliseconds) {
  std::wstring command = L"\"";
  if (program[0] == L'/') command += L"Z:";
  for (const wchar_t* c = program; *c != L'\0'; ++c) {
    command += *c == L'/' ? L'\\' : *c;
  }
  command += L"\" ";
  command += argument;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &child)) {
    return 1;
  }
  unsigned long count = 0;
  ULONGLONG size = 0;
  // The run's own bound ends the loop; the count is a second one.
  while (::WaitForSingleObject(child.hProcess, 0) == WAIT_TIMEOUT &&
         count < 100000) {
    const int appended = AppendStopped(path, child.hThread, count, &size);
    if (appended == 0) continue;
    if (appended < 0) return 1;
    ++count;
    // Meanwhile the first writer to reach a new list at the name (one
    // smaller than the last, with lines removed) appends at once: it finds
    // the list just as the rename left it.
    const ULONGLONG until = ::GetTickCount64() + milliseconds;
    while (::GetTickCount64() < until) {
      const ULONGLONG now = SizeAt(path);
      if (now == 0 || now >= size) continue;
      const int reached = AppendStopped(path, child.hThread, count, &size);
      if (reached < 0) return 1;
      count += reached;
    }
  }
  (void)::WaitForSingleObject(child.hProcess, INFINITE);
  std::printf("appended %lu\n", count);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if ((argc == 4 || argc == 5) && std::wcscmp(argv[1], L"hold") == 0) {
    return Hold(
        argv[2], argv[3],
        argc == 5 ? 1000 * std::wcstoul(argv[4], nullptr, 10) : INFINITE);
  }
  if (argc == 3 && std::wcscmp(argv[1], L"dacl") == 0) return Dacl(argv[2]);
  if ((argc == 3 || argc == 4) && std::wcscmp(argv[1], L"lock") == 0) {
    return Lock(argv[2], argc == 4 ? 1000 * std::wcstoul(argv[3], nullptr, 10)
                                   : INFINITE);
  }
  if (argc == 3 && std::wcscmp(argv[1], L"short") == 0) return Short(argv[2]);
  if (argc == 5 && std::wcscmp(argv[1], L"append") == 0) {
    return Append(argv[2], std::wcstoul(argv[3], nullptr, 10),
                  std::wcstoul(argv[4], nullptr, 10));
  }
  if (argc == 6 && std::wcscmp(argv[1], L"interleave") == 0) {
    return Interleave(argv[2], argv[3], argv[4],
                      std::wcstoul(argv[5], nullptr, 10));
  }
  return 2;
}
