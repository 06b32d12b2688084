#include "match/pairs.h"

#include <algorithm>
#include <cassert>

namespace korvelan {
inline namespace baseline {

PairTable::PairTable(const TargetTable& targets) : count_(targets.count()) {
  if (count_ == 0) return;
  ChooseOffsetAndStride(targets);
  EnterPairs(targets);
}

void PairTable::ChooseOffsetAndStride(const TargetTable& targets) {
  const std::size_t shortest = targets.shortest();
  // The pairs are taken behind the prefix that all targets share, where it
  // leaves a pair at least of the shortest: a common prefix would make
  // every place that holds it a candidate.
  offset_ = count_ > 1 && shortest > 2
                ? std::min(targets.common_prefix(), shortest - 2)
                : 0;
  const std::size_t rest = shortest - offset_;
  // N.B. A short target that makes the stride small was tried apart:
  // `XXX` of the realistic set found by SSE2 compares at every position,
  // the pairs of the others at stride 4. Instructions on a 10 MB realistic
  // list (callgrind): pairs alone at stride 2, 32.9 M (lookups 22.9 M,
  // verifications 9.2 M); apart, 47.9 M (compares 22.2 M, lookups 15.3 M,
  // verifications 8.6 M). Stride 4 enters twice the pairs, so more lookups
  // hit and the lookups fall by a third, not a half; and compares at 12
  // instructions per 16 bytes at best would still leave about 31 M. Not
  // taken.
  stride_ = rest > 2 ? rest - 1 : 1;
  // A target of two bytes or more enters its pairs at offset_ to offset_ +
  // stride_ - 1, each of which ends within it; so an occurrence covers
  // stride_ positions in a row, and one of them is looked at. A one-byte
  // target (then the stride is 1) is found at its own position.
  assert(stride_ >= 1);
  assert(shortest == 1 ? offset_ == 0 && stride_ == 1
                       : offset_ + stride_ + 1 <= shortest);
  // Every target's pairs fit in entries_.
  assert(stride_ <= TARGET_SIZE - 2);
}

void PairTable::EnterPairs(const TargetTable& targets) {
  // Entries by first byte, counted and then placed.
  const auto enter = [&](std::uint8_t first, std::uint8_t second) {
    const std::uint8_t bytes[2] = {first, second};
    entered_[PairAt(bytes)] = 1;
  };
  std::array<std::uint16_t, 257> fill{};
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < count_; ++i) {
      const std::string_view target = targets.target(i);
      if (target.size() == 1) {
        const auto first = static_cast<std::uint8_t>(target[0]);
        single_[first] = static_cast<std::uint8_t>(i + 1);
        for (unsigned second = 0; second < 256; ++second) {
          enter(first, static_cast<std::uint8_t>(second));
        }
        continue;
      }
      for (std::size_t offset = offset_; offset < offset_ + stride_; ++offset) {
        const auto first = static_cast<std::uint8_t>(target[offset]);
        const auto second = static_cast<std::uint8_t>(target[offset + 1]);
        if (pass == 0) {
          ++first_[first + 1];
          enter(first, second);
        } else {
          entries_[first_[first] + fill[first]++] = {
              second, static_cast<std::uint8_t>(offset),
              static_cast<std::uint8_t>(i)};
        }
      }
    }
    if (pass == 0) {
      for (std::size_t c = 0; c < 256; ++c) first_[c + 1] += first_[c];
      assert(first_[256] <= kMaxEntries);
    }
  }
}

std::size_t PairTable::Verify(const char* text, std::size_t q, std::size_t size,
                              const Verifier& verifier,
                              std::size_t* made) const {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  const unsigned first = bytes[q];
  // The candidates are q - offset for the entries of this pair, and q for a
  // one-byte target; the smallest that matches counts.
  std::size_t best = size;
  if (single_[first] != 0) {
    ++*made;
    if (verifier.Matches(single_[first] - 1u, text, q, size)) best = q;
  }
  for (std::size_t e = first_[first]; e < first_[first + 1]; ++e) {
    const Entry& entry = entries_[e];
    if (entry.second != bytes[q + 1] || entry.offset > q) continue;
    const std::size_t p = q - entry.offset;
    if (p >= best) continue;
    ++*made;
    if (verifier.Matches(entry.target, text, p, size)) best = p;
  }
  return best;
}

PrefilterResult PairTable::Find(const char* text, std::size_t size,
                                const Verifier& verifier,
                                std::size_t budget) const {
  if (count_ == 0) return {size, false};
  // The pair at size - 1 ends in a slack byte: then only a one-byte target
  // fits, which Verify sees.
  const std::size_t step = stride_;
  std::size_t made = 0;
  // What is known when the budget runs out at q: every target whose pairs
  // from offset_ on start a stride before q covers a pair looked at
  // already.
  const auto give_up = [&](std::size_t q) {
    return PrefilterResult{q + 1 > step + offset_ ? q + 1 - step - offset_ : 0,
                           true};
  };
  std::size_t q = 0;
  // Four lookups to a branch: most of them find nothing.
  for (; q + 3 * step < size; q += 4 * step) {
    if ((Entered(text, q) | Entered(text, q + step) |
         Entered(text, q + 2 * step) | Entered(text, q + 3 * step)) == 0) {
      continue;
    }
    for (std::size_t r = q; r < q + 4 * step; r += step) {
      if (!Entered(text, r)) continue;
      if (made >= budget) return give_up(r);
      const std::size_t found = Verify(text, r, size, verifier, &made);
      if (found != size) return {found, false};
    }
  }
  for (; q < size; q += step) {
    if (!Entered(text, q)) continue;
    if (made >= budget) return give_up(q);
    const std::size_t found = Verify(text, q, size, verifier, &made);
    if (found != size) return {found, false};
  }
  return {size, false};
}

}  // namespace baseline
}  // namespace korvelan
