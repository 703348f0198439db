// The streaming core over the block functions. The padding of the last
// piece is the standards' framing, applied to the partial block alone with
// the whole stream's length.
#include "stream.h"

#include <cstring>

#include "bytes.h"
#include "digest.h"
#include "framing.h"
#include "md5_blocks.h"
#include "text.h"

namespace {

void run_blocks(digest_stream& s, const unsigned char* p, uint64_t count) {
  switch (s.algorithm->family) {
    case FAMILY_MD5: {
      // Tables known here fold into the instructions.
      const md5_tables t = md5_table_values();
      md5_blocks(s.state.h32, t, p, count);
      break;
    }
    case FAMILY_SHA1:
      s.blocks.sha1(s.state.h32, p, count);
      break;
    case FAMILY_SHA256:
      s.blocks.sha256(s.state.h32, s.tables.k32, p, count);
      break;
    case FAMILY_SHA512:
      s.blocks.sha512(s.state.h64, s.tables.k64, p, count);
      break;
  }
}

void pad_and_run(digest_stream& s) {
  unsigned char tail[STREAM_BLOCK_MAX + FRAMING_EXTRA128];
  const digest_algorithm& a = *s.algorithm;
  const uint32_t held = static_cast<uint32_t>(s.held);
  const uint64_t padded = a.block_size == 128
                              ? pad_block128(s.pending, tail, held, s.total)
                              : pad_block64(s.pending, tail, held, a.order, s.total);
  // At most two blocks: 32-bit arithmetic, not a call to the 64-bit divide.
  run_blocks(s, tail, static_cast<uint32_t>(padded) / a.block_size);
}

}  // namespace

void wipe(void* bytes, size_t n) {
  std::memset(bytes, 0, n);
  // The compiler must assume the zeroes are read.
  __asm__ volatile("" : : "r"(bytes) : "memory");
}

// Deeper than any frame under a digest call: the widest block function keeps
// its schedule, spills and realignment in well under this.
constexpr size_t STACK_WIPE_BYTES = 8192;

__attribute__((noinline)) void wipe_stack_below() {
  unsigned char area[STACK_WIPE_BYTES];
  wipe(area, sizeof area);
}

void stream_start(digest_stream& s, const digest_algorithm& algorithm) {
  s.algorithm = &algorithm;
  switch (algorithm.family) {
    case FAMILY_MD5:
      break;
    case FAMILY_SHA1:
      s.blocks.sha1 = sha1_block_function();
      break;
    case FAMILY_SHA256:
      sha256_constants(s.tables.k32);
      s.blocks.sha256 = sha256_block_function();
      break;
    case FAMILY_SHA512:
      sha512_constants(s.tables.k64);
      s.blocks.sha512 = sha512_block_function();
      break;
  }
  stream_restart(s);
}

void stream_restart(digest_stream& s) {
  const digest_algorithm& a = *s.algorithm;
  // The algorithms' sizes as constants: a few moves in line, where a copy of
  // a size known only at run time is a call into the C library, which under
  // Wine costs more than these bytes.
  switch (a.state_size) {
    case 16:
      std::memcpy(&s.state, a.initial, 16);
      break;
    case 20:
      std::memcpy(&s.state, a.initial, 20);
      break;
    case 32:
      std::memcpy(&s.state, a.initial, 32);
      break;
    case 64:
      std::memcpy(&s.state, a.initial, 64);
      break;
    default:
      std::memcpy(&s.state, a.initial, a.state_size);
  }
  s.total = 0;
  s.held = 0;
}

void stream_feed(digest_stream& s, const unsigned char* bytes, size_t n) {
  const size_t block = s.algorithm->block_size;
  s.total += n;
  if (s.held != 0) {
    const size_t take = n < block - s.held ? n : block - s.held;
    std::memcpy(s.pending + s.held, bytes, take);
    s.held += take;
    bytes += take;
    n -= take;
    if (s.held < block) return;
    run_blocks(s, s.pending, 1);
    s.held = 0;
  }
  const size_t whole = n / block;
  if (whole != 0) run_blocks(s, bytes, whole);
  s.held = n - whole * block;
  if (s.held != 0) std::memcpy(s.pending, bytes + whole * block, s.held);
}

size_t stream_finish_bytes(digest_stream& s, unsigned char* out) {
  pad_and_run(s);
  const digest_algorithm& a = *s.algorithm;
  const size_t size = a.digest_size;
  if (a.order == LENGTH_LITTLE_ENDIAN) {
    for (size_t w = 0; w < size / 4; ++w) store_le32(out + 4 * w, s.state.h32[w]);
  } else if (a.block_size == 64) {
    for (size_t w = 0; w < size / 4; ++w) store_be32(out + 4 * w, s.state.h32[w]);
  } else {
    for (size_t w = 0; w < size / 8; ++w) {
      store_be32(out + 8 * w, static_cast<uint32_t>(s.state.h64[w] >> 32));
      store_be32(out + 8 * w + 4, static_cast<uint32_t>(s.state.h64[w]));
    }
  }
  return size;
}

const char* stream_finish_text(digest_stream& s) {
  pad_and_run(s);
  return s.algorithm->state_text(s.state);
}

const char* digest_once(const digest_algorithm& algorithm, const unsigned char* bytes, size_t n) {
  digest_stream s;
  stream_start(s, algorithm);
  stream_feed(s, bytes, n);
  return stream_finish_text(s);
}

void hmac_start(hmac_stream& h, const digest_algorithm& algorithm, const unsigned char* key,
                size_t n) {
  digest_stream& s = h.inner;
  stream_start(s, algorithm);
  const size_t block = algorithm.block_size;
  unsigned char pad[STREAM_BLOCK_MAX] = {};
  if (n > block) {
    stream_feed(s, key, n);
    stream_finish_bytes(s, pad);
    stream_restart(s);
  } else if (n != 0) {
    std::memcpy(pad, key, n);
  }
  // A word at a time: the block's bytes are all alike to the pads.
  for (size_t i = 0; i < block; i += 4) {
    uint32_t word;
    std::memcpy(&word, pad + i, 4);
    const uint32_t outer = word ^ 0x5c5c5c5c, inner = word ^ 0x36363636;
    std::memcpy(h.outer_key + i, &outer, 4);
    std::memcpy(pad + i, &inner, 4);
  }
  stream_feed(s, pad, block);
  wipe(pad, sizeof pad);
}

const char* hmac_finish_text(hmac_stream& h) {
  digest_stream& s = h.inner;
  unsigned char inner_digest[STREAM_DIGEST_MAX];
  const size_t size = stream_finish_bytes(s, inner_digest);
  stream_restart(s);
  stream_feed(s, h.outer_key, s.algorithm->block_size);
  stream_feed(s, inner_digest, size);
  const char* text = stream_finish_text(s);
  wipe(inner_digest, sizeof inner_digest);
  wipe(&h, sizeof h);
  return text;
}
