// Finding targets in a run of text, fast.

#ifndef KORVELAN_LINEFILTER_SCAN_H_
#define KORVELAN_LINEFILTER_SCAN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "targets.h"

namespace korvelan {

/// Bytes past the end of a text that TargetScanner::Find may load (and
/// ignore). Buffers handed to it must have this many readable bytes behind
/// the text; their values do not matter.
constexpr std::size_t SCAN_SLACK = 128;

// The scanner's layout depends on the instruction set the unit is built for:
// each kind lives in its own inline namespace, so that code built for one
// cannot link against a library built for the other.
#if defined(__AVX2__)
inline namespace teddy {
#else
inline namespace pairs {
#endif

/// Searches text for all targets of a table at once.
///
/// The result is exact: a prefilter proposes candidate positions, and each
/// candidate is verified byte for byte against the targets that may start
/// there. The prefilter differs by instruction set, with the same answers:
/// - with AVX2 (the extended build), nibble fingerprints of the targets'
///   first three bytes are compared 32 positions at a time with byte
///   shuffles (the "Teddy" method), the targets sorted into 8 buckets;
/// - otherwise (the baseline build), pairs of adjacent bytes are looked up
///   in a table, at every `stride`-th position only, where stride is one
///   less than the shortest target: each target enters its first `stride`
///   pairs, so every occurrence covers a pair that is looked at.
///
/// Holds a copy of what it needs of the table, never allocates, and keeps
/// no state between calls.
class TargetScanner {
 public:
  explicit TargetScanner(const TargetTable& targets);

  /// The smallest position p in [0, size) such that some target is
  /// text[p, p + its length) with p + its length <= size; `size` if there is
  /// none (always so for an empty table). text[size, size + SCAN_SLACK) must
  /// be readable.
  std::size_t Find(const char* text, std::size_t size) const;

 private:
  // A target as masked little words, for a comparison without a call.
  struct Probe {
    std::array<std::uint64_t, 3> word{};
    std::array<std::uint64_t, 3> mask{};
    std::uint8_t words = 0;
    std::uint8_t length = 0;
  };
  // Whether probe i is text[p, p + its length), within text[0, size).
  bool Matches(std::size_t i, const char* text, std::size_t p,
               std::size_t size) const;
#if defined(__AVX2__)
  // Find() with `Prints` fingerprint bytes, unrolled.
  template <std::size_t Prints>
  std::size_t Teddy(const char* text, std::size_t size) const;
#endif

  std::array<Probe, MAX_TARGETS> probes_{};
  std::size_t count_ = 0;
#if defined(__AVX2__)
  // For fingerprint byte j: bit b of low_[j][n] is set when a target of
  // bucket b has n as the low nibble of its byte j; high_ likewise. Both
  // 16-byte halves are the same table, as the shuffle works per half.
  static constexpr std::size_t kPrints = 3;
  static constexpr std::size_t kBuckets = 8;
  std::size_t prints_ = 0;  // fingerprint bytes in use: min(3, shortest)
  alignas(32) std::array<std::array<std::uint8_t, 32>, kPrints> low_{};
  alignas(32) std::array<std::array<std::uint8_t, 32>, kPrints> high_{};
  // The probes of bucket b: bucket_[b][0, bucket_size_[b]).
  std::array<std::array<std::uint8_t, MAX_TARGETS>, kBuckets> bucket_{};
  std::array<std::uint8_t, kBuckets> bucket_size_{};
#else
  // One pair that a target puts in the table: its bytes at `offset` and
  // offset + 1.
  struct Entry {
    std::uint8_t second;
    std::uint8_t offset;
    std::uint8_t probe;
  };
  static constexpr std::size_t kMaxEntries = MAX_TARGETS * (TARGET_SIZE - 2);
  std::size_t stride_ = 1;
  // entered_[pair] is 1 for each entered pair, indexed by the two bytes as
  // one native 16-bit load (see PairAt).
  std::array<std::uint8_t, 65536> entered_{};
  // The entries whose pair starts with byte c: entries_[first_[c],
  // first_[c + 1]).
  std::array<std::uint16_t, 257> first_{};
  std::array<Entry, kMaxEntries> entries_{};
  // Targets of one byte (then stride_ is 1): single_[c] is probe + 1, or 0.
  // Their pairs (c, any byte) are all entered.
  std::array<std::uint8_t, 256> single_{};
  static std::uint16_t PairAt(const void* at) {
    std::uint16_t pair;
    std::memcpy(&pair, at, sizeof pair);
    return pair;
  }
  // 1 if the pair at q is entered, else 0 (a number, to be or-ed without
  // branches).
  unsigned Entered(const char* text, std::size_t q) const {
    return entered_[PairAt(text + q)];
  }
  // The smallest start of a target that covers the pair at q; size if none.
  std::size_t Verify(const char* text, std::size_t q, std::size_t size) const;
#endif
};

}  // inline namespace
}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_SCAN_H_
