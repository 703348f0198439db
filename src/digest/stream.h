// The streaming core: a digest fed in pieces of any size, for messages that
// are never whole in memory (a file read through a buffer) or that are made
// of parts (HMAC's padded key and message). It runs the same block functions
// as the one-shot engines, so every implementation and the CPU choice serve
// it, and ends with their text. The length counts bytes in 64 bits, so the
// standards' 64-bit and 128-bit length fields are right far beyond 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "blocks.h"

enum stream_algorithm : int {
  STREAM_MD5,
  STREAM_SHA1,
  STREAM_SHA256,
  STREAM_SHA224,
  STREAM_SHA512,
  STREAM_SHA384
};

constexpr size_t STREAM_BLOCK_MAX = 128;
constexpr size_t STREAM_DIGEST_MAX = 64;

// One digest in progress, with its constant tables: it lives in the frame of
// the call that runs it, so the tables are filled per call, as the engines'.
struct digest_stream {
  stream_algorithm algorithm;
  size_t block;  // 64 or 128
  union {
    uint32_t h32[8];
    uint64_t h64[8];
  } state;
  union {  // MD5's tables fold into its block loop instead
    uint32_t k32[64];
    uint64_t k64[80];
  } tables;
  union {
    sha1_block_fn sha1;
    sha256_block_fn sha256;
    sha512_block_fn sha512;
  } blocks;
  uint64_t total;  // bytes fed so far
  size_t held;     // bytes of a partial block in `pending`
  unsigned char pending[STREAM_BLOCK_MAX];
};

// Starts a digest: state, tables and the block function of the CPU choice.
void stream_start(digest_stream& s, stream_algorithm algorithm);
// Starts the same algorithm again, keeping the tables.
void stream_restart(digest_stream& s);
// Whole blocks go to the block function straight from `bytes`; only a
// partial block is copied.
void stream_feed(digest_stream& s, const unsigned char* bytes, size_t n);
// Pads, and writes the raw digest (its standard byte order) to `out`, which
// has room for STREAM_DIGEST_MAX bytes; returns its length in bytes.
size_t stream_finish_bytes(digest_stream& s, unsigned char* out);
// Pads, and returns digest_text holding the engines' text of the digest.
const char* stream_finish_text(digest_stream& s);

// Block size of an algorithm, and the bytes of its digest.
size_t stream_block_size(stream_algorithm algorithm);
size_t stream_digest_size(stream_algorithm algorithm);

// HMAC, RFC 2104, over the stream. The key is taken whole at the start
// (hashed first when longer than a block), so its bytes need not outlive
// hmac_start; the message is fed with stream_feed on `inner`.
struct hmac_stream {
  digest_stream inner;
  unsigned char outer_key[STREAM_BLOCK_MAX];  // the key block XOR opad
};

void hmac_start(hmac_stream& h, stream_algorithm algorithm, const unsigned char* key, size_t n);
// Returns digest_text holding the HMAC's text.
const char* hmac_finish_text(hmac_stream& h);
