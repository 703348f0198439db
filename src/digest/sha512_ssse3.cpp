// SHA-512 block function for 32-bit x86 CPUs with SSSE3 but without AVX2:
// the whole round in SSE vector registers, since 64-bit arithmetic in the
// seven 32-bit general registers costs pairs of instructions and spills. The
// working variables are kept as four pairs, [e a], [f b], [g c] and [h d]
// (low lane first), so that one instruction serves both halves of the round:
// Ch(e, f, g) beside Maj(a, b, c), Sigma1(e) beside Sigma0(a), and the
// additions. In its own file because only this file is compiled for SSSE3;
// it includes nothing but the intrinsics and internal pieces of its own, so
// that no shared inline function is emitted here with instructions an older
// CPU lacks. Only for 32-bit: with sixteen 64-bit general registers the
// portable rounds are faster.
#include "blocks.h"

#if defined(__i386__)
#include "sha512_pairs.h"

namespace {

// The round's constants, in memory operands: `low` keeps the low lane; the
// multipliers of the rotation pairs (see round) sit in the even 32-bit
// lanes, which pmuludq reads; the byte shuffles rotate a lane by whole bytes.
struct round_constants {
  __m128i low, m14_28, m41_39, rotate16, rotate8;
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
//
// SSE shifts both lanes by one count, but Sigma1 and Sigma0 rotate by
// different amounts. Multiplication takes one multiplier per lane: with
// x = hi:lo and 0 < n < 32, hi * 2^(32 - n) is the rotation's bits that come
// from hi, in place, and lo * 2^(32 - n) those from lo with the halves
// swapped; a rotation by n >= 32 is one by n - 32 of x with its halves
// exchanged. So the rotation pairs by 14 (e) with 28 (a) and by 41 with 39
// are two pmuludq each, on the half each lane needs, and their swapped parts
// are swapped back once. The pair by 18 and 34 differs by whole bytes: one
// byte shuffle turns it into a rotation of both lanes by 18.
inline void round(const round_constants& c, __m128i ae, __m128i bf, __m128i cg, __m128i& hd,
                  const uint64_t* wk) {
  __m128i t0, t1, t2, t3;
  __asm__(
      // y into d.
      "movq %[wk], %[t2]\n\t"
      "paddq %[d], %[t2]\n\t"
      "movq %[t2], %[t2]\n\t"
      "movdqa %[b], %[t1]\n\t"
      "pxor %[c], %[t1]\n\t"
      "pand %[a], %[t1]\n\t"
      "movdqa %[b], %[t0]\n\t"
      "por %[low], %[t0]\n\t"
      "pand %[c], %[t0]\n\t"
      "pxor %[t0], %[t1]\n\t"
      "paddq %[t2], %[t1]\n\t"
      "shufpd $1, %[t1], %[d]\n\t"
      "paddq %[t1], %[d]\n\t"
      // [Sigma1(e) Sigma0(a)] into t2, its terms joined as they become
      // ready: first the pair by 18 and 34, a's lane rotated by 16.
      "movdqa %[a], %[t2]\n\t"
      "pshufb %[rotate16], %[t2]\n\t"
      "movdqa %[t2], %[t1]\n\t"
      "psrlq $18, %[t2]\n\t"
      "psllq $46, %[t1]\n\t"
      "pxor %[t1], %[t2]\n\t"
      // The pairs by 14 and 28 and by 41 and 39 are multiplications; their
      // swapped parts gather in t0.
      "movdqa %[a], %[t1]\n\t"
      "pmuludq %[m41_39], %[t1]\n\t"
      "pxor %[t1], %[t2]\n\t"
      "movdqa %[a], %[t0]\n\t"
      "pmuludq %[m14_28], %[t0]\n\t"
      "pshufd $0xf5, %[a], %[t3]\n\t"
      "movdqa %[t3], %[t1]\n\t"
      "pmuludq %[m14_28], %[t1]\n\t"
      "pxor %[t1], %[t2]\n\t"
      "pmuludq %[m41_39], %[t3]\n\t"
      "pxor %[t3], %[t0]\n\t"
      "pshufd $0xb1, %[t0], %[t0]\n\t"
      "pxor %[t0], %[t2]\n\t"
      // The new [e a].
      "movdqa %[t2], %[t0]\n\t"
      "pslldq $8, %[t0]\n\t"
      "paddq %[t2], %[d]\n\t"
      "paddq %[t0], %[d]\n\t"
      : [d] "+x"(hd), [t0] "=&x"(t0), [t1] "=&x"(t1), [t2] "=&x"(t2), [t3] "=&x"(t3)
      : [a] "x"(ae), [b] "x"(bf), [c] "x"(cg), [wk] "m"(*wk), [low] "m"(c.low),
        [m14_28] "m"(c.m14_28), [m41_39] "m"(c.m41_39), [rotate16] "m"(c.rotate16));
}

// Schedule words t and t + 1 into w and their sums with the constants into
// wk, in assembly for the same reason as the round: the four pairs stay live
// across it, which leaves it four registers. SSE has no 64-bit rotate, so
// each rotation is two shifts, but one by eight bits is a byte shuffle.
//
//   W[t] = sigma1(W[t - 2]) + W[t - 7] + sigma0(W[t - 15]) + W[t - 16]
inline void schedule2(uint64_t* w, uint64_t* wk, const uint64_t* k, int t, const __m128i& rotate8) {
  __m128i t0, t1, t2, t3;
  __asm__(
      // sigma0 = (x >> 1) ^ (x >>> 8) ^ (x >> 7) ^ (x << 63)
      "movdqu %[w15], %[t0]\n\t"
      "movdqa %[t0], %[t1]\n\t"
      "psrlq $1, %[t1]\n\t"
      "movdqa %[t0], %[t2]\n\t"
      "pshufb %[rotate8], %[t2]\n\t"
      "pxor %[t2], %[t1]\n\t"
      "movdqa %[t0], %[t2]\n\t"
      "psrlq $7, %[t2]\n\t"
      "pxor %[t2], %[t1]\n\t"
      "psllq $63, %[t0]\n\t"
      "pxor %[t0], %[t1]\n\t"
      "paddq %[w16], %[t1]\n\t"
      "movdqu %[w7], %[t0]\n\t"
      "paddq %[t0], %[t1]\n\t"
      // sigma1 = (x >>> 19) ^ (x >>> 61) ^ (x >> 6)
      "movdqa %[w2], %[t0]\n\t"
      "movdqa %[t0], %[t2]\n\t"
      "psrlq $19, %[t2]\n\t"
      "movdqa %[t0], %[t3]\n\t"
      "psllq $45, %[t3]\n\t"
      "pxor %[t3], %[t2]\n\t"
      "movdqa %[t0], %[t3]\n\t"
      "psrlq $61, %[t3]\n\t"
      "pxor %[t3], %[t2]\n\t"
      "movdqa %[t0], %[t3]\n\t"
      "psrlq $6, %[t3]\n\t"
      "pxor %[t3], %[t2]\n\t"
      "psllq $3, %[t0]\n\t"
      "pxor %[t0], %[t2]\n\t"
      "paddq %[t2], %[t1]\n\t"
      "movdqa %[t1], %[w0]\n\t"
      "movdqu %[k0], %[t0]\n\t"
      "paddq %[t0], %[t1]\n\t"
      "movdqa %[t1], %[wk0]\n\t"
      : [w0] "=m"(*reinterpret_cast<__m128i*>(w + t)),
        [wk0] "=m"(*reinterpret_cast<__m128i*>(wk + t)), [t0] "=&x"(t0), [t1] "=&x"(t1),
        [t2] "=&x"(t2), [t3] "=&x"(t3)
      : [w16] "m"(*reinterpret_cast<const __m128i*>(w + t - 16)),
        [w15] "m"(*reinterpret_cast<const __m128i_u*>(w + t - 15)),
        [w7] "m"(*reinterpret_cast<const __m128i_u*>(w + t - 7)),
        [w2] "m"(*reinterpret_cast<const __m128i*>(w + t - 2)),
        [k0] "m"(*reinterpret_cast<const __m128i_u*>(k + t)), [rotate8] "m"(rotate8));
}

}  // namespace

TAVREL_VECTOR_ENTRY void sha512_blocks_lanes(uint64_t state[8], const uint64_t k[80],
                                             const unsigned char* p, uint64_t count) {
  // Rotations by 14 and 28 multiply by 2^18 and 2^4, by 41 and 39 by 2^23
  // and 2^25.
  const round_constants c = {pair(~uint64_t(0), 0), pair(1u << 18, 1u << 4),
                             pair(1u << 23, 1u << 25), pair(0x0706050403020100, 0x09080f0e0d0c0b0a),
                             pair(0x0007060504030201, 0x080f0e0d0c0b0a09)};
  alignas(16) uint64_t w[80];
  alignas(16) uint64_t wk[80];

  __m128i ae, bf, cg, hd;
  state_to_pairs(state, ae, bf, cg, hd);

  for (; count != 0; --count, p += 128) {
    first_words(p, k, w, wk);

    // Words t + 16 to t + 19 are scheduled among rounds t to t + 3, so the
    // schedule's own chain runs beside the rounds' instead of before them.
    const __m128i ae_in = ae, bf_in = bf, cg_in = cg, hd_in = hd;
    for (int t = 0; t < 80; t += 4) {
      if (t < 64) schedule2(w, wk, k, t + 16, c.rotate8);
      round(c, ae, bf, cg, hd, wk + t);
      round(c, hd, ae, bf, cg, wk + t + 1);
      if (t < 64) schedule2(w, wk, k, t + 18, c.rotate8);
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
