// SHA-1, FIPS 180-4.
#include "blocks.h"
#include "bytes.h"
#include "digest.h"
#include "framing.h"

// The reference block function; faster ones must agree with it.
void sha1_blocks_portable(uint32_t state[5], const unsigned char* p, uint64_t count) {
  for (; count != 0; --count, p += 64) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(p + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    auto step = [&](uint32_t f, uint32_t k, uint32_t wt) {
      uint32_t temp = rotl32(a, 5) + f + e + k + wt;
      e = d;
      d = c;
      c = rotl32(b, 30);
      b = a;
      a = temp;
    };
    for (int t = 0; t < 20; ++t) step(d ^ (b & (c ^ d)), 0x5a827999, w[t]);
    for (int t = 20; t < 40; ++t) step(b ^ c ^ d, 0x6ed9eba1, w[t]);
    for (int t = 40; t < 60; ++t) step((b & c) | (d & (b | c)), 0x8f1bbcdc, w[t]);
    for (int t = 60; t < 80; ++t) step(b ^ c ^ d, 0xca62c1d6, w[t]);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

const char* sha1_text(const unsigned char* bytes, uint32_t n) {
  uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

  unsigned char* copy = working_copy_alloc(n, WORKING_COPY_EXTRA64);
  if (copy == nullptr) return nullptr;
  uint64_t padded = pad_block64(bytes, copy, n, LENGTH_BIG_ENDIAN);
  sha1_block_function()(h, copy, padded / 64);
  working_copy_free(copy);

  format_digest(digest_text, "%08x%08x%08x%08x%08x", h[0], h[1], h[2], h[3], h[4]);
  return digest_text;
}
