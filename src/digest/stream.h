// The streaming core: every digest the module computes, fed in pieces of
// any size. Whole blocks go to the block functions straight from the
// caller's bytes (a script variable's storage, a file's read block), and only
// a partial block is copied, into the stream's own block buffer, so a message
// is read once. The length counts bytes in 64 bits, so the standards' 64-bit
// and 128-bit length fields are right far beyond 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "algorithms.h"
#include "blocks.h"

constexpr size_t STREAM_BLOCK_MAX = 128;
constexpr size_t STREAM_DIGEST_MAX = 64;

// One digest in progress, with its constant tables: it lives in the frame of
// the call that runs it, so the tables are filled per call, as the engines'.
struct digest_stream {
  const digest_algorithm* algorithm;
  digest_state state;
  alignas(32) union {  // MD5's tables fold into its block loop instead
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
void stream_start(digest_stream& s, const digest_algorithm& algorithm);
// Starts the same algorithm again, keeping the tables.
void stream_restart(digest_stream& s);
void stream_feed(digest_stream& s, const unsigned char* bytes, size_t n);
// Pads, and writes the raw digest (its standard byte order) to `out`, which
// has room for STREAM_DIGEST_MAX bytes; returns its length in bytes.
size_t stream_finish_bytes(digest_stream& s, unsigned char* out);
// Pads, and returns digest_text holding the text of the digest.
const char* stream_finish_text(digest_stream& s);

// A whole message: digest_text holding its text.
const char* digest_once(const digest_algorithm& algorithm, const unsigned char* bytes, size_t n);

// HMAC, RFC 2104, over the stream. The key is taken whole at the start
// (hashed first when longer than a block), so its bytes need not outlive
// hmac_start; the message is fed with stream_feed on `inner`.
struct hmac_stream {
  digest_stream inner;
  unsigned char outer_key[STREAM_BLOCK_MAX];  // the key block XOR opad
};

void hmac_start(hmac_stream& h, const digest_algorithm& algorithm, const unsigned char* key,
                size_t n);
// Returns digest_text holding the HMAC's text, and wipes everything of `h`
// that could stand in for the key.
const char* hmac_finish_text(hmac_stream& h);

// Zeroes n bytes in a way the compiler may not drop as a dead store: for
// what is equivalent to a key, once it is no longer needed.
void wipe(void* bytes, size_t n);
// Zeroes the stack below the caller's frame, where the frames of the calls
// it made have left their locals: the block functions' message schedules of
// a key block among them.
void wipe_stack_below();
