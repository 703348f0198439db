// A DLL that scripts/check-dll must refuse: in baseline functions, each of
// the instructions a compiler targeting a newer CPU could slip in, tzcnt and
// lzcnt among them (older CPUs run them as bsf and bsr), an import Windows
// XP does not have, and (linked so, tests/CMakeLists.txt) NO_SEH in its DLL
// characteristics. The same kind of instruction in a function named as
// accelerated (a function implementations.def lists) must pass, and the export is the module's own,
// so the refusal names exactly what was planted.
#include <windows.h>

extern "C" void __stdcall hsp3cmdinit(void*) {}

extern "C" __attribute__((used, noinline)) void planted_movnti(int* at) {
  __asm__ volatile("movnti %1, %0" : "=m"(*at) : "r"(1));
}
extern "C" __attribute__((used, noinline)) void planted_lfence() { __asm__ volatile("lfence"); }
extern "C" __attribute__((used, noinline)) void planted_mfence() { __asm__ volatile("mfence"); }
extern "C" __attribute__((used, noinline)) int planted_fisttp(double value) {
  int truncated;
  __asm__ volatile("fisttpl %0" : "=m"(truncated) : "t"(value) : "st");
  return truncated;
}
extern "C" __attribute__((used, noinline)) void planted_vzeroupper() {
  __asm__ volatile("vzeroupper");
}
extern "C" __attribute__((used, noinline)) unsigned planted_xgetbv() {
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return lo;
}

extern "C" __attribute__((used, noinline)) unsigned planted_tzcnt(unsigned value) {
  unsigned count;
  __asm__("tzcnt %1, %0" : "=r"(count) : "rm"(value) : "cc");
  return count;
}
extern "C" __attribute__((used, noinline)) unsigned planted_lzcnt(unsigned value) {
  unsigned count;
  __asm__("lzcnt %1, %0" : "=r"(count) : "rm"(value) : "cc");
  return count;
}

extern "C" __attribute__((used, noinline)) unsigned sha1_blocks_shaext(unsigned value) {
  unsigned count;
  __asm__ volatile("vzeroupper\n\ttzcnt %1, %0" : "=r"(count) : "rm"(value) : "cc");
  return count;
}

extern "C" __attribute__((used, noinline)) ULONGLONG planted_import() { return GetTickCount64(); }
