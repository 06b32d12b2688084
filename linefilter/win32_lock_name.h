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

/// Writes the name of the mutex that locks the file at `path` into `name`:
/// one for every spelling of the file's full path, in any letter case.
/// False, with the last Win32 error set, if the path cannot be made full.
inline bool ListLockName(const wchar_t* path,
                         std::array<wchar_t, LOCK_NAME_SIZE>* name) {
  constexpr std::size_t kPathSize = 4096;
  std::array<wchar_t, kPathSize> full;
  const DWORD length =
      ::GetFullPathNameW(path, kPathSize, full.data(), nullptr);
  if (length == 0 || length >= kPathSize) return false;
  // Upper case by the file system's rules (no LCMAP_LINGUISTIC_CASING), so
  // that two spellings of one name meet on one mutex; kernel32's call, as
  // user32's CharLowerBuffW would add a DLL.
  std::array<wchar_t, kPathSize> folded;
  const int folded_length =
      ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.data(),
                      static_cast<int>(length), folded.data(),
                      static_cast<int>(kPathSize), nullptr, nullptr, 0);
  if (folded_length <= 0) return false;
  // The path's FNV-1a hash, as a mutex name may hold no backslash and has a
  // length limit.
  std::uint64_t hash = 0xcbf29ce484222325;
  for (int i = 0; i < folded_length; ++i) {
    hash = (hash ^ folded[i]) * 0x100000001b3;
  }
  (void)::swprintf(name->data(), name->size(), L"Local\\korvelan-list-%016llx",
                   static_cast<unsigned long long>(hash));
  return true;
}

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_WIN32_LOCK_NAME_H_
