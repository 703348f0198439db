// SHA-512 and SHA-384, FIPS 180-4: one core, two front-ends that differ only
// in the initial hash value and in how many words they print.

#include "blocks.h"
#include "bytes.h"
#include "digest.h"
#include "text.h"

namespace {

inline uint64_t big_sigma0(uint64_t x) { return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39); }
inline uint64_t big_sigma1(uint64_t x) { return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41); }
inline uint64_t small_sigma0(uint64_t x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
inline uint64_t small_sigma1(uint64_t x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }

}  // namespace

// One round of FIPS 180-4's loop with the variables renamed from round to
// round instead of moved: the new e lands in d and the new a in h.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, t)                          \
  do {                                                                   \
    uint64_t t1 = h + big_sigma1(e) + (g ^ (e & (f ^ g))) + k[t] + w[t]; \
    d += t1;                                                             \
    h = t1 + big_sigma0(a) + (((a ^ b) & c) ^ (a & b));                  \
  } while (0)

// The reference block function; faster ones must agree with it.
void sha512_blocks_portable(uint64_t state[8], const uint64_t k[80], const unsigned char* p,
                            uint64_t count) {
  for (; count != 0; --count, p += 128) {
    uint64_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = load_be64(p + 8 * t);
    for (int t = 16; t < 80; ++t)
      w[t] = small_sigma1(w[t - 2]) + w[t - 7] + small_sigma0(w[t - 15]) + w[t - 16];

    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 80; t += 8) {
      SHA512_ROUND(a, b, c, d, e, f, g, h, t + 0);
      SHA512_ROUND(h, a, b, c, d, e, f, g, t + 1);
      SHA512_ROUND(g, h, a, b, c, d, e, f, t + 2);
      SHA512_ROUND(f, g, h, a, b, c, d, e, t + 3);
      SHA512_ROUND(e, f, g, h, a, b, c, d, t + 4);
      SHA512_ROUND(d, e, f, g, h, a, b, c, t + 5);
      SHA512_ROUND(c, d, e, f, g, h, a, b, t + 6);
      SHA512_ROUND(b, c, d, e, f, g, h, a, t + 7);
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

#undef SHA512_ROUND

namespace {

// format_digest's %016llx takes unsigned long long, which uint64_t need not be.
inline unsigned long long ull(uint64_t x) { return x; }

}  // namespace

// The round constants, which every digest call fills into an array of its
// own; there is no static copy. Stored one by one: a local array of them
// would itself be copied out of static data first, so that each call paid
// for two copies of the table.
void sha512_constants(uint64_t k[80]) {
  // clang-format off
  k[0] = 0x428a2f98d728ae22; k[1] = 0x7137449123ef65cd;
  k[2] = 0xb5c0fbcfec4d3b2f; k[3] = 0xe9b5dba58189dbbc;
  k[4] = 0x3956c25bf348b538; k[5] = 0x59f111f1b605d019;
  k[6] = 0x923f82a4af194f9b; k[7] = 0xab1c5ed5da6d8118;
  k[8] = 0xd807aa98a3030242; k[9] = 0x12835b0145706fbe;
  k[10] = 0x243185be4ee4b28c; k[11] = 0x550c7dc3d5ffb4e2;
  k[12] = 0x72be5d74f27b896f; k[13] = 0x80deb1fe3b1696b1;
  k[14] = 0x9bdc06a725c71235; k[15] = 0xc19bf174cf692694;
  k[16] = 0xe49b69c19ef14ad2; k[17] = 0xefbe4786384f25e3;
  k[18] = 0x0fc19dc68b8cd5b5; k[19] = 0x240ca1cc77ac9c65;
  k[20] = 0x2de92c6f592b0275; k[21] = 0x4a7484aa6ea6e483;
  k[22] = 0x5cb0a9dcbd41fbd4; k[23] = 0x76f988da831153b5;
  k[24] = 0x983e5152ee66dfab; k[25] = 0xa831c66d2db43210;
  k[26] = 0xb00327c898fb213f; k[27] = 0xbf597fc7beef0ee4;
  k[28] = 0xc6e00bf33da88fc2; k[29] = 0xd5a79147930aa725;
  k[30] = 0x06ca6351e003826f; k[31] = 0x142929670a0e6e70;
  k[32] = 0x27b70a8546d22ffc; k[33] = 0x2e1b21385c26c926;
  k[34] = 0x4d2c6dfc5ac42aed; k[35] = 0x53380d139d95b3df;
  k[36] = 0x650a73548baf63de; k[37] = 0x766a0abb3c77b2a8;
  k[38] = 0x81c2c92e47edaee6; k[39] = 0x92722c851482353b;
  k[40] = 0xa2bfe8a14cf10364; k[41] = 0xa81a664bbc423001;
  k[42] = 0xc24b8b70d0f89791; k[43] = 0xc76c51a30654be30;
  k[44] = 0xd192e819d6ef5218; k[45] = 0xd69906245565a910;
  k[46] = 0xf40e35855771202a; k[47] = 0x106aa07032bbd1b8;
  k[48] = 0x19a4c116b8d2d0c8; k[49] = 0x1e376c085141ab53;
  k[50] = 0x2748774cdf8eeb99; k[51] = 0x34b0bcb5e19b48a8;
  k[52] = 0x391c0cb3c5c95a63; k[53] = 0x4ed8aa4ae3418acb;
  k[54] = 0x5b9cca4f7763e373; k[55] = 0x682e6ff3d6b2b8a3;
  k[56] = 0x748f82ee5defb2fc; k[57] = 0x78a5636f43172f60;
  k[58] = 0x84c87814a1f0ab72; k[59] = 0x8cc702081a6439ec;
  k[60] = 0x90befffa23631e28; k[61] = 0xa4506cebde82bde9;
  k[62] = 0xbef9a3f7b2c67915; k[63] = 0xc67178f2e372532b;
  k[64] = 0xca273eceea26619c; k[65] = 0xd186b8c721c0c207;
  k[66] = 0xeada7dd6cde0eb1e; k[67] = 0xf57d4f7fee6ed178;
  k[68] = 0x06f067aa72176fba; k[69] = 0x0a637dc5a2c898a6;
  k[70] = 0x113f9804bef90dae; k[71] = 0x1b710b35131c471b;
  k[72] = 0x28db77f523047d84; k[73] = 0x32caab7b40c72493;
  k[74] = 0x3c9ebe0a15c9bebc; k[75] = 0x431d67c49c100d4c;
  k[76] = 0x4cc5d4becb3e42b6; k[77] = 0x597f299cfc657e2a;
  k[78] = 0x5fcb6fab3ad6faec; k[79] = 0x6c44198c4a475817;
  // clang-format on
}

const char* sha512_state_text(const digest_state& s) {
  const uint64_t* h = s.h64;
  format_digest(digest_text, "%016llx%016llx%016llx%016llx%016llx%016llx%016llx%016llx", ull(h[0]),
                ull(h[1]), ull(h[2]), ull(h[3]), ull(h[4]), ull(h[5]), ull(h[6]), ull(h[7]));
  return digest_text;
}

const char* sha384_state_text(const digest_state& s) {
  const uint64_t* h = s.h64;
  format_digest(digest_text, "%016llx%016llx%016llx%016llx%016llx%016llx", ull(h[0]), ull(h[1]),
                ull(h[2]), ull(h[3]), ull(h[4]), ull(h[5]));
  return digest_text;
}
