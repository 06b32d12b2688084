// The names of a list's lock and of a run's claim on it on Windows (see
// Host::LockList and Host::Claim), which the tests' tool takes too.

#ifndef KORVELAN_LINEFILTER_HOST_WIN32_LOCK_NAME_H_
#define KORVELAN_LINEFILTER_HOST_WIN32_LOCK_NAME_H_

#include <windows.h>

#include <array>
#include <cstdint>
#include <cwchar>
#include <string_view>

namespace korvelan {

/// Wide characters of a lock's name, its terminator included.
constexpr std::size_t LOCK_NAME_SIZE = 96;

/// The file name at the end of `path` as the file system holds it: the
/// long name a directory lookup returns, where the file is there (and the
/// name is no pattern, which would find another file's entry), else the
/// last component as typed, without the dots and spaces that Windows drops
/// from its end when it opens the name. `entry` holds the name found.
inline std::wstring_view HeldName(const wchar_t* path,
                                  WIN32_FIND_DATAW* entry) {
  const wchar_t* name = path;
  for (const wchar_t* c = path; *c != L'\0'; ++c) {
    if (*c == L'\\' || *c == L'/' || *c == L':') name = c + 1;
  }
  std::size_t length = std::wcslen(name);
  while (length > 0 && (name[length - 1] == L'.' || name[length - 1] == L' ')) {
    --length;
  }
  if (std::wcspbrk(name, L"*?") == nullptr) {
    const HANDLE found = ::FindFirstFileExW(path, FindExInfoBasic, entry,
                                            FindExSearchNameMatch, nullptr, 0);
    if (found != INVALID_HANDLE_VALUE) {
      (void)::FindClose(found);
      return entry->cFileName;
    }
  }
  return {name, length};
}

/// Writes the name of the mutex that locks the file `path` (a full path)
/// in the directory `dir` (an open handle on it) into `lock_name`, or, for
/// a `slot` of 0 or more, the name of a run's claim on it with the copy of
/// that number. The name is one for the directory's identity (its volume
/// and file ID, however its path is spelled: a drive letter, \\?\, another
/// letter case) and the file's name as the file system holds it: the long
/// name a directory lookup returns, whether `path` ends in the short 8.3
/// name, another letter case, or Windows' trailing dots and spaces, folded
/// to upper case. Its namespace is Global, so that runs in every session
/// (a scheduled task's session 0 and a logged-on user's) meet on it. False,
/// with the last Win32 error set, if the directory's identity cannot be
/// read.
inline bool ListLockName(HANDLE dir, const wchar_t* path,
                         std::array<wchar_t, LOCK_NAME_SIZE>* lock_name,
                         int slot = -1) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(dir, &info)) return false;
  WIN32_FIND_DATAW entry;
  const std::wstring_view held = HeldName(path, &entry);
  const wchar_t* name = held.data();
  const int length = static_cast<int>(held.size());
  // Upper case by the file system's rules (no LCMAP_LINGUISTIC_CASING), so
  // that two spellings of one name meet on one mutex; kernel32's call, as
  // user32's CharUpperBuffW would add a DLL.
  constexpr std::size_t kNameSize = 1024;
  std::array<wchar_t, kNameSize> folded;
  const int folded_length =
      length == 0
          ? 0
          : ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name,
                            length, folded.data(), static_cast<int>(kNameSize),
                            nullptr, nullptr, 0);
  if (length > 0 && folded_length <= 0) return false;
  // FNV-1a over the identity and the name, as a mutex name may hold no
  // backslash and has a length limit.
  std::uint64_t hash = 0xcbf29ce484222325;
  const auto mix = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      hash = (hash ^ ((value >> (8 * i)) & 0xff)) * 0x100000001b3;
    }
  };
  mix(info.dwVolumeSerialNumber, 4);
  mix(info.nFileIndexHigh, 4);
  mix(info.nFileIndexLow, 4);
  for (int i = 0; i < folded_length; ++i) mix(folded[i], 2);
  const auto id = static_cast<unsigned long long>(hash);
  if (slot < 0) {
    (void)::swprintf(lock_name->data(), lock_name->size(),
                     L"Global\\korvelan-list-%016llx", id);
  } else {
    (void)::swprintf(lock_name->data(), lock_name->size(),
                     L"Global\\korvelan-claim-%016llx-%d", id, slot);
  }
  return true;
}

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_HOST_WIN32_LOCK_NAME_H_
