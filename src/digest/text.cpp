#include "text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)

// The digits of sixteen bytes, most significant nibble first: those of the
// low eight bytes in `first`, of the high eight in `second`.
inline void hex_digits(__m128i v, __m128i* first, __m128i* second) {
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
  const __m128i low = _mm_and_si128(v, nibble);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i letters = _mm_set1_epi8('a' - '0' - 10);
  __m128i d = _mm_unpacklo_epi8(high, low);
  *first = _mm_add_epi8(_mm_add_epi8(d, zero), _mm_and_si128(_mm_cmpgt_epi8(d, nine), letters));
  d = _mm_unpackhi_epi8(high, low);
  *second = _mm_add_epi8(_mm_add_epi8(d, zero), _mm_and_si128(_mm_cmpgt_epi8(d, nine), letters));
}

// The digits of n bytes, sixteen bytes at a time, then eight, then one.
void put_bytes(char* dest, const unsigned char* bytes, size_t n) {
  size_t i = 0;
  __m128i first, second;
  for (; i + 16 <= n; i += 16) {
    hex_digits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), &first, &second);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 2 * i), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 2 * i + 16), second);
  }
  if (i + 8 <= n) {
    hex_digits(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i)), &first, &second);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 2 * i), first);
    i += 8;
  }
  for (; i < n; ++i) put_byte(dest + 2 * i, bytes[i]);
}

// Where the conversions' digits go. Every conversion prints its value's
// bytes, most significant first, two digits a byte; with SSE2 (every x86-64)
// the bytes of a run of conversions are gathered and their digits written
// sixteen bytes at a time when a plain character or the end comes, in a
// fraction of the table's time.
struct digit_writer {
  char* dest;
  unsigned char run[TEXT_LIMIT / 2];  // bytes whose digits are still to come
  size_t run_bytes;

  // The run is left as it is: only bytes written to it are read.
  explicit digit_writer(char* text) : dest(text), run_bytes(0) {}
  void byte(size_t, uint32_t b) { run[run_bytes++] = static_cast<unsigned char>(b); }
  void word(size_t, uint32_t w) {
    for (int b = 0; b < 4; ++b) run[run_bytes++] = static_cast<unsigned char>(w >> (24 - 8 * b));
  }
  // `length` counts the run's digits.
  void flush(size_t length) {
    put_bytes(dest + length - 2 * run_bytes, run, run_bytes);
    run_bytes = 0;
  }
};

#else

// Without SSE2 each value's digits go out at once, two a byte from the
// table: gathering them first would only add a store and a load a byte.
struct digit_writer {
  char* dest;

  explicit digit_writer(char* text) : dest(text) {}
  void byte(size_t at, uint32_t b) { put_byte(dest + at, b); }
  void word(size_t at, uint32_t w) {
    put_byte(dest + at, w >> 24);
    put_byte(dest + at + 2, (w >> 16) & 0xff);
    put_byte(dest + at + 4, (w >> 8) & 0xff);
    put_byte(dest + at + 6, w & 0xff);
  }
  void flush(size_t) {}
};

#endif

// A "%08x" value is an unsigned, whose every value has eight digits.
static_assert(sizeof(unsigned) == 4, "an unsigned is 32 bits");

#if defined(__GNUC__) && !defined(__clang__)
// gcc cannot see that a flush reads only the bytes of the run written
// before it, and zeroing the run first would cost a short text a tenth of
// its time.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The text of a format made of plain characters and the engines' three
// conversions, "%02x" with a byte, "%08x" and "%016llx", when it fits the
// text buffer; or -1, with dest left in some state, at anything else: another
// conversion, a "%02x" value of more than two digits, or a longer text.
int format_engine_text(char* dest, const char* format, va_list args) {
  digit_writer out(dest);
  size_t length = 0;
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      if (length == TEXT_LIMIT) return -1;
      out.flush(length);
      dest[length++] = *p++;
      continue;
    }
    if (p[1] == '0' && p[2] == '2' && p[3] == 'x') {
      const unsigned value = va_arg(args, unsigned);
      if (value > 0xff || TEXT_LIMIT - length < 2) return -1;
      out.byte(length, value);
      length += 2;
      p += 4;
    } else if (p[1] == '0' && p[2] == '8' && p[3] == 'x') {
      const unsigned value = va_arg(args, unsigned);
      if (TEXT_LIMIT - length < 8) return -1;
      out.word(length, value);
      length += 8;
      p += 4;
    } else if (p[1] == '0' && p[2] == '1' && p[3] == '6' && p[4] == 'l' && p[5] == 'l' &&
               p[6] == 'x') {
      const unsigned long long value = va_arg(args, unsigned long long);
      if (TEXT_LIMIT - length < 16) return -1;
      out.word(length, static_cast<uint32_t>(value >> 32));
      out.word(length + 8, static_cast<uint32_t>(value));
      length += 16;
      p += 7;
    } else {
      return -1;
    }
  }
  out.flush(length);
  dest[length] = '\0';
  return static_cast<int>(length);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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
