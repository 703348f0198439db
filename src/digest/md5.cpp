// MD5, RFC 1321.
#include "bytes.h"
#include "digest.h"
#include "framing.h"

namespace {

struct md5_tables {
  uint32_t k[64];  // floor(2^32 * |sin(i + 1)|)
  unsigned s[16];  // the four rotation amounts of each round, by round
};

inline uint32_t md5_f(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t md5_g(uint32_t b, uint32_t c, uint32_t d) { return c ^ (d & (b ^ c)); }
inline uint32_t md5_h(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t md5_i(uint32_t b, uint32_t c, uint32_t d) { return c ^ (b | ~d); }

// One step: a = b + ((a + f(b, c, d) + K[i] + M[g]) <<< s).
#define MD5_STEP(F, A, B, C, D, I, G, S) A = B + rotl32(A + F(B, C, D) + t.k[I] + m[G], S)

// Four steps of one round, the variables rotating through the four places.
#define MD5_QUAD(F, I, G0, G1, G2, G3, R)         \
  MD5_STEP(F, a, b, c, d, I + 0, G0, t.s[R + 0]); \
  MD5_STEP(F, d, a, b, c, I + 1, G1, t.s[R + 1]); \
  MD5_STEP(F, c, d, a, b, I + 2, G2, t.s[R + 2]); \
  MD5_STEP(F, b, c, d, a, I + 3, G3, t.s[R + 3])

void md5_blocks(uint32_t state[4], const md5_tables& t, const unsigned char* p, uint64_t count) {
  for (; count != 0; --count, p += 64) {
    uint32_t m[16];
    for (int j = 0; j < 16; ++j) m[j] = load_le32(p + 4 * j);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Message index g: i, (5i + 1), (3i + 5) and 7i, each modulo 16.
    for (int i = 0; i < 16; i += 4) {
      MD5_QUAD(md5_f, i, i, i + 1, i + 2, i + 3, 0);
    }
    for (int i = 16; i < 32; i += 4) {
      MD5_QUAD(md5_g, i, (5 * i + 1) & 15, (5 * i + 6) & 15, (5 * i + 11) & 15, 5 * i & 15, 4);
    }
    for (int i = 32; i < 48; i += 4) {
      MD5_QUAD(md5_h, i, (3 * i + 5) & 15, (3 * i + 8) & 15, (3 * i + 11) & 15, (3 * i + 14) & 15,
               8);
    }
    for (int i = 48; i < 64; i += 4) {
      MD5_QUAD(md5_i, i, 7 * i & 15, (7 * i + 7) & 15, (7 * i + 14) & 15, (7 * i + 5) & 15, 12);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}

#undef MD5_QUAD
#undef MD5_STEP

}  // namespace

const char* md5_text(const unsigned char* bytes, uint32_t n) {
  const md5_tables t = {
      {0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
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
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

  unsigned char* copy = working_copy_alloc(n, WORKING_COPY_EXTRA64);
  if (copy == nullptr) return nullptr;
  uint64_t padded = pad_block64(bytes, copy, n, LENGTH_LITTLE_ENDIAN);
  md5_blocks(state, t, copy, padded / 64);
  working_copy_free(copy);

  // The digest is the state's bytes, each word least significant byte first.
  unsigned v[16];
  for (int j = 0; j < 16; ++j) v[j] = (state[j / 4] >> (8 * (j % 4))) & 0xff;
  format_digest(digest_text, "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x",
                v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
                v[13], v[14], v[15]);
  return digest_text;
}
