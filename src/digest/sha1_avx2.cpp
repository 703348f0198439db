// SHA-1 for CPUs with AVX2 and BMI2 but without the SHA extensions. As in
// sha1_ssse3.cpp the rounds run in general registers, taking W + K from a
// table on the stack, but here the schedule runs two blocks at once, one in
// each half of the 256-bit registers, so that it costs half as much per block
// beside the rounds; BMI2 gives the rounds their rotations without a copy.
// In its own file because only this file is compiled for AVX2 and BMI2; it
// includes nothing but the intrinsics and functions of internal linkage, so
// that no shared inline function is emitted here with instructions an older
// CPU lacks.
#include "blocks.h"

#if TAVREL_X86
#include <immintrin.h>

#include "sha1_steps.h"

namespace {

template <int k>
inline __m256i rotl_x8(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, k), _mm256_srli_epi32(x, 32 - k));
}

// 64-bit code has general registers to spare for pointing at one table of
// W + K while the schedule fills another, and spreads the schedule over both
// blocks of a pair; 32-bit code has none, and fills the one table it has
// during the second block, each group as soon as the steps have read it.
#if defined(__x86_64__)
constexpr int TABLES = 2;
#else
constexpr int TABLES = 1;
#endif

// W and W + K of a pair of blocks, group v of the first in the low half of
// w[v] and of wk[8v] to wk[8v + 7], of the second in the high half. Kept in
// memory for the reasons given in sha1_ssse3.cpp.
struct schedule {
  __m256i w[20];
  alignas(32) uint32_t wk[TABLES][160];
};

// The two newest groups, which the next group needs at once.
struct newest {
  __m256i w1, w2;
};

inline void put_group(schedule* s, uint32_t* wk, newest* n, __m256i x, int v) {
  s->w[v] = x;
  __m256i k = _mm256_set1_epi32(static_cast<int>(SHA1_K[v / 5]));
  _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * v), _mm256_add_epi32(x, k));
  n->w2 = n->w1;
  n->w1 = x;
}

// Words 4v to 4v + 3 of the blocks at p and q, from their bytes.
inline void load_group(schedule* s, uint32_t* wk, newest* n, const unsigned char* p,
                       const unsigned char* q, int v) {
  const __m256i reverse = _mm256_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203,
                                            0x0c0d0e0f08090a0b, 0x0405060700010203);
  __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v));
  __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * v));
  __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  put_group(s, wk, n, _mm256_shuffle_epi8(bytes, reverse), v);
}

// Words 4v to 4v + 3 from the earlier ones, by the two recurrences of
// sha1_ssse3.cpp; the byte shifts and alignments work on each half alone.
inline void expand_group(schedule* s, uint32_t* wk, newest* n, int v) {
  __m256i x;
  if (v < 8) {
    __m256i w16 = s->w[v - 4];
    x = _mm256_xor_si256(_mm256_xor_si256(w16, _mm256_alignr_epi8(s->w[v - 3], w16, 8)), n->w2);
    x = _mm256_xor_si256(x, _mm256_srli_si256(n->w1, 4));
    x = _mm256_xor_si256(rotl_x8<1>(x), rotl_x8<2>(_mm256_slli_si256(x, 12)));
  } else {
    x = _mm256_xor_si256(_mm256_xor_si256(s->w[v - 4], s->w[v - 7]), s->w[v - 8]);
    x = rotl_x8<2>(_mm256_xor_si256(x, _mm256_alignr_epi8(n->w1, n->w2, 8)));
  }
  put_group(s, wk, n, x, v);
}

// Group v of the schedule of the blocks at p and q.
inline void schedule_group(schedule* s, uint32_t* wk, newest* n, const unsigned char* p,
                           const unsigned char* q, int v) {
  if (v < 4) {
    load_group(s, wk, n, p, q, v);
  } else {
    expand_group(s, wk, n, v);
  }
  __asm__("" : "+m"(*s));
}

// What goes beside group j of a pair's forty groups of steps: part of the
// next pair's schedule.
inline void schedule_beside(schedule* s, uint32_t* wk, newest* n, const unsigned char* p,
                            const unsigned char* q, int j) {
  if (TABLES == 2) {
    if (j % 2 == 0) schedule_group(s, wk, n, p, q, j / 2);
  } else if (j >= 20) {
    schedule_group(s, wk, n, p, q, j - 20);
  }
}

}  // namespace

#define SHA1_WK(t) wk[8 * ((t) / 4) + (t) % 4]

#define SHA1_GROUP_FIRST(a, b, c, d, e, F, g) \
  SHA1_STEPS4(a, b, c, d, e, F, 4 * (g));     \
  schedule_beside(&s, fill, &n, next, after, g)

#define SHA1_GROUP_SECOND(a, b, c, d, e, F, g) \
  SHA1_STEPS4(a, b, c, d, e, F, 4 * (g));      \
  schedule_beside(&s, fill, &n, next, after, 20 + (g))

namespace {

// Not in the entry point, for the reason given in sha1_ssse3.cpp.
__attribute__((noinline)) void sha1_blocks_twoblock_work(uint32_t state[5], const unsigned char* p,
                                                         uint64_t count) {
  if (count == 0) return;
  schedule s;
  newest n = {};
  uint32_t* read = s.wk[0];
  uint32_t* fill = s.wk[TABLES - 1];
  // Where there is no block for a half of the schedule, it repeats one that
  // is there; its steps are never run.
  for (int v = 0; v < 20; ++v) schedule_group(&s, read, &n, p, count > 1 ? p + 64 : p, v);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (;;) {
    const unsigned char* next = count > 2 ? p + 128 : p;
    const unsigned char* after = count > 3 ? p + 192 : next;
    const uint32_t* wk = read;
    SHA1_BLOCK(SHA1_GROUP_FIRST, state);
    if (--count == 0) break;
    wk = read + 4;
    SHA1_BLOCK(SHA1_GROUP_SECOND, state);
    if (--count == 0) break;
    p += 128;
    if (TABLES == 2) {
      uint32_t* t = read;
      read = fill;
      fill = t;
    }
  }
}

}  // namespace

TAVREL_VECTOR_ENTRY void sha1_blocks_twoblock(uint32_t state[5], const unsigned char* p,
                                              uint64_t count) {
  sha1_blocks_twoblock_work(state, p, count);
  // Not a tail call, which would hand on the caller's stack as it came.
  __asm__ volatile("");
}

#undef SHA1_GROUP_SECOND
#undef SHA1_GROUP_FIRST
#undef SHA1_WK

#endif
