// Unsigned 128-bit arithmetic for the digest: the compiler's own where it
// has it (x86-64, arm64), else made of 64-bit halves (32-bit ARM).

#ifndef KORVELAN_LINEFILTER_TEXT_WIDE_H_
#define KORVELAN_LINEFILTER_TEXT_WIDE_H_

#include <cstdint>

namespace korvelan {

/// A number below 2^128 as its two halves.
struct Halves {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  constexpr bool operator==(const Halves&) const = default;
};

/// a * b, exactly, from four 32 x 32-bit products.
constexpr Halves HalvesProduct(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kLow32 = 0xffffffff;
  const std::uint64_t a0 = a & kLow32, a1 = a >> 32;
  const std::uint64_t b0 = b & kLow32, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1;
  const std::uint64_t p10 = a1 * b0, p11 = a1 * b1;
  // Below 3 * 2^32: no carry is lost.
  const std::uint64_t middle = (p00 >> 32) + (p01 & kLow32) + (p10 & kLow32);
  return {(p00 & kLow32) | (middle << 32),
          p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32)};
}

/// (a + b) mod 2^128.
constexpr Halves operator+(Halves a, Halves b) {
  const std::uint64_t low = a.low + b.low;
  return {low, a.high + b.high + (low < a.low ? 1 : 0)};
}
constexpr Halves& operator+=(Halves& a, Halves b) { return a = a + b; }

#if defined(__SIZEOF_INT128__)
/// An unsigned number of 128 bits, added modulo 2^128.
using Wide = unsigned __int128;
constexpr Wide Product(std::uint64_t a, std::uint64_t b) {
  return static_cast<Wide>(a) * b;
}
constexpr Wide WideOf(std::uint64_t low) { return low; }
constexpr std::uint64_t Low(Wide x) { return static_cast<std::uint64_t>(x); }
constexpr std::uint64_t High(Wide x) {
  return static_cast<std::uint64_t>(x >> 64);
}
#else
using Wide = Halves;
constexpr Wide Product(std::uint64_t a, std::uint64_t b) {
  return HalvesProduct(a, b);
}
constexpr Wide WideOf(std::uint64_t low) { return {low, 0}; }
constexpr std::uint64_t Low(Wide x) { return x.low; }
constexpr std::uint64_t High(Wide x) { return x.high; }
#endif

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_TEXT_WIDE_H_
