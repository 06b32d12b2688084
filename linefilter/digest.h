// A running checksum of the bytes a run reads, to tell later whether they
// are still the file's.

#ifndef KORVELAN_LINEFILTER_DIGEST_H_
#define KORVELAN_LINEFILTER_DIGEST_H_

#include <cstddef>
#include <cstdint>

namespace korvelan {

/// A checksum of a stream of bytes, given in pieces of any sizes: the same
/// bytes give the same digest however they are cut. It is a Fletcher sum
/// over 64-bit words in four lanes, which any change of a byte, and any
/// reordering of words, changes: it guards against a writer that changes
/// what was read, not against one that means to hide a change, who can
/// write the list anyway. The number of bytes is part of it.
class Digest {
 public:
  /// Adds bytes[0, size) at the end of the stream.
  void Add(const char* bytes, std::size_t size);
  /// The bytes so far.
  std::int64_t size() const { return size_; }
  bool operator==(const Digest& other) const;

 private:
  static constexpr int kLanes = 4;
  // Adds the stream's word number `index`.
  void AddWord(std::uint64_t word, std::int64_t index);
  void AddByte(char c);

  std::uint64_t sum_[kLanes] = {};
  std::uint64_t sum_of_sums_[kLanes] = {};
  // The stream's last bytes that do not make a whole word yet.
  std::uint64_t partial_ = 0;
  std::int64_t size_ = 0;
};

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_DIGEST_H_
