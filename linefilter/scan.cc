#include "scan.h"

#include <algorithm>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace korvelan {

bool TargetScanner::StartsAt(std::size_t i, const char* text, std::size_t p,
                             std::size_t size) const {
  const std::string_view target = targets_.target(i);
  return target.size() <= size - p &&
         std::memcmp(text + p, target.data(), target.size()) == 0;
}

#if defined(__AVX2__)

TargetScanner::TargetScanner(const TargetTable& targets) : targets_(targets) {
  if (targets.count() == 0) return;
  std::size_t shortest = TARGET_SIZE;
  for (std::size_t i = 0; i < targets.count(); ++i) {
    shortest = std::min(shortest, targets.target(i).size());
  }
  prints_ = std::min(kPrints, shortest);
  for (std::size_t i = 0; i < targets.count(); ++i) {
    const std::uint8_t bucket = static_cast<std::uint8_t>(1u << (i % 8));
    for (std::size_t j = 0; j < prints_; ++j) {
      const auto byte = static_cast<std::uint8_t>(targets.target(i)[j]);
      // Both 128-bit lanes hold the table: the shuffle works per lane.
      low_[j][byte & 15] |= bucket;
      low_[j][16 + (byte & 15)] |= bucket;
      high_[j][byte >> 4] |= bucket;
      high_[j][16 + (byte >> 4)] |= bucket;
    }
  }
}

std::size_t TargetScanner::Find(const char* text, std::size_t size) const {
  if (prints_ == 0) return size;
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i zero = _mm256_setzero_si256();
  __m256i low[kPrints];
  __m256i high[kPrints];
  for (std::size_t j = 0; j < prints_; ++j) {
    low[j] =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(low_[j].data()));
    high[j] =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(high_[j].data()));
  }
  for (std::size_t i = 0; i < size; i += 32) {
    // Byte k of `hits` holds the buckets whose fingerprints match the bytes
    // starting at text[i + k].
    __m256i hits = _mm256_set1_epi8(-1);
    for (std::size_t j = 0; j < prints_; ++j) {
      const __m256i bytes =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + j));
      const __m256i lo = _mm256_and_si256(bytes, nibble);
      const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
      hits = _mm256_and_si256(
          hits, _mm256_and_si256(_mm256_shuffle_epi8(low[j], lo),
                                 _mm256_shuffle_epi8(high[j], hi)));
    }
    std::uint32_t candidates = ~static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, zero)));
    if (size - i < 32) candidates &= (1u << (size - i)) - 1;
    if (candidates == 0) continue;
    alignas(32) std::uint8_t buckets[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(buckets), hits);
    while (candidates != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(candidates));
      candidates &= candidates - 1;
      const std::size_t p = i + k;
      for (std::size_t t = 0; t < targets_.count(); ++t) {
        if ((buckets[k] >> (t % 8) & 1) != 0 && StartsAt(t, text, p, size)) {
          return p;
        }
      }
    }
  }
  return size;
}

#else  // !defined(__AVX2__)

TargetScanner::TargetScanner(const TargetTable& targets) : targets_(targets) {
  for (std::size_t i = 0; i < targets.count(); ++i) {
    const std::string_view target = targets.target(i);
    const auto first = static_cast<std::uint8_t>(target[0]);
    if (target.size() == 1) {
      single_[first] = true;
    } else {
      const unsigned pair = first | static_cast<std::uint8_t>(target[1]) << 8;
      pairs_[pair / 64] |= std::uint64_t{1} << (pair % 64);
    }
  }
}

std::size_t TargetScanner::Find(const char* text, std::size_t size) const {
  if (targets_.count() == 0) return size;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  for (std::size_t p = 0; p < size; ++p) {
    // bytes[p + 1] may be a slack byte: then only a one-byte target fits.
    const unsigned pair = bytes[p] | bytes[p + 1] << 8;
    if ((pairs_[pair / 64] >> (pair % 64) & 1) == 0 && !single_[bytes[p]]) {
      continue;
    }
    for (std::size_t t = 0; t < targets_.count(); ++t) {
      if (StartsAt(t, text, p, size)) return p;
    }
  }
  return size;
}

#endif  // defined(__AVX2__)

}  // namespace korvelan
