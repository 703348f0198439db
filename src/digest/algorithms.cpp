/*
 * Holds the table of digest records and finds a record by code or name. Records and one-shot
 * functions point at each other: a record's text pointer leads to a function here, which passes
 * that same record to digest_once with the message. A caller can thus hash through a looked-up
 * record without naming the algorithm.
 */
#include "algorithms.h"

#include <cstring>

#include "digest.h"
#include "stream.h"

// The one-shot engines: each a message fed whole to the streaming core.
const char* md5_text(const unsigned char* bytes, uint32_t n) {
  return digest_once(DIGEST_ALGORITHMS[0], bytes, n);
}
const char* sha1_text(const unsigned char* bytes, uint32_t n) {
  // The index is the record's position, not its code: DIGEST_SHA1 is 8, which would be past the
  // table's end.
  return digest_once(DIGEST_ALGORITHMS[1], bytes, n);
}
const char* sha256_text(const unsigned char* bytes, uint32_t n) {
  return digest_once(DIGEST_ALGORITHMS[2], bytes, n);
}
const char* sha224_text(const unsigned char* bytes, uint32_t n) {
  return digest_once(DIGEST_ALGORITHMS[3], bytes, n);
}
const char* sha512_text(const unsigned char* bytes, uint32_t n) {
  return digest_once(DIGEST_ALGORITHMS[4], bytes, n);
}
const char* sha384_text(const unsigned char* bytes, uint32_t n) {
  return digest_once(DIGEST_ALGORITHMS[5], bytes, n);
}

// Row order is fixed by the indexes in the functions above; moving a row means changing them too.
// SHA-224 and SHA-384 share a family with their longer siblings and differ in starting state and
// digest size.
const digest_algorithm DIGEST_ALGORITHMS[DIGEST_ALGORITHM_COUNT] = {
    {DIGEST_MD5, "md5", 64, 16, 8, LENGTH_LITTLE_ENDIAN, FAMILY_MD5, MD5_INITIAL,
     sizeof MD5_INITIAL, md5_state_text, md5_text},
    {DIGEST_SHA1, "sha1", 64, 20, 8, LENGTH_BIG_ENDIAN, FAMILY_SHA1, SHA1_INITIAL,
     sizeof SHA1_INITIAL, sha1_state_text, sha1_text},
    {DIGEST_SHA256, "sha256", 64, 32, 8, LENGTH_BIG_ENDIAN, FAMILY_SHA256, SHA256_INITIAL,
     sizeof SHA256_INITIAL, sha256_state_text, sha256_text},
    {DIGEST_SHA224, "sha224", 64, 28, 8, LENGTH_BIG_ENDIAN, FAMILY_SHA256, SHA224_INITIAL,
     sizeof SHA224_INITIAL, sha224_state_text, sha224_text},
    {DIGEST_SHA512, "sha512", 128, 64, 16, LENGTH_BIG_ENDIAN, FAMILY_SHA512, SHA512_INITIAL,
     sizeof SHA512_INITIAL, sha512_state_text, sha512_text},
    {DIGEST_SHA384, "sha384", 128, 48, 16, LENGTH_BIG_ENDIAN, FAMILY_SHA512, SHA384_INITIAL,
     sizeof SHA384_INITIAL, sha384_state_text, sha384_text},
};

// Codes have gaps, hence a search: 13 finds the fourth row, 1 finds none.
const digest_algorithm* find_algorithm(int32_t code) {
  for (const digest_algorithm& a : DIGEST_ALGORITHMS) {
    if (a.code == code) return &a;
  }
  return nullptr;
}

const digest_algorithm* find_algorithm_named(const char* name) {
  for (const digest_algorithm& a : DIGEST_ALGORITHMS) {
    // The match is exact and case-sensitive, so "SHA256" finds nothing; name must not be null.
    if (std::strcmp(a.name, name) == 0) return &a;
  }
  return nullptr;
}
