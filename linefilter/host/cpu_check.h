// KRVL286's processor check, which runs before anything else of the
// program: linked into the extended build only, and compiled for the
// baseline instruction set, with a platform's entry (cpu_check_posix.cc,
// cpu_check_win32.cc) that calls it.

#ifndef KORVELAN_LINEFILTER_HOST_CPU_CHECK_H_
#define KORVELAN_LINEFILTER_HOST_CPU_CHECK_H_

#include <cstddef>

namespace korvelan {

/// Whether this processor, and the system, run what -march=x86-64-v3 lets
/// the compiler use.
bool HasX86_64_V3();

/// What the extended build says where it cannot run, CR LF included.
inline constexpr char CPU_CHECK_MESSAGE[] =
    "this korvelan is the KRVL286 build, which needs an x86-64-v3 processor "
    "(AVX2, BMI2, FMA)\r\nuse the KRVL86 build on this machine\r\n";
inline constexpr std::size_t CPU_CHECK_MESSAGE_SIZE =
    sizeof CPU_CHECK_MESSAGE - 1;

}  // namespace korvelan

#endif  // KORVELAN_LINEFILTER_HOST_CPU_CHECK_H_
