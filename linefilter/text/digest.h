// A running checksum of the bytes a run reads, to tell later whether they
// are still the file's, keyed afresh in each run.

#ifndef KORVELAN_LINEFILTER_TEXT_DIGEST_H_
#define KORVELAN_LINEFILTER_TEXT_DIGEST_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "text/wide.h"

namespace korvelan {

/// The 64-bit words of a block of the digest (see Digest).
constexpr std::size_t DIGEST_BLOCK_WORDS = 32;

/// What a Digest is keyed with: a word to add to each word of a block, and
/// the point at which the polynomial over the blocks is taken (any 64 bits:
/// SetDigestKey brings it into [1, 2^61 - 2]).
struct DigestKey {
  std::array<std::uint64_t, DIGEST_BLOCK_WORDS> words{};
  std::uint64_t point = 0;
};

/// Keys the digests of this process from now on with a key drawn from
/// host.Random, which nobody outside the process knows. A run calls it once,
/// before its first digest. False if the host gives no random bytes: the
/// key stays as it was.
bool KeyDigests(Host& host);

/// Keys the digests of this process from now on with `key`. Until a key is
/// set, they are keyed with a fixed one, which anybody can know: enough for
/// tests and fuzzers, not for a run.
void SetDigestKey(const DigestKey& key);

/// A keyed checksum of a stream of bytes, given in pieces of any sizes: the
/// same bytes give the same digest however they are cut. Two different
/// streams of the same length give equal digests with a probability that
/// nobody without the key can raise above about 2^-64 + 3 * blocks / 2^61
/// (2^-35 for 4 GiB): a writer who changes what was read, by accident or on
/// purpose, is seen. The number of bytes is part of it. Digests taken
/// under two keys differ as those of different streams do, but for streams
/// shorter than a pair of words, which are kept as they are.
///
/// The stream is cut into blocks of DIGEST_BLOCK_WORDS 64-bit words (in the
/// machine's byte order), each taken in pairs (w[2i], w[2i + 1]). Each
/// block gives its NH sum (as UMAC's hash), the sum modulo 2^128 of
/// (w[2i] + k[2i]) * (w[2i + 1] + k[2i + 1]) over its pairs, each sum
/// modulo 2^64, with k the key's words; the 128 bits of each block's sum,
/// as three numbers of 60, 60 and 8 bits, are the coefficients of a
/// polynomial taken at the key's point modulo 2^61 - 1. The block not yet
/// whole is kept as its NH sum so far and its last bytes that do not make a
/// pair yet.
class Digest {
 public:
  /// Adds bytes[0, size) at the end of the stream.
  void Add(const char* bytes, std::size_t size);
  /// The bytes so far.
  std::int64_t size() const { return size_; }
  bool operator==(const Digest& other) const;

 private:
  static constexpr std::size_t kPairSize = 16;
  // Adds the pair at the stream's end, `size_` (a multiple of kPairSize).
  void AddPair(const char* pair);

  // The polynomial over the whole blocks, modulo 2^61 - 1.
  std::uint64_t blocks_ = 0;
  // The NH sum of the pairs of the block not yet whole.
  Wide block_sum_{};
  // The stream's last bytes that do not make a pair yet, then zeros.
  std::array<char, kPairSize> pending_{};
  std::int64_t size_ = 0;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_TEXT_DIGEST_H_
