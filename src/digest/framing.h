// The standards' two message paddings, which finish every message: the last
// partial block, 0x80, the zero fill and the length field, written into a
// block buffer of the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "algorithms.h"

// Room a framing needs beyond the bytes it copies: the longest padding each
// can produce.
constexpr size_t FRAMING_EXTRA64 = 72;
constexpr size_t FRAMING_EXTRA128 = 144;

// Copies the n bytes to `copy` and appends the padding and the length field
// of a message `total` bytes long (n itself for a message framed whole; the
// streaming core frames only its last partial block). Returns the padded
// length, a multiple of the block size; 64-bit, so that it cannot wrap for n
// near 2^32. `copy` has room for n + FRAMING_EXTRA64 or n + FRAMING_EXTRA128.
uint64_t pad_block64(const unsigned char* bytes, unsigned char* copy, uint32_t n,
                     length_order order, uint64_t total);
uint64_t pad_block128(const unsigned char* bytes, unsigned char* copy, uint32_t n, uint64_t total);

inline uint64_t pad_block64(const unsigned char* bytes, unsigned char* copy, uint32_t n,
                            length_order order) {
  return pad_block64(bytes, copy, n, order, n);
}
inline uint64_t pad_block128(const unsigned char* bytes, unsigned char* copy, uint32_t n) {
  return pad_block128(bytes, copy, n, n);
}
