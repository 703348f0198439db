// What every engine shares: the working copy that holds the framed message,
// the standards' two paddings, and the one text buffer all engines print to.
#pragma once

#include <cstddef>
#include <cstdint>

// One process-wide result buffer; every engine call overwrites it.
extern char digest_text[256];

enum length_order { LENGTH_LITTLE_ENDIAN, LENGTH_BIG_ENDIAN };

// Room the working copy needs beyond the message: the longest padding each
// framing can produce, rounded up to a whole block plus slack.
constexpr size_t WORKING_COPY_EXTRA64 = 128;
constexpr size_t WORKING_COPY_EXTRA128 = 144;

// Null when n + extra does not fit in size_t (a 32-bit build with a count near
// 2^32) or the heap has no room: a short buffer must never be handed out.
unsigned char* working_copy_alloc(uint32_t n, size_t extra);
void working_copy_free(unsigned char* copy);

// Copy the message into the working copy and append the padding and the
// length field 8n. The returned padded length is 64-bit so that it cannot
// wrap for n near 2^32 on a 64-bit build.
uint64_t pad_block64(const unsigned char* bytes, unsigned char* copy, uint32_t n,
                     length_order order);
uint64_t pad_block128(const unsigned char* bytes, unsigned char* copy, uint32_t n);

// printf-style, bounded at sizeof digest_text including the NUL.
int format_digest(char* dest, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
