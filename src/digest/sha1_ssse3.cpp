// SHA-1 for CPUs with SSSE3 but without the SHA extensions. The message
// schedule runs four words at a time in vector registers, W + K goes to a
// small table on the stack, and the rounds run in general registers reading
// it: the rounds are a chain of scalar additions and rotations that vectors
// cannot shorten, while the schedule is free work for the vector units beside
// them. In its own file because only this file is compiled for SSSE3; it
// includes nothing but the intrinsics and functions of internal linkage, so
// that no shared inline function is emitted here with instructions an older
// CPU lacks.
#include "blocks.h"

#if TAVREL_X86
#include <immintrin.h>

// One step, by the *_step functions below in place of the header's C.
#define SHA1_STEP(a, b, c, d, e, F, t) F##_step(a, b, c, d, e, SHA1_WK(t))
#include "sha1_steps.h"

namespace {

template <int k>
inline __m128i rotl_x4(__m128i x) {
  return _mm_or_si128(_mm_slli_epi32(x, k), _mm_srli_epi32(x, 32 - k));
}

inline __m128i round_constant(int range) { return _mm_set1_epi32(static_cast<int>(SHA1_K[range])); }

// W and W + K of the block in flight, in memory: the steps take W + K as an
// operand of their additions, and the schedule takes its older words the
// same way. Left to itself the compiler would hold all of it in vector
// registers, of which 32-bit code has eight, and spill and move words out
// one at a time in ways that cost more than the loads; the empty statements
// that claim to change the table after each group keep it in memory.
struct schedule {
  __m128i w[20];
  alignas(16) uint32_t wk[80];
};

// The two newest groups, which the next group needs at once.
struct newest {
  __m128i w1, w2;
};

inline void put_group(schedule* s, newest* n, __m128i x, int v) {
  s->w[v] = x;
  _mm_store_si128(reinterpret_cast<__m128i*>(s->wk + 4 * v),
                  _mm_add_epi32(x, round_constant(v / 5)));
  n->w2 = n->w1;
  n->w1 = x;
}

// Words 4v to 4v + 3 of the block at p, from its bytes.
inline void load_group(schedule* s, newest* n, const unsigned char* p, int v) {
  const __m128i reverse = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v));
  put_group(s, n, _mm_shuffle_epi8(bytes, reverse), v);
}

// Words 4v to 4v + 3 from the earlier ones. Up to word 31 FIPS 180-4's
// recurrence is used; its W[t-3] term for the fourth word is the first word
// of the same group, so that word is computed without it and fixed up, which
// works because rotation distributes over exclusive or. From word 32 on the
// recurrence unrolled once, W[t] = ROTL2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]),
// reaches no further forward than W[t-6], so all four lanes are independent.
// The newest words enter last, as each group waits for the one before.
inline void expand_group(schedule* s, newest* n, int v) {
  __m128i x;
  if (v < 8) {
    __m128i w16 = s->w[v - 4];
    x = _mm_xor_si128(_mm_xor_si128(w16, _mm_alignr_epi8(s->w[v - 3], w16, 8)), n->w2);
    x = _mm_xor_si128(x, _mm_srli_si128(n->w1, 4));
    x = _mm_xor_si128(rotl_x4<1>(x), rotl_x4<2>(_mm_slli_si128(x, 12)));
  } else {
    x = _mm_xor_si128(_mm_xor_si128(s->w[v - 4], s->w[v - 7]), s->w[v - 8]);
    x = rotl_x4<2>(_mm_xor_si128(x, _mm_alignr_epi8(n->w1, n->w2, 8)));
  }
  put_group(s, n, x, v);
}

// What goes beside the four steps of group g: the group four ahead, or, in
// the block's last sixteen steps, the first groups of the next block.
inline void schedule_ahead(schedule* s, newest* n, const unsigned char* next, int g) {
  if (g < 16) {
    expand_group(s, n, g + 4);
  } else {
    load_group(s, n, next, g - 16);
  }
  __asm__("" : "+m"(*s));
}

// The steps in assembly: from the C steps gcc made about a tenth more
// instructions, copies between registers and spills, and the rounds, not the
// schedule, are what the front end is busy with. Each step adds W + K and F
// into e first and the rotated a last, so the chain from one step's a to the
// next is a rotation and an addition. The registers are left to gcc: pinning
// the five variables to fixed ones removed the copies between steps and yet
// ran about six per cent slower.
//
// F_TEXT leaves in t the last part of F that e still needs, every earlier
// part and W + K already added; the steps share the rest.
#define SHA1_ASM_STEP(name, F_TEXT)                                              \
  inline void name(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, \
                   const uint32_t& wk) {                                         \
    uint32_t t;                                                                  \
    __asm__(F_TEXT                                                               \
            "add %[t], %[e]\n\t"                                                 \
            "mov %[a], %[t]\n\t"                                                 \
            "rol $5, %[t]\n\t"                                                   \
            "ror $2, %[b]\n\t"                                                   \
            "add %[t], %[e]"                                                     \
            : [e] "+r"(e), [b] "+r"(b), [t] "=&r"(t)                             \
            : [a] "r"(a), [c] "r"(c), [d] "r"(d), [wk] "m"(wk)                   \
            : "cc");                                                             \
  }

// Ch(b, c, d) = ((c ^ d) & b) ^ d
SHA1_ASM_STEP(sha1_ch_step,
              "mov %[c], %[t]\n\t"
              "xor %[d], %[t]\n\t"
              "and %[b], %[t]\n\t"
              "xor %[d], %[t]\n\t"
              "add %[wk], %[e]\n\t")
// Parity(b, c, d) = b ^ c ^ d
SHA1_ASM_STEP(sha1_parity_step,
              "mov %[c], %[t]\n\t"
              "xor %[d], %[t]\n\t"
              "xor %[b], %[t]\n\t"
              "add %[wk], %[e]\n\t")
// Maj(b, c, d) = (b & c) + (d & (b ^ c)): the two terms share no bit, so
// each goes into e on its own.
SHA1_ASM_STEP(sha1_maj_step,
              "mov %[b], %[t]\n\t"
              "and %[c], %[t]\n\t"
              "add %[wk], %[e]\n\t"
              "add %[t], %[e]\n\t"
              "mov %[b], %[t]\n\t"
              "xor %[c], %[t]\n\t"
              "and %[d], %[t]\n\t")

#undef SHA1_ASM_STEP

}  // namespace

#define SHA1_WK(t) s.wk[t]

// Four steps, with the group four ahead computed beside them.
#define SHA1_GROUP(a, b, c, d, e, F, g) \
  schedule_ahead(&s, &n, next, g);      \
  SHA1_STEPS4(a, b, c, d, e, F, 4 * (g))

namespace {

// The work is done here and not in the entry point because realigning the
// stack takes a frame pointer, and 32-bit code has no general register to
// spare for it: the steps want all seven.
__attribute__((noinline)) void sha1_blocks_oneblock_work(uint32_t state[5], const unsigned char* p,
                                                         uint64_t count) {
  if (count == 0) return;
  schedule s;
  newest n = {};
  for (int v = 0; v < 4; ++v) load_group(&s, &n, p, v);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (;;) {
    // The last block reads itself again in place of a next one.
    const unsigned char* next = count > 1 ? p + 64 : p;
    SHA1_BLOCK(SHA1_GROUP, state);
    if (--count == 0) break;
    p = next;
  }
}

}  // namespace

TAVREL_VECTOR_ENTRY void sha1_blocks_oneblock(uint32_t state[5], const unsigned char* p,
                                              uint64_t count) {
  sha1_blocks_oneblock_work(state, p, count);
  // Not a tail call, which would hand on the caller's stack as it came.
  __asm__ volatile("");
}

#undef SHA1_GROUP
#undef SHA1_WK
#undef SHA1_STEP

#endif
