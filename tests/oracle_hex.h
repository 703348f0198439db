// OpenSSL as the tests' oracle: a digest as lowercase hex, to compare with
// the module's texts.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>

inline std::string oracle_hex(const EVP_MD* md, const unsigned char* bytes, size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes, n, out, &size, md, nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    hex += digits[out[i] >> 4];
    hex += digits[out[i] & 15];
  }
  return hex;
}
