// Finding targets in a run of text, fast.

#ifndef KORVELAN_LINEFILTER_SCAN_H_
#define KORVELAN_LINEFILTER_SCAN_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "targets.h"

namespace korvelan {

/// Bytes past the end of a text that TargetScanner::Find may load (and
/// ignore). Buffers handed to it must have this many readable bytes behind
/// the text; their values do not matter.
constexpr std::size_t SCAN_SLACK = 64;

/// Searches text for all targets of a table at once.
///
/// The result is exact: a prefilter proposes candidate positions, and every
/// candidate is verified byte for byte against the targets it may start. The
/// prefilter differs by instruction set: with AVX2 (the extended build) it
/// compares nibble fingerprints of the targets' first three bytes, 32
/// positions at a time (the "Teddy" method); without it (the baseline build)
/// it looks up each pair of adjacent bytes in a bitmap of the targets' first
/// two bytes. Both give the same answers.
///
/// The scanner refers to the table's targets, so the table must outlive it.
/// It holds no other state and never allocates.
class TargetScanner {
 public:
  explicit TargetScanner(const TargetTable& targets);

  /// The smallest position p in [0, size) such that some target is
  /// text[p, p + its length) with p + its length <= size; `size` if there is
  /// none (always so for an empty table). text[size, size + SCAN_SLACK) must
  /// be readable.
  std::size_t Find(const char* text, std::size_t size) const;

 private:
  // Whether target i starts at text[p] and ends by text[size].
  bool StartsAt(std::size_t i, const char* text, std::size_t p,
                std::size_t size) const;

  const TargetTable& targets_;
#if defined(__AVX2__)
  // For fingerprint byte j (0 to kPrints - 1): bit b of low_[j][n] is set
  // when a target of bucket b has n as the low nibble of its byte j; high_
  // likewise for the high nibble. Target i is in bucket i % 8.
  static constexpr std::size_t kPrints = 3;
  std::size_t prints_ = 0;  // fingerprint bytes in use: min(3, shortest)
  alignas(32) std::array<std::array<std::uint8_t, 32>, kPrints> low_{};
  alignas(32) std::array<std::array<std::uint8_t, 32>, kPrints> high_{};
#else
  // Bit (first byte | second byte << 8) is set for the first two bytes of
  // each target of two bytes or more; single_ marks one-byte targets.
  std::array<std::uint64_t, 65536 / 64> pairs_{};
  std::array<bool, 256> single_{};
#endif
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_SCAN_H_
