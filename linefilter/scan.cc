#include "scan.h"

#include <algorithm>
#include <cstring>

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {
namespace {

// The verifications a prefilter may make on a text before it gives up: one
// for each kBytesPerVerification bytes, and a few more for short texts. A
// verification costs about as much as the automaton's reading of this many
// bytes.
constexpr std::size_t kBytesPerVerification = 16;
constexpr std::size_t kMinBudget = 64;

}  // namespace

TargetScanner::TargetScanner(const TargetTable& targets)
    : verifier_(targets), prefilter_(targets), automaton_(targets) {
  if (targets.count() == 1 && targets.longest() == 1) {
    lone_byte_ = targets.target(0)[0];
  }
#if defined(__AVX2__)
  if (targets.count() > 1 && targets.longest() == 1) byte_set_.emplace(targets);
#endif
}

std::size_t TargetScanner::Find(const char* text, std::size_t size) {
  if (lone_byte_) {
    // memchr is the fastest search for one byte (the C library picks the
    // best instructions this processor has), and what it finds is a
    // target: there is nothing to verify, and no cliff.
    const void* at = std::memchr(text, *lone_byte_, size);
    return at ? static_cast<const char*>(at) - text : size;
  }
#if defined(__AVX2__)
  if (byte_set_) return byte_set_->Find(text, size);
#endif
  if (automaton_left_ > 0) {
    automaton_left_ -= std::min(automaton_left_, size);
    return automaton_.Find(text, size, verifier_);
  }
  const PrefilterResult result = prefilter_.Find(
      text, size, verifier_, size / kBytesPerVerification + kMinBudget);
  if (!result.gave_up) return result.at;
  automaton_left_ = AUTOMATON_SPAN;
  return result.at +
         automaton_.Find(text + result.at, size - result.at, verifier_);
}

}  // inline namespace
}  // namespace korvelan
