// What the binding asks of the operating system.
#pragma once

#include <cstdint>

// Whether [first, first + n) is wholly readable, for n > 0, whatever first
// is: the one check to make before reading storage a script points at.
// Protection is per page, so a range within one page is answered by reading
// its first byte where a fault of that read can be caught (32-bit Windows) and
// by the system elsewhere; a longer range is asked of the system page by page.
// A guard page is refused and stays a guard page.
bool range_readable(const unsigned char* first, uint32_t n);

// Copies text with its NUL: KERNEL32's lstrcpyA on Windows, ours elsewhere.
void copy_text(char* dest, const char* text);
