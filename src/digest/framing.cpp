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

namespace {

constexpr size_t TEXT_LIMIT = sizeof digest_text - 1;  // characters, before the NUL

// Appends to dest while there is room and counts every character, as a
// bounded printf does.
struct bounded_text {
  char* dest;
  size_t length;

  void put(char ch) {
    if (length < TEXT_LIMIT) dest[length] = ch;
    ++length;
  }
};

// The 256 two-digit texts, "00" to "ff", so that digits go out a byte at a time.
struct hex_pair_table {
  char text[512];
};

constexpr hex_pair_table make_hex_pairs() {
  hex_pair_table table{};
  for (int i = 0; i < 256; ++i) {
    table.text[2 * i] = "0123456789abcdef"[i >> 4];
    table.text[2 * i + 1] = "0123456789abcdef"[i & 15];
  }
  return table;
}

constexpr hex_pair_table HEX_PAIRS = make_hex_pairs();

// `digits` digits of value, which has no more, with room for them.
inline void put_pairs(bounded_text& out, unsigned long long value, unsigned digits) {
  for (unsigned i = digits; i != 0; i -= 2, value >>= 8) {
    std::memcpy(out.dest + out.length + i - 2, HEX_PAIRS.text + 2 * (value & 0xff), 2);
  }
  out.length += digits;
}

void put_hex(bounded_text& out, unsigned long long value, unsigned width) {
  // Digits of the value itself: at least the width asks (up to 16), more if
  // the value needs them.
  unsigned digits = width < 16 ? width : 16;
  while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
  for (unsigned i = digits; i < width; ++i) out.put('0');
  if (out.length + digits > TEXT_LIMIT) {
    for (unsigned i = digits; i-- != 0;) out.put("0123456789abcdef"[(value >> (4 * i)) & 15]);
    return;
  }
  // Room for all of them: straight into place, last byte first.
  char* d = out.dest + out.length + digits;
  out.length += digits;
  for (; digits >= 2; digits -= 2, value >>= 8) {
    d -= 2;
    std::memcpy(d, HEX_PAIRS.text + 2 * (value & 0xff), 2);
  }
  if (digits == 1) *--d = "0123456789abcdef"[value & 15];
}

// The text of a format made of plain characters and conversions of the only
// kind the engines print, "%0<width>x" and "%0<width>llx" with a width of one
// or two digits (the value in lowercase hexadecimal, zero-filled to at least
// that many digits, exactly as printf writes it); or -1, with dest left in
// some state, at the first conversion of another kind.
int format_hex_only(char* dest, const char* format, va_list args) {
  bounded_text out = {dest, 0};
  const char* p = format;
  for (;;) {
    const char ch = *p;
    if (ch == '\0') break;
    if (ch != '%') {
      out.put(ch);
      ++p;
      continue;
    }
    if (p[1] != '0' || p[2] < '1' || p[2] > '9') return -1;
    unsigned width = unsigned(p[2] - '0');
    p += 3;
    if (*p >= '0' && *p <= '9') {
      width = width * 10 + unsigned(*p++ - '0');
      if (*p >= '0' && *p <= '9') return -1;
    }
    const bool wide = *p == 'l';
    if (wide) {
      if (p[1] != 'l') return -1;
      p += 2;
    }
    if (*p++ != 'x') return -1;
    const unsigned long long value =
        wide ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
    // The engines' three widths, each filled exactly by its value, go out a
    // byte at a time; anything else digit by digit.
    const bool room = out.length + width <= TEXT_LIMIT;
    if (room && width == 2 && value <= 0xff) {
      put_pairs(out, value, 2);
    } else if (room && width == 8 && value <= 0xffffffff) {
      put_pairs(out, value, 8);
    } else if (room && width == 16) {
      put_pairs(out, value, 16);
    } else {
      put_hex(out, value, width);
    }
  }
  dest[out.length < TEXT_LIMIT ? out.length : TEXT_LIMIT] = '\0';
  return static_cast<int>(out.length);
}

}  // namespace

// The engines' texts are all hex conversions, which the C library's
// formatter takes several hundred nanoseconds over: as long as a small call's
// cost, so they are written here, to the same bytes. Any other format goes
// to vsnprintf.
int format_digest(char* dest, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list hex_args;
  va_copy(hex_args, args);
  int written = format_hex_only(dest, format, hex_args);
  va_end(hex_args);
  if (written < 0) written = std::vsnprintf(dest, sizeof digest_text, format, args);
  va_end(args);
  return written;
}
