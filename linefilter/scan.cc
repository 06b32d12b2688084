#include "scan.h"

#include <algorithm>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace korvelan {
#if defined(__AVX2__)
inline namespace teddy {
#else
inline namespace pairs {
#endif
namespace {

#if defined(__AVX2__)
// The table's target indices, in byte order of the targets.
std::array<std::uint8_t, MAX_TARGETS> SortedOrder(const TargetTable& targets) {
  std::array<std::uint8_t, MAX_TARGETS> order{};
  for (std::size_t i = 0; i < targets.count(); ++i) {
    order[i] = static_cast<std::uint8_t>(i);
  }
  std::sort(order.begin(), order.begin() + targets.count(),
            [&](std::uint8_t a, std::uint8_t b) {
              return targets.target(a) < targets.target(b);
            });
  return order;
}
#endif

std::size_t Shortest(const TargetTable& targets) {
  std::size_t shortest = TARGET_SIZE;
  for (std::size_t i = 0; i < targets.count(); ++i) {
    shortest = std::min(shortest, targets.target(i).size());
  }
  return shortest;
}

}  // namespace

bool TargetScanner::Matches(std::size_t i, const char* text, std::size_t p,
                            std::size_t size) const {
  const Probe& probe = probes_[i];
  if (probe.length > size - p) return false;
  for (std::size_t w = 0; w < probe.words; ++w) {
    std::uint64_t bytes;
    std::memcpy(&bytes, text + p + 8 * w, sizeof bytes);  // within the slack
    if ((bytes & probe.mask[w]) != probe.word[w]) return false;
  }
  return true;
}

#if defined(__AVX2__)

TargetScanner::TargetScanner(const TargetTable& targets)
    : count_(targets.count()) {
  if (count_ == 0) return;
  prints_ = std::min(kPrints, Shortest(targets));
  // Neighbours in byte order share nibbles, and so fewer false candidates
  // arise when they share a bucket.
  const std::array<std::uint8_t, MAX_TARGETS> order = SortedOrder(targets);
  for (std::size_t k = 0; k < count_; ++k) {
    const std::size_t i = order[k];
    const std::size_t bucket = k * kBuckets / count_;
    bucket_[bucket][bucket_size_[bucket]++] = static_cast<std::uint8_t>(i);
    const std::string_view target = targets.target(i);
    for (std::size_t j = 0; j < prints_; ++j) {
      const auto byte = static_cast<std::uint8_t>(target[j]);
      const auto bit = static_cast<std::uint8_t>(1u << bucket);
      low_[j][byte & 15] |= bit;
      low_[j][16 + (byte & 15)] |= bit;
      high_[j][byte >> 4] |= bit;
      high_[j][16 + (byte >> 4)] |= bit;
    }
  }
#else

TargetScanner::TargetScanner(const TargetTable& targets)
    : count_(targets.count()) {
  if (count_ == 0) return;
  const std::size_t shortest = Shortest(targets);
  stride_ = shortest > 2 ? shortest - 1 : 1;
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
      for (std::size_t offset = 0; offset < stride_; ++offset) {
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
    }
  }
#endif
  for (std::size_t i = 0; i < count_; ++i) {
    const std::string_view target = targets.target(i);
    Probe& probe = probes_[i];
    probe.length = static_cast<std::uint8_t>(target.size());
    probe.words = static_cast<std::uint8_t>((target.size() + 7) / 8);
    // The words start zeroed: the bytes past the target compare as 0 & 0.
    std::memcpy(probe.word.data(), target.data(), target.size());
    std::memset(probe.mask.data(), 0xff, target.size());
  }
}

#if defined(__AVX2__)

template <std::size_t Prints>
std::size_t TargetScanner::Teddy(const char* text, std::size_t size) const {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i zero = _mm256_setzero_si256();
  __m256i low[Prints];
  __m256i high[Prints];
  for (std::size_t j = 0; j < Prints; ++j) {
    low[j] =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(low_[j].data()));
    high[j] =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(high_[j].data()));
  }
  // Byte k of the result holds the buckets whose fingerprints match the
  // bytes from at[k] on.
  const auto buckets_at = [&](const char* at) {
    __m256i hits = _mm256_set1_epi8(-1);
    for (std::size_t j = 0; j < Prints; ++j) {
      const __m256i bytes =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + j));
      const __m256i lo = _mm256_and_si256(bytes, nibble);
      const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
      hits = _mm256_and_si256(
          hits, _mm256_and_si256(_mm256_shuffle_epi8(low[j], lo),
                                 _mm256_shuffle_epi8(high[j], hi)));
    }
    return hits;
  };
  for (std::size_t i = 0; i < size; i += 64) {
    const __m256i first = buckets_at(text + i);
    const __m256i second = buckets_at(text + i + 32);
    std::uint64_t candidates =
        ~(static_cast<std::uint64_t>(static_cast<std::uint32_t>(
              _mm256_movemask_epi8(_mm256_cmpeq_epi8(first, zero)))) |
          static_cast<std::uint64_t>(static_cast<std::uint32_t>(
              _mm256_movemask_epi8(_mm256_cmpeq_epi8(second, zero))))
              << 32);
    if (size - i < 64) candidates &= (std::uint64_t{1} << (size - i)) - 1;
    if (candidates == 0) continue;
    alignas(32) std::uint8_t buckets[64];
    _mm256_store_si256(reinterpret_cast<__m256i*>(buckets), first);
    _mm256_store_si256(reinterpret_cast<__m256i*>(buckets + 32), second);
    for (; candidates != 0; candidates &= candidates - 1) {
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(candidates));
      for (unsigned set = buckets[k]; set != 0; set &= set - 1) {
        const unsigned b = static_cast<unsigned>(__builtin_ctz(set));
        for (std::size_t t = 0; t < bucket_size_[b]; ++t) {
          if (Matches(bucket_[b][t], text, i + k, size)) return i + k;
        }
      }
    }
  }
  return size;
}

std::size_t TargetScanner::Find(const char* text, std::size_t size) const {
  switch (prints_) {
    case 1:
      return Teddy<1>(text, size);
    case 2:
      return Teddy<2>(text, size);
    case 3:
      return Teddy<3>(text, size);
    default:
      return size;  // an empty table
  }
}

#else  // !defined(__AVX2__)

std::size_t TargetScanner::Verify(const char* text, std::size_t q,
                                  std::size_t size) const {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  const unsigned first = bytes[q];
  // The candidates are q - offset for the entries of this pair, and q for a
  // one-byte target; the smallest that matches counts.
  std::size_t best = size;
  if (single_[first] != 0 && Matches(single_[first] - 1u, text, q, size)) {
    best = q;
  }
  for (std::size_t e = first_[first]; e < first_[first + 1]; ++e) {
    const Entry& entry = entries_[e];
    if (entry.second != bytes[q + 1] || entry.offset > q) continue;
    const std::size_t p = q - entry.offset;
    if (p < best && Matches(entry.probe, text, p, size)) best = p;
  }
  return best;
}

std::size_t TargetScanner::Find(const char* text, std::size_t size) const {
  if (count_ == 0) return size;
  // The pair at size - 1 ends in a slack byte: then only a one-byte target
  // fits, which Verify sees.
  const std::size_t step = stride_;
  std::size_t q = 0;
  // Four lookups to a branch: most of them find nothing.
  for (; q + 3 * step < size; q += 4 * step) {
    if ((Entered(text, q) | Entered(text, q + step) |
         Entered(text, q + 2 * step) | Entered(text, q + 3 * step)) == 0) {
      continue;
    }
    for (std::size_t r = q; r < q + 4 * step; r += step) {
      if (!Entered(text, r)) continue;
      const std::size_t found = Verify(text, r, size);
      if (found != size) return found;
    }
  }
  for (; q < size; q += step) {
    if (!Entered(text, q)) continue;
    const std::size_t found = Verify(text, q, size);
    if (found != size) return found;
  }
  return size;
}

#endif  // defined(__AVX2__)

}  // inline namespace
}  // namespace korvelan
