// The six algorithms, each described once. The dispatch, the streaming core,
// the tests, the benchmarks and the tools all take these records; nothing
// else restates what an algorithm is.
#pragma once

#include <cstddef>
#include <cstdint>

// An algorithm's code: the low four bits of a script function's identifier.
constexpr int32_t DIGEST_MD5 = 0;
constexpr int32_t DIGEST_SHA1 = 8;
constexpr int32_t DIGEST_SHA256 = 12;
constexpr int32_t DIGEST_SHA224 = 13;
constexpr int32_t DIGEST_SHA512 = 14;
constexpr int32_t DIGEST_SHA384 = 15;

// Which block functions run an algorithm (blocks.h).
enum digest_family { FAMILY_MD5, FAMILY_SHA1, FAMILY_SHA256, FAMILY_SHA512 };

// The byte order of the length field, and of the digest's words.
enum length_order { LENGTH_LITTLE_ENDIAN, LENGTH_BIG_ENDIAN };

// A chaining state: 32-bit words for the 64-byte block families, 64-bit
// words for SHA-512 and SHA-384.
union digest_state {
  uint32_t h32[8];
  uint64_t h64[8];
};

struct digest_algorithm {
  int32_t code;           // DIGEST_MD5 ... DIGEST_SHA384
  const char* name;       // as the vector file and OpenSSL name it: "sha256"
  uint32_t block_size;    // 64 or 128
  uint32_t digest_size;   // bytes; the text has twice as many characters
  uint32_t length_width;  // bytes of the length field: 8 or 16
  length_order order;
  digest_family family;
  const void* initial;  // the starting state, state_size bytes of words
  uint32_t state_size;
  // digest_text holding the text of a finished state, in one call.
  const char* (*state_text)(const digest_state& state);
  // The one-shot engine: digest_text holding the digest of n bytes.
  const char* (*text)(const unsigned char* bytes, uint32_t n);
};

constexpr size_t DIGEST_ALGORITHM_COUNT = 6;
extern const digest_algorithm DIGEST_ALGORITHMS[DIGEST_ALGORITHM_COUNT];

// The algorithm of a code or a name, or null: an unknown one is never
// taken for another.
const digest_algorithm* find_algorithm(int32_t code);
const digest_algorithm* find_algorithm_named(const char* name);

inline uint32_t text_length(const digest_algorithm& a) { return 2 * a.digest_size; }
