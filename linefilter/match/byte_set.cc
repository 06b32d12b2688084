// What the two builds' byte sets share; each sets its set up in a file
// of its own (byte_set_nibbles.cc, byte_set_runs.cc), which CMake picks.

#include "match/byte_set.h"

#include <cassert>

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {

std::array<bool, 256> ByteSet::InTable(const TargetTable& targets) {
  std::array<bool, 256> in{};
  for (std::size_t i = 0; i < targets.count(); ++i) {
    assert(targets.target(i).size() == 1);
    in[static_cast<std::uint8_t>(targets.target(i)[0])] = true;
  }
  return in;
}

std::size_t ByteSet::Find(const char* text, std::size_t size) const {
  for (std::size_t i = 0; i < size; i += Bytes::kWidth) {
    std::uint32_t found = Mask(text + i);
    if (size - i < Bytes::kWidth) found &= (std::uint32_t{1} << (size - i)) - 1;
    if (found != 0) return i + static_cast<std::size_t>(__builtin_ctz(found));
  }
  return size;
}

}  // namespace KORVELAN_BUILD_NAMESPACE
}  // namespace korvelan
