#include "framing.h"

#include <cstring>

#include "bytes.h"

namespace {

// Writes 0x80 and the zero fill up to `stop` modulo `block`, and returns the
// offset at which the length field starts.
size_t pad_to_length_field(unsigned char* copy, uint32_t n, size_t block, size_t stop) {
  size_t i = n;
  copy[i++] = 0x80;
  size_t fill = (stop + block - i % block) % block;
  std::memset(copy + i, 0, fill);
  return i + fill;
}

// The one writer of the length field: 8 * total, least significant byte
// first or most significant first, 64 bits of it in an 8-byte field and all
// 67 in a 16-byte one. In 32-bit words, which 32-bit x86 shifts in one
// instruction each.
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

}  // namespace

uint64_t pad_block64(const unsigned char* bytes, unsigned char* copy, uint32_t n,
                     length_order order, uint64_t total) {
  if (n != 0) std::memcpy(copy, bytes, n);
  const size_t field = pad_to_length_field(copy, n, 64, 56);
  write_length(copy + field, 8, total, order);
  return uint64_t(field) + 8;
}

uint64_t pad_block128(const unsigned char* bytes, unsigned char* copy, uint32_t n, uint64_t total) {
  if (n != 0) std::memcpy(copy, bytes, n);
  const size_t field = pad_to_length_field(copy, n, 128, 112);
  write_length(copy + field, 16, total, LENGTH_BIG_ENDIAN);
  return uint64_t(field) + 16;
}
