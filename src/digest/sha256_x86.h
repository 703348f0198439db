// What the SSSE3 and the AVX2 SHA-256 block functions share: the message
// schedule in vector registers, four words at a time, and the rounds as
// 32-bit x86 wants them. Everything here has internal linkage, so each of the
// two files compiles its own copy for its own instruction set, and no copy
// built for the newer one can stand in for the other's at link time.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

// Vectors have no rotate before AVX-512: each rotation is two shifts.
inline __m128i small_sigma0(__m128i x) {
  __m128i r = _mm_xor_si128(_mm_srli_epi32(x, 3), _mm_srli_epi32(x, 7));
  r = _mm_xor_si128(r, _mm_slli_epi32(x, 25));
  r = _mm_xor_si128(r, _mm_srli_epi32(x, 18));
  return _mm_xor_si128(r, _mm_slli_epi32(x, 14));
}

// sigma1 of the two words of x that stand doubled, one in each 64-bit lane
// (where a 64-bit shift right is a 32-bit rotation), in words 0 and 2.
inline __m128i small_sigma1_doubled(__m128i x) {
  __m128i r = _mm_xor_si128(_mm_srli_epi64(x, 17), _mm_srli_epi64(x, 19));
  return _mm_xor_si128(r, _mm_srli_epi32(x, 10));
}

// W[t..t+3] from the sixteen words before them, oldest group first. The
// last two words depend on the first two, so sigma1 runs twice, on halves.
inline __m128i schedule(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  const __m128i low_half = _mm_set_epi32(-1, -1, 0x0b0a0908, 0x03020100);
  const __m128i high_half = _mm_set_epi32(0x0b0a0908, 0x03020100, -1, -1);
  __m128i x = _mm_add_epi32(w0, small_sigma0(_mm_alignr_epi8(w1, w0, 4)));
  x = _mm_add_epi32(x, _mm_alignr_epi8(w3, w2, 4));
  __m128i s = small_sigma1_doubled(_mm_shuffle_epi32(w3, 0xfa));
  x = _mm_add_epi32(x, _mm_shuffle_epi8(s, low_half));
  s = small_sigma1_doubled(_mm_shuffle_epi32(x, 0x50));
  return _mm_add_epi32(x, _mm_shuffle_epi8(s, high_half));
}

// The block's first sixteen words into the ring w, and their sums with K into
// wk.
inline void first_words(const unsigned char* p, const uint32_t* k, __m128i w[4], uint32_t* wk) {
  const __m128i big_endian = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);
  for (int j = 0; j < 4; ++j) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
    w[j] = _mm_shuffle_epi8(bytes, big_endian);
    __m128i kj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * j));
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * j), _mm_add_epi32(w[j], kj));
  }
}

// Group j of the ring w, replaced by the words sixteen rounds ahead of it, and
// their sums with K stored for round t.
inline void schedule_group(__m128i w[4], int j, uint32_t* wk, const uint32_t* k, int t) {
  w[j] = schedule(w[j], w[(j + 1) & 3], w[(j + 2) & 3], w[(j + 3) & 3]);
  __m128i sum = _mm_add_epi32(w[j], _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + t)));
  _mm_store_si128(reinterpret_cast<__m128i*>(wk + t), sum);
}

// One round, written out in assembly because 32-bit x86 has seven general
// registers and a round needs all eight working variables: left to itself
// the compiler spills and reloads them on the round's critical path. Here a
// and e stay in registers and the six others wait in memory, in two rings of
// four (as, es): round t stores a and e, which are the next round's b and f,
// in slot t & 3, so that b, c, d and f, g, h are slots t - 1, t - 2 and t - 3
// and nothing moves. Maj(a, b, c) is ((a ^ b) & (b ^ c)) ^ b, and b ^ c is the
// previous round's a ^ b, carried in bc.
//
// The operands every version of the round's instructions shares.
#define SHA256_RING_ROUND(TEXT)                                                                   \
  __asm__(                                                                                        \
      TEXT                                                                                        \
      : [t1] "=&r"(t1), [ab] "=&r"(ab), [s] "=&r"(s), [e] "+r"(e), [bc] "+r"(bc),                 \
        [a_out] "=m"(as[t & 3]), [e_out] "=m"(es[t & 3])                                          \
      : [a] "r"(a), [b] "m"(as[(t - 1) & 3]), [d] "m"(as[(t - 3) & 3]), [f] "m"(es[(t - 1) & 3]), \
        [g] "m"(es[(t - 2) & 3]), [h] "m"(es[(t - 3) & 3]), [wk] "m"(wk[t])                       \
      : "cc")

// With rorx (BMI2) each rotation goes straight into a register of its own,
// and ab serves as the second temporary before it takes a ^ b; without, each
// starts from the one before, so that a Sigma takes one copy of its word
// instead of three. The instructions of the Sigmas and of Ch and Maj stand
// interleaved: in this order the rounds measured several per cent faster
// than with each part written out whole.
template <int t, bool rorx>
inline void ring_round(uint32_t& a, uint32_t& e, uint32_t& bc, uint32_t as[4], uint32_t es[4],
                       const uint32_t* wk) {
  uint32_t t1, ab, s;
  if constexpr (rorx) {
    SHA256_RING_ROUND(
        // T1 = h + Sigma1(e) + Ch(e, f, g) + wk, with Ch(e, f, g) = ((f ^ g) & e) ^ g
        "rorx $6, %[e], %[s]\n\t"
        "rorx $11, %[e], %[ab]\n\t"
        "mov %[f], %[t1]\n\t"
        "xor %[ab], %[s]\n\t"
        "xor %[g], %[t1]\n\t"
        "rorx $25, %[e], %[ab]\n\t"
        "mov %[e], %[e_out]\n\t"
        "and %[e], %[t1]\n\t"
        "xor %[ab], %[s]\n\t"
        "xor %[g], %[t1]\n\t"
        "add %[h], %[t1]\n\t"
        "mov %[d], %[e]\n\t"
        "add %[wk], %[t1]\n\t"
        "add %[s], %[t1]\n\t"
        "add %[t1], %[e]\n\t"
        // new a = T1 + Sigma0(a) + Maj(a, b, c)
        "rorx $2, %[a], %[s]\n\t"
        "rorx $13, %[a], %[ab]\n\t"
        "xor %[ab], %[s]\n\t"
        "rorx $22, %[a], %[ab]\n\t"
        "xor %[ab], %[s]\n\t"
        "mov %[a], %[ab]\n\t"
        "xor %[b], %[ab]\n\t"
        "mov %[a], %[a_out]\n\t"
        "and %[ab], %[bc]\n\t"
        "xor %[b], %[bc]\n\t"
        "add %[bc], %[t1]\n\t"
        "add %[s], %[t1]\n\t");
  } else {
    SHA256_RING_ROUND(
        // T1 = h + Sigma1(e) + Ch(e, f, g) + wk, with Ch(e, f, g) = ((f ^ g) & e) ^ g
        "mov %[e], %[s]\n\t"
        "ror $14, %[s]\n\t"
        "mov %[f], %[t1]\n\t"
        "xor %[e], %[s]\n\t"
        "xor %[g], %[t1]\n\t"
        "mov %[e], %[e_out]\n\t"
        "ror $5, %[s]\n\t"
        "and %[e], %[t1]\n\t"
        "xor %[e], %[s]\n\t"
        "xor %[g], %[t1]\n\t"
        "ror $6, %[s]\n\t"
        "add %[h], %[t1]\n\t"
        "mov %[d], %[e]\n\t"
        "add %[wk], %[t1]\n\t"
        "add %[s], %[t1]\n\t"
        "add %[t1], %[e]\n\t"
        // new a = T1 + Sigma0(a) + Maj(a, b, c)
        "mov %[a], %[s]\n\t"
        "ror $9, %[s]\n\t"
        "mov %[a], %[ab]\n\t"
        "xor %[a], %[s]\n\t"
        "xor %[b], %[ab]\n\t"
        "mov %[a], %[a_out]\n\t"
        "ror $11, %[s]\n\t"
        "and %[ab], %[bc]\n\t"
        "xor %[a], %[s]\n\t"
        "xor %[b], %[bc]\n\t"
        "ror $2, %[s]\n\t"
        "add %[bc], %[t1]\n\t"
        "add %[s], %[t1]\n\t");
  }
  a = t1;
  bc = ab;
}

#undef SHA256_RING_ROUND

// The working variables between rounds: a and e (and bc) in registers, the
// rest in the rings.
#define SHA256_VARS a, e, bc, as, es, wk

template <int t, bool rorx>
inline void ring_rounds4(uint32_t& a, uint32_t& e, uint32_t& bc, uint32_t as[4], uint32_t es[4],
                         const uint32_t* wk) {
  ring_round<t, rorx>(SHA256_VARS);
  ring_round<t + 1, rorx>(SHA256_VARS);
  ring_round<t + 2, rorx>(SHA256_VARS);
  ring_round<t + 3, rorx>(SHA256_VARS);
}

// Sixteen rounds from round t; while more are to come, each four of them
// follow the schedule of the four words sixteen rounds ahead.
template <int t, bool rorx>
inline void ring_rounds16(uint32_t& a, uint32_t& e, uint32_t& bc, uint32_t as[4], uint32_t es[4],
                          uint32_t* wk, __m128i w[4], const uint32_t* k) {
  constexpr bool ahead = t + 16 < 64;
  if constexpr (ahead) schedule_group(w, 0, wk, k, t + 16);
  ring_rounds4<t, rorx>(SHA256_VARS);
  if constexpr (ahead) schedule_group(w, 1, wk, k, t + 20);
  ring_rounds4<t + 4, rorx>(SHA256_VARS);
  if constexpr (ahead) schedule_group(w, 2, wk, k, t + 24);
  ring_rounds4<t + 8, rorx>(SHA256_VARS);
  if constexpr (ahead) schedule_group(w, 3, wk, k, t + 28);
  ring_rounds4<t + 12, rorx>(SHA256_VARS);
}

// The block's 64 rounds on state, scheduling its words from the first sixteen
// in w and wk. Inlined whatever its size: the rounds address wk and the rings
// as offsets from the stack pointer, since no register is left to hold a
// pointer to them. The rings are the caller's, made once for all blocks: so
// placed in the frame, the rounds measured several per cent faster.
template <bool rorx>
__attribute__((always_inline)) inline void ring_block(uint32_t state[8], uint32_t* wk, __m128i w[4],
                                                      const uint32_t* k, uint32_t (&as)[4],
                                                      uint32_t (&es)[4]) {
  // Round 0 finds b, c, d in as[3], as[2], as[1], and f, g, h likewise;
  // after round 63 they are there again.
  uint32_t a = state[0], e = state[4];
  for (int i = 1; i < 4; ++i) {
    as[4 - i] = state[i];
    es[4 - i] = state[4 + i];
  }
  uint32_t bc = state[1] ^ state[2];
  // The rings go to memory here, not as late as each round first reads a
  // slot: a value held back in a register would take one the rounds need.
  __asm__("" : "+m"(as), "+m"(es));
  ring_rounds16<0, rorx>(SHA256_VARS, w, k);
  ring_rounds16<16, rorx>(SHA256_VARS, w, k);
  ring_rounds16<32, rorx>(SHA256_VARS, w, k);
  ring_rounds16<48, rorx>(SHA256_VARS, w, k);
  state[0] += a;
  state[4] += e;
  for (int i = 1; i < 4; ++i) {
    state[i] += as[4 - i];
    state[4 + i] += es[4 - i];
  }
}

#undef SHA256_VARS

// The ring rounds over count blocks, as the SSSE3 and the 32-bit AVX2
// functions run them.
template <bool rorx>
__attribute__((always_inline)) inline void ring_blocks(uint32_t state[8], const uint32_t k[64],
                                                       const unsigned char* p, uint64_t count) {
  alignas(16) uint32_t wk[64];
  uint32_t as[4], es[4];  // the rings of the 32-bit rounds
  for (; count != 0; --count, p += 64) {
    __m128i w[4];
    first_words(p, k, w, wk);
    ring_block<rorx>(state, wk, w, k, as, es);
  }
}

}  // namespace
