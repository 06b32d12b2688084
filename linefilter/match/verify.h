// Checking a candidate position against the targets, byte for byte.

#ifndef KORVELAN_LINEFILTER_MATCH_VERIFY_H_
#define KORVELAN_LINEFILTER_MATCH_VERIFY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "match/matcher.h"
#include "targets.h"

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {

/// The targets of a table as masked 64-bit words, so that a candidate is
/// checked with a few loads and compares and no call. Holds a copy of what
/// it needs of the table.
class Verifier {
 public:
  explicit Verifier(const TargetTable& targets);

  std::size_t count() const { return count_; }
  std::size_t length(std::size_t i) const { return probes_[i].length; }

  /// Whether target i is text[p, p + its length), within text[0, size).
  /// May load up to 24 bytes from text + p: within the slack behind a text.
  bool Matches(std::size_t i, const char* text, std::size_t p,
               std::size_t size) const {
    const Probe& probe = probes_[i];
    if (probe.length > size - p) return false;
    for (std::size_t w = 0; w < probe.words; ++w) {
      std::uint64_t bytes;
      std::memcpy(&bytes, text + p + 8 * w, sizeof bytes);
      if ((bytes & probe.mask[w]) != probe.word[w]) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kWords = (TARGET_SIZE - 1 + 7) / 8;
  static_assert(kWords * 8 >= TARGET_SIZE - 1, "a target fits its words");
  static_assert(kWords * 8 <= SCAN_SLACK, "the words stay within the slack");

  struct Probe {
    std::array<std::uint64_t, kWords> word{};
    std::array<std::uint64_t, kWords> mask{};
    std::uint8_t words = 0;
    std::uint8_t length = 0;
  };
  std::array<Probe, MAX_TARGETS> probes_{};
  std::size_t count_ = 0;
};

}  // namespace KORVELAN_BUILD_NAMESPACE
}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_MATCH_VERIFY_H_
