// SHA-512 block function for 64-bit x86 with BMI2 and AVX2. The rounds run
// in general registers (BMI2's rorx rotates into a new register, without a
// copy); the message schedule runs in vector registers for two blocks at once,
// two words of each per register, interleaved with the first block's rounds so
// that the vector and the scalar units work side by side. The second block's
// rounds then find their words ready. In its own file because only this file
// is compiled for those extensions; it includes nothing but the intrinsics so
// that no shared inline function is emitted here with instructions an older
// CPU lacks.
#include "blocks.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

inline uint64_t rotr(uint64_t x, int k) { return x >> k | x << (64 - k); }
inline uint64_t big_sigma0(uint64_t x) { return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39); }
inline uint64_t big_sigma1(uint64_t x) { return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41); }

// Vectors have no 64-bit rotate before AVX-512: each rotation is two shifts.
inline __m256i small_sigma0(__m256i x) {
  __m256i right = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_srli_epi64(x, 1), _mm256_srli_epi64(x, 8)), _mm256_srli_epi64(x, 7));
  return _mm256_xor_si256(right,
                          _mm256_xor_si256(_mm256_slli_epi64(x, 63), _mm256_slli_epi64(x, 56)));
}
inline __m256i small_sigma1(__m256i x) {
  __m256i right =
      _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(x, 19), _mm256_srli_epi64(x, 61)),
                       _mm256_srli_epi64(x, 6));
  return _mm256_xor_si256(right,
                          _mm256_xor_si256(_mm256_slli_epi64(x, 45), _mm256_slli_epi64(x, 3)));
}

// The next pair of words of both blocks from the ring w of the sixteen words
// before them (eight pairs), where w[m] holds the oldest pair.
inline __m256i schedule_pair(const __m256i w[8], int m) {
  __m256i w15 = _mm256_alignr_epi8(w[(m + 1) & 7], w[m], 8);
  __m256i w7 = _mm256_alignr_epi8(w[(m + 5) & 7], w[(m + 4) & 7], 8);
  __m256i x = _mm256_add_epi64(_mm256_add_epi64(w[m], small_sigma0(w15)), w7);
  return _mm256_add_epi64(x, small_sigma1(w[(m + 7) & 7]));
}

// W[t] + K[t] of one block for round t of the sixteen from wk16: the schedule
// stores pair m of both blocks as four consecutive words, the first block's
// two before the second block's.
#define SHA512_WK(t) wk16[((t) >> 1) * 4 + ((t)&1)]

// One round. Maj(a, b, c) is ((a ^ b) & (b ^ c)) ^ b, and b ^ c is the
// previous round's a ^ b, carried in bc.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, t)              \
  do {                                                       \
    h += big_sigma1(e) + (g ^ (e & (f ^ g))) + SHA512_WK(t); \
    d += h;                                                  \
    uint64_t ab = a ^ b;                                     \
    h += big_sigma0(a) + ((ab & bc) ^ b);                    \
    bc = ab;                                                 \
  } while (0)

// Eight rounds from round t, with the schedule step S run for the pairs m0 to
// m0 + 3 between them, so that vector and scalar work are interleaved in
// the instruction stream the processor sees.
#define SHA512_ROUNDS8(t, S, m0)                 \
  S((m0) + 0);                                   \
  SHA512_ROUND(a, b, c, d, e, f, g, h, (t) + 0); \
  SHA512_ROUND(h, a, b, c, d, e, f, g, (t) + 1); \
  S((m0) + 1);                                   \
  SHA512_ROUND(g, h, a, b, c, d, e, f, (t) + 2); \
  SHA512_ROUND(f, g, h, a, b, c, d, e, (t) + 3); \
  S((m0) + 2);                                   \
  SHA512_ROUND(e, f, g, h, a, b, c, d, (t) + 4); \
  SHA512_ROUND(d, e, f, g, h, a, b, c, (t) + 5); \
  S((m0) + 3);                                   \
  SHA512_ROUND(c, d, e, f, g, h, a, b, (t) + 6); \
  SHA512_ROUND(b, c, d, e, f, g, h, a, (t) + 7)

// Pair m of the words sixteen rounds ahead, and its sums with the constants.
#define SHA512_SCHEDULE(m)                                                              \
  do {                                                                                  \
    w[m] = schedule_pair(w, m);                                                         \
    __m256i sum = _mm256_add_epi64(w[m], _mm256_broadcastsi128_si256(kv[ahead + (m)])); \
    _mm256_store_si256(wkv + ahead + (m), sum);                                         \
  } while (0)
#define SHA512_NO_SCHEDULE(m) \
  do {                        \
  } while (0)

// The rounds of one block on its words in wk; the first block's rounds also
// schedule the words of both blocks.
#define SHA512_BLOCK_ROUNDS(S)                                       \
  do {                                                               \
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3]; \
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7]; \
    uint64_t bc = b ^ c;                                             \
    for (int t = 0; t < 64; t += 16) {                               \
      [[maybe_unused]] const int ahead = (t + 16) / 2;               \
      const uint64_t* wk16 = wk + 2 * t;                             \
      SHA512_ROUNDS8(0, S, 0);                                       \
      SHA512_ROUNDS8(8, S, 4);                                       \
    }                                                                \
    const uint64_t* wk16 = wk + 2 * 64;                              \
    SHA512_ROUNDS8(0, SHA512_NO_SCHEDULE, 0);                        \
    SHA512_ROUNDS8(8, SHA512_NO_SCHEDULE, 4);                        \
    state[0] += a;                                                   \
    state[1] += b;                                                   \
    state[2] += c;                                                   \
    state[3] += d;                                                   \
    state[4] += e;                                                   \
    state[5] += f;                                                   \
    state[6] += g;                                                   \
    state[7] += h;                                                   \
  } while (0)

}  // namespace

TAVREL_VECTOR_ENTRY void sha512_blocks_twoblock(uint64_t state[8], const uint64_t k[80],
                                                const unsigned char* p, uint64_t count) {
  const __m256i big_endian = _mm256_set_epi64x(0x08090a0b0c0d0e0f, 0x0001020304050607,
                                               0x08090a0b0c0d0e0f, 0x0001020304050607);
  const __m128i* kv = reinterpret_cast<const __m128i*>(k);
  alignas(32) uint64_t wk_pairs[80 * 2];
  __m256i* wkv = reinterpret_cast<__m256i*>(wk_pairs);

  while (count != 0) {
    // An odd last block is scheduled twice over, as its own second block.
    const unsigned char* second = count >= 2 ? p + 128 : p;
    __m256i w[8];
    for (int j = 0; j < 8; ++j) {
      __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
      __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * j));
      w[j] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1),
                                 big_endian);
      _mm256_store_si256(wkv + j, _mm256_add_epi64(w[j], _mm256_broadcastsi128_si256(kv[j])));
    }
    {
      const uint64_t* wk = wk_pairs;
      SHA512_BLOCK_ROUNDS(SHA512_SCHEDULE);
    }
    if (count == 1) break;
    {
      const uint64_t* wk = wk_pairs + 2;
      SHA512_BLOCK_ROUNDS(SHA512_NO_SCHEDULE);
    }
    p += 256;
    count -= 2;
  }
}

#endif
