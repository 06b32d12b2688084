// Exits 0 when this processor runs x86-64-v3 code.
int main() { return __builtin_cpu_supports("x86-64-v3") ? 0 : 1; }
