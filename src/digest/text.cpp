#include "text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

char digest_text[256];

namespace {

constexpr size_t TEXT_LIMIT = sizeof digest_text - 1;  // characters, before the NUL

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

// Two digits a byte, most significant first, in 32-bit arithmetic: on
// 32-bit x86 a 64-bit value costs two registers and a shift pair per byte.
inline void put_byte(char* dest, uint32_t byte) { std::memcpy(dest, HEX_PAIRS.text + 2 * byte, 2); }

inline void put_word(char* dest, uint32_t word) {
  put_byte(dest, word >> 24);
  put_byte(dest + 2, (word >> 16) & 0xff);
  put_byte(dest + 4, (word >> 8) & 0xff);
  put_byte(dest + 6, word & 0xff);
}

// A "%08x" value is an unsigned, whose every value has eight digits.
static_assert(sizeof(unsigned) == 4, "an unsigned is 32 bits");

// The text of a format made of plain characters and the engines' three
// conversions, "%02x" with a byte, "%08x" and "%016llx", when it fits the
// text buffer; or -1, with dest left in some state, at anything else: another
// conversion, a "%02x" value of more than two digits, or a longer text.
int format_engine_text(char* dest, const char* format, va_list args) {
  size_t length = 0;
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      if (length == TEXT_LIMIT) return -1;
      dest[length++] = *p++;
      continue;
    }
    if (p[1] == '0' && p[2] == '2' && p[3] == 'x') {
      const unsigned value = va_arg(args, unsigned);
      if (value > 0xff || TEXT_LIMIT - length < 2) return -1;
      put_byte(dest + length, value);
      length += 2;
      p += 4;
    } else if (p[1] == '0' && p[2] == '8' && p[3] == 'x') {
      const unsigned value = va_arg(args, unsigned);
      if (TEXT_LIMIT - length < 8) return -1;
      put_word(dest + length, value);
      length += 8;
      p += 4;
    } else if (p[1] == '0' && p[2] == '1' && p[3] == '6' && p[4] == 'l' && p[5] == 'l' &&
               p[6] == 'x') {
      const unsigned long long value = va_arg(args, unsigned long long);
      if (TEXT_LIMIT - length < 16) return -1;
      put_word(dest + length, static_cast<uint32_t>(value >> 32));
      put_word(dest + length + 8, static_cast<uint32_t>(value));
      length += 16;
      p += 7;
    } else {
      return -1;
    }
  }
  dest[length] = '\0';
  return static_cast<int>(length);
}

}  // namespace

// The engines' texts are all hex conversions, which the C library's
// formatter takes several hundred nanoseconds over: as long as a small call's
// cost, so their three conversions are written here, to the same bytes.
// Anything else goes to vsnprintf, from the format's start.
int format_digest(char* dest, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list engine_args;
  va_copy(engine_args, args);
  int written = format_engine_text(dest, format, engine_args);
  va_end(engine_args);
  if (written < 0) written = std::vsnprintf(dest, sizeof digest_text, format, args);
  va_end(args);
  return written;
}
