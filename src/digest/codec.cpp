#include "codec.h"

#include <cstring>

namespace {

constexpr char STANDARD_DIGITS[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char URL_DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The two characters of every 12-bit value, so that three bytes go out as
// two lookups: the encoder's whole cost is then its loads and stores.
struct base64_pair_table {
  char text[2 * 4096];
};

constexpr base64_pair_table make_pairs(const char* digits) {
  base64_pair_table table{};
  for (int i = 0; i < 4096; ++i) {
    table.text[2 * i] = digits[i >> 6];
    table.text[2 * i + 1] = digits[i & 63];
  }
  return table;
}

constexpr base64_pair_table STANDARD_PAIRS = make_pairs(STANDARD_DIGITS);
constexpr base64_pair_table URL_PAIRS = make_pairs(URL_DIGITS);

// What a character is to the decoders: a digit's value, or one of these.
constexpr unsigned char NOT_OURS = 0xff;
constexpr unsigned char SPACE = 0xfe;  // ASCII whitespace, skipped in base64
constexpr unsigned char PAD = 0xfd;    // '='

struct value_table {
  unsigned char value[256];
};

constexpr value_table make_hex_values() {
  value_table t{};
  for (int c = 0; c < 256; ++c) t.value[c] = NOT_OURS;
  for (int d = 0; d < 10; ++d) t.value['0' + d] = static_cast<unsigned char>(d);
  for (int d = 0; d < 6; ++d) {
    t.value['a' + d] = static_cast<unsigned char>(10 + d);
    t.value['A' + d] = static_cast<unsigned char>(10 + d);
  }
  return t;
}

// Both alphabets: '+' and '-' are 62, '/' and '_' 63.
constexpr value_table make_base64_values() {
  value_table t{};
  for (int c = 0; c < 256; ++c) t.value[c] = NOT_OURS;
  for (int d = 0; d < 64; ++d) {
    t.value[static_cast<unsigned char>(STANDARD_DIGITS[d])] = static_cast<unsigned char>(d);
    t.value[static_cast<unsigned char>(URL_DIGITS[d])] = static_cast<unsigned char>(d);
  }
  constexpr char SPACES[] = " \t\n\v\f\r";
  for (int i = 0; SPACES[i] != '\0'; ++i) t.value[static_cast<unsigned char>(SPACES[i])] = SPACE;
  t.value[static_cast<unsigned char>('=')] = PAD;
  return t;
}

// Which alphabet a character belongs to alone: 1 for '+' '/', 2 for '-' '_'.
constexpr value_table make_alphabets() {
  value_table t{};
  for (char c : "+/") t.value[static_cast<unsigned char>(c)] = 1;
  for (char c : "-_") t.value[static_cast<unsigned char>(c)] = 2;
  t.value[0] = 0;
  return t;
}

constexpr value_table HEX_VALUES = make_hex_values();
constexpr value_table BASE64_VALUES = make_base64_values();
constexpr value_table ALPHABETS = make_alphabets();

inline unsigned char value_of(const value_table& t, char c) {
  return t.value[static_cast<unsigned char>(c)];
}

inline void put_pair(char* out, const base64_pair_table& pairs, uint32_t twelve_bits) {
  std::memcpy(out, pairs.text + 2 * twelve_bits, 2);
}

}  // namespace

uint64_t base64_text_length(uint64_t n, base64_alphabet alphabet) {
  if (alphabet == BASE64_STANDARD) return (n + 2) / 3 * 4;
  return n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1);
}

void base64_encode(const unsigned char* bytes, size_t n, char* text, base64_alphabet alphabet) {
  const base64_pair_table& pairs = alphabet == BASE64_STANDARD ? STANDARD_PAIRS : URL_PAIRS;
  const char* digits = alphabet == BASE64_STANDARD ? STANDARD_DIGITS : URL_DIGITS;
  // Six bytes a round, as two groups of three.
  for (; n >= 6; n -= 6, bytes += 6, text += 8) {
    const uint32_t a = uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
    const uint32_t b = uint32_t(bytes[3]) << 16 | uint32_t(bytes[4]) << 8 | bytes[5];
    put_pair(text, pairs, a >> 12);
    put_pair(text + 2, pairs, a & 0xfff);
    put_pair(text + 4, pairs, b >> 12);
    put_pair(text + 6, pairs, b & 0xfff);
  }
  if (n >= 3) {
    const uint32_t a = uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
    put_pair(text, pairs, a >> 12);
    put_pair(text + 2, pairs, a & 0xfff);
    n -= 3;
    bytes += 3;
    text += 4;
  }
  if (n == 0) return;
  const uint32_t last = uint32_t(bytes[0]) << 16 | (n == 2 ? uint32_t(bytes[1]) << 8 : 0);
  put_pair(text, pairs, last >> 12);
  if (n == 2) text[2] = digits[(last >> 6) & 63];
  if (alphabet == BASE64_STANDARD) {
    if (n == 1) text[2] = '=';
    text[3] = '=';
  }
}

int64_t hex_decoded_length(const char* text, size_t length) {
  if (length % 2 != 0) return -1;
  unsigned char seen = 0;
  for (size_t i = 0; i < length; ++i) seen |= value_of(HEX_VALUES, text[i]);
  // Every digit is below 16; any other character sets the top bit.
  if (seen & 0x80) return -1;
  return static_cast<int64_t>(length / 2);
}

void hex_decode(const char* text, size_t length, unsigned char* out) {
  for (size_t i = 0; i + 1 < length; i += 2) {
    out[i / 2] = static_cast<unsigned char>(value_of(HEX_VALUES, text[i]) << 4 |
                                            value_of(HEX_VALUES, text[i + 1]));
  }
}

int64_t base64_decoded_length(const char* text, size_t length) {
  uint64_t digits = 0, pads = 0;
  unsigned char last = 0;
  unsigned char alphabets = 0;
  for (size_t i = 0; i < length;) {
    // Eight digits at a time while there are no spaces or padding among them.
    if (pads == 0 && length - i >= 8) {
      unsigned char any = 0;
      for (size_t k = 0; k < 8; ++k) {
        any |= value_of(BASE64_VALUES, text[i + k]);
        alphabets |= value_of(ALPHABETS, text[i + k]);
      }
      if (any < 64) {
        digits += 8;
        last = value_of(BASE64_VALUES, text[i + 7]);
        i += 8;
        continue;
      }
    }
    const char c = text[i++];
    const unsigned char v = value_of(BASE64_VALUES, c);
    if (v < 64) {
      if (pads != 0) return -1;  // a digit after the padding
      ++digits;
      last = v;
      alphabets |= value_of(ALPHABETS, c);
    } else if (v == PAD) {
      ++pads;
    } else if (v != SPACE) {
      return -1;
    }
  }
  if (alphabets == 3) return -1;  // both alphabets' own characters
  const uint64_t tail = digits % 4;
  if (tail == 1) return -1;
  if (pads != 0 && (tail == 0 || pads != 4 - tail)) return -1;
  // The bits the last digit has beyond the bytes: 4 of them after two
  // digits, 2 after three.
  if ((tail == 2 && (last & 0x0f) != 0) || (tail == 3 && (last & 0x03) != 0)) return -1;
  return static_cast<int64_t>(digits / 4 * 3 + (tail == 0 ? 0 : tail - 1));
}

void base64_decode(const char* text, size_t length, unsigned char* out) {
  uint32_t group = 0;
  int held = 0;
  for (size_t i = 0; i < length; ++i) {
    // Whole groups of four digits at once where nothing else is among them.
    while (held == 0 && length - i >= 4) {
      const uint32_t a = value_of(BASE64_VALUES, text[i]), b = value_of(BASE64_VALUES, text[i + 1]),
                     c = value_of(BASE64_VALUES, text[i + 2]),
                     d = value_of(BASE64_VALUES, text[i + 3]);
      if ((a | b | c | d) >= 64) break;
      const uint32_t bits = a << 18 | b << 12 | c << 6 | d;
      out[0] = static_cast<unsigned char>(bits >> 16);
      out[1] = static_cast<unsigned char>(bits >> 8);
      out[2] = static_cast<unsigned char>(bits);
      out += 3;
      i += 4;
    }
    if (i == length) break;
    const unsigned char v = value_of(BASE64_VALUES, text[i]);
    if (v == PAD) break;
    if (v >= 64) continue;
    group = group << 6 | v;
    if (++held == 4) {
      out[0] = static_cast<unsigned char>(group >> 16);
      out[1] = static_cast<unsigned char>(group >> 8);
      out[2] = static_cast<unsigned char>(group);
      out += 3;
      group = 0;
      held = 0;
    }
  }
  if (held >= 2) out[0] = static_cast<unsigned char>(group >> (6 * held - 8));
  if (held == 3) out[1] = static_cast<unsigned char>(group >> 2);
}

bool same_bytes(const unsigned char* a, const unsigned char* b, size_t n) {
  uint32_t differ = 0;
  for (size_t i = 0; i < n; ++i) {
    differ |= static_cast<uint32_t>(a[i] ^ b[i]);
    // Opaque to the compiler, so that it cannot see that once a bit is set
    // the answer is known and stop reading there.
    if ((i & 63) == 63) __asm__ volatile("" : "+r"(differ));
  }
  __asm__ volatile("" : "+r"(differ));
  return differ == 0;
}
