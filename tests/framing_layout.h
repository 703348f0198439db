// Checks one framed working copy byte by byte: the message, 0x80, the zero
// fill, the length field holding 8n, and nothing written past the padded
// length. Shared by the framing table and the 512 MiB test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>

#include "framing.h"

struct framing {
  const char* name;
  size_t block;
  size_t field;  // width of the length field
  size_t extra;  // working copy beyond the message
  length_order order;
};

inline const framing FRAMING64_LE = {"pad_block64 little-endian", 64, 8, FRAMING_EXTRA64,
                                     LENGTH_LITTLE_ENDIAN};
inline const framing FRAMING64_BE = {"pad_block64 big-endian", 64, 8, FRAMING_EXTRA64,
                                     LENGTH_BIG_ENDIAN};
inline const framing FRAMING128 = {"pad_block128", 128, 16, FRAMING_EXTRA128, LENGTH_BIG_ENDIAN};

inline uint64_t frame(const framing& f, const unsigned char* bytes, unsigned char* copy,
                      uint32_t n) {
  return f.block == 64 ? pad_block64(bytes, copy, n, f.order) : pad_block128(bytes, copy, n);
}

inline std::string hex_byte(unsigned v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// `bits` is the expected 8n, written out by the caller rather than derived.
inline void expect_layout(const framing& f, const unsigned char* message, uint32_t n,
                          uint64_t want_padded, uint64_t bits) {
  const size_t capacity = size_t(n) + f.extra;
  const unsigned char untouched = 0xa5;
  std::unique_ptr<unsigned char[]> copy(new unsigned char[capacity]);
  std::memset(copy.get(), untouched, capacity);
  const std::string where = std::string(f.name) + " n=" + std::to_string(n);

  const uint64_t padded = frame(f, message, copy.get(), n);
  ASSERT_EQ(padded, want_padded) << where << ": padded length";
  ASSERT_LE(padded, capacity) << where;

  if (n != 0) {
    EXPECT_EQ(std::memcmp(copy.get(), message, n), 0) << where << ": message not copied intact";
  }
  EXPECT_EQ(copy[n], 0x80) << where << ": byte " << n << " = " << hex_byte(copy[n])
                           << ", want 0x80";
  const size_t field_at = size_t(padded) - f.field;
  for (size_t i = size_t(n) + 1; i < field_at; ++i) {
    if (copy[i] != 0) {
      ADD_FAILURE() << where << ": zero fill byte " << i << " = " << hex_byte(copy[i]);
      break;
    }
  }
  for (size_t b = 0; b < f.field; ++b) {
    // Byte b of the field, counted from the least significant end.
    const size_t at = f.order == LENGTH_LITTLE_ENDIAN ? field_at + b : size_t(padded) - 1 - b;
    const unsigned want = b < 8 ? unsigned(bits >> (8 * b)) & 0xff : 0;
    EXPECT_EQ(copy[at], want) << where << ": length field byte at offset " << at << " = "
                              << hex_byte(copy[at]) << ", want " << hex_byte(want);
  }
  for (size_t i = size_t(padded); i < capacity; ++i) {
    if (copy[i] != untouched) {
      ADD_FAILURE() << where << ": wrote byte " << i << " past the padded length " << padded;
      break;
    }
  }
}
