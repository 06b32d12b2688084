// The search for a table of one-byte targets only.

#ifndef KORVELAN_LINEFILTER_MATCH_BYTE_SET_H_
#define KORVELAN_LINEFILTER_MATCH_BYTE_SET_H_

#include "match/vector.h"

#if KORVELAN_HAS_BYTES

#include <array>
#include <cstddef>
#include <cstdint>

#include "match/matcher.h"
#include "targets.h"

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {

/// Finds the bytes of a set, a vector (Bytes) at a time. In the extended
/// build the set is a bitmap of 256 bits, which byte shuffles look up by
/// the bytes' nibbles, and any set fits. The baseline build has no byte
/// shuffle: there the set is its runs of consecutive byte values, each
/// tested with a subtraction, and a set of more than kMaxRuns runs does not
/// fit. What it finds is a target, so nothing is verified, and no text
/// makes it slow.
class ByteSet {
 public:
#if !defined(__AVX2__)
  static constexpr std::size_t kMaxRuns = 8;
#endif

  /// Whether the targets of a table, each one byte long, fit a set.
  static bool Fits(const TargetTable& targets);

  /// Every target of the table must be one byte long, and fit.
  explicit ByteSet(const TargetTable& targets);

  /// Bit i for each byte at[i] of the set, i < Bytes::kWidth.
  std::uint32_t Mask(const char* at) const {
#if defined(__AVX2__)
    const __m256i low =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(low_.data()));
    const __m256i high =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(high_.data()));
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    // The bit of a high nibble within its half of the bitmap.
    const __m256i bits = _mm256_setr_epi8(
        1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8,
        16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i lo = _mm256_and_si256(bytes, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
    // A byte below 0x80 takes its row from low_, the others from high_: the
    // sign bit of the byte picks.
    const __m256i row = _mm256_blendv_epi8(
        _mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, lo), bytes);
    const __m256i hit = _mm256_and_si256(row, _mm256_shuffle_epi8(bits, hi));
    return ~static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(hit, _mm256_setzero_si256())));
#else
    // A byte is in run r when it less the run's first byte, modulo 256, is
    // at most the run's width: then that difference less the width,
    // saturated at 0, is 0, and so is the least of those over the runs.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i least = _mm_set1_epi8(-1);
    for (std::size_t r = 0; r < kMaxRuns; ++r) {
      const __m128i from_first = _mm_sub_epi8(
          bytes,
          _mm_load_si128(reinterpret_cast<const __m128i*>(first_[r].data())));
      least = _mm_min_epu8(
          least, _mm_subs_epu8(from_first,
                               _mm_load_si128(reinterpret_cast<const __m128i*>(
                                   width_[r].data()))));
    }
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())));
#endif
  }

  /// The first position in text[0, size) that holds a byte of the set, or
  /// size. text[size, size + SCAN_SLACK) must be readable.
  std::size_t Find(const char* text, std::size_t size) const;

 private:
  // Which byte values the targets of a table are.
  static std::array<bool, 256> InTable(const TargetTable& targets);

  static_assert(SCAN_SLACK >= Bytes::kWidth - 1,
                "a step reads within the slack");
#if defined(__AVX2__)
  // Bit (high nibble % 8) of low_[low nibble] is set for each byte of the
  // set whose high nibble is below 8, of high_[low nibble] for the others.
  // Both 16-byte halves are the same table, as the shuffle works per half.
  alignas(32) std::array<std::uint8_t, 32> low_{};
  alignas(32) std::array<std::uint8_t, 32> high_{};
#else
  // Run r is the bytes first_[r] to first_[r] + width_[r], each splat over
  // a vector; a set of fewer runs repeats its first.
  alignas(16) std::array<std::array<std::uint8_t, 16>, kMaxRuns> first_{};
  alignas(16) std::array<std::array<std::uint8_t, 16>, kMaxRuns> width_{};
#endif
};

}  // namespace KORVELAN_BUILD_NAMESPACE
}  // namespace korvelan

#endif  // KORVELAN_HAS_BYTES
#endif  // KORVELAN_LINEFILTER_MATCH_BYTE_SET_H_
