// Linked into the extended build only, and compiled for the baseline
// instruction set: it runs before any code that may use the extended one.

#if defined(__x86_64__)

#include <cpuid.h>

#include <cerrno>
#include <cstddef>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// What -march=x86-64-v3 lets the compiler use, and the OS support for the
// AVX register state.
bool HasX86_64_V3() {
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kLeaf1Ecx = bit_SSE3 | bit_SSSE3 | bit_FMA |
                                 bit_CMPXCHG16B | bit_SSE4_1 | bit_SSE4_2 |
                                 bit_MOVBE | bit_POPCNT | bit_XSAVE |
                                 bit_OSXSAVE | bit_AVX | bit_F16C;
  if ((ecx & kLeaf1Ecx) != kLeaf1Ecx) return false;
  unsigned xcr0_low, xcr0_high;
  __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6) != 0x6) return false;  // SSE and AVX state enabled
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kExtendedEcx = bit_LAHF_LM | bit_LZCNT;
  if ((ecx & kExtendedEcx) != kExtendedEcx) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  constexpr unsigned kLeaf7Ebx = bit_BMI | bit_AVX2 | bit_BMI2;
  return (ebx & kLeaf7Ebx) == kLeaf7Ebx;
}

constexpr char kMessage[] =
    "this korvelan is the KRVL286 build, which needs an x86-64-v3 processor "
    "(AVX2, BMI2, FMA)\r\nuse the KRVL86 build on this machine\r\n";

#if defined(_WIN32)

}  // namespace

// The runtime's own entry, which sets up the C++ runtime and calls wmain
// (with -municode, the wide one).
extern "C" int mainCRTStartup();

// The program's entry point (the linker is told so): it runs before the
// C++ runtime and every constructor, so nothing else of the program has
// run yet and no file has been touched.
extern "C" int KorvelanEntry() {
  if (!HasX86_64_V3()) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    const bool shown =
        out != nullptr && out != INVALID_HANDLE_VALUE &&
        ::WriteFile(out, kMessage, sizeof kMessage - 1, &written, nullptr) &&
        written == sizeof kMessage - 1;
    ::ExitProcess(shown ? 10 : 255);
  }
  return mainCRTStartup();
}

#else

// Runs before the C++ runtime and every constructor: nothing else of the
// program has run yet, no file has been touched.
void CheckProcessor(int, char**, char**) {
  if (HasX86_64_V3()) return;
  const char* next = kMessage;
  std::size_t left = sizeof kMessage - 1;
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, next, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(255);
    next += n;
    left -= static_cast<std::size_t>(n);
  }
  _exit(10);
}

__attribute__((used, section(".preinit_array"))) void (*const kCheck)(
    int, char**, char**) = CheckProcessor;

}  // namespace

#endif  // defined(_WIN32)

#endif  // defined(__x86_64__)
