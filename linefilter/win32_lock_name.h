// The name of a list's lock on Windows (see Host::LockList), which the
// tests' tool takes too.

#ifndef KORVELAN_LINEFILTER_WIN32_LOCK_NAME_H_
#define KORVELAN_LINEFILTER_WIN32_LOCK_NAME_H_

#include <windows.h>

#include <array>
#include <cstdint>
#include <cwchar>

namespace korvelan {

/// Bytes of a lock's name, its terminator included.
constexpr std::size_t LOCK_NAME_SIZE = 64;

/// Writes the name of the mutex that locks the file `name` in the
/// directory `dir` (an open handle) into `lock_name`: one for the
/// directory's identity (its volume and file ID, however its path is
/// spelled: a drive letter, \\?\, another letter case) and the name as the
/// file system folds case. False, with the last Win32 error set, if the
/// directory's identity cannot be read.
inline bool ListLockName(HANDLE dir, const wchar_t* name,
                         std::array<wchar_t, LOCK_NAME_SIZE>* lock_name) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(dir, &info)) return false;
  // Upper case by the file system's rules (no LCMAP_LINGUISTIC_CASING), so
  // that two spellings of one name meet on one mutex; kernel32's call, as
  // user32's CharUpperBuffW would add a DLL.
  constexpr std::size_t kNameSize = 1024;
  std::array<wchar_t, kNameSize> folded;
  const int length = static_cast<int>(std::wcslen(name));
  const int folded_length =
      length == 0 ? 0
                  : ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE,
                                    name, length, folded.data(),
                                    static_cast<int>(kNameSize), nullptr,
                                    nullptr, 0);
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
  (void)::swprintf(lock_name->data(), lock_name->size(),
                   L"Local\\korvelan-list-%016llx",
                   static_cast<unsigned long long>(hash));
  return true;
}

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_WIN32_LOCK_NAME_H_
