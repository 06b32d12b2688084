#include "match/byte_set.h"

#if KORVELAN_HAS_BYTES

#include <cassert>

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {
namespace {

// Which byte values the targets of a table are.
std::array<bool, 256> InTable(const TargetTable& targets) {
  std::array<bool, 256> in{};
  for (std::size_t i = 0; i < targets.count(); ++i) {
    assert(targets.target(i).size() == 1);
    in[static_cast<std::uint8_t>(targets.target(i)[0])] = true;
  }
  return in;
}

}  // namespace

#if defined(__AVX2__)

bool ByteSet::Fits(const TargetTable&) { return true; }

ByteSet::ByteSet(const TargetTable& targets) {
  const std::array<bool, 256> in = InTable(targets);
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (!in[byte]) continue;
    auto& table = byte < 0x80 ? low_ : high_;
    const auto bit = static_cast<std::uint8_t>(1u << ((byte >> 4) & 7));
    table[byte & 15] |= bit;
    table[16 + (byte & 15)] |= bit;
  }
}

#else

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

#endif

std::size_t ByteSet::Find(const char* text, std::size_t size) const {
  for (std::size_t i = 0; i < size; i += Bytes::kWidth) {
    std::uint32_t found = Mask(text + i);
    if (size - i < Bytes::kWidth) found &= (std::uint32_t{1} << (size - i)) - 1;
    if (found != 0) return i + static_cast<std::size_t>(__builtin_ctz(found));
  }
  return size;
}

}  // namespace KORVELAN_BUILD_NAMESPACE
}  // namespace korvelan

#endif  // KORVELAN_HAS_BYTES
