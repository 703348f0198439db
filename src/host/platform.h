// What the binding asks of the operating system.
#pragma once

#include <cstdint>

// Whether [first, first + n) is wholly readable, for n > 0. The host vouches
// for the first byte and protection is per page, so only a range reaching past
// the first byte's page costs a question to the system.
bool range_readable(const unsigned char* first, uint32_t n);

// Copies text with its NUL: KERNEL32's lstrcpyA on Windows, ours elsewhere.
void copy_text(char* dest, const char* text);
