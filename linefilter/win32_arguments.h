// A Windows program's arguments in UTF-8, from its wide command line.

#ifndef KORVELAN_LINEFILTER_WIN32_ARGUMENTS_H_
#define KORVELAN_LINEFILTER_WIN32_ARGUMENTS_H_

#include <windows.h>

#include <array>

#include "host.h"

namespace korvelan {

/// The first two arguments, in UTF-8, that wmain was given: the program's
/// name and the first one; the rest are never used. Their storage is
/// static: a thread's stack, or a small one, must do for the run.
class Win32Arguments {
 public:
  Win32Arguments(int argc, wchar_t** wargv) : count_(argc < 2 ? argc : 2) {
    for (int i = 0; i < count_; ++i) {
      // An argument that does not convert, being too long or holding a
      // lone surrogate, becomes the empty path, which opens nothing: never
      // a part of it, or a name with U+FFFD, which could be another file's.
      if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wargv[i], -1,
                                utf8_[i].data(),
                                static_cast<int>(utf8_[i].size()), nullptr,
                                nullptr) <= 0) {
        utf8_[i][0] = '\0';
      }
      argv_[i] = utf8_[i].data();
    }
  }
  int count() const { return count_; }
  char* const* values() const { return argv_.data(); }

 private:
  int count_;
  static inline std::array<std::array<char, 3 * PATH_SIZE>, 2> utf8_{};
  std::array<char*, 3> argv_{};
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_WIN32_ARGUMENTS_H_
