// What the SSSE3 and the AVX2 SHA-512 block functions share: the working
// variables as four pairs of 64-bit lanes, [e a], [f b], [g c] and [h d] (low
// lane first), and the block's first sixteen words. Everything here has
// internal linkage, so each of the two files compiles its own copy for its
// own instruction set, and no copy built for the newer one can stand in for
// the other's at link time.
#pragma once

#include <tmmintrin.h>

#include <cstdint>

namespace {

inline __m128i pair(uint64_t low, uint64_t high) {
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

inline void state_to_pairs(const uint64_t state[8], __m128i& ae, __m128i& bf, __m128i& cg,
                           __m128i& hd) {
  ae = pair(state[4], state[0]);
  bf = pair(state[5], state[1]);
  cg = pair(state[6], state[2]);
  hd = pair(state[7], state[3]);
}

inline void pairs_to_state(__m128i ae, __m128i bf, __m128i cg, __m128i hd, uint64_t state[8]) {
  alignas(16) uint64_t out[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(out + 0), ae);
  _mm_store_si128(reinterpret_cast<__m128i*>(out + 2), bf);
  _mm_store_si128(reinterpret_cast<__m128i*>(out + 4), cg);
  _mm_store_si128(reinterpret_cast<__m128i*>(out + 6), hd);
  for (int i = 0; i < 4; ++i) {
    state[4 + i] = out[2 * i];
    state[i] = out[2 * i + 1];
  }
}

// The block's sixteen words into w, and their sums with K into wk; both
// 16-byte aligned.
inline void first_words(const unsigned char* p, const uint64_t* k, uint64_t* w, uint64_t* wk) {
  const __m128i big_endian = _mm_set_epi64x(0x08090a0b0c0d0e0f, 0x0001020304050607);
  for (int t = 0; t < 16; t += 2) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * t));
    __m128i words = _mm_shuffle_epi8(bytes, big_endian);
    _mm_store_si128(reinterpret_cast<__m128i*>(w + t), words);
    __m128i kt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + t));
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + t), _mm_add_epi64(words, kt));
  }
}

}  // namespace
