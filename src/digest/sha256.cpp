// SHA-256 and SHA-224, FIPS 180-4: one core, two front-ends that differ only
// in the initial hash value and in how many words they print.

#include "blocks.h"
#include "bytes.h"
#include "digest.h"
#include "text.h"

namespace {

inline uint32_t big_sigma0(uint32_t x) { return rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22); }
inline uint32_t big_sigma1(uint32_t x) { return rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25); }
inline uint32_t small_sigma0(uint32_t x) { return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3); }
inline uint32_t small_sigma1(uint32_t x) { return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10); }

}  // namespace

// One round of FIPS 180-4's loop with the variables renamed from round to
// round instead of moved: the new e lands in d and the new a in h.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, t)                          \
  do {                                                                   \
    uint32_t t1 = h + big_sigma1(e) + (g ^ (e & (f ^ g))) + k[t] + w[t]; \
    d += t1;                                                             \
    h = t1 + big_sigma0(a) + ((a & b) | (c & (a | b)));                  \
  } while (0)

// The reference block function; faster ones must agree with it.
void sha256_blocks_portable(uint32_t state[8], const uint32_t k[64], const unsigned char* p,
                            uint64_t count) {
  for (; count != 0; --count, p += 64) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(p + 4 * t);
    for (int t = 16; t < 64; ++t)
      w[t] = small_sigma1(w[t - 2]) + w[t - 7] + small_sigma0(w[t - 15]) + w[t - 16];

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; t += 8) {
      SHA256_ROUND(a, b, c, d, e, f, g, h, t + 0);
      SHA256_ROUND(h, a, b, c, d, e, f, g, t + 1);
      SHA256_ROUND(g, h, a, b, c, d, e, f, t + 2);
      SHA256_ROUND(f, g, h, a, b, c, d, e, t + 3);
      SHA256_ROUND(e, f, g, h, a, b, c, d, t + 4);
      SHA256_ROUND(d, e, f, g, h, a, b, c, t + 5);
      SHA256_ROUND(c, d, e, f, g, h, a, b, t + 6);
      SHA256_ROUND(b, c, d, e, f, g, h, a, t + 7);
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
}

#undef SHA256_ROUND

// The round constants, which every digest call fills into an array of its
// own; there is no static copy. Stored one by one: a local array of them
// would itself be copied out of static data first, so that each call paid
// for two copies of the table.
void sha256_constants(uint32_t k[64]) {
  // clang-format off
  k[0] = 0x428a2f98; k[1] = 0x71374491; k[2] = 0xb5c0fbcf; k[3] = 0xe9b5dba5;
  k[4] = 0x3956c25b; k[5] = 0x59f111f1; k[6] = 0x923f82a4; k[7] = 0xab1c5ed5;
  k[8] = 0xd807aa98; k[9] = 0x12835b01; k[10] = 0x243185be; k[11] = 0x550c7dc3;
  k[12] = 0x72be5d74; k[13] = 0x80deb1fe; k[14] = 0x9bdc06a7; k[15] = 0xc19bf174;
  k[16] = 0xe49b69c1; k[17] = 0xefbe4786; k[18] = 0x0fc19dc6; k[19] = 0x240ca1cc;
  k[20] = 0x2de92c6f; k[21] = 0x4a7484aa; k[22] = 0x5cb0a9dc; k[23] = 0x76f988da;
  k[24] = 0x983e5152; k[25] = 0xa831c66d; k[26] = 0xb00327c8; k[27] = 0xbf597fc7;
  k[28] = 0xc6e00bf3; k[29] = 0xd5a79147; k[30] = 0x06ca6351; k[31] = 0x14292967;
  k[32] = 0x27b70a85; k[33] = 0x2e1b2138; k[34] = 0x4d2c6dfc; k[35] = 0x53380d13;
  k[36] = 0x650a7354; k[37] = 0x766a0abb; k[38] = 0x81c2c92e; k[39] = 0x92722c85;
  k[40] = 0xa2bfe8a1; k[41] = 0xa81a664b; k[42] = 0xc24b8b70; k[43] = 0xc76c51a3;
  k[44] = 0xd192e819; k[45] = 0xd6990624; k[46] = 0xf40e3585; k[47] = 0x106aa070;
  k[48] = 0x19a4c116; k[49] = 0x1e376c08; k[50] = 0x2748774c; k[51] = 0x34b0bcb5;
  k[52] = 0x391c0cb3; k[53] = 0x4ed8aa4a; k[54] = 0x5b9cca4f; k[55] = 0x682e6ff3;
  k[56] = 0x748f82ee; k[57] = 0x78a5636f; k[58] = 0x84c87814; k[59] = 0x8cc70208;
  k[60] = 0x90befffa; k[61] = 0xa4506ceb; k[62] = 0xbef9a3f7; k[63] = 0xc67178f2;
  // clang-format on
}

const char* sha256_state_text(const digest_state& s) {
  const uint32_t* h = s.h32;
  format_digest(digest_text, "%08x%08x%08x%08x%08x%08x%08x%08x", h[0], h[1], h[2], h[3], h[4], h[5],
                h[6], h[7]);
  return digest_text;
}

const char* sha224_state_text(const digest_state& s) {
  const uint32_t* h = s.h32;
  format_digest(digest_text, "%08x%08x%08x%08x%08x%08x%08x", h[0], h[1], h[2], h[3], h[4], h[5],
                h[6]);
  return digest_text;
}
