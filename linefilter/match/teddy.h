// The extended build's prefilter: Teddy, nibble fingerprints compared 32
// positions at a time with AVX2 byte shuffles.

#ifndef KORVELAN_LINEFILTER_MATCH_TEDDY_H_
#define KORVELAN_LINEFILTER_MATCH_TEDDY_H_

#if !defined(__AVX2__)
#error "Teddy needs AVX2: CMake builds it into KRVL286 alone"
#endif

#include <array>
#include <cstddef>
#include <cstdint>

#include "match/matcher.h"
#include "match/verify.h"
#include "targets.h"

namespace korvelan {
inline namespace v3 {

/// Proposes the positions where a target may start, from the nibbles of
/// (up to) three of its bytes, and verifies each. The bytes are the first
/// ones behind the prefix that all targets share, if that leaves one at
/// least of the shortest target: a common prefix would make every place
/// that holds it a candidate. The targets are sorted into kBuckets buckets
/// by their bytes, so that a fingerprint that matches names the few
/// targets that may start there.
class Teddy {
 public:
  explicit Teddy(const TargetTable& targets);

  /// As IsPrefilter says (matcher.h).
  PrefilterResult Find(const char* text, std::size_t size,
                       const Verifier& verifier, std::size_t budget) const;

 private:
  static constexpr std::size_t kPrints = 3;
  static constexpr std::size_t kBuckets = 8;
  // Each position's buckets are the bits of one byte.
  static_assert(kBuckets == 8);
  static_assert(MAX_TARGETS <= 255, "a bucket entry is one byte");
  // A step at a position before the end loads 64 + kPrints - 1 bytes.
  static_assert(63 + kPrints - 1 <= SCAN_SLACK, "steps read within the slack");

  template <std::size_t Prints>
  PrefilterResult Scan(const char* text, std::size_t size,
                       const Verifier& verifier, std::size_t budget) const;

  std::size_t count_ = 0;
  std::size_t offset_ = 0;  // where in each target the fingerprint starts
  std::size_t prints_ = 0;  // fingerprint bytes: min(3, shortest - offset_)
  // For fingerprint byte j: bit b of low_[j][n] is set when a target of
  // bucket b has n as the low nibble of its byte j; high_ likewise. Both
  // 16-byte halves are the same table, as the shuffle works per half.
  alignas(32) std::array<std::array<std::uint8_t, 32>, kPrints> low_{};
  alignas(32) std::array<std::array<std::uint8_t, 32>, kPrints> high_{};
  // The targets of bucket b: bucket_[b][0, bucket_size_[b]).
  std::array<std::array<std::uint8_t, MAX_TARGETS>, kBuckets> bucket_{};
  std::array<std::uint8_t, kBuckets> bucket_size_{};
};
static_assert(IsPrefilter<Teddy>);

}  // namespace v3
}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_MATCH_TEDDY_H_
