// The name of the run's copy of the list, as the run and its interrupt
// handler both need it.

#ifndef KORVELAN_LINEFILTER_COPY_LOCATION_H_
#define KORVELAN_LINEFILTER_COPY_LOCATION_H_

#include <array>
#include <csignal>
#include <cstddef>

#include "host/host.h"

namespace korvelan {

/// A copy's name: COPY_PREFIX and then COPY_LETTERS random letters or
/// digits, such as "strip$$$.k3x": a DOS 8.3 name that tells what it is.
inline constexpr char COPY_PREFIX[] = "strip$$$.";
constexpr std::size_t COPY_LETTERS = 3;
/// Bytes of a copy's name, its terminator included.
constexpr std::size_t COPY_NAME_SIZE = sizeof COPY_PREFIX + COPY_LETTERS;

/// What an interrupt handler needs to remove a copy: its directory and
/// name (POSIX) or its path (Windows), and whether they name it still.
struct CopyLocation {
  int dir = -1;
  std::array<char, COPY_NAME_SIZE> name{};
  /// The directory part of the list's path and the name: a path that
  /// names the copy while its directory keeps its name (on Windows the
  /// run's hold on the directory keeps it so).
  std::array<char, PATH_SIZE> path{};
  /// Nonzero while the name holds the copy and it is the run's to remove.
  volatile std::sig_atomic_t named = 0;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_COPY_LOCATION_H_
