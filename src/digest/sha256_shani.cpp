// SHA-256 block function on the x86 SHA extensions. In its own file because
// only this file is compiled for them; the rest of the module stays baseline.
// It includes nothing but the intrinsics so that no shared inline function
// is emitted here with instructions an older CPU lacks.
#include "blocks.h"

#if TAVREL_X86
#include <immintrin.h>

namespace {

// Four rounds; the instruction takes two, from the low half of wk.
inline void rounds4(__m128i& abef, __m128i& cdgh, __m128i wk) {
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
}

// W[t..t+3] from the sixteen words before them, oldest group first.
inline __m128i schedule(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
  return _mm_sha256msg2_epu32(x, w3);
}

}  // namespace

TAVREL_VECTOR_ENTRY void sha256_blocks_shaext(uint32_t state[8], const uint32_t k[64],
                                              const unsigned char* p, uint64_t count) {
  const __m128i big_endian = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);
  const __m128i* kv = reinterpret_cast<const __m128i*>(k);

  // The instructions keep the state as the word pairs ABEF and CDGH.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

  for (; count != 0; --count, p += 64) {
    // The block's starting state waits in memory (the empty asm makes the
    // compiler treat it as such): with the eight vector registers of 32-bit
    // x86 it would otherwise keep this copy in registers and the running
    // state in memory, putting a store and a reload between one block's last
    // round and the next block's first.
    __m128i saved[2] = {abef, cdgh};
    __asm__("" : "+m"(saved));
    // The table is read afresh in each block (the empty asm hides that the
    // pointer stays): with sixteen vector registers the compiler would
    // otherwise load all of it before the first block, into registers that
    // the Windows x64 convention makes it save and restore, and onto the
    // stack, which for a short message costs as much as a block.
    __asm__("" : "+r"(kv));
    __m128i w[4];
    for (int j = 0; j < 4; ++j) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
      w[j] = _mm_shuffle_epi8(bytes, big_endian);
    }
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      if (g >= 4) w[g & 3] = schedule(w[g & 3], w[(g + 1) & 3], w[(g + 2) & 3], w[(g + 3) & 3]);
      rounds4(abef, cdgh, _mm_add_epi32(w[g & 3], _mm_loadu_si128(kv + g)));
    }
    abef = _mm_add_epi32(abef, saved[0]);
    cdgh = _mm_add_epi32(cdgh, saved[1]);
  }

  __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#endif
