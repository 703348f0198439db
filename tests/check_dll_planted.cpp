// A DLL that scripts/check-dll must refuse: in baseline functions, each of
// the instructions a compiler targeting a newer CPU could slip in, tzcnt and
// lzcnt among them (older CPUs run them as bsf and bsr), an import the oldest
// system of its width does not have, (linked so, tests/CMakeLists.txt)
// NO_SEH in its DLL characteristics, and in 64-bit a function the unwinder
// cannot see. The same kind of instruction in a function named as
// accelerated (a function implementations.def lists) must pass, and the
// export is the module's own, so the refusal names exactly what was planted.
#include <windows.h>

extern "C" void __stdcall hsp3cmdinit(void*) {}

#if defined(__i386__)
// Beyond the i686: SSE2's movnti, lfence and mfence.
extern "C" __attribute__((used, noinline)) void planted_movnti(int* at) {
  __asm__ volatile("movnti %1, %0" : "=m"(*at) : "r"(1));
}
extern "C" __attribute__((used, noinline)) void planted_lfence() { __asm__ volatile("lfence"); }
extern "C" __attribute__((used, noinline)) void planted_mfence() { __asm__ volatile("mfence"); }
#else
// Beyond the first x86-64 CPUs: lahf in 64-bit mode, cmpxchg16b, SSSE3's
// pshufb, popcnt.
extern "C" __attribute__((used, noinline)) unsigned char planted_lahf() {
  unsigned char flags;
  __asm__ volatile("lahf\n\tmovb %%ah, %0" : "=r"(flags) : : "ah");
  return flags;
}
extern "C" __attribute__((used, noinline)) void planted_cmpxchg16b(void* at) {
  __asm__ volatile("lock cmpxchg16b (%0)" : : "r"(at) : "rax", "rdx", "rbx", "rcx", "memory");
}
extern "C" __attribute__((used, noinline)) void planted_pshufb() {
  __asm__ volatile("pshufb %%xmm1, %%xmm0" : : : "xmm0");
}
extern "C" __attribute__((used, noinline)) unsigned planted_popcnt(unsigned x) {
  unsigned n;
  __asm__ volatile("popcnt %1, %0" : "=r"(n) : "r"(x));
  return n;
}
// Moves the stack pointer and saves a kept register, and tells the unwinder
// nothing: a host's unwinding through it would go astray.
extern "C" void planted_no_unwind() __asm__("planted_no_unwind");
__asm__(
    ".text\n"
    ".globl planted_no_unwind\n"
    "planted_no_unwind:\n"
    "  pushq %rbx\n"
    "  popq %rbx\n"
    "  ret\n");
#endif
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

#if defined(__i386__)
// Vista's, not XP's.
extern "C" __attribute__((used, noinline)) ULONGLONG planted_import() { return GetTickCount64(); }
#else
// Windows 8's, not 7's.
extern "C" __attribute__((used, noinline)) void planted_import(FILETIME* now) {
  GetSystemTimePreciseAsFileTime(now);
}
#endif
