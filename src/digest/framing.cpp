#include "framing.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "heap.h"

char digest_text[256];

unsigned char* working_copy_alloc(uint32_t n, size_t extra) {
  if (n > SIZE_MAX - extra) return nullptr;
  return static_cast<unsigned char*>(heap_alloc(size_t(n) + extra));
}

void working_copy_free(unsigned char* copy) { heap_free(copy); }

// Writes 0x80, the zero fill up to `stop` modulo `block`, and returns the
// offset at which the length field starts.
static size_t pad_to_length_field(unsigned char* copy, uint32_t n, size_t block, size_t stop) {
  size_t i = n;
  copy[i++] = 0x80;
  size_t fill = (stop + block - i % block) % block;
  std::memset(copy + i, 0, fill);
  return i + fill;
}

// The five bytes of 8n, least significant first; a 32-bit count never sets more.
static void length_bytes(uint32_t n, unsigned char out[5]) {
  out[0] = static_cast<unsigned char>(n << 3);
  out[1] = static_cast<unsigned char>(n >> 5);
  out[2] = static_cast<unsigned char>(n >> 13);
  out[3] = static_cast<unsigned char>(n >> 21);
  out[4] = static_cast<unsigned char>(n >> 29);
}

uint64_t pad_block64(const unsigned char* bytes, unsigned char* copy, uint32_t n,
                     length_order order) {
  if (n != 0) std::memcpy(copy, bytes, n);
  size_t field = pad_to_length_field(copy, n, 64, 56);
  unsigned char len[5];
  length_bytes(n, len);
  std::memset(copy + field, 0, 8);
  for (size_t b = 0; b < 5; ++b) {
    copy[field + (order == LENGTH_LITTLE_ENDIAN ? b : 7 - b)] = len[b];
  }
  return uint64_t(field) + 8;
}

uint64_t pad_block128(const unsigned char* bytes, unsigned char* copy, uint32_t n) {
  if (n != 0) std::memcpy(copy, bytes, n);
  size_t field = pad_to_length_field(copy, n, 128, 112);
  unsigned char len[5];
  length_bytes(n, len);
  std::memset(copy + field, 0, 16);
  for (size_t b = 0; b < 5; ++b) copy[field + 15 - b] = len[b];
  return uint64_t(field) + 16;
}

int format_digest(char* dest, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(dest, sizeof digest_text, format, args);
  va_end(args);
  return written;
}
