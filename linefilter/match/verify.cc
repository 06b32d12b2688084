#include "match/verify.h"

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {

Verifier::Verifier(const TargetTable& targets) : count_(targets.count()) {
  for (std::size_t i = 0; i < count_; ++i) {
    const std::string_view target = targets.target(i);
    Probe& probe = probes_[i];
    probe.length = static_cast<std::uint8_t>(target.size());
    probe.words = static_cast<std::uint8_t>((target.size() + 7) / 8);
    // The words start zeroed: the bytes past the target compare as 0 & 0.
    std::memcpy(probe.word.data(), target.data(), target.size());
    std::memset(probe.mask.data(), 0xff, target.size());
  }
}

}  // namespace KORVELAN_BUILD_NAMESPACE
}  // namespace korvelan
