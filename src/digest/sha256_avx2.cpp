// SHA-256 block function for CPUs with AVX2 and BMI2 but without the SHA
// extensions: the SSSE3 function's message schedule (in AVX encoding), and
// rounds with BMI2's rorx, which rotates into a new register without a copy.
// On 32-bit x86 the rounds keep a and e in registers and the rest in memory,
// as the SSSE3 ones do; on 64-bit x86 all eight working variables stay in
// registers. Scheduling two blocks at once in the 256-bit registers measured
// no faster: the rounds are the limit, and the vector unit keeps up with them
// as it is. In its own file because only this file is compiled for those
// extensions; it includes nothing but the intrinsics and its own internal
// pieces, so that no shared inline function is emitted here with
// instructions an older CPU lacks.
#include "blocks.h"

#if TAVREL_X86
#include "sha256_x86.h"

#if defined(__x86_64__)
namespace {

// One round with all eight working variables in registers, renamed from round
// to round by the caller: the new e lands in d and the new a in h. Written
// out in assembly, 24 instructions, because the compiler's rounds from the
// same C measured slower. Maj(a, b, c) is ((a ^ b) & (b ^ c)) ^ b, and b ^ c
// is the previous round's a ^ b, carried in bc.
inline void round(uint32_t a, uint32_t b, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                  uint32_t& h, uint32_t& bc, const uint32_t& wk) {
  uint32_t s, x, ch;
  __asm__(
      // h = T1 = h + Sigma1(e) + Ch(e, f, g) + wk, with Ch(e, f, g) = ((f ^ g) & e) ^ g
      "rorx $6, %[e], %[s]\n\t"
      "rorx $11, %[e], %[x]\n\t"
      "mov %[f], %[ch]\n\t"
      "xor %[x], %[s]\n\t"
      "xor %[g], %[ch]\n\t"
      "rorx $25, %[e], %[x]\n\t"
      "and %[e], %[ch]\n\t"
      "xor %[x], %[s]\n\t"
      "xor %[g], %[ch]\n\t"
      "add %[wk], %[h]\n\t"
      "add %[s], %[h]\n\t"
      "add %[ch], %[h]\n\t"
      "add %[h], %[d]\n\t"
      // h = T1 + Sigma0(a) + Maj(a, b, c)
      "rorx $2, %[a], %[s]\n\t"
      "rorx $13, %[a], %[x]\n\t"
      "xor %[x], %[s]\n\t"
      "rorx $22, %[a], %[x]\n\t"
      "xor %[x], %[s]\n\t"
      "mov %[a], %[x]\n\t"
      "xor %[b], %[x]\n\t"
      "and %[x], %[bc]\n\t"
      "xor %[b], %[bc]\n\t"
      "add %[s], %[h]\n\t"
      "add %[bc], %[h]\n\t"
      : [h] "+r"(h), [d] "+r"(d), [bc] "+r"(bc), [s] "=&r"(s), [x] "=&r"(x), [ch] "=&r"(ch)
      : [a] "r"(a), [b] "r"(b), [e] "r"(e), [f] "r"(f), [g] "r"(g), [wk] "m"(wk)
      : "cc");
  bc = x;
}

#define SHA256_ROUND(a, b, c, d, e, f, g, h, t) round(a, b, d, e, f, g, h, bc, wk[t])

// Four rounds from round t, the first with a in `a`, after the schedule step
// S of group j.
#define SHA256_ROUNDS4(a, b, c, d, e, f, g, h, t, S, j) \
  S(j);                                                 \
  SHA256_ROUND(a, b, c, d, e, f, g, h, (t) + 0);        \
  SHA256_ROUND(h, a, b, c, d, e, f, g, (t) + 1);        \
  SHA256_ROUND(g, h, a, b, c, d, e, f, (t) + 2);        \
  SHA256_ROUND(f, g, h, a, b, c, d, e, (t) + 3)

// Sixteen rounds from round t; while more are to come, each four of them
// follow the schedule of the four words sixteen rounds ahead.
#define SHA256_ROUNDS16(t, S)                            \
  SHA256_ROUNDS4(a, b, c, d, e, f, g, h, (t) + 0, S, 0); \
  SHA256_ROUNDS4(e, f, g, h, a, b, c, d, (t) + 4, S, 1); \
  SHA256_ROUNDS4(a, b, c, d, e, f, g, h, (t) + 8, S, 2); \
  SHA256_ROUNDS4(e, f, g, h, a, b, c, d, (t) + 12, S, 3)
#define SHA256_SCHEDULE(j) schedule_group(w, j, wk, k, t + 16 + 4 * (j))
#define SHA256_NO_SCHEDULE(j) \
  do {                        \
  } while (0)

// The block's 64 rounds on state, scheduling its words from the first sixteen
// in w and wk.
inline void block_rounds(uint32_t state[8], uint32_t* wk, __m128i w[4], const uint32_t* k) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  uint32_t bc = b ^ c;
#pragma GCC unroll 3
  for (int t = 0; t < 48; t += 16) {
    SHA256_ROUNDS16(t, SHA256_SCHEDULE);
  }
  SHA256_ROUNDS16(48, SHA256_NO_SCHEDULE);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#undef SHA256_NO_SCHEDULE
#undef SHA256_SCHEDULE
#undef SHA256_ROUNDS16
#undef SHA256_ROUNDS4
#undef SHA256_ROUND

}  // namespace
#endif

TAVREL_VECTOR_ENTRY void sha256_blocks_avx2(uint32_t state[8], const uint32_t k[64],
                                            const unsigned char* p, uint64_t count) {
  alignas(16) uint32_t wk[64];
#if !defined(__x86_64__)
  uint32_t as[4], es[4];  // the rings of the 32-bit rounds
#endif

  for (; count != 0; --count, p += 64) {
    __m128i w[4];
    first_words(p, k, w, wk);
#if defined(__x86_64__)
    block_rounds(state, wk, w, k);
#else
    ring_block<true>(state, wk, w, k, as, es);
#endif
  }
}

#endif
