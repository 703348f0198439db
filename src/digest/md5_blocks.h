// The MD5 block loop, RFC 1321. It is inline, and its tables are a constant
// record that the caller fills, so that where the caller's tables are known
// (the engine, the benchmark) the rotation amounts and additive constants
// fold into the instructions instead of being looked up at every step.
#pragma once

#include <cstdint>

#include "bytes.h"

struct md5_tables {
  uint32_t k[64];  // floor(2^32 * |sin(i + 1)|)
  unsigned s[16];  // the four rotation amounts of each round, by round
};

// The tables as md5_text fills them at every call.
constexpr md5_tables md5_table_values() {
  return {{0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
           0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
           0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
           0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
           0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
           0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
           0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
           0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
           0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
           0xeb86d391},
          {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21}};
}

// Each step is a = b + ((a + f(b, c, d) + K[i] + M[g]) <<< s), with f's terms
// ordered so that b, the value the previous step has just produced, enters
// last: the chain through b is what bounds MD5's speed. The parts of G and I
// that do not depend on b are disjoint from the rest, so they can be added.
#define MD5_STEP_F(a, b, c, d, i, g, s) \
  a += t.k[i] + load_le32(p + 4 * (g)); \
  a += d ^ (b & (c ^ d));               \
  a = b + rotl32(a, s)
#define MD5_STEP_G(a, b, c, d, i, g, s)            \
  a += t.k[i] + load_le32(p + 4 * (g)) + (c & ~d); \
  a += b & d;                                      \
  a = b + rotl32(a, s)
#define MD5_STEP_H(a, b, c, d, i, g, s) \
  a += t.k[i] + load_le32(p + 4 * (g)); \
  a += b ^ (c ^ d);                     \
  a = b + rotl32(a, s)
#define MD5_STEP_I(a, b, c, d, i, g, s) \
  a += t.k[i] + load_le32(p + 4 * (g)); \
  a += c ^ (b | ~d);                    \
  a = b + rotl32(a, s)

// Four steps of one round, the variables rotating through the four places;
// message index g is i, 5i + 1, 3i + 5 or 7i, modulo 16, by round.
#define MD5_QUAD(STEP, i, G, r)                      \
  STEP(a, b, c, d, i + 0, G(i + 0), t.s[4 * r + 0]); \
  STEP(d, a, b, c, i + 1, G(i + 1), t.s[4 * r + 1]); \
  STEP(c, d, a, b, i + 2, G(i + 2), t.s[4 * r + 2]); \
  STEP(b, c, d, a, i + 3, G(i + 3), t.s[4 * r + 3])
#define MD5_G0(i) (i)
#define MD5_G1(i) ((5 * (i) + 1) & 15)
#define MD5_G2(i) ((3 * (i) + 5) & 15)
#define MD5_G3(i) ((7 * (i)) & 15)

__attribute__((always_inline)) inline void md5_blocks(uint32_t state[4], const md5_tables& t,
                                                      const unsigned char* p, uint64_t count) {
  for (; count != 0; --count, p += 64) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
      MD5_QUAD(MD5_STEP_F, i, MD5_G0, 0);
    }
#pragma GCC unroll 4
    for (int i = 16; i < 32; i += 4) {
      MD5_QUAD(MD5_STEP_G, i, MD5_G1, 1);
    }
#pragma GCC unroll 4
    for (int i = 32; i < 48; i += 4) {
      MD5_QUAD(MD5_STEP_H, i, MD5_G2, 2);
    }
#pragma GCC unroll 4
    for (int i = 48; i < 64; i += 4) {
      MD5_QUAD(MD5_STEP_I, i, MD5_G3, 3);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}

#undef MD5_G3
#undef MD5_G2
#undef MD5_G1
#undef MD5_G0
#undef MD5_QUAD
#undef MD5_STEP_I
#undef MD5_STEP_H
#undef MD5_STEP_G
#undef MD5_STEP_F
