// A Windows program's arguments in UTF-8, from its wide command line.

#ifndef KORVELAN_LINEFILTER_HOST_WIN32_ARGUMENTS_H_
#define KORVELAN_LINEFILTER_HOST_WIN32_ARGUMENTS_H_

#include <windows.h>

#include <array>

#include "host/host.h"

namespace korvelan {

/// The arguments that wmain was given, in UTF-8. Their storage is static:
/// a thread's stack, or a small one, must do for the run. A command line
/// holds 32767 wide characters at most, which fit in the pool however they
/// convert.
class Win32Arguments {
 public:
  Win32Arguments(int argc, wchar_t** wargv)
      : count_(argc < kMaxArguments ? argc : kMaxArguments) {
    std::size_t used = 0;
    for (int i = 0; i < count_; ++i) {
      char* const at = pool_.data() + used;
      // An argument that does not convert, holding a lone surrogate,
      // becomes the empty path, which opens nothing: never a name with
      // U+FFFD, which could be another file's.
      const int n = ::WideCharToMultiByte(
          CP_UTF8, WC_ERR_INVALID_CHARS, wargv[i], -1, at,
          static_cast<int>(pool_.size() - used - 1), nullptr, nullptr);
      if (n <= 0) {
        at[0] = '\0';
        used += 1;
      } else {
        used += static_cast<std::size_t>(n);
      }
      argv_[i] = at;
    }
    argv_[count_] = nullptr;
  }
  int count() const { return count_; }
  char* const* values() const { return argv_.data(); }

 private:
  // As many as a command line of 32767 characters can hold.
  static constexpr int kMaxArguments = 16384;
  int count_;
  static inline std::array<char, 3 * 32768 + kMaxArguments> pool_{};
  static inline std::array<char*, kMaxArguments + 1> argv_{};
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_HOST_WIN32_ARGUMENTS_H_
