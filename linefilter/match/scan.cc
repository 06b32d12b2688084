#include "match/scan.h"

#include <algorithm>

namespace korvelan {
inline namespace KORVELAN_BUILD_NAMESPACE {
namespace {

// The verifications a prefilter may make on a text before it gives up: one
// for each kBytesPerVerification bytes, and a few more for short texts. A
// verification costs about as much as the automaton's reading of this many
// bytes. N.B. Scan CPU time in ns a byte (bench/scan_cost, medians of 6
// interleaved rounds on 100 MB lists, span 256 KiB), for 8 / 16 / 32 bytes a
// verification: near-miss KRVL86 0.95 / 0.95 / 0.87, KRVL286 0.92 / 0.94 /
// 0.96; shared-prefix KRVL86 1.24 / 1.26 / 1.12, KRVL286 0.21 / 0.22 /
// 0.21; realistic KRVL286 0.21 / 0.21 / 0.22. Every difference lies within
// this machine's 10 % noise: 16 stays.
constexpr std::size_t kBytesPerVerification = 16;
constexpr std::size_t kMinBudget = 64;

// Bytes the automaton reads after the prefilter gave up, before the
// prefilter is tried again. Shorter spans give realistic text back to the
// prefilter sooner, longer ones retry less on hostile text. N.B. Same
// measure, for 64 KiB / 256 KiB / 1 MiB: 20 KB near-miss bursts every 2 MB
// of realistic text KRVL86 0.58 / 0.60 / 0.70, KRVL286 0.24 / 0.30 / 0.37;
// near-miss KRVL286 1.02 / 0.94 / 0.88; one-line KRVL286 1.15 / 0.97 /
// 1.02, KRVL86 1.18 / 1.07 / 1.04. 256 KiB costs the mixed list a fifth
// more than 64 KiB and spares the all-hostile ones a tenth to a sixth.
constexpr std::size_t kAutomatonSpan = 256 * 1024;

}  // namespace

TargetScanner::TargetScanner(const TargetTable& targets)
    : verifier_(targets), prefilter_(targets), automaton_(targets) {
  if (targets.count() == 1 && targets.longest() == 1) {
    lone_byte_ = targets.target(0)[0];
  }
#if KORVELAN_HAS_BYTES
  if (targets.count() > 1 && targets.longest() == 1 && ByteSet::Fits(targets)) {
    byte_set_.emplace(targets);
  }
#endif
}

std::size_t TargetScanner::FindAny(const char* text, std::size_t size) {
#if KORVELAN_HAS_BYTES
  if (byte_set_) return byte_set_->Find(text, size);
#endif
  if (automaton_left_ > 0) {
    automaton_left_ -= std::min(automaton_left_, size);
    return automaton_.Find(text, size, verifier_);
  }
  const PrefilterResult result = prefilter_.Find(
      text, size, verifier_, size / kBytesPerVerification + kMinBudget);
  if (!result.gave_up) return result.at;
  automaton_left_ = kAutomatonSpan;
  return result.at +
         automaton_.Find(text + result.at, size - result.at, verifier_);
}

}  // namespace KORVELAN_BUILD_NAMESPACE
}  // namespace korvelan
