// UTF-8 file names, as the runtime's UTF-8 editions hold them, checked and
// turned into the UTF-16 that the system's wide-character calls take.
#pragma once

#include <cstdint>

#if defined(_WIN32)
using utf16_unit = wchar_t;
#else
using utf16_unit = char16_t;
#endif

// Decodes the NUL-terminated `text` into `out`, NUL included, and returns
// the number of units before that NUL; -1 when the text is not well-formed
// UTF-8 (RFC 3629: no overlong form, no surrogate, nothing beyond U+10FFFF,
// no sequence cut short) or when it needs more than `capacity` units with
// its NUL, or more than an int32_t counts. With `out` null the text is only
// checked, and `capacity` is not looked at.
//
// The system's own converter is not used: what it refuses, and with which
// flags, differs between Windows versions and Wine, and a name it mended
// could open another file than the one the script named.
int32_t utf8_to_utf16(const char* text, utf16_unit* out, uint32_t capacity);
