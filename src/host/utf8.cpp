#include "utf8.h"

int32_t utf8_to_utf16(const char* text, utf16_unit* out, uint32_t capacity) {
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  uint32_t written = 0;
  for (;;) {
    uint32_t code = *at++;
    if (code == 0) break;
    // Every byte that follows is 80 to BF, but the second one's range is
    // narrower after E0, ED, F0 and F4: that is where overlong forms,
    // surrogates and values beyond U+10FFFF show.
    uint32_t following;
    uint32_t low = 0x80, high = 0xbf;
    if (code < 0x80) {
      following = 0;
    } else if (code < 0xc2) {
      return -1;  // a continuation byte, or a two-byte form of U+0000 to U+007F
    } else if (code < 0xe0) {
      following = 1;
      code &= 0x1f;
    } else if (code < 0xf0) {
      following = 2;
      if (code == 0xe0) low = 0xa0;   // below U+0800
      if (code == 0xed) high = 0x9f;  // U+D800 to U+DFFF
      code &= 0x0f;
    } else if (code < 0xf5) {
      following = 3;
      if (code == 0xf0) low = 0x90;   // below U+10000
      if (code == 0xf4) high = 0x8f;  // beyond U+10FFFF
      code &= 0x07;
    } else {
      return -1;
    }
    for (; following > 0; --following) {
      const uint32_t byte = *at;
      if (byte < low || byte > high) return -1;  // the terminating NUL too: cut short
      ++at;
      code = code << 6 | (byte & 0x3f);
      low = 0x80;
      high = 0xbf;
    }
    const uint32_t units = code >= 0x10000 ? 2 : 1;
    if (out != nullptr) {
      if (capacity - written < units + 1) return -1;
      if (units == 1) {
        out[written] = static_cast<utf16_unit>(code);
      } else {
        code -= 0x10000;
        out[written] = static_cast<utf16_unit>(0xd800 | code >> 10);
        out[written + 1] = static_cast<utf16_unit>(0xdc00 | (code & 0x3ff));
      }
    }
    written += units;
    if (written > INT32_MAX - 2) return -1;  // beyond any name, and beyond the count
  }
  if (out != nullptr) {
    if (capacity - written < 1) return -1;
    out[written] = 0;
  }
  return static_cast<int32_t>(written);
}
