// SHA-256 block function for CPUs with AVX2, BMI1 and BMI2 but without the
// SHA extensions, with rounds that use BMI2's rorx, which rotates into a new
// register without a copy. On 32-bit x86 the rounds keep a and e in
// registers and the rest in memory, as the SSSE3 ones do, after the SSSE3
// function's message schedule in AVX encoding. On 64-bit x86 all eight
// working variables stay in registers, and the schedule runs for two blocks
// at once in the 256-bit registers: the first block's rounds carry the vector
// work for both, and the second's have none. That halving counted only once
// the rounds had been cut short enough to leave the schedule in the way. In
// its own file because only this file is compiled for those extensions; it
// includes nothing but the intrinsics and its own internal pieces, so that no
// shared inline function is emitted here with instructions an older CPU
// lacks.
#include "blocks.h"

#if TAVREL_X86
#include "sha256_x86.h"

#if defined(__x86_64__)
namespace {

// One round with all eight working variables in registers, renamed from round
// to round by the caller: the new e lands in d and the new a in h. Written out
// in assembly, because the compiler's rounds from the same C measured slower,
// and in this order, e's part first, which measured faster than others. What
// counts is how long each new e and new a take from the one before; the rest
// waits only on older values and can start early. So the new e is d + h + wk,
// summed ahead, plus Ch(e, f, g) plus Sigma1(e): four steps from e. The new a
// is T1 + Maj(a, b, c) + Sigma0(a), with T1 taken back out of e's sum as
// new e - d rather than summed again, and with
//   Maj(a, b, c) = (a & (b ^ c)) + (b & c),
// two terms with no bit in common, whose part from a is a single and: so only
// Sigma0's three steps and one add stand between one a and the next. b ^ c is
// the previous round's a ^ b, carried in bc, and b & c is b & ~(b ^ c).
inline void round(uint32_t a, uint32_t b, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                  uint32_t& h, uint32_t& bc, const uint32_t& wk) {
  uint32_t s, x, ch, y;
  __asm__(
      // Ch(e, f, g) = (~e & g) ^ (e & f) and Sigma1(e)
      "rorx $6, %[e], %[s]\n\t"
      "rorx $11, %[e], %[x]\n\t"
      "andn %[g], %[e], %[ch]\n\t"
      "xor %[x], %[s]\n\t"
      "rorx $25, %[e], %[x]\n\t"
      "xor %[x], %[s]\n\t"
      "mov %[e], %[x]\n\t"
      "and %[f], %[x]\n\t"
      "xor %[x], %[ch]\n\t"
      // new e = d + h + wk + Ch + Sigma1, and h = T1 + (b & c)
      "andn %[b], %[bc], %[y]\n\t"
      "sub %[d], %[y]\n\t"
      "add %[wk], %[h]\n\t"
      "add %[h], %[d]\n\t"
      "add %[ch], %[d]\n\t"
      "add %[s], %[d]\n\t"
      "lea (%q[y],%q[d]), %k[h]\n\t"
      // new a = h + (a & (b ^ c)) + Sigma0(a)
      "and %[a], %[bc]\n\t"
      "add %[bc], %[h]\n\t"
      "rorx $2, %[a], %[s]\n\t"
      "rorx $13, %[a], %[x]\n\t"
      "xor %[x], %[s]\n\t"
      "rorx $22, %[a], %[x]\n\t"
      "xor %[x], %[s]\n\t"
      "mov %[a], %[bc]\n\t"
      "xor %[b], %[bc]\n\t"
      "add %[s], %[h]\n\t"
      : [h] "+r"(h), [d] "+r"(d), [bc] "+r"(bc), [s] "=&r"(s), [x] "=&r"(x), [ch] "=&r"(ch),
        [y] "=&r"(y)
      : [a] "r"(a), [b] "r"(b), [e] "r"(e), [f] "r"(f), [g] "r"(g), [wk] "m"(wk)
      : "cc");
}

// The schedule of two blocks at once, one in each 128-bit lane: every
// instruction below works lane by lane, as the 128-bit ones do on one block.
inline __m256i small_sigma0_x2(__m256i x) {
  __m256i r = _mm256_xor_si256(_mm256_srli_epi32(x, 3), _mm256_srli_epi32(x, 7));
  r = _mm256_xor_si256(r, _mm256_slli_epi32(x, 25));
  r = _mm256_xor_si256(r, _mm256_srli_epi32(x, 18));
  return _mm256_xor_si256(r, _mm256_slli_epi32(x, 14));
}

inline __m256i small_sigma1_doubled_x2(__m256i x) {
  __m256i r = _mm256_xor_si256(_mm256_srli_epi64(x, 17), _mm256_srli_epi64(x, 19));
  return _mm256_xor_si256(r, _mm256_srli_epi32(x, 10));
}

inline __m256i schedule_x2(__m256i w0, __m256i w1, __m256i w2, __m256i w3) {
  const __m256i low_half =
      _mm256_broadcastsi128_si256(_mm_set_epi32(-1, -1, 0x0b0a0908, 0x03020100));
  const __m256i high_half =
      _mm256_broadcastsi128_si256(_mm_set_epi32(0x0b0a0908, 0x03020100, -1, -1));
  __m256i x = _mm256_add_epi32(w0, small_sigma0_x2(_mm256_alignr_epi8(w1, w0, 4)));
  x = _mm256_add_epi32(x, _mm256_alignr_epi8(w3, w2, 4));
  __m256i s = small_sigma1_doubled_x2(_mm256_shuffle_epi32(w3, 0xfa));
  x = _mm256_add_epi32(x, _mm256_shuffle_epi8(s, low_half));
  s = small_sigma1_doubled_x2(_mm256_shuffle_epi32(x, 0x50));
  return _mm256_add_epi32(x, _mm256_shuffle_epi8(s, high_half));
}

// W + K for both blocks goes to wk four rounds at a time: rounds t..t+3 of the
// first block at wk[2t], of the second at wk[2t + 4].
inline __m256i k_x2(const uint32_t* k, int t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + t)));
}

inline void first_words_x2(const unsigned char* p0, const unsigned char* p1, const uint32_t* k,
                           __m256i w[4], uint32_t* wk) {
  const __m256i big_endian =
      _mm256_broadcastsi128_si256(_mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203));
  for (int j = 0; j < 4; ++j) {
    __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + 16 * j))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + 16 * j)), 1);
    w[j] = _mm256_shuffle_epi8(bytes, big_endian);
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * j),
                       _mm256_add_epi32(w[j], k_x2(k, 4 * j)));
  }
}

inline void schedule_group_x2(__m256i w[4], int j, uint32_t* wk, const uint32_t* k, int t) {
  w[j] = schedule_x2(w[j], w[(j + 1) & 3], w[(j + 2) & 3], w[(j + 3) & 3]);
  _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 2 * t), _mm256_add_epi32(w[j], k_x2(k, t)));
}

#define SHA256_ROUND(a, b, c, d, e, f, g, h, t) \
  round(a, b, d, e, f, g, h, bc, wk[2 * ((t) & ~3) + 4 * lane + ((t)&3)])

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
#define SHA256_SCHEDULE(j) schedule_group_x2(w, j, wk, k, t + 16 + 4 * (j))
#define SHA256_NO_SCHEDULE(j) \
  do {                        \
  } while (0)

// The 64 rounds of the block in lane `lane` on state. The first block's
// rounds schedule both blocks' words from the first sixteen in w and wk; the
// second's find all of theirs in wk.
template <int lane>
inline void block_rounds(uint32_t state[8], uint32_t* wk, [[maybe_unused]] __m256i w[4],
                         [[maybe_unused]] const uint32_t* k) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  uint32_t bc = b ^ c;
  if constexpr (lane == 0) {
#pragma GCC unroll 3
    for (int t = 0; t < 48; t += 16) {
      SHA256_ROUNDS16(t, SHA256_SCHEDULE);
    }
    SHA256_ROUNDS16(48, SHA256_NO_SCHEDULE);
  } else {
#pragma GCC unroll 4
    for (int t = 0; t < 64; t += 16) {
      SHA256_ROUNDS16(t, SHA256_NO_SCHEDULE);
    }
  }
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

#if defined(__x86_64__)
TAVREL_VECTOR_ENTRY void sha256_blocks_twoblock(uint32_t state[8], const uint32_t k[64],
                                                const unsigned char* p, uint64_t count) {
  alignas(32) uint32_t wk[128];
  for (; count != 0; p += 128) {
    __m256i w[4];
    // A last odd block stands in both lanes, and the second copy goes unused.
    first_words_x2(p, count == 1 ? p : p + 64, k, w, wk);
    block_rounds<0>(state, wk, w, k);
    if (count == 1) break;
    block_rounds<1>(state, wk, w, k);
    count -= 2;
  }
}
#else
TAVREL_VECTOR_ENTRY void sha256_blocks_oneblock_rorx(uint32_t state[8], const uint32_t k[64],
                                                     const unsigned char* p, uint64_t count) {
  ring_blocks<true>(state, k, p, count);
}
#endif

#endif
