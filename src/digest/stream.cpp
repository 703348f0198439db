// The streaming core over the block functions. The padding of the last
// piece is the engines' own framing, applied to the partial block alone:
// where the padding ends depends only on the length modulo the block size,
// so only the length field is then rewritten, with the whole stream's length.
#include "stream.h"

#include <cstring>

#include "bytes.h"
#include "digest.h"
#include "framing.h"
#include "md5_blocks.h"

namespace {

void run_blocks(digest_stream& s, const unsigned char* p, uint64_t count) {
  switch (s.algorithm) {
    case STREAM_MD5: {
      // As in md5_text: tables known here fold into the instructions.
      const md5_tables t = md5_table_values();
      md5_blocks(s.state.h32, t, p, count);
      break;
    }
    case STREAM_SHA1:
      s.blocks.sha1(s.state.h32, p, count);
      break;
    case STREAM_SHA256:
    case STREAM_SHA224:
      s.blocks.sha256(s.state.h32, s.tables.k32, p, count);
      break;
    case STREAM_SHA512:
    case STREAM_SHA384:
      s.blocks.sha512(s.state.h64, s.tables.k64, p, count);
      break;
  }
}

// Writes the field's bytes of 8 * total, most significant first unless
// little-endian: 64 bits of it in an 8-byte field, all 67 in a 16-byte one.
// In 32-bit words, which 32-bit x86 shifts in one instruction each.
void write_length(unsigned char* field, size_t width, uint64_t total, length_order order) {
  const uint32_t low = static_cast<uint32_t>(total << 3);
  const uint32_t middle = static_cast<uint32_t>(total >> 29);
  const uint32_t high = static_cast<uint32_t>(total >> 61);
  if (order == LENGTH_LITTLE_ENDIAN) {
    store_le32(field, low);
    store_le32(field + 4, middle);
    return;
  }
  if (width == 16) {
    std::memset(field, 0, 4);
    store_be32(field + 4, high);
    field += 8;
  }
  store_be32(field, middle);
  store_be32(field + 4, low);
}

void pad_and_run(digest_stream& s) {
  // Room for the framing of the longest partial block, as a working copy has.
  unsigned char tail[STREAM_BLOCK_MAX + WORKING_COPY_EXTRA128];
  const uint32_t held = static_cast<uint32_t>(s.held);
  uint64_t padded;
  if (s.block == 128) {
    padded = pad_block128(s.pending, tail, held);
    write_length(tail + padded - 16, 16, s.total, LENGTH_BIG_ENDIAN);
  } else {
    const length_order order = s.algorithm == STREAM_MD5 ? LENGTH_LITTLE_ENDIAN : LENGTH_BIG_ENDIAN;
    padded = pad_block64(s.pending, tail, held, order);
    write_length(tail + padded - 8, 8, s.total, order);
  }
  run_blocks(s, tail, padded / s.block);
}

}  // namespace

size_t stream_block_size(stream_algorithm algorithm) {
  return algorithm == STREAM_SHA512 || algorithm == STREAM_SHA384 ? 128 : 64;
}

size_t stream_digest_size(stream_algorithm algorithm) {
  switch (algorithm) {
    case STREAM_MD5:
      return 16;
    case STREAM_SHA1:
      return 20;
    case STREAM_SHA256:
      return 32;
    case STREAM_SHA224:
      return 28;
    case STREAM_SHA512:
      return 64;
    case STREAM_SHA384:
      break;
  }
  return 48;
}

void stream_start(digest_stream& s, stream_algorithm algorithm) {
  s.algorithm = algorithm;
  s.block = stream_block_size(algorithm);
  switch (algorithm) {
    case STREAM_MD5:
      break;
    case STREAM_SHA1:
      s.blocks.sha1 = sha1_block_function();
      break;
    case STREAM_SHA256:
    case STREAM_SHA224:
      sha256_constants(s.tables.k32);
      s.blocks.sha256 = sha256_block_function();
      break;
    case STREAM_SHA512:
    case STREAM_SHA384:
      sha512_constants(s.tables.k64);
      s.blocks.sha512 = sha512_block_function();
      break;
  }
  stream_restart(s);
}

void stream_restart(digest_stream& s) {
  switch (s.algorithm) {
    case STREAM_MD5:
      std::memcpy(s.state.h32, MD5_INITIAL, sizeof MD5_INITIAL);
      break;
    case STREAM_SHA1:
      std::memcpy(s.state.h32, SHA1_INITIAL, sizeof SHA1_INITIAL);
      break;
    case STREAM_SHA256:
      std::memcpy(s.state.h32, SHA256_INITIAL, sizeof SHA256_INITIAL);
      break;
    case STREAM_SHA224:
      std::memcpy(s.state.h32, SHA224_INITIAL, sizeof SHA224_INITIAL);
      break;
    case STREAM_SHA512:
      std::memcpy(s.state.h64, SHA512_INITIAL, sizeof SHA512_INITIAL);
      break;
    case STREAM_SHA384:
      std::memcpy(s.state.h64, SHA384_INITIAL, sizeof SHA384_INITIAL);
      break;
  }
  s.total = 0;
  s.held = 0;
}

void stream_feed(digest_stream& s, const unsigned char* bytes, size_t n) {
  s.total += n;
  if (s.held != 0) {
    const size_t take = n < s.block - s.held ? n : s.block - s.held;
    std::memcpy(s.pending + s.held, bytes, take);
    s.held += take;
    bytes += take;
    n -= take;
    if (s.held < s.block) return;
    run_blocks(s, s.pending, 1);
    s.held = 0;
  }
  const size_t whole = n / s.block;
  if (whole != 0) run_blocks(s, bytes, whole);
  s.held = n - whole * s.block;
  if (s.held != 0) std::memcpy(s.pending, bytes + whole * s.block, s.held);
}

size_t stream_finish_bytes(digest_stream& s, unsigned char* out) {
  pad_and_run(s);
  const size_t size = stream_digest_size(s.algorithm);
  if (s.algorithm == STREAM_MD5) {
    for (size_t w = 0; w < size / 4; ++w) store_le32(out + 4 * w, s.state.h32[w]);
  } else if (s.block == 64) {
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
  switch (s.algorithm) {
    case STREAM_MD5:
      return md5_state_text(s.state.h32);
    case STREAM_SHA1:
      return sha1_state_text(s.state.h32);
    case STREAM_SHA256:
      return sha256_state_text(s.state.h32);
    case STREAM_SHA224:
      return sha224_state_text(s.state.h32);
    case STREAM_SHA512:
      return sha512_state_text(s.state.h64);
    case STREAM_SHA384:
      break;
  }
  return sha384_state_text(s.state.h64);
}

void hmac_start(hmac_stream& h, stream_algorithm algorithm, const unsigned char* key, size_t n) {
  digest_stream& s = h.inner;
  stream_start(s, algorithm);
  unsigned char block[STREAM_BLOCK_MAX] = {};
  if (n > s.block) {
    stream_feed(s, key, n);
    stream_finish_bytes(s, block);
    stream_restart(s);
  } else if (n != 0) {
    std::memcpy(block, key, n);
  }
  // A word at a time: the block's bytes are all alike to the pads.
  for (size_t i = 0; i < s.block; i += 4) {
    uint32_t word;
    std::memcpy(&word, block + i, 4);
    const uint32_t outer = word ^ 0x5c5c5c5c, inner = word ^ 0x36363636;
    std::memcpy(h.outer_key + i, &outer, 4);
    std::memcpy(block + i, &inner, 4);
  }
  stream_feed(s, block, s.block);
}

const char* hmac_finish_text(hmac_stream& h) {
  digest_stream& s = h.inner;
  unsigned char inner_digest[STREAM_DIGEST_MAX];
  const size_t size = stream_finish_bytes(s, inner_digest);
  stream_restart(s);
  stream_feed(s, h.outer_key, s.block);
  stream_feed(s, inner_digest, size);
  return stream_finish_text(s);
}
