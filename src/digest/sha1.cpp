// SHA-1, FIPS 180-4.
#include "blocks.h"
#include "bytes.h"
#include "digest.h"
#include "text.h"

namespace {

inline uint32_t sha1_ch(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t sha1_parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t sha1_maj(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }

}  // namespace

// One step of FIPS 180-4's loop, TEMP = (a <<< 5) + f(b, c, d) + e + K + W[t],
// with the variables renamed from step to step instead of moved: the new a
// lands in e and the rotated b stays in b.
#define SHA1_STEP(a, b, c, d, e, F, K, t)    \
  e += rotl32(a, 5) + F(b, c, d) + K + w[t]; \
  b = rotl32(b, 30)

// Five steps, after which every name holds its own variable again.
#define SHA1_STEPS5(F, K, t)               \
  SHA1_STEP(a, b, c, d, e, F, K, (t) + 0); \
  SHA1_STEP(e, a, b, c, d, F, K, (t) + 1); \
  SHA1_STEP(d, e, a, b, c, F, K, (t) + 2); \
  SHA1_STEP(c, d, e, a, b, F, K, (t) + 3); \
  SHA1_STEP(b, c, d, e, a, F, K, (t) + 4)

// The reference block function; faster ones must agree with it.
void sha1_blocks_portable(uint32_t state[5], const unsigned char* p, uint64_t count) {
  for (; count != 0; --count, p += 64) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(p + 4 * t);
    // W[t - 3] rides along in registers: as a plain loop over the array the
    // compiler vectorises the expansion, and its wide loads of words stored
    // a moment earlier one at a time wait for those stores to reach the
    // cache, which makes the block several times slower.
    uint32_t w1 = w[15], w2 = w[14], w3 = w[13];
    for (int t = 16; t < 80; ++t) {
      uint32_t x = rotl32(w3 ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
      w[t] = x;
      w3 = w2;
      w2 = w1;
      w1 = x;
    }

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 20; t += 5) {
      SHA1_STEPS5(sha1_ch, 0x5a827999, t);
    }
    for (int t = 20; t < 40; t += 5) {
      SHA1_STEPS5(sha1_parity, 0x6ed9eba1, t);
    }
    for (int t = 40; t < 60; t += 5) {
      SHA1_STEPS5(sha1_maj, 0x8f1bbcdc, t);
    }
    for (int t = 60; t < 80; t += 5) {
      SHA1_STEPS5(sha1_parity, 0xca62c1d6, t);
    }

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#undef SHA1_STEPS5
#undef SHA1_STEP

const char* sha1_state_text(const digest_state& s) {
  const uint32_t* h = s.h32;
  format_digest(digest_text, "%08x%08x%08x%08x%08x", h[0], h[1], h[2], h[3], h[4]);
  return digest_text;
}
