#include "match/teddy.h"

#include <immintrin.h>

#include <algorithm>
#include <cassert>

namespace korvelan {
inline namespace v3 {

Teddy::Teddy(const TargetTable& targets) : count_(targets.count()) {
  if (count_ == 0) return;
  const std::size_t shortest = targets.shortest();
  offset_ = count_ > 1 ? std::min(targets.common_prefix(), shortest - 1) : 0;
  prints_ = std::min(kPrints, shortest - offset_);
  // Find has a scan for each count, and the fingerprint lies in every
  // target: byte j of it is byte offset_ + j of each.
  assert(prints_ >= 1 && prints_ <= kPrints);
  assert(offset_ + prints_ <= shortest);
  std::array<std::uint8_t, MAX_TARGETS> order{};
  for (std::size_t i = 0; i < count_; ++i)
    order[i] = static_cast<std::uint8_t>(i);
  // Neighbours in byte order share nibbles, and so fewer false candidates
  // arise when they share a bucket.
  std::sort(order.begin(), order.begin() + count_,
            [&](std::uint8_t a, std::uint8_t b) {
              return targets.target(a) < targets.target(b);
            });
  for (std::size_t k = 0; k < count_; ++k) {
    const std::size_t i = order[k];
    const std::size_t bucket = k * kBuckets / count_;
    bucket_[bucket][bucket_size_[bucket]++] = static_cast<std::uint8_t>(i);
    const std::string_view target = targets.target(i);
    for (std::size_t j = 0; j < prints_; ++j) {
      const auto byte = static_cast<std::uint8_t>(target[offset_ + j]);
      const auto bit = static_cast<std::uint8_t>(1u << bucket);
      low_[j][byte & 15] |= bit;
      low_[j][16 + (byte & 15)] |= bit;
      high_[j][byte >> 4] |= bit;
      high_[j][16 + (byte >> 4)] |= bit;
    }
  }
}

template <std::size_t Prints>
PrefilterResult Teddy::Scan(const char* text, std::size_t size,
                            const Verifier& verifier,
                            std::size_t budget) const {
  // The tables past prints_ are empty, and would match nowhere.
  assert(Prints == prints_);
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
  // Two vectors a step: 64 positions to a branch, as candidates are rare on
  // real lists.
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
      // The fingerprint at i + k is of a target that starts offset_ before.
      const std::size_t at = i + __builtin_ctzll(candidates);
      if (at < offset_) continue;
      const std::size_t start = at - offset_;
      for (unsigned set = buckets[at - i]; set != 0; set &= set - 1) {
        const unsigned b = static_cast<unsigned>(__builtin_ctz(set));
        if (budget < bucket_size_[b]) return {start, true};
        budget -= bucket_size_[b];
        for (std::size_t t = 0; t < bucket_size_[b]; ++t) {
          if (verifier.Matches(bucket_[b][t], text, start, size)) {
            return {start, false};
          }
        }
      }
    }
  }
  return {size, false};
}

PrefilterResult Teddy::Find(const char* text, std::size_t size,
                            const Verifier& verifier,
                            std::size_t budget) const {
  switch (prints_) {
    case 1:
      return Scan<1>(text, size, verifier, budget);
    case 2:
      return Scan<2>(text, size, verifier, budget);
    case 3:
      return Scan<3>(text, size, verifier, budget);
    default:
      assert(count_ == 0);
      return {size, false};  // an empty table
  }
}

}  // namespace v3
}  // namespace korvelan
