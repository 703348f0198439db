// OpenSSL's libcrypto as the reference digest: tests only, native only.
#pragma once

#include <cstddef>
#include <string>

// Lowercase hex digest of n bytes; the algorithm is named as in engine_cases.
std::string oracle_hex(const char* algorithm, const unsigned char* bytes, size_t n);

// Lowercase hex HMAC (RFC 2104) of the message under the key.
std::string oracle_hmac_hex(const char* algorithm, const unsigned char* key, size_t key_n,
                            const unsigned char* message, size_t n);

// Padded base64 (RFC 4648 section 4) of n bytes: EVP_EncodeBlock's text.
std::string oracle_base64(const unsigned char* bytes, size_t n);

// Deterministic pseudo-random bytes (splitmix64), the same on every run.
void fill_pseudo_random(unsigned char* bytes, size_t n, unsigned long long seed);
