// The baseline build's byte set: its runs of consecutive byte values.

#include <cassert>

#include "match/byte_set.h"

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {
namespace {

// The runs of consecutive values in `in`, as (first, width) pairs; returns
// their number, of which at most `room` are stored.
std::size_t Runs(const std::array<bool, 256>& in, std::uint8_t* first,
                 std::uint8_t* width, std::size_t room) {
  std::size_t runs = 0;
  for (unsigned byte = 0; byte < 256;) {
    if (!in[byte]) {
      ++byte;
      continue;
    }
    unsigned last = byte;
    while (last + 1 < 256 && in[last + 1]) ++last;
    if (runs < room) {
      first[runs] = static_cast<std::uint8_t>(byte);
      width[runs] = static_cast<std::uint8_t>(last - byte);
    }
    ++runs;
    byte = last + 1;
  }
  return runs;
}

}  // namespace

bool ByteSet::Fits(const TargetTable& targets) {
  std::uint8_t first[kMaxRuns];
  std::uint8_t width[kMaxRuns];
  return Runs(InTable(targets), first, width, kMaxRuns) <= kMaxRuns;
}

ByteSet::ByteSet(const TargetTable& targets) {
  std::uint8_t first[kMaxRuns];
  std::uint8_t width[kMaxRuns];
  const std::size_t runs = Runs(InTable(targets), first, width, kMaxRuns);
  assert(runs >= 1 && runs <= kMaxRuns);
  for (std::size_t r = 0; r < kMaxRuns; ++r) {
    // Mask tests every run slot: a repeated run finds nothing new.
    const std::size_t from = r < runs ? r : 0;
    first_[r].fill(first[from]);
    width_[r].fill(width[from]);
  }
}

}  // namespace KORVELAN_BUILD_NAMESPACE
}  // namespace korvelan
