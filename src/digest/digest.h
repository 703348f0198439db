// The six one-shot digest engines and what each engine family keeps for the
// streaming core: its starting state, its constant tables as a call fills
// them, and the text of a finished state.
#pragma once

#include <cstdint>

#include "algorithms.h"

// Each takes the whole message and returns digest_text holding its
// lowercase hexadecimal text.
const char* md5_text(const unsigned char* bytes, uint32_t n);
const char* sha1_text(const unsigned char* bytes, uint32_t n);
const char* sha256_text(const unsigned char* bytes, uint32_t n);
const char* sha224_text(const unsigned char* bytes, uint32_t n);
const char* sha512_text(const unsigned char* bytes, uint32_t n);
const char* sha384_text(const unsigned char* bytes, uint32_t n);

constexpr uint32_t MD5_INITIAL[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
constexpr uint32_t SHA1_INITIAL[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
constexpr uint32_t SHA256_INITIAL[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint32_t SHA224_INITIAL[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                        0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint64_t SHA512_INITIAL[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                        0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                        0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
constexpr uint64_t SHA384_INITIAL[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                        0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                        0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

void sha256_constants(uint32_t k[64]);
void sha512_constants(uint64_t k[80]);

// digest_text holding the digest of a finished state.
const char* md5_state_text(const digest_state& state);
const char* sha1_state_text(const digest_state& state);
const char* sha256_state_text(const digest_state& state);
const char* sha224_state_text(const digest_state& state);
const char* sha512_state_text(const digest_state& state);
const char* sha384_state_text(const digest_state& state);
