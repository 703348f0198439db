// What the binding asks of the operating system.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether [first, first + n) may be read, for n > 0, whatever first is: the
// one check to make before reading storage a script points at. A range over
// several pages is asked of the system page by page, so that an ordinary
// unreadable range is refused without any fault. Protection is per page, and
// where the pass that reads the range runs under a fault frame of ours
// (Windows), a range within one page is left to that frame, which costs
// nothing until a fault; elsewhere the system is asked about it too. A guard
// page is refused and stays a guard page.
bool range_readable(const unsigned char* first, uint32_t n);

// Runs pass(context) so that an access fault while it reads script storage
// ends the pass instead of the host: true when it ran to its end, false when
// a read faulted. The pass's work is then abandoned half done, with none of
// its frames unwound, so it must hold nothing that needs releasing. The
// system can call a range readable that faults all the same: a mapped file
// truncated under its view, storage another thread releases mid-call.
using guarded_pass = void (*)(void* context);
bool run_guarded(guarded_pass pass, void* context);

// The UTF-8 form of `length` bytes of text in the system's ANSI code page,
// the classic edition's strings: its length in bytes, written to `out`
// unless that is null; -1 when the text is not valid in the code page.
// Natively, where there is no such code page, only ASCII is.
int64_t ansi_to_utf8(const char* text, size_t length, unsigned char* out);
