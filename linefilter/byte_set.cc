#include "byte_set.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include <cassert>

namespace korvelan {
inline namespace v3 {

ByteSet::ByteSet(const TargetTable& targets) {
  for (std::size_t i = 0; i < targets.count(); ++i) {
    assert(targets.target(i).size() == 1);
    const auto byte = static_cast<std::uint8_t>(targets.target(i)[0]);
    auto& table = byte < 0x80 ? low_ : high_;
    const auto bit = static_cast<std::uint8_t>(1u << ((byte >> 4) & 7));
    table[byte & 15] |= bit;
    table[16 + (byte & 15)] |= bit;
  }
}

std::size_t ByteSet::Find(const char* text, std::size_t size) const {
  const __m256i low =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(low_.data()));
  const __m256i high =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(high_.data()));
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  // The bit of a high nibble within its half of the bitmap.
  const __m256i bits = _mm256_setr_epi8(
      1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8,
      16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t i = 0; i < size; i += 32) {
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    const __m256i lo = _mm256_and_si256(bytes, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
    // A byte below 0x80 takes its row from low_, the others from high_: the
    // sign bit of the byte picks.
    const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(low, lo),
                                           _mm256_shuffle_epi8(high, lo), bytes);
    const __m256i hit =
        _mm256_and_si256(row, _mm256_shuffle_epi8(bits, hi));
    std::uint32_t found = ~static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(hit, zero)));
    if (size - i < 32) found &= (std::uint32_t{1} << (size - i)) - 1;
    if (found != 0) return i + static_cast<std::size_t>(__builtin_ctz(found));
  }
  return size;
}

}  // inline namespace v3
}  // namespace korvelan

#endif  // defined(__AVX2__)
