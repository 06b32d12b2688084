#include "digest.h"

#include <cstring>

namespace korvelan {
namespace {

// Two of the four lanes, in a vector that every build's registers hold
// (SSE2, AVX2, NEON): a wider one is kept in memory where they are narrower.
typedef std::uint64_t Pair __attribute__((vector_size(16)));

}  // namespace

void Digest::AddWord(std::uint64_t word, std::int64_t index) {
  const int lane = static_cast<int>(index & (kLanes - 1));
  sum_[lane] += word;
  sum_of_sums_[lane] += sum_[lane];
}

void Digest::AddByte(char c) {
  partial_ |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * (size_ & 7));
  ++size_;
  if ((size_ & 7) == 0) {
    AddWord(partial_, (size_ - 1) >> 3);
    partial_ = 0;
  }
}

void Digest::Add(const char* bytes, std::size_t size) {
  constexpr std::size_t kRound = 8 * kLanes;
  std::size_t i = 0;
  // Byte by byte up to the border of a round of the four lanes.
  while (i < size && (size_ & (kRound - 1)) != 0) AddByte(bytes[i++]);
  // Whole rounds, two lanes to a vector, each in a register of its own.
  // Measured on 150 MB in 64 KiB pieces in the cache: 3 ms for either
  // build, where the same sums lane by lane took 35 ms in KRVL286 (its
  // vector code shuffled them), one vector of all four lanes 18 ms in
  // KRVL86, and arrays of vectors 10 ms (both kept them in memory).
  Pair sum_low, sum_high, sum_of_sums_low, sum_of_sums_high;
  std::memcpy(&sum_low, sum_, sizeof sum_low);
  std::memcpy(&sum_high, sum_ + 2, sizeof sum_high);
  std::memcpy(&sum_of_sums_low, sum_of_sums_, sizeof sum_of_sums_low);
  std::memcpy(&sum_of_sums_high, sum_of_sums_ + 2, sizeof sum_of_sums_high);
  const std::size_t rounds = (size - i) / kRound;
  for (std::size_t r = 0; r < rounds; ++r) {
    Pair low, high;
    std::memcpy(&low, bytes + i + r * kRound, sizeof low);
    std::memcpy(&high, bytes + i + r * kRound + sizeof low, sizeof high);
    sum_low += low;
    sum_high += high;
    sum_of_sums_low += sum_low;
    sum_of_sums_high += sum_high;
  }
  std::memcpy(sum_, &sum_low, sizeof sum_low);
  std::memcpy(sum_ + 2, &sum_high, sizeof sum_high);
  std::memcpy(sum_of_sums_, &sum_of_sums_low, sizeof sum_of_sums_low);
  std::memcpy(sum_of_sums_ + 2, &sum_of_sums_high, sizeof sum_of_sums_high);
  i += rounds * kRound;
  size_ += static_cast<std::int64_t>(rounds * kRound);
  while (i < size) AddByte(bytes[i++]);
}

bool Digest::operator==(const Digest& other) const {
  return size_ == other.size_ && partial_ == other.partial_ &&
         std::memcmp(sum_, other.sum_, sizeof sum_) == 0 &&
         std::memcmp(sum_of_sums_, other.sum_of_sums_, sizeof sum_of_sums_) == 0;
}

}  // namespace korvelan
