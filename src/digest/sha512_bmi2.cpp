// SHA-512 block function for 64-bit x86 with BMI1, BMI2 and AVX2. The rounds
// run in general registers (BMI2's rorx rotates into a new register, without
// a copy; BMI1's andn takes the complement of one operand); the message
// schedule runs in vector registers for two blocks at once, two words of each
// per register, interleaved with the first block's rounds so that the vector
// and the scalar units work side by side. The second block's rounds then find
// their words ready. In its own file because only this file is compiled for
// those extensions; it includes nothing but the intrinsics so that no shared
// inline function is emitted here with instructions an older CPU lacks.
#include "blocks.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

inline uint64_t rotr(uint64_t x, int k) { return x >> k | x << (64 - k); }
inline uint64_t big_sigma0(uint64_t x) { return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39); }
inline uint64_t big_sigma1(uint64_t x) { return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41); }

// Vectors have no 64-bit rotate before AVX-512: each rotation is two shifts,
// except sigma0's rotation by 8, whole bytes, which is one byte shuffle.
inline __m256i small_sigma0(__m256i x) {
  const __m256i rotate8 = _mm256_set_epi64x(0x080f0e0d0c0b0a09, 0x0007060504030201,
                                            0x080f0e0d0c0b0a09, 0x0007060504030201);
  __m256i r1 = _mm256_xor_si256(_mm256_srli_epi64(x, 1), _mm256_slli_epi64(x, 63));
  return _mm256_xor_si256(_mm256_xor_si256(r1, _mm256_shuffle_epi8(x, rotate8)),
                          _mm256_srli_epi64(x, 7));
}
inline __m256i small_sigma1(__m256i x) {
  __m256i right =
      _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(x, 19), _mm256_srli_epi64(x, 61)),
                       _mm256_srli_epi64(x, 6));
  return _mm256_xor_si256(right,
                          _mm256_xor_si256(_mm256_slli_epi64(x, 45), _mm256_slli_epi64(x, 3)));
}

// The pair of K words for pairs of rounds t, t + 1, in both 128-bit lanes.
inline __m256i k_pair(const uint64_t* k, int t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + t)));
}

// W + K goes to wk two rounds at a time: rounds t and t + 1 of the first
// block, then the same of the second, four consecutive words.
inline void store_pair(uint64_t* wk, int t, __m256i w, const uint64_t* k) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 2 * t), _mm256_add_epi64(w, k_pair(k, t)));
}

// The schedule's ring of the sixteen newest words of both blocks is eight
// named registers, w0 (the oldest pair) to w7: as an array the compiler kept
// it in memory. This replaces the oldest pair by the pair sixteen words
// after it, with w1, w4, w5 and w7 the ring's pairs one, four, five and seven
// places newer, and stores its sums with K for rounds t and t + 1.
inline void schedule_pair(__m256i& w0, __m256i w1, __m256i w4, __m256i w5, __m256i w7, uint64_t* wk,
                          int t, const uint64_t* k) {
  __m256i w15 = _mm256_alignr_epi8(w1, w0, 8);
  __m256i w7s = _mm256_alignr_epi8(w5, w4, 8);
  __m256i x = _mm256_add_epi64(_mm256_add_epi64(w0, small_sigma0(w15)), w7s);
  w0 = _mm256_add_epi64(x, small_sigma1(w7));
  store_pair(wk, t, w0, k);
}

// An empty statement that claims to change x: the compiler cannot carry a
// sum across it, so the additions around it happen in the order written.
inline void as_written(uint64_t& x) { __asm__("" : "+r"(x)); }

// One round; the caller renames the variables from round to round, so the
// new e lands in d and the new a in h. What counts is how long each new e
// and new a take from the one before: the rest waits only on older values
// and can start early. So the new e is d + h + wk, summed ahead, plus
// Ch(e, f, g) plus Sigma1(e): four steps from e. The new a is
// T1 + Maj(a, b, c) + Sigma0(a), with T1 taken back out of e's sum as
// new e - d rather than summed again, and with
//   Maj(a, b, c) = (a & (b ^ c)) + (b & c),
// two terms with no bit in common, whose part from a is a single and: so
// only Sigma0's three steps and one add stand between one a and the next.
// b ^ c is the previous round's a ^ b, carried in bc, and b & c is
// c & ~(b ^ c), one andn. Left to itself, the compiler reassociated the sums
// so that Sigma1 came in before Ch and d, a step longer from e to e, and,
// seeing what bc holds, made b & c of a copy and an and; the barriers keep
// the order and hide a ^ b. The scheduling is otherwise the compiler's,
// which interleaves neighbouring rounds and measured faster than the same
// rounds written out in assembly.
inline void round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d, uint64_t e, uint64_t f,
                  uint64_t g, uint64_t& h, uint64_t& bc, uint64_t wk) {
  h += wk;
  uint64_t rest = (c & ~bc) - d;
  d += h;
  as_written(d);
  d += g ^ (e & (f ^ g));
  as_written(d);
  d += big_sigma1(e);
  uint64_t ab = a ^ b;
  as_written(ab);
  h = d + rest;
  as_written(h);
  h += a & bc;
  as_written(h);
  h += big_sigma0(a);
  bc = ab;
}

// W + K of round t + i of the block in `lane`, i from 0 to 15, from wk16, the
// sixteen rounds' part of wk: see store_pair. The offsets are constants, so
// that one pointer serves a loop of sixteen rounds.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i) \
  round(a, b, c, d, e, f, g, h, bc, wk16[((i) & ~1) * 2 + 2 * lane + ((i)&1)])

// Two rounds, t + i and t + i + 1, the first with a in `a`, after the
// schedule step S.
#define SHA512_ROUNDS2(a, b, c, d, e, f, g, h, i, S) \
  S;                                                 \
  SHA512_ROUND(a, b, c, d, e, f, g, h, (i) + 0);     \
  SHA512_ROUND(h, a, b, c, d, e, f, g, (i) + 1)

// Sixteen rounds from round t; while more are to come, each two of them
// follow the schedule of the pair of words sixteen rounds ahead.
#define SHA512_ROUNDS16(t, S)                                            \
  const uint64_t* wk16 = wk + 2 * (t);                                   \
  SHA512_ROUNDS2(a, b, c, d, e, f, g, h, 0, S(w0, w1, w4, w5, w7, 0));   \
  SHA512_ROUNDS2(g, h, a, b, c, d, e, f, 2, S(w1, w2, w5, w6, w0, 2));   \
  SHA512_ROUNDS2(e, f, g, h, a, b, c, d, 4, S(w2, w3, w6, w7, w1, 4));   \
  SHA512_ROUNDS2(c, d, e, f, g, h, a, b, 6, S(w3, w4, w7, w0, w2, 6));   \
  SHA512_ROUNDS2(a, b, c, d, e, f, g, h, 8, S(w4, w5, w0, w1, w3, 8));   \
  SHA512_ROUNDS2(g, h, a, b, c, d, e, f, 10, S(w5, w6, w1, w2, w4, 10)); \
  SHA512_ROUNDS2(e, f, g, h, a, b, c, d, 12, S(w6, w7, w2, w3, w5, 12)); \
  SHA512_ROUNDS2(c, d, e, f, g, h, a, b, 14, S(w7, w0, w3, w4, w6, 14))
#define SHA512_SCHEDULE(w0, w1, w4, w5, w7, j) \
  schedule_pair(w0, w1, w4, w5, w7, wk + 2 * t, 16 + (j), k + t)
#define SHA512_NO_SCHEDULE(w0, w1, w4, w5, w7, j) \
  do {                                            \
  } while (0)

// The 80 rounds of the block in lane `lane` on state. The first block's
// rounds schedule both blocks' words from the first sixteen in the ring and
// wk; the second's find all of theirs in wk. Inlined whatever its size, so
// that the ring stays in registers.
template <int lane>
__attribute__((always_inline)) inline void block_rounds(uint64_t state[8], uint64_t* wk,
                                                        [[maybe_unused]] __m256i ring[8],
                                                        [[maybe_unused]] const uint64_t* k) {
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  uint64_t bc = b ^ c;
  if constexpr (lane == 0) {
    __m256i w0 = ring[0], w1 = ring[1], w2 = ring[2], w3 = ring[3];
    __m256i w4 = ring[4], w5 = ring[5], w6 = ring[6], w7 = ring[7];
#pragma GCC unroll 1
    for (int t = 0; t < 64; t += 16) {
      SHA512_ROUNDS16(t, SHA512_SCHEDULE);
    }
    SHA512_ROUNDS16(64, SHA512_NO_SCHEDULE);
  } else {
#pragma GCC unroll 1
    for (int t = 0; t < 80; t += 16) {
      SHA512_ROUNDS16(t, SHA512_NO_SCHEDULE);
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

#undef SHA512_NO_SCHEDULE
#undef SHA512_SCHEDULE
#undef SHA512_ROUNDS16
#undef SHA512_ROUNDS2
#undef SHA512_ROUND

}  // namespace

TAVREL_VECTOR_ENTRY void sha512_blocks_twoblock(uint64_t state[8], const uint64_t k[80],
                                                const unsigned char* p, uint64_t count) {
  const __m256i big_endian = _mm256_set_epi64x(0x08090a0b0c0d0e0f, 0x0001020304050607,
                                               0x08090a0b0c0d0e0f, 0x0001020304050607);
  alignas(32) uint64_t wk[80 * 2];

  while (count != 0) {
    // An odd last block is scheduled twice over, as its own second block.
    const unsigned char* second = count >= 2 ? p + 128 : p;
    __m256i ring[8];
    for (int j = 0; j < 8; ++j) {
      __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
      __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * j));
      ring[j] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1),
                                    big_endian);
      store_pair(wk, 2 * j, ring[j], k);
    }
    block_rounds<0>(state, wk, ring, k);
    if (count == 1) break;
    block_rounds<1>(state, wk, ring, k);
    p += 256;
    count -= 2;
  }
}

#endif
