// Finding targets in a run of text, fast, and never slowly.

#ifndef KORVELAN_LINEFILTER_SCAN_H_
#define KORVELAN_LINEFILTER_SCAN_H_

#include <cstddef>
#include <optional>

#include "automaton.h"
#include "dos_bytes.h"
#include "matcher.h"
#include "targets.h"
#include "verify.h"
#if defined(__AVX2__)
#include "byte_set.h"
#include "teddy.h"
#else
#include "pairs.h"
#endif

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {
#if defined(__AVX2__)
using Prefilter = Teddy;
#else
using Prefilter = PairTable;
#endif
static_assert(IsPrefilter<Prefilter>, "TargetScanner takes a prefilter");

/// Searches text for all targets of a table at once.
///
/// A prefilter (Teddy in the extended build, the pair table in the
/// baseline one) proposes candidate positions, and each is verified byte
/// for byte. Where candidates come too often, so that verifying them would
/// cost more than reading every byte, the automaton takes over: the
/// prefilter gives up once it has made more than a budget of verifications
/// for the text in hand (one for each so many of its bytes, and a few more
/// for short texts), and the automaton reads the rest of that text and the
/// texts of a span of bytes after it before the prefilter is tried again.
/// So no text costs more per byte than the automaton plus a bounded share
/// of verifications, and one hostile region does not slow the rest. The
/// budget and the span are set in scan.cc, beside what they were measured
/// to cost.
/// A table of one one-byte target is searched for with memchr alone, and in
/// the extended build a table of one-byte targets with a byte set alone.
///
/// Holds a copy of what it needs of the table and never allocates.
class TargetScanner {
 public:
  explicit TargetScanner(const TargetTable& targets);

  /// `size` if no target occurs in text[0, size). Otherwise the start p of
  /// an occurrence such that no occurrence lies wholly in text[0, p): the
  /// line that holds p is the first line of the text that holds a target,
  /// since a target holds no line break. text[size, size + SCAN_SLACK) must
  /// be readable.
  std::size_t Find(const char* text, std::size_t size);

 private:
  // The table's only target, when it is one byte.
  std::optional<char> lone_byte_;
#if defined(__AVX2__)
  // The table's targets, when they are all one byte long.
  std::optional<ByteSet> byte_set_;
#endif
  Verifier verifier_;
  Prefilter prefilter_;
  Automaton automaton_;
  // Bytes the automaton is still to read before the prefilter's next try.
  std::size_t automaton_left_ = 0;
};

/// Calls on_line(start, end) for each line that holds a target, in order,
/// in text[search, size), a run of whole lines but for its first, which
/// may begin before `search`, and stops (false) when on_line does. A line
/// ends just behind an LF, or at size; the search goes on behind each.
/// text[size, size + SCAN_SLACK) must be readable.
template <typename OnLine>
bool ForEachLineWithATarget(TargetScanner& scanner, const char* text,
                            std::size_t search, std::size_t size,
                            OnLine on_line) {
  // N.B. Each hit starts the search again behind its line: about 48 ns a
  // hit in KRVL286 (bench/scan_cost on tiny-lines, 930,459 hits in 100 MB:
  // 0.61 ns a byte, against 0.16 on the realistic list), 45 ms of CPU
  // time there. Keeping Teddy's candidates of the last step across calls
  // would save part of it; not tried, as no realistic list hits that often.
  while (search < size) {
    const std::size_t hit = search + scanner.Find(text + search, size - search);
    if (hit == size) break;
    const std::size_t next = AfterFirstLf(text, hit, size);
    if (!on_line(AfterLastLf(text, search, hit), next)) return false;
    search = next;
  }
  return true;
}

}  // inline namespace
}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_SCAN_H_
