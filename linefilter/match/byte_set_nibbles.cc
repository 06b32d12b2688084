// The extended build's byte set: a bitmap that byte shuffles look up.

#include "match/byte_set.h"

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {

bool ByteSet::Fits(const TargetTable&) { return true; }

ByteSet::ByteSet(const TargetTable& targets) {
  const std::array<bool, 256> in = InTable(targets);
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (!in[byte]) continue;
    auto& table = byte < 0x80 ? low_ : high_;
    const auto bit = static_cast<std::uint8_t>(1u << ((byte >> 4) & 7));
    table[byte & 15] |= bit;
    table[16 + (byte & 15)] |= bit;
  }
}

}  // namespace KORVELAN_BUILD_NAMESPACE
}  // namespace korvelan
