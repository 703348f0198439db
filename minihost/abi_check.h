// Our host's watch on the calling convention of x86-64 Windows, which the
// module must keep towards any host: rbx, rbp, rdi, rsi, r12-r15 and
// xmm6-xmm15 hold on return what they held at the call, and the direction
// flag is clear. A checked call loads those registers with values of its
// own, calls, and compares them afterwards: on return, and also when an
// error service unwinds the call, since the unwinding restores them from the
// unwind tables of every frame it passes. Elsewhere nothing is checked and
// the list of faults stays empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace minihost {

#if defined(_WIN32) && defined(__x86_64__)
constexpr bool ABI_CHECKED = true;
#else
constexpr bool ABI_CHECKED = false;
#endif

// The registers of one call, the host's before it and what was found after.
// The layout is read by the assembly of abi_check.cpp.
struct abi_frame {
  uint64_t function;
  uint64_t arguments[4];
  uint64_t result;
  uint64_t kept_in[8];  // rbx rbp rdi rsi r12 r13 r14 r15
  uint64_t kept_out[8];
  uint64_t flags_out;
  uint64_t state;                    // ABI_RUNNING, ABI_RETURNED, ABI_UNWOUND
  unsigned char vectors_in[10][16];  // xmm6 ... xmm15
  unsigned char vectors_out[10][16];
};
constexpr uint64_t ABI_RUNNING = 0;
constexpr uint64_t ABI_RETURNED = 1;
constexpr uint64_t ABI_UNWOUND = 2;

#if defined(_WIN32) && defined(__x86_64__)
// Fills the frame for function(a0, a1, a2, a3), each argument in its
// register, with fresh values for the kept registers.
void abi_prepare(abi_frame& frame, const void* function, uint64_t a0 = 0, uint64_t a1 = 0,
                 uint64_t a2 = 0, uint64_t a3 = 0);
// Makes the call and returns what it returned.
uint64_t abi_run(abi_frame& frame);
// Compares, once the call has returned or been unwound, and notes each
// register found changed as a fault of `what`.
void abi_verify(const abi_frame& frame, const char* what);
// A checked call, for callees that return.
uint64_t abi_checked_call(const char* what, const void* function, uint64_t a0 = 0, uint64_t a1 = 0,
                          uint64_t a2 = 0, uint64_t a3 = 0);
#endif

// On unless turned off: a benchmark times what a runtime's call costs, which
// the watch would add to.
void set_abi_checking(bool on);
extern bool abi_checking_on;
inline bool abi_checking() { return abi_checking_on; }

// Notes that the direction flag is set on entry to one of the host's
// services (the caller must clear it before any call).
void abi_check_direction_flag(const char* service);
// In line: every service asks, and with checking off a runtime's service
// makes no call for it.
inline void abi_check_service_entry(const char* service) {
  if (abi_checking()) abi_check_direction_flag(service);
}

// Every fault noted since the last clear, e.g. "reference callback: rbx".
const std::vector<std::string>& abi_faults();
void clear_abi_faults();

}  // namespace minihost
