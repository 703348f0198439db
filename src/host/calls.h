// What both of the module's callbacks do with the host: its error codes,
// the parenthesis tests, the arguments that name a range of script storage,
// and the one result buffer.
#pragma once

#include <cstdint>

// The host's error codes, as the runtime's own commands raise them.
constexpr int32_t ERROR_BAD_VALUE = 3;
constexpr int32_t ERROR_FILE = 12;  // "file not found or invalid name"
constexpr int32_t ERROR_NOT_A_STATEMENT = 18;
constexpr int32_t ERROR_TOO_SMALL = 20;  // a `dup` clone has no room for the value
constexpr int32_t ERROR_NO_FUNCTION = 21;
constexpr int32_t ERROR_OUT_OF_MEMORY = 26;
constexpr int32_t ERROR_NOT_A_STRING_ARRAY = 31;  // a text into an element of another type
constexpr int32_t ERROR_PARENTHESIS = 32;
constexpr int32_t ERROR_FIXED_TYPE = 43;
constexpr int32_t ERROR_FIXED_VALUE = 44;

constexpr int32_t MARK_OPEN = '(';
constexpr int32_t MARK_CLOSE = ')';

// What the result-type word says the returned address holds.
constexpr int32_t RESULT_STRING = 2;
constexpr int32_t RESULT_INT = 4;
constexpr int32_t RESULT_BUFFER_BYTES = 129;  // the longest digest text, SHA-512's 128, and its NUL

void raise_error(int32_t code);
void next_token();
// Two separate tests, so a token wrong in both ways is reported twice; then
// next_token.
void expect_mark(int32_t mark);

// The runtime's UTF-8 editions (the 64-bit one among them) give +52's text
// converted to the ANSI code page with no check, where a character it lacks
// becomes '?' or a look-alike: another file's name, a full-width digit that
// passes for a hex one, two different texts that compare equal. There a
// text is taken from the native service, as the script holds it.
bool utf8_edition();
// The next argument's text from the edition's service: the host's copy,
// valid until the next argument is fetched or token made current.
const char* fetch_text(bool utf8);

// A variable and its count: the storage address only after the count, whose
// evaluation may move it; false, with error 3 raised, when the count cannot
// be read there, or when a host whose error service returns had no variable
// to give.
bool fetch_range(const unsigned char** storage, uint32_t* n);

// This registration's one result buffer, asked of the host the first time;
// false when the host has none to give.
bool result_buffer();
// The same with room for `bytes`, grown with the host's growth service if
// need be (it may move); false when either cannot be had.
bool result_room(uint32_t bytes);
