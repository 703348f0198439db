// SHA-256 and SHA-224, FIPS 180-4: one core, two front-ends that differ only
// in the initial hash value and in how many words they print.
#include <cstring>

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
// own; there is no static copy.
void sha256_constants(uint32_t k[64]) {
  const uint32_t values[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  std::memcpy(k, values, sizeof values);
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
