// What the matchers share: the slack behind a text, the namespace of the
// instruction set they are built for, and what a prefilter is.

#ifndef KORVELAN_LINEFILTER_MATCH_MATCHER_H_
#define KORVELAN_LINEFILTER_MATCH_MATCHER_H_

#include <concepts>
#include <cstddef>

namespace korvelan {

class TargetTable;

/// Bytes past the end of a text that a matcher's Find may load (and
/// ignore). Buffers handed to one must have this many readable bytes behind
/// the text; their values do not matter.
constexpr std::size_t SCAN_SLACK = 128;

// The matchers' layouts and inline code depend on the instruction set the
// unit is built for: each kind lives in its own inline namespace, so that
// code built for one cannot link against a library built for the other.
// A unit that serves both builds opens KORVELAN_BUILD_NAMESPACE.
#if defined(__AVX2__)
#define KORVELAN_BUILD_NAMESPACE v3
#else
#define KORVELAN_BUILD_NAMESPACE baseline
#endif
inline namespace KORVELAN_BUILD_NAMESPACE {

class Verifier;

/// How a prefilter's search ended.
struct PrefilterResult {
  /// With gave_up false: the start of a target in the text, or its size if
  /// there is none. With gave_up true: no target starts before `at`, and
  /// nothing is known from `at` on.
  std::size_t at;
  /// The prefilter made its budget of verifications and stopped: its
  /// candidates come too often here.
  bool gave_up;
};

/// A prefilter is made from a target table, and its
/// Find(text, size, verifier, budget) proposes the positions in
/// text[0, size) where a target may start and verifies each with `verifier`
/// (made from the same table). It returns the first start of a target, or
/// size, unless it has made `budget` verifications first: then it gives up
/// (see PrefilterResult). text[size, size + SCAN_SLACK) must be readable.
/// Teddy (the extended build's) and PairTable (the baseline build's) are
/// prefilters; TargetScanner takes the one its build has.
template <typename P>
concept IsPrefilter = requires(const TargetTable& targets, const P& prefilter,
                               const char* text, std::size_t size,
                               const Verifier& verifier, std::size_t budget) {
  P(targets);
  {
    prefilter.Find(text, size, verifier, budget)
    } -> std::same_as<PrefilterResult>;
};

}  // namespace KORVELAN_BUILD_NAMESPACE
}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_MATCH_MATCHER_H_
