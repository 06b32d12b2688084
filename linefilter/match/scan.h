// Finding targets in a run of text, fast, and never slowly.

#ifndef KORVELAN_LINEFILTER_MATCH_SCAN_H_
#define KORVELAN_LINEFILTER_MATCH_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "match/automaton.h"
#include "match/byte_set.h"
#include "match/matcher.h"
#include "match/vector.h"
#include "match/verify.h"
#include "prefilter.h"
#include "targets.h"
#include "text/dos_bytes.h"

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {

/// The first position in text[from, to) that holds c, or to.
/// text[to, to + SCAN_SLACK) must be readable.
inline std::size_t FindByte(const char* text, std::size_t from, std::size_t to,
                            char c) {
#if KORVELAN_HAS_BYTES
  // The byte is most often near (a line's LF, a common byte): a few vectors
  // here cost less than a call and memchr's set-up; memchr takes the rest.
  constexpr std::size_t kNear = 64;
  static_assert(Bytes::kWidth <= SCAN_SLACK, "loads reach into the slack");
  const Bytes wanted = Bytes::Splat(c);
  const std::size_t near = to - from < kNear ? to : from + kNear;
  for (; from < near; from += Bytes::kWidth) {
    const std::uint32_t found = Bytes::Load(text + from).Equal(wanted).Mask();
    if (found != 0) {
      const std::size_t at =
          from + static_cast<std::size_t>(__builtin_ctz(found));
      return at < to ? at : to;
    }
  }
  if (from >= to) return to;
#endif
  const void* at = std::memchr(text + from, c, to - from);
  return at ? static_cast<const char*>(at) - text : to;
}

/// Just behind the last LF in text[from, to), or from.
inline std::size_t LineStart(const char* text, std::size_t from,
                             std::size_t to) {
#if KORVELAN_HAS_BYTES
  // One vector ending at `to` most often reaches back to the line's start;
  // it may not start in front of the text.
  if (to > from && to - from <= Bytes::kWidth && to >= Bytes::kWidth) {
    std::uint32_t found =
        Bytes::Load(text + to - Bytes::kWidth).Equal(Bytes::Splat(LF)).Mask();
    // Bit i stands for text[to - kWidth + i]; those in front of `from` go.
    found &= ~std::uint32_t{0} << (from + Bytes::kWidth - to);
    return found != 0 ? to - Bytes::kWidth + 32 - __builtin_clz(found) : from;
  }
#endif
  return AfterLastLf(text, from, to);
}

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
/// A table of one one-byte target is searched for with FindByte alone (what
/// it finds is a target: nothing to verify, and no cliff), and a table of
/// one-byte targets with a byte set alone where they fit one (see ByteSet).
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
  std::size_t Find(const char* text, std::size_t size) {
    // Inline, as lines that hold a common byte restart it at every line.
    if (lone_byte_) return FindByte(text, 0, size, *lone_byte_);
    return FindAny(text, size);
  }

  /// The table's only target, when it is one byte.
  const std::optional<char>& lone_byte() const { return lone_byte_; }
#if KORVELAN_HAS_BYTES
  /// The table's targets, when they are all one byte long and fit a set.
  const std::optional<ByteSet>& byte_set() const { return byte_set_; }
#endif

 private:
  std::size_t FindAny(const char* text, std::size_t size);

  // The table's only target, when it is one byte.
  std::optional<char> lone_byte_;
#if KORVELAN_HAS_BYTES
  std::optional<ByteSet> byte_set_;
#endif
  Verifier verifier_;
  Prefilter prefilter_;
  Automaton automaton_;
  // Bytes the automaton is still to read before the prefilter's next try.
  std::size_t automaton_left_ = 0;
};

#if KORVELAN_HAS_BYTES
/// ForEachLineWithATarget for a table of one-byte targets, where
/// byte_mask(at) gives bit i for each text[at + i], i < Bytes::kWidth, that
/// is a target.
template <typename ByteMask, typename OnLine>
bool ForEachLineWithAByte(const char* text, std::size_t search,
                          std::size_t size, ByteMask byte_mask,
                          OnLine on_line) {
  // One pass over the text, 64 bytes a step, with no restart behind a hit:
  // the lines of a step that hold a target come out of its masks of
  // targets and LFs by arithmetic, and the loop meets a branch per line
  // found only. So a byte on most lines costs what a rare one does.
  constexpr std::size_t kStep = 64;
  static_assert(kStep % Bytes::kWidth == 0 && kStep <= SCAN_SLACK + 1,
                "a step's loads stay within the slack");
  const Bytes lf = Bytes::Splat(LF);
  std::size_t line = search;  // the start of the line in hand
  std::uint64_t held = 0;     // 1 if the line in hand holds a target
  for (std::size_t at = search; at < size; at += kStep) {
    std::uint64_t targets = 0;
    std::uint64_t lfs = 0;
    for (std::size_t k = 0; k < kStep; k += Bytes::kWidth) {
      targets |= std::uint64_t{byte_mask(text + at + k)} << k;
      lfs |= std::uint64_t{Bytes::Load(text + at + k).Equal(lf).Mask()} << k;
    }
    if (size - at < kStep) {
      const std::uint64_t within = (std::uint64_t{1} << (size - at)) - 1;
      targets &= within;
      lfs &= within;
    }
    if ((targets | held) == 0) {
      if (lfs != 0) line = at + 64 - __builtin_clzll(lfs);
      continue;
    }
    // The bytes of the lines in the step but their LFs: each line's span
    // from its start (bit 0, or behind an LF) to its LF is that LF's bit
    // less its start's, and the last line's runs to the top. A target (or
    // the line in hand's, at bit 0) carries through its line's span into
    // its LF; out of the top, into the next step.
    const std::uint64_t spans = lfs - ((lfs << 1) | 1);
    std::uint64_t carried;
    const bool out = __builtin_add_overflow(spans, targets | held, &carried);
    for (std::uint64_t ends = carried & lfs; ends != 0; ends &= ends - 1) {
      const unsigned end = static_cast<unsigned>(__builtin_ctzll(ends));
      const std::uint64_t before = lfs & ((std::uint64_t{1} << end) - 1);
      const std::size_t start =
          before != 0 ? at + 64 - __builtin_clzll(before) : line;
      if (!on_line(start, at + end + 1)) return false;
    }
    if (lfs != 0) line = at + 64 - __builtin_clzll(lfs);
    held = out ? 1 : 0;
  }
  return held == 0 || on_line(line, size);
}
#endif

/// Calls on_line(start, end) for each line that holds a target, in order,
/// in text[search, size), a run of whole lines but for its first, which
/// may begin before `search`, and stops (false) when on_line does. A line
/// ends just behind an LF, or at size; the search goes on behind each.
/// text[size, size + SCAN_SLACK) must be readable.
template <typename OnLine>
bool ForEachLineWithATarget(TargetScanner& scanner, const char* text,
                            std::size_t search, std::size_t size,
                            OnLine on_line) {
#if KORVELAN_HAS_BYTES
  if (scanner.lone_byte()) {
    const Bytes byte = Bytes::Splat(*scanner.lone_byte());
    return ForEachLineWithAByte(
        text, search, size,
        [&](const char* at) { return Bytes::Load(at).Equal(byte).Mask(); },
        on_line);
  }
  if (scanner.byte_set()) {
    const ByteSet& set = *scanner.byte_set();
    return ForEachLineWithAByte(
        text, search, size, [&](const char* at) { return set.Mask(at); },
        on_line);
  }
#endif
  // Each hit starts the search again behind its line. N.B. Where lines hit
  // often, the search for the line's bounds was a third of the scan, in
  // memchr's set-up and two calls: inline, bench/scan_cost on common went
  // from 0.84 to 0.76 ns a byte in KRVL286 (1.4 million hits in 100 MB).
  while (search < size) {
    const std::size_t hit = search + scanner.Find(text + search, size - search);
    if (hit == size) break;
    const std::size_t lf = FindByte(text, hit, size, LF);
    const std::size_t next = lf < size ? lf + 1 : size;
    if (!on_line(LineStart(text, search, hit), next)) return false;
    search = next;
  }
  return true;
}

}  // namespace KORVELAN_BUILD_NAMESPACE
}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_MATCH_SCAN_H_
