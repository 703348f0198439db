// Bytes as text and text as bytes, the forms web APIs sign and send them in:
// hex, and base64 in both of RFC 4648's alphabets (section 4, '+' '/' with
// '=' padding; section 5, '-' '_', which JWTs use unpadded). And a
// comparison of two byte strings that takes the same time wherever they
// differ.
//
// A text is decoded in two steps: its length is measured, which refuses any
// text that is not exactly of the form, and only then decoded. Decoding may
// write over the text it reads (out == text), since it never writes ahead of
// what it has read.
#pragma once

#include <cstddef>
#include <cstdint>

enum base64_alphabet {
  BASE64_STANDARD,  // RFC 4648 section 4: '+' '/', padded with '='
  BASE64_URL,       // section 5: '-' '_', unpadded
};

// Characters of the base64 text of n bytes, the NUL not counted.
uint64_t base64_text_length(uint64_t n, base64_alphabet alphabet);
// Writes that text, without a NUL.
void base64_encode(const unsigned char* bytes, size_t n, char* text, base64_alphabet alphabet);

// Bytes a hex text of `length` characters denotes, or -1 when it is not one:
// an even number of digits 0-9, a-f, A-F and nothing else.
int64_t hex_decoded_length(const char* text, size_t length);
void hex_decode(const char* text, size_t length, unsigned char* out);

// Bytes a base64 text denotes, or -1 when it is not one. Either alphabet,
// but not both in one text; ASCII whitespace anywhere is skipped; padding
// may be left out, but where present it is exactly what the last group
// needs and nothing follows it but whitespace; a last group of one
// character is refused, and so are bits left over in the last character
// that are not zero (RFC 4648 section 3.5), so that one byte string has only
// one text.
int64_t base64_decoded_length(const char* text, size_t length);
// Decodes a text base64_decoded_length accepted.
void base64_decode(const char* text, size_t length, unsigned char* out);

// Whether the n bytes at a and b are the same, in a time that depends on n
// alone: every byte of both is read, whatever the first difference.
bool same_bytes(const unsigned char* a, const unsigned char* b, size_t n);
