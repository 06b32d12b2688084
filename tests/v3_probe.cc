// Exits 0 when this processor runs x86-64-v3 code, by the program's own
// check: a compiler's __builtin_cpu_supports may not know the level
// (clang 14 refuses "x86-64-v3").
#include "host/cpu_check.cc"

int main() { return korvelan::HasX86_64_V3() ? 0 : 1; }
