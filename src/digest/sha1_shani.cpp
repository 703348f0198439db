// SHA-1 block function on the x86 SHA extensions. In its own file because
// only this file is compiled for them; the rest of the module stays baseline.
// It includes nothing but the intrinsics so that no shared inline function
// is emitted here with instructions an older CPU lacks.
#include "blocks.h"

#if TAVREL_X86
#include <immintrin.h>

namespace {

// Four rounds with the round function of step range `range` (0 to 3), which
// the instruction only takes as an immediate.
inline __m128i rounds4(__m128i abcd, __m128i e_w, int range) {
  switch (range) {
    case 0:
      return _mm_sha1rnds4_epu32(abcd, e_w, 0);
    case 1:
      return _mm_sha1rnds4_epu32(abcd, e_w, 1);
    case 2:
      return _mm_sha1rnds4_epu32(abcd, e_w, 2);
    default:
      return _mm_sha1rnds4_epu32(abcd, e_w, 3);
  }
}

}  // namespace

TAVREL_VECTOR_ENTRY void sha1_blocks_shaext(uint32_t state[5], const unsigned char* p,
                                            uint64_t count) {
  // The instructions want A in the top lane and each block's words reversed.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; count != 0; --count, p += 64) {
    // The block's starting state waits in memory, for the reason given in
    // sha256_shani.cpp: otherwise the running state would, in 32-bit code.
    __m128i saved[2] = {abcd, e};
    __asm__("" : "+m"(saved));
    __m128i w[4];
    for (int j = 0; j < 4; ++j) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
      w[j] = _mm_shuffle_epi8(bytes, reverse);
    }
    // E of each group of four rounds comes from A four rounds earlier.
    __m128i e_w = _mm_add_epi32(e, w[0]);
    __m128i before = abcd;
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
      if (g >= 4) {
        __m128i x = _mm_xor_si128(_mm_sha1msg1_epu32(w[g & 3], w[(g + 1) & 3]), w[(g + 2) & 3]);
        w[g & 3] = _mm_sha1msg2_epu32(x, w[(g + 3) & 3]);
      }
      if (g > 0) e_w = _mm_sha1nexte_epu32(before, w[g & 3]);
      before = abcd;
      abcd = rounds4(abcd, e_w, g / 5);
    }
    abcd = _mm_add_epi32(abcd, saved[0]);
    e = _mm_sha1nexte_epu32(before, saved[1]);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

#endif
