#include "text/digest.h"

#include <algorithm>
#include <cstring>

namespace korvelan {
namespace {

// Why a collision is that unlikely, for two streams of one length: where
// their last bytes (not yet a pair) differ, the digests do; else some block
// differs. If their NH sums are all equal, that block's collided, which NH
// lets happen for at most 2^-64 of the keys' words (Black, Halevi,
// Krawczyk, Krovetz, Rogaway, "UMAC", 1999: NH over w-bit words is
// 2^-w-almost universal on strings of one length). Else the coefficients
// differ, and two polynomials of degree below 3 * blocks agree at fewer
// than 3 * blocks of the 2^61 - 2 points.
//
// N.B. measured, Digest::Add over 100 MB in 64 KiB pieces, KRVL86, in ms
// from the cache and from memory (medians, the least of three runs): this,
// 6.0 and 13.7, its pair sums in two chains the same (the compiler joins
// them); NH over blocks of 1 KiB, 7.5 and 17.0. The polynomial alone, a
// multiply for each coefficient (a block's terms summed with the point's
// powers, reduced once): over the words' 32-bit halves, 15.8 and 22.1;
// over their low 60 bits and their top 4 bits gathered, 12.2 and 19.2; by
// Horner's rule in four lanes, 22.5 and 26.1; in one, 92.8 and 93.7.
// KRVL286 ranks them alike; in it, NH over 32-bit words twice (UMAC's
// Toeplitz keys, for 2^-64), with AVX2, took 5.9 and 13.1: no faster. The
// Fletcher sum before took 2.1 and 12.4.
constexpr std::uint64_t kPrime = (std::uint64_t{1} << 61) - 1;
constexpr std::uint64_t kLow60 = (std::uint64_t{1} << 60) - 1;
constexpr std::size_t kBlockSize = 8 * DIGEST_BLOCK_WORDS;

// x modulo 2^61 - 1, fully reduced: as 2^61 is 1, x is its 61-bit digits
// added up.
constexpr std::uint64_t Reduce(Wide x) {
  const std::uint64_t low = Low(x);
  const std::uint64_t high = High(x);
  std::uint64_t r =
      (low & kPrime) + (((low >> 61) | (high << 3)) & kPrime) + (high >> 58);
  r = (r & kPrime) + (r >> 61);
  return r >= kPrime ? r - kPrime : r;
}

constexpr std::uint64_t MultiplyModulo(std::uint64_t a, std::uint64_t b) {
  return Reduce(Product(a, b));
}

// The key as the digest uses it: its words, its point and the point's
// powers.
struct Keyed {
  std::array<std::uint64_t, DIGEST_BLOCK_WORDS> words;
  std::uint64_t point;
  std::uint64_t point2;
  std::uint64_t point3;
};

constexpr Keyed KeyedWith(const DigestKey& key) {
  Keyed keyed{};
  keyed.words = key.words;
  // Into [1, 2^61 - 2] without a 64-bit division, which 32-bit ARM takes
  // from libgcc_s (__aeabi_uldivmod): its low 61 bits, less 2^61 - 2 once
  // where they reach it.
  std::uint64_t low = key.point & kPrime;
  if (low >= kPrime - 1) low -= kPrime - 1;
  keyed.point = 1 + low;
  keyed.point2 = MultiplyModulo(keyed.point, keyed.point);
  keyed.point3 = MultiplyModulo(keyed.point2, keyed.point);
  return keyed;
}

// The fixed key, before any is set: a splitmix64 stream.
constexpr DigestKey FixedKey() {
  DigestKey key;
  std::uint64_t state = 0x6b6f7276656c616e;
  auto next = [&state] {
    std::uint64_t z = state += 0x9e3779b97f4a7c15;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  };
  for (std::uint64_t& word : key.words) word = next();
  key.point = next();
  return key;
}

constinit Keyed g_keyed = KeyedWith(FixedKey());

std::uint64_t Load(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The polynomial over the blocks so far, `blocks`, with the block whose NH
// sum is `sum` added: its coefficients are the sum's low 60 bits, its high
// 60 bits and the 8 bits left (each below the prime, so that no two sums
// give the same three).
std::uint64_t AddBlock(std::uint64_t blocks, Wide sum, const Keyed& key) {
  const std::uint64_t low = Low(sum);
  const std::uint64_t high = High(sum);
  // Below 2^123: the 128 bits hold it.
  Wide x = Product(blocks, key.point3);
  x += Product(low & kLow60, key.point2);
  x += Product(high & kLow60, key.point);
  x += WideOf((low >> 60) | ((high >> 60) << 4));
  return Reduce(x);
}

// The NH sum of the pair (a, b), the `pair`th of its block.
Wide PairSum(std::uint64_t a, std::uint64_t b, std::size_t pair,
             const Keyed& key) {
  return Product(a + key.words[2 * pair], b + key.words[2 * pair + 1]);
}

}  // namespace

void SetDigestKey(const DigestKey& key) { g_keyed = KeyedWith(key); }

bool KeyDigests(Host& host) {
  DigestKey key;
  if (host.Random(&key, sizeof key) != 0) return false;
  SetDigestKey(key);
  return true;
}

void Digest::AddPair(const char* pair) {
  const std::size_t index = (size_ % kBlockSize) / kPairSize;
  block_sum_ += PairSum(Load(pair), Load(pair + 8), index, g_keyed);
  size_ += kPairSize;
  if (size_ % kBlockSize == 0) {
    blocks_ = AddBlock(blocks_, block_sum_, g_keyed);
    block_sum_ = Wide{};
  }
}

void Digest::Add(const char* bytes, std::size_t size) {
  if (size == 0) return;
  std::size_t i = 0;
  // The pair begun before.
  if (const std::size_t begun = size_ % kPairSize; begun != 0) {
    i = std::min(size, kPairSize - begun);
    std::memcpy(pending_.data() + begun, bytes, i);
    if (begun + i < kPairSize) {
      size_ += static_cast<std::int64_t>(i);
      return;
    }
    // AddPair counts the pair's bytes.
    size_ -= static_cast<std::int64_t>(begun);
    const std::array<char, kPairSize> pair = pending_;
    pending_ = {};
    AddPair(pair.data());
  }
  // Pair by pair up to a block's border, then whole blocks, and the whole
  // pairs after them.
  while (size - i >= kPairSize && size_ % kBlockSize != 0) {
    AddPair(bytes + i);
    i += kPairSize;
  }
  const Keyed& key = g_keyed;
  std::uint64_t blocks = blocks_;
  const std::size_t whole = (size - i) / kBlockSize;
  for (std::size_t b = 0; b < whole; ++b) {
    const char* block = bytes + i + b * kBlockSize;
    Wide sum{};
    for (std::size_t pair = 0; pair < DIGEST_BLOCK_WORDS / 2; ++pair) {
      const char* at = block + pair * kPairSize;
      sum += PairSum(Load(at), Load(at + 8), pair, key);
    }
    blocks = AddBlock(blocks, sum, key);
  }
  blocks_ = blocks;
  i += whole * kBlockSize;
  size_ += static_cast<std::int64_t>(whole * kBlockSize);
  while (size - i >= kPairSize) {
    AddPair(bytes + i);
    i += kPairSize;
  }
  std::memcpy(pending_.data(), bytes + i, size - i);
  size_ += static_cast<std::int64_t>(size - i);
}

bool Digest::operator==(const Digest& other) const {
  return size_ == other.size_ && blocks_ == other.blocks_ &&
         Low(block_sum_) == Low(other.block_sum_) &&
         High(block_sum_) == High(other.block_sum_) &&
         pending_ == other.pending_;
}

}  // namespace korvelan
