/*
 * Calls a function with known values in the registers it must preserve, then reports those that
 * changed. A call runs in three steps over one abi_frame: abi_prepare fills it, abi_run enters the
 * assembly, and abi_verify compares the two halves and appends to the shared fault list. The
 * after-call half is written by the assembly when the callee returns, or by the unwind handler
 * when an error passes through. Outside x86-64 Windows just the list, the switch and an empty flag
 * check remain.
 */
#include "abi_check.h"

#include <cstddef>
#include <cstring>

#if defined(_WIN32) && defined(__x86_64__)
#include <windows.h>
#endif

namespace minihost {

namespace {
std::vector<std::string> faults;
}  // namespace

#if defined(_WIN32) && defined(__x86_64__)

namespace {

// Goes up with each abi_prepare and is never reset, so nested calls get values of their own too.
uint64_t calls_made;

// Same order as kept_in, kept_out, the assembly's loads and stores, and the handler's array: one
// index serves them all.
const char* const KEPT_NAMES[8] = {"rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15"};

void note_fault(const char* what, const std::string& fault) {
  faults.push_back(std::string(what) + ": " + fault);
}

// The assembly addresses fields by plain number, so moving a member means changing both. For
// example, kept_in starts at 48 and holds 8 * 8 bytes, which puts kept_out at 112.
static_assert(offsetof(abi_frame, arguments) == 8 && offsetof(abi_frame, result) == 40 &&
                  offsetof(abi_frame, kept_in) == 48 && offsetof(abi_frame, kept_out) == 112 &&
                  offsetof(abi_frame, flags_out) == 176 && offsetof(abi_frame, state) == 184 &&
                  offsetof(abi_frame, vectors_in) == 192 && offsetof(abi_frame, vectors_out) == 352,
              "the layout the assembly reads");

// The frame arrives in rcx. Return address, eight pushes and 200 bytes make 272, a multiple of 16,
// as movaps and the call need. The lowest 32 bytes are the callee's home space, the saved vectors
// follow, and the frame's address comes last. After the call only rax and r11, which a callee may
// change freely, are used until the kept registers are stored. The flags are recorded before cld,
// so the host goes on with the direction flag clear whatever the callee left.
extern "C" uint64_t abi_call(abi_frame* frame) __asm__("minihost_abi_call");

// The caller's kept registers go into the frame's own save area, described to
// the system by the unwind directives, so that an unwinding through this
// frame gives them back. The address of the record waits at 192(%rsp), where
// the unwind handler finds it from the frame's establisher address.
__asm__(
    ".text\n"
    ".p2align 4\n"
    "minihost_abi_call:\n"
    ".seh_proc minihost_abi_call\n"
    ".seh_handler minihost_abi_unwinding, @unwind\n"
    "  pushq %rbp\n"
    ".seh_pushreg %rbp\n"
    "  pushq %rbx\n"
    ".seh_pushreg %rbx\n"
    "  pushq %rdi\n"
    ".seh_pushreg %rdi\n"
    "  pushq %rsi\n"
    ".seh_pushreg %rsi\n"
    "  pushq %r12\n"
    ".seh_pushreg %r12\n"
    "  pushq %r13\n"
    ".seh_pushreg %r13\n"
    "  pushq %r14\n"
    ".seh_pushreg %r14\n"
    "  pushq %r15\n"
    ".seh_pushreg %r15\n"
    "  subq $200, %rsp\n"
    ".seh_stackalloc 200\n"
    "  movaps %xmm6, 32(%rsp)\n"
    ".seh_savexmm %xmm6, 32\n"
    "  movaps %xmm7, 48(%rsp)\n"
    ".seh_savexmm %xmm7, 48\n"
    "  movaps %xmm8, 64(%rsp)\n"
    ".seh_savexmm %xmm8, 64\n"
    "  movaps %xmm9, 80(%rsp)\n"
    ".seh_savexmm %xmm9, 80\n"
    "  movaps %xmm10, 96(%rsp)\n"
    ".seh_savexmm %xmm10, 96\n"
    "  movaps %xmm11, 112(%rsp)\n"
    ".seh_savexmm %xmm11, 112\n"
    "  movaps %xmm12, 128(%rsp)\n"
    ".seh_savexmm %xmm12, 128\n"
    "  movaps %xmm13, 144(%rsp)\n"
    ".seh_savexmm %xmm13, 144\n"
    "  movaps %xmm14, 160(%rsp)\n"
    ".seh_savexmm %xmm14, 160\n"
    "  movaps %xmm15, 176(%rsp)\n"
    ".seh_savexmm %xmm15, 176\n"
    ".seh_endprologue\n"
    "  movq %rcx, 192(%rsp)\n"
    "  movq %rcx, %rax\n"
    "  movq 48(%rax), %rbx\n"
    "  movq 56(%rax), %rbp\n"
    "  movq 64(%rax), %rdi\n"
    "  movq 72(%rax), %rsi\n"
    "  movq 80(%rax), %r12\n"
    "  movq 88(%rax), %r13\n"
    "  movq 96(%rax), %r14\n"
    "  movq 104(%rax), %r15\n"
    "  movdqu 192(%rax), %xmm6\n"
    "  movdqu 208(%rax), %xmm7\n"
    "  movdqu 224(%rax), %xmm8\n"
    "  movdqu 240(%rax), %xmm9\n"
    "  movdqu 256(%rax), %xmm10\n"
    "  movdqu 272(%rax), %xmm11\n"
    "  movdqu 288(%rax), %xmm12\n"
    "  movdqu 304(%rax), %xmm13\n"
    "  movdqu 320(%rax), %xmm14\n"
    "  movdqu 336(%rax), %xmm15\n"
    "  movq 8(%rax), %rcx\n"
    "  movq 16(%rax), %rdx\n"
    "  movq 24(%rax), %r8\n"
    "  movq 32(%rax), %r9\n"
    "  callq *(%rax)\n"
    "  movq 192(%rsp), %r11\n"
    "  movq %rax, 40(%r11)\n"
    "  movq %rbx, 112(%r11)\n"
    "  movq %rbp, 120(%r11)\n"
    "  movq %rdi, 128(%r11)\n"
    "  movq %rsi, 136(%r11)\n"
    "  movq %r12, 144(%r11)\n"
    "  movq %r13, 152(%r11)\n"
    "  movq %r14, 160(%r11)\n"
    "  movq %r15, 168(%r11)\n"
    "  movdqu %xmm6, 352(%r11)\n"
    "  movdqu %xmm7, 368(%r11)\n"
    "  movdqu %xmm8, 384(%r11)\n"
    "  movdqu %xmm9, 400(%r11)\n"
    "  movdqu %xmm10, 416(%r11)\n"
    "  movdqu %xmm11, 432(%r11)\n"
    "  movdqu %xmm12, 448(%r11)\n"
    "  movdqu %xmm13, 464(%r11)\n"
    "  movdqu %xmm14, 480(%r11)\n"
    "  movdqu %xmm15, 496(%r11)\n"
    "  pushfq\n"
    "  popq 176(%r11)\n"
    "  movq $1, 184(%r11)\n"
    "  cld\n"
    "  movq 40(%r11), %rax\n"
    "  movaps 32(%rsp), %xmm6\n"
    "  movaps 48(%rsp), %xmm7\n"
    "  movaps 64(%rsp), %xmm8\n"
    "  movaps 80(%rsp), %xmm9\n"
    "  movaps 96(%rsp), %xmm10\n"
    "  movaps 112(%rsp), %xmm11\n"
    "  movaps 128(%rsp), %xmm12\n"
    "  movaps 144(%rsp), %xmm13\n"
    "  movaps 160(%rsp), %xmm14\n"
    "  movaps 176(%rsp), %xmm15\n"
    "  addq $200, %rsp\n"
    "  popq %r15\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rsi\n"
    "  popq %rdi\n"
    "  popq %rbx\n"
    "  popq %rbp\n"
    "  retq\n"
    ".seh_endproc\n");

// Declared apart from its definition to carry the symbol name that .seh_handler refers to; as only
// the assembly uses it, the definition is marked used.
extern "C" EXCEPTION_DISPOSITION abi_unwinding(
    EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
    DISPATCHER_CONTEXT* dispatch) __asm__("minihost_abi_unwinding");

// Called as the unwinding of an error passes this frame: the context then
// holds the registers as they are in this frame's body, given back by the
// unwind tables of every frame between the error and here.
extern "C" __attribute__((used)) EXCEPTION_DISPOSITION abi_unwinding(EXCEPTION_RECORD* record,
                                                                     void* establisher, CONTEXT*,
                                                                     DISPATCHER_CONTEXT* dispatch) {
  // In the search phase no frame has been unwound yet, so there is nothing to record.
  if ((record->ExceptionFlags & EXCEPTION_UNWINDING) == 0) return ExceptionContinueSearch;
  abi_frame* frame;
  std::memcpy(&frame, static_cast<unsigned char*>(establisher) + 192, sizeof frame);
  const CONTEXT& c = *dispatch->ContextRecord;
  const uint64_t kept[8] = {c.Rbx, c.Rbp, c.Rdi, c.Rsi, c.R12, c.R13, c.R14, c.R15};
  std::memcpy(frame->kept_out, kept, sizeof kept);
  // Xmm6 to Xmm15 lie one after another in CONTEXT, so indexes 0 to 9 reach all ten.
  const M128A* vectors = &c.Xmm6;
  for (int i = 0; i < 10; ++i) std::memcpy(frame->vectors_out[i], &vectors[i], 16);
  frame->state = ABI_UNWOUND;
  // The handler only observes: the unwinding goes on to whichever frame catches the error.
  return ExceptionContinueSearch;
}

}  // namespace

void abi_prepare(abi_frame& frame, const void* function, uint64_t a0, uint64_t a1, uint64_t a2,
                 uint64_t a3) {
  // Also wipes what an earlier call left in a reused frame; after an unwinding, result and
  // flags_out are still zero.
  std::memset(&frame, 0, sizeof frame);
  frame.function = reinterpret_cast<uint64_t>(function);
  frame.arguments[0] = a0;
  frame.arguments[1] = a1;
  frame.arguments[2] = a2;
  frame.arguments[3] = a3;
  // New values each call, so that a callee cannot pass by restoring what
  // it saw on an earlier one.
  const uint64_t call = ++calls_made;
  // On the first call rbx gets 0x6b65707400000001 and r15 0x6b65707407000001. The values differ
  // within a call, so two registers swapped by the callee show up as well.
  for (int i = 0; i < 8; ++i) {
    frame.kept_in[i] = 0x6b65707400000000u + (uint64_t(i) << 24) + call;
  }
  // Bytes wrap at 256. On the first call xmm6 starts with 0x41 and xmm15 ends with 0xe0.
  for (int i = 0; i < 10; ++i) {
    for (int b = 0; b < 16; ++b) {
      frame.vectors_in[i][b] = static_cast<unsigned char>(0x40 + i * 16 + b + call);
    }
  }
  frame.state = ABI_RUNNING;
}

// Does not come back when an error unwinds the call, so a caller that wants to verify afterwards
// must keep the frame outside the function being unwound, as call_callback does.
uint64_t abi_run(abi_frame& frame) { return abi_call(&frame); }

void abi_verify(const abi_frame& frame, const char* what) {
  // kept_out is still all zero here, and comparing it would blame every register; one fault is
  // noted instead.
  if (frame.state == ABI_RUNNING) {
    note_fault(what, "neither returned nor unwound through the host's frame");
    return;
  }
  for (int i = 0; i < 8; ++i) {
    if (frame.kept_out[i] != frame.kept_in[i]) note_fault(what, KEPT_NAMES[i]);
  }
  for (int i = 0; i < 10; ++i) {
    if (std::memcmp(frame.vectors_out[i], frame.vectors_in[i], 16) != 0) {
      note_fault(what, "xmm" + std::to_string(6 + i));
    }
  }
  // The flags are the callee's to restore only when it returns.
  if (frame.state == ABI_RETURNED && (frame.flags_out & (1u << 10)) != 0) {
    note_fault(what, "direction flag set");
  }
}

// The frame is local, so an error that unwinds past this function skips abi_verify and notes
// nothing. The checking switch is not asked here; that is left to the callers.
uint64_t abi_checked_call(const char* what, const void* function, uint64_t a0, uint64_t a1,
                          uint64_t a2, uint64_t a3) {
  abi_frame frame;
  abi_prepare(frame, function, a0, a1, a2, a3);
  const uint64_t result = abi_run(frame);
  abi_verify(frame, what);
  return result;
}

void abi_check_direction_flag(const char* service) {
  if (__builtin_ia32_readeflags_u64() & (1u << 10))
    note_fault(service, "direction flag set on entry");
}

#else

void abi_check_direction_flag(const char*) {}

#endif

// Change it only between calls: call_callback asks before the call and again after it, and a frame
// left unfilled the first time must not be verified.
bool abi_checking_on = true;

void set_abi_checking(bool on) { abi_checking_on = on; }

// A reference to the live list: later faults appear in it and clearing empties it, so copy it to
// keep a result.
const std::vector<std::string>& abi_faults() { return faults; }
void clear_abi_faults() { faults.clear(); }

}  // namespace minihost
