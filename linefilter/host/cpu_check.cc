/*
 * Asks CPUID leaf by leaf for the wanted features, and XCR0 whether the system keeps the AVX
 * registers; the first miss answers false.
 */
#include "host/cpu_check.h"

#include <cpuid.h>

namespace korvelan {

bool HasX86_64_V3() {
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kLeaf1Ecx = bit_SSE3 | bit_SSSE3 | bit_FMA |
                                 bit_CMPXCHG16B | bit_SSE4_1 | bit_SSE4_2 |
                                 bit_MOVBE | bit_POPCNT | bit_XSAVE |
                                 bit_OSXSAVE | bit_AVX | bit_F16C;
  if ((ecx & kLeaf1Ecx) != kLeaf1Ecx) return false;
  unsigned xcr0_low, xcr0_high;
  // xgetbv is an invalid instruction unless OSXSAVE is set, so the leaf 1 test must come first.
  __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6) != 0x6) return false;  // SSE and AVX state enabled
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kExtendedEcx = bit_LAHF_LM | bit_LZCNT;
  if ((ecx & kExtendedEcx) != kExtendedEcx) return false;
  // Unlike __get_cpuid, __cpuid_count does not check that the processor has the leaf.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  constexpr unsigned kLeaf7Ebx = bit_BMI | bit_AVX2 | bit_BMI2;
  return (ebx & kLeaf7Ebx) == kLeaf7Ebx;
}

}  // namespace korvelan
