// SHA-512 block function with the whole round in AVX2 vector registers, for
// 32-bit x86: there the general registers are 32 bits wide and only seven,
// so 64-bit arithmetic in them costs pairs of instructions and spills. The
// eight working variables are kept as four pairs, [e a], [f b], [g c] and
// [h d] (low lane first), so that one instruction serves both halves of the
// round: Sigma1(e) and Sigma0(a) together through per-lane shift counts, and
// Ch(e, f, g) and Maj(a, b, c) together. In its own file because only this
// file is compiled for AVX2; it includes nothing but the intrinsics and
// internal pieces of its own, so that no shared inline function is emitted
// here with instructions an older CPU lacks.
#include "blocks.h"

#if TAVREL_X86
#include <immintrin.h>

#include "sha512_pairs.h"

namespace {

// The shift counts of Sigma1 (low lane) and Sigma0 (high lane): rotations
// right by r1, r2 and r3 are shifts right by them and left by l1, l2 and l3.
// `low` keeps the low lane.
struct round_constants {
  __m128i r1, l1, r2, l2, r3, l3, low;
};

// One round on the pairs ae, bf, cg and hd with wk = W[t] + K[t]; the new
// [e a] replaces hd, so the caller rotates the names. Written out in
// assembly because 32-bit x86 has eight vector registers: the four pairs and
// exactly four temporaries. Left to itself the compiler spills one of the
// pairs and reloads it on the round's critical path.
//
//   [Ch Maj] = ([e a] & [f ^ g, b ^ c]) ^ [g, b & c]
//   y = [Ch Maj] + [h + wk, 0] + [d, Ch + h + wk]
//   new [e a] = [Sigma1(e) Sigma0(a)] + y + [0, Sigma1(e)] = [T1 + d, T1 + T2]
//
// y does not wait for Sigma, so two additions and a shift follow it.
inline void round(const round_constants& c, __m128i ae, __m128i bf, __m128i cg, __m128i& hd,
                  const uint64_t* wk) {
  __m128i t0, t1, t2, t3;
  __asm__(
      // y into d.
      "vmovq %[wk], %[t2]\n\t"
      "vpaddq %[d], %[t2], %[t2]\n\t"
      "vmovq %[t2], %[t2]\n\t"
      "vpxor %[c], %[b], %[t1]\n\t"
      "vpand %[a], %[t1], %[t1]\n\t"
      "vpor %[low], %[b], %[t0]\n\t"
      "vpand %[c], %[t0], %[t0]\n\t"
      "vpxor %[t0], %[t1], %[t1]\n\t"
      "vpaddq %[t2], %[t1], %[t1]\n\t"
      "vpalignr $8, %[d], %[t1], %[d]\n\t"
      "vpaddq %[t1], %[d], %[d]\n\t"
      // [Sigma1(e) Sigma0(a)]: two chains of three shifted copies.
      "vpsrlvq %[r1], %[a], %[t0]\n\t"
      "vpsllvq %[l1], %[a], %[t2]\n\t"
      "vpxor %[t2], %[t0], %[t0]\n\t"
      "vpsrlvq %[r2], %[a], %[t2]\n\t"
      "vpxor %[t2], %[t0], %[t0]\n\t"
      "vpsllvq %[l2], %[a], %[t2]\n\t"
      "vpsrlvq %[r3], %[a], %[t3]\n\t"
      "vpxor %[t3], %[t2], %[t2]\n\t"
      "vpsllvq %[l3], %[a], %[t3]\n\t"
      "vpxor %[t3], %[t2], %[t2]\n\t"
      "vpxor %[t2], %[t0], %[t0]\n\t"
      // The new [e a].
      "vpslldq $8, %[t0], %[t1]\n\t"
      "vpaddq %[t0], %[d], %[d]\n\t"
      "vpaddq %[t1], %[d], %[d]\n\t"
      : [d] "+x"(hd), [t0] "=&x"(t0), [t1] "=&x"(t1), [t2] "=&x"(t2), [t3] "=&x"(t3)
      : [a] "x"(ae), [b] "x"(bf), [c] "x"(cg), [wk] "m"(*wk), [low] "m"(c.low), [r1] "m"(c.r1),
        [l1] "m"(c.l1), [r2] "m"(c.r2), [l2] "m"(c.l2), [r3] "m"(c.r3), [l3] "m"(c.l3));
}

// Keeps v in a register as it stands: the compiler would otherwise rebalance
// the XOR chains below so that all five shifted copies are live at once, more
// than 32-bit x86 has registers for.
template <typename V>
inline V settle(V v) {
  __asm__("" : "+x"(v));
  return v;
}

// The schedule's sigma0 of four words and sigma1 of two; vectors have no
// 64-bit rotate before AVX-512, so each rotation is two shifts.
inline __m256i small_sigma0(__m256i x) {
  __m256i s = settle(_mm256_xor_si256(_mm256_srli_epi64(x, 1), _mm256_srli_epi64(x, 8)));
  s = settle(_mm256_xor_si256(s, _mm256_srli_epi64(x, 7)));
  s = settle(_mm256_xor_si256(s, _mm256_slli_epi64(x, 63)));
  return _mm256_xor_si256(s, _mm256_slli_epi64(x, 56));
}

inline __m128i small_sigma1(__m128i x) {
  __m128i s = settle(_mm_xor_si128(_mm_srli_epi64(x, 19), _mm_srli_epi64(x, 61)));
  s = settle(_mm_xor_si128(s, _mm_srli_epi64(x, 6)));
  s = settle(_mm_xor_si128(s, _mm_slli_epi64(x, 45)));
  return _mm_xor_si128(s, _mm_slli_epi64(x, 3));
}

inline __m128i load128(const uint64_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m256i load256(const uint64_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void store128(uint64_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Schedule words t to t + 3 into w and their sums with the constants into wk.
// Four words share the sigma0 and the additions; sigma1 goes two at a time,
// since words t + 2 and t + 3 need it of words t and t + 1.
inline void schedule4(uint64_t* w, uint64_t* wk, const uint64_t* k, int t) {
  __m256i x = _mm256_add_epi64(load256(w + t - 16), small_sigma0(load256(w + t - 15)));
  x = _mm256_add_epi64(x, load256(w + t - 7));
  __m128i lo = _mm_add_epi64(_mm256_castsi256_si128(x), small_sigma1(load128(w + t - 2)));
  __m128i hi = _mm_add_epi64(_mm256_extracti128_si256(x, 1), small_sigma1(lo));
  store128(w + t, lo);
  store128(w + t + 2, hi);
  store128(wk + t, _mm_add_epi64(lo, load128(k + t)));
  store128(wk + t + 2, _mm_add_epi64(hi, load128(k + t + 2)));
}

}  // namespace

TAVREL_VECTOR_ENTRY void sha512_blocks_lanes_avx2(uint64_t state[8], const uint64_t k[80],
                                                  const unsigned char* p, uint64_t count) {
  const round_constants c = {pair(14, 28), pair(50, 36), pair(18, 34),         pair(46, 30),
                             pair(41, 39), pair(23, 25), pair(~uint64_t(0), 0)};
  alignas(32) uint64_t w[80];
  alignas(32) uint64_t wk[80];

  __m128i ae, bf, cg, hd;
  state_to_pairs(state, ae, bf, cg, hd);

  for (; count != 0; --count, p += 128) {
    first_words(p, k, w, wk);

    // Words t + 16 to t + 19 are scheduled among rounds t to t + 3, so the
    // schedule's own chain runs beside the rounds' instead of before them.
    const __m128i ae_in = ae, bf_in = bf, cg_in = cg, hd_in = hd;
    for (int t = 0; t < 80; t += 4) {
      if (t < 64) schedule4(w, wk, k, t + 16);
      round(c, ae, bf, cg, hd, wk + t);
      round(c, hd, ae, bf, cg, wk + t + 1);
      round(c, cg, hd, ae, bf, wk + t + 2);
      round(c, bf, cg, hd, ae, wk + t + 3);
    }
    ae = _mm_add_epi64(ae, ae_in);
    bf = _mm_add_epi64(bf, bf_in);
    cg = _mm_add_epi64(cg, cg_in);
    hd = _mm_add_epi64(hd, hd_in);
  }

  pairs_to_state(ae, bf, cg, hd, state);
}

#endif
