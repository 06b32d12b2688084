// A vector of bytes as wide as the build has, so that each byte search of
// the text is written once for both x86-64 builds: Bytes is AVX2's 32 bytes
// in the extended build and SSE2's 16 in the baseline one. Other
// processors have neither, and KORVELAN_HAS_BYTES is 0: their callers keep
// a loop of single bytes.

#ifndef KORVELAN_LINEFILTER_MATCH_VECTOR_H_
#define KORVELAN_LINEFILTER_MATCH_VECTOR_H_

#if defined(__AVX2__) || defined(__SSE2__)
#define KORVELAN_HAS_BYTES 1
#else
#define KORVELAN_HAS_BYTES 0
#endif

#if KORVELAN_HAS_BYTES

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "match/matcher.h"

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {

/// kWidth bytes, loaded from and stored to any address. Equal() makes a
/// mask, each byte 0xff or 0; Any() tells whether a mask has a byte set, and
/// Mask() gives bit i for the top bit of byte i.
struct Sse2Bytes {
  static constexpr std::size_t kWidth = 16;
  __m128i v;

  static Sse2Bytes Load(const char* at) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))};
  }
  static Sse2Bytes Splat(char c) { return {_mm_set1_epi8(c)}; }
  void Store(char* at) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
  }
  Sse2Bytes Equal(Sse2Bytes other) const {
    return {_mm_cmpeq_epi8(v, other.v)};
  }
  Sse2Bytes Xor(Sse2Bytes other) const { return {_mm_xor_si128(v, other.v)}; }
  std::uint32_t Mask() const {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(v));
  }
  // SSE2 tests no whole vector; a mask's bytes are all bits or none.
  bool Any() const { return _mm_movemask_epi8(v) != 0; }
  /// Byte by byte, modulo 256: a mask (0xff is -1) taken away counts one.
  Sse2Bytes Subtract(Sse2Bytes other) const {
    return {_mm_sub_epi8(v, other.v)};
  }
  /// The sum of the bytes, each taken as unsigned.
  std::uint64_t Sum() const {
    const __m128i sums = _mm_sad_epu8(v, _mm_setzero_si128());
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<std::uint64_t>(
               _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
};

#if defined(__AVX2__)
/// The same, 32 bytes wide.
struct Avx2Bytes {
  static constexpr std::size_t kWidth = 32;
  __m256i v;

  static Avx2Bytes Load(const char* at) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))};
  }
  static Avx2Bytes Splat(char c) { return {_mm256_set1_epi8(c)}; }
  void Store(char* at) const {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
  }
  Avx2Bytes Equal(Avx2Bytes other) const {
    return {_mm256_cmpeq_epi8(v, other.v)};
  }
  Avx2Bytes Xor(Avx2Bytes other) const {
    return {_mm256_xor_si256(v, other.v)};
  }
  std::uint32_t Mask() const {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
  }
  bool Any() const { return !_mm256_testz_si256(v, v); }
  Avx2Bytes Subtract(Avx2Bytes other) const {
    return {_mm256_sub_epi8(v, other.v)};
  }
  std::uint64_t Sum() const {
    const __m256i sums = _mm256_sad_epu8(v, _mm256_setzero_si256());
    return static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
           static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
           static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
           static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
  }
};
using Bytes = Avx2Bytes;
#else
using Bytes = Sse2Bytes;
#endif
static_assert(Bytes::kWidth <= 32, "a mask fits 32 bits");

}  // namespace KORVELAN_BUILD_NAMESPACE
}  // namespace korvelan

#endif  // KORVELAN_HAS_BYTES
#endif  // KORVELAN_LINEFILTER_MATCH_VECTOR_H_
