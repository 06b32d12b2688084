// The baseline build's prefilter: a table of the byte pairs that start the
// targets, looked up at every stride-th position.

#ifndef KORVELAN_LINEFILTER_MATCH_PAIRS_H_
#define KORVELAN_LINEFILTER_MATCH_PAIRS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "match/matcher.h"
#include "match/verify.h"
#include "targets.h"

namespace korvelan {
inline namespace baseline {

/// Proposes the positions where a target may lie from the pairs of adjacent
/// bytes in the text, looked at every `stride`-th position only. Each
/// target enters `stride` consecutive pairs, from the first byte behind the
/// prefix that all targets share (so that the prefix does not make every
/// place that holds it a candidate), and the stride is one less than what
/// is left of the shortest target behind that prefix: so every occurrence
/// covers a pair that is looked at. Each candidate is verified.
class PairTable {
 public:
  explicit PairTable(const TargetTable& targets);

  /// As IsPrefilter says (matcher.h).
  PrefilterResult Find(const char* text, std::size_t size,
                       const Verifier& verifier, std::size_t budget) const;

 private:
  // Sets offset_ and stride_ for the targets (count_ of them, at least 1).
  void ChooseOffsetAndStride(const TargetTable& targets);
  // Fills entered_, single_, first_ and entries_ from the targets.
  void EnterPairs(const TargetTable& targets);

  // One pair that a target puts in the table: its bytes at `offset` and
  // offset + 1.
  struct Entry {
    std::uint8_t second;
    std::uint8_t offset;
    std::uint8_t target;
  };
  static constexpr std::size_t kMaxEntries = MAX_TARGETS * (TARGET_SIZE - 2);
  static_assert(kMaxEntries < 65536, "entries are indexed by 16 bits");
  static_assert(MAX_TARGETS < 256 && TARGET_SIZE < 256,
                "an entry's fields are one byte each");
  // A pair looked up at the text's last position reads one slack byte.
  static_assert(SCAN_SLACK >= 1, "pairs read within the slack");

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
  // Counts its verifications in *made.
  std::size_t Verify(const char* text, std::size_t q, std::size_t size,
                     const Verifier& verifier, std::size_t* made) const;

  std::size_t count_ = 0;
  std::size_t offset_ = 0;  // where in each target its pairs start
  std::size_t stride_ = 1;

  // entered_[pair] is 1 for each entered pair, indexed by the two bytes as
  // one native 16-bit load (see PairAt).
  std::array<std::uint8_t, 65536> entered_{};
  // The entries whose pair starts with byte c: entries_[first_[c],
  // first_[c + 1]).
  std::array<std::uint16_t, 257> first_{};
  std::array<Entry, kMaxEntries> entries_{};
  // Targets of one byte (then the stride is 1): single_[c] is target + 1, or
  // 0. Their pairs (c, any byte) are all entered.
  std::array<std::uint8_t, 256> single_{};
};
static_assert(IsPrefilter<PairTable>);

}  // namespace baseline
}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_MATCH_PAIRS_H_
