// The extended build's search for a table of one-byte targets only.

#ifndef KORVELAN_LINEFILTER_BYTE_SET_H_
#define KORVELAN_LINEFILTER_BYTE_SET_H_

#if defined(__AVX2__)

#include <array>
#include <cstddef>
#include <cstdint>

#include "matcher.h"
#include "targets.h"

namespace korvelan {
inline namespace v3 {

/// Finds the first byte of a set, 32 bytes at a time: the set is a bitmap
/// of 256 bits, which byte shuffles look up by the bytes' nibbles. What it
/// finds is a target, so nothing is verified, and no text makes it slow.
class ByteSet {
 public:
  /// Every target of the table must be one byte long.
  explicit ByteSet(const TargetTable& targets);

  /// The first position in text[0, size) that holds a byte of the set, or
  /// size. text[size, size + SCAN_SLACK) must be readable.
  std::size_t Find(const char* text, std::size_t size) const;

 private:
  static_assert(SCAN_SLACK >= 31, "a step reads within the slack");
  // Bit (high nibble % 8) of low_[low nibble] is set for each byte of the
  // set whose high nibble is below 8, of high_[low nibble] for the others.
  // Both 16-byte halves are the same table, as the shuffle works per half.
  alignas(32) std::array<std::uint8_t, 32> low_{};
  alignas(32) std::array<std::uint8_t, 32> high_{};
};

}  // inline namespace v3
}  // namespace korvelan

#endif  // defined(__AVX2__)
#endif  // KORVELAN_LINEFILTER_BYTE_SET_H_
