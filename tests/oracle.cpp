/*
 * Produces reference digests, HMACs and base64 through libcrypto, plus repeatable test input. Both
 * hash paths fill a stack buffer of EVP_MAX_MD_SIZE bytes and pass it, with the size OpenSSL
 * reports, to one hex formatter; an unknown algorithm or a failed hash call throws.
 */
#include "oracle.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <map>
#include <stdexcept>

namespace {

std::string hex_of(const unsigned char* bytes, unsigned int size) {
  std::string hex(2 * size, '\0');
  // The limit of 3 covers two digits and a NUL; the next pair overwrites that NUL, and the last
  // one lands on the string's own terminator.
  for (unsigned int i = 0; i < size; ++i) std::snprintf(&hex[2 * i], 3, "%02x", bytes[i]);
  return hex;
}

// Each algorithm is fetched once and released when the process ends.
struct fetched_digests {
  std::map<std::string, EVP_MD*> by_name;
  ~fetched_digests() {
    for (auto& entry : by_name) EVP_MD_free(entry.second);
  }
};

}  // namespace

std::string oracle_hex(const char* algorithm, const unsigned char* bytes, size_t n) {
  static fetched_digests fetched;
  // A reference into the map, so the fetch below fills the slot; a failed fetch leaves it null and
  // is retried next time.
  EVP_MD*& md = fetched.by_name[algorithm];
  if (md == nullptr) md = EVP_MD_fetch(nullptr, algorithm, nullptr);
  if (md == nullptr) throw std::runtime_error(std::string("OpenSSL has no ") + algorithm);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes, n, digest, &size, md, nullptr) != 1) {
    throw std::runtime_error(std::string("EVP_Digest failed for ") + algorithm);
  }
  return hex_of(digest, size);
}

std::string oracle_hmac_hex(const char* algorithm, const unsigned char* key, size_t key_n,
                            const unsigned char* message, size_t n) {
  const EVP_MD* md = EVP_get_digestbyname(algorithm);
  if (md == nullptr) throw std::runtime_error(std::string("OpenSSL has no ") + algorithm);
  // Gives HMAC a non-null pointer when key or message is empty; with length 0 it is not read.
  static const unsigned char nothing = 0;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(md, key_n != 0 ? key : &nothing, static_cast<int>(key_n), n != 0 ? message : &nothing, n,
           mac, &size) == nullptr) {
    throw std::runtime_error(std::string("HMAC failed for ") + algorithm);
  }
  return hex_of(mac, size);
}

std::string oracle_base64(const unsigned char* bytes, size_t n) {
  // One extra byte for EVP_EncodeBlock's NUL: 4 bytes need 8 characters, so 9 here, and the resize
  // drops it.
  std::string text(4 * ((n + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes, static_cast<int>(n));
  text.resize(static_cast<size_t>(length));
  return text;
}

void fill_pseudo_random(unsigned char* bytes, size_t n, unsigned long long seed) {
  unsigned long long x = seed;
  for (size_t i = 0; i < n; i += 8) {
    x += 0x9e3779b97f4a7c15ULL;
    unsigned long long z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // Low byte first; for n = 10 the second word supplies only two bytes.
    for (size_t b = 0; b < 8 && i + b < n; ++b)
      bytes[i + b] = static_cast<unsigned char>(z >> (8 * b));
  }
}
