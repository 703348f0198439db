// The six one-shot digest engines. Each takes the whole message and returns
// digest_text holding its lowercase hexadecimal text, or null when the
// working copy could not be allocated (digest_text is then left as it was).
#pragma once

#include <cstdint>

const char* md5_text(const unsigned char* bytes, uint32_t n);
const char* sha1_text(const unsigned char* bytes, uint32_t n);
const char* sha256_text(const unsigned char* bytes, uint32_t n);
const char* sha224_text(const unsigned char* bytes, uint32_t n);
const char* sha512_text(const unsigned char* bytes, uint32_t n);
const char* sha384_text(const unsigned char* bytes, uint32_t n);

// The SHA-2 cores update a chaining state that their front-end owns; false
// means the working copy could not be allocated and the state is untouched.
bool sha256_core(const unsigned char* bytes, uint32_t n, uint32_t state[8]);
bool sha512_core(const unsigned char* bytes, uint32_t n, uint64_t state[8]);
