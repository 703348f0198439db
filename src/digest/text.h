// The digest text: one buffer for the whole process that every engine
// prints its result to, and the bounded printf-style formatter it prints
// with.
#pragma once

// One process-wide result buffer; every engine call overwrites it.
extern char digest_text[256];

// printf-style, bounded at sizeof digest_text including the NUL.
int format_digest(char* dest, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
