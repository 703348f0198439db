#include "platform.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#else
#error "no readable-range check for this system"
#endif

namespace {

// No supported system has smaller pages, and protection cannot change within
// one, so a range inside the 4 KiB block of its first byte is readable.
constexpr uintptr_t PAGE_FLOOR = 4096;

#if defined(_WIN32)

// x86 has no execute-only pages: PAGE_EXECUTE reads as PAGE_EXECUTE_READ
// does, so a load of one succeeds and the walk says the same.
bool protection_readable(DWORD protect) {
  if (protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
  return (protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE |
                     PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// Walks the regions that cover [from, last]; a region shares one protection.
bool pages_readable(uintptr_t from, uintptr_t last) {
  for (;;) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<LPCVOID>(from), &region, sizeof region) == 0) return false;
    if (region.State != MEM_COMMIT || !protection_readable(region.Protect)) return false;
    uintptr_t region_last = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize - 1;
    if (region_last >= last) return true;
    from = region_last + 1;
  }
}

// The system took the guard off the page when a read touched it; whoever
// set it (a stack's growth, a watch on the block) still counts on it.
void guard_again(const void* at) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(at, &region, sizeof region) == 0) return;
  DWORD old;
  VirtualProtect(const_cast<void*>(at), 1, region.Protect | PAGE_GUARD, &old);
}

// Whether a fault frame of ours takes the exception: a read that faulted
// (the guard of a guard page put back first), not an unwinding nor any
// other exception, which go on to the host's handlers.
bool read_fault(const EXCEPTION_RECORD* record) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return false;
  switch (record->ExceptionCode) {
    case STATUS_GUARD_PAGE_VIOLATION:
      guard_again(reinterpret_cast<const void*>(record->ExceptionInformation[1]));
      return true;
    case STATUS_ACCESS_VIOLATION:
    case STATUS_IN_PAGE_ERROR:
      return true;
    default:
      return false;
  }
}

#if defined(__i386__)

// The pass runs under a structured-exception frame of our own, which costs
// a few stores until a fault. The frame record sits just below the
// callee-saved registers that tavrel_run_guarded pushed, so the handler can
// resume at tavrel_guard_resume with those registers and the stack pointer
// as they were when the pass was called, and EAX 0 for the caller.
extern "C" uint32_t run_guarded_frame(guarded_pass pass,
                                      void* context) __asm__("tavrel_run_guarded");
extern "C" const unsigned char guard_resume[] __asm__("tavrel_guard_resume");

__asm__(
    ".text\n"
    ".p2align 4\n"
    "tavrel_run_guarded:\n"
    "  movl 4(%esp), %eax\n"
    "  movl 8(%esp), %edx\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl $tavrel_guard_fault\n"
    "  pushl %fs:0\n"
    "  movl %esp, %fs:0\n"
    "  pushl %edx\n"
    "  call *%eax\n"
    "  addl $4, %esp\n"
    "  movl $1, %eax\n"
    "tavrel_guard_resume:\n"
    "  popl %fs:0\n"
    "  addl $4, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

uint32_t address_word(const void* at) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at));
}

// The words of the frame, from the record's address up.
enum guard_frame_word { FRAME_NEXT, FRAME_HANDLER, FRAME_EDI, FRAME_ESI, FRAME_EBX, FRAME_EBP };

extern "C" EXCEPTION_DISPOSITION guard_fault(EXCEPTION_RECORD* record, void* frame,
                                             CONTEXT* context, void*) __asm__("tavrel_guard_fault");
extern "C" __attribute__((used)) EXCEPTION_DISPOSITION guard_fault(EXCEPTION_RECORD* record,
                                                                   void* frame, CONTEXT* context,
                                                                   void*) {
  if (!read_fault(record)) return ExceptionContinueSearch;
  const uint32_t* saved = static_cast<const uint32_t*>(frame);
  context->Edi = saved[FRAME_EDI];
  context->Esi = saved[FRAME_ESI];
  context->Ebx = saved[FRAME_EBX];
  context->Ebp = saved[FRAME_EBP];
  context->Esp = address_word(frame);
  context->Eip = address_word(guard_resume);
  context->Eax = 0;
  context->EFlags &= ~0x400u;  // the direction flag, clear on every return
  return ExceptionContinueExecution;
}

#endif

#else

// Whether readable mappings in /proc/self/maps (sorted by address) cover
// [from, last] without a gap. Read into a stack buffer: the module's heap is
// for messages only, and the C library's is not ours to use here.
bool mappings_readable(uintptr_t from, uintptr_t last) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[8192];  // room for a whole line, a path of PATH_MAX included
  size_t held = 0;
  int verdict = -1;  // -1 undecided, 0 no, 1 yes
  while (verdict < 0) {
    ssize_t got = read(fd, text + held, sizeof text - 1 - held);
    if (got <= 0) break;
    held += static_cast<size_t>(got);
    text[held] = '\0';
    char* line = text;
    for (char* end; verdict < 0 && (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
      uintptr_t low, high;
      char readable;
      if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %c", &low, &high, &readable) != 3) {
        verdict = 0;
      } else if (high > from) {
        if (low > from || readable != 'r') {
          verdict = 0;
        } else if (high - 1 >= last) {
          verdict = 1;
        } else {
          from = high;
        }
      }
    }
    held -= static_cast<size_t>(line - text);
    std::memmove(text, line, held);
    if (held == sizeof text - 1) break;  // a line longer than any the kernel writes
  }
  close(fd);
  return verdict == 1;
}

// A few pages: the kernel reads one byte of each through our own address
// space and stops at the first that is unmapped or unreadable. About a
// microsecond a page, so longer ranges read the mapping list instead.
constexpr uintptr_t PROBE_PAGES = 64;

bool probe_pages(uintptr_t from_first, uintptr_t last) {
  char sink[PROBE_PAGES];
  iovec remote[PROBE_PAGES];
  int count = 0;
  for (uintptr_t from = from_first;; from += PAGE_FLOOR) {
    remote[count].iov_base = reinterpret_cast<void*>(from);
    remote[count].iov_len = 1;
    ++count;
    if (last - from < PAGE_FLOOR) break;
  }
  iovec local = {sink, static_cast<size_t>(count)};
  ssize_t copied =
      process_vm_readv(getpid(), &local, 1, remote, static_cast<unsigned long>(count), 0);
  // A sandbox may forbid the call; the mapping list still answers.
  if (copied < 0 && errno != EFAULT) return mappings_readable(from_first, last);
  return copied == count;
}

bool pages_readable(uintptr_t from, uintptr_t last) {
  if ((last - from) / PAGE_FLOOR < PROBE_PAGES) return probe_pages(from, last);
  return mappings_readable(from, last);
}

#endif

#if defined(_WIN32) && defined(__x86_64__)

// The guarded pass runs inside a frame whose language handler the system
// finds in the module's exception directory, like any function's: on a fault
// raised anywhere below it, the handler sends execution back to this frame's
// own epilogue with 0 in RAX. The frame saves every register the calling
// convention keeps (the pass may be stopped deep inside a block function,
// with its saves not given back), so the epilogue restores the caller's
// values itself and needs no unwinding of the frames in between: they are
// the module's own and hold nothing.
extern "C" bool guarded_call(guarded_pass pass, void* context) __asm__("tavrel_run_guarded");
extern "C" const unsigned char guard_resume[] __asm__("tavrel_guard_resume");

__asm__(
    ".text\n"
    ".p2align 4\n"
    "tavrel_run_guarded:\n"
    ".seh_proc tavrel_run_guarded\n"
    ".seh_handler tavrel_guard_fault, @except\n"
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
    "  movq %rcx, %rax\n"
    "  movq %rdx, %rcx\n"
    "  callq *%rax\n"
    "  movl $1, %eax\n"
    "tavrel_guard_resume:\n"
    "  cld\n"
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

extern "C" EXCEPTION_DISPOSITION guard_fault(
    EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
    DISPATCHER_CONTEXT* dispatch) __asm__("tavrel_guard_fault");

// Dispatched to only for an exception raised inside the guarded call. A
// frame without a frame register is established at its stack pointer after
// the prologue, which is where the epilogue expects it.
extern "C" __attribute__((used)) EXCEPTION_DISPOSITION guard_fault(EXCEPTION_RECORD* record,
                                                                   void* establisher,
                                                                   CONTEXT* context,
                                                                   DISPATCHER_CONTEXT*) {
  if (!read_fault(record)) return ExceptionContinueSearch;
  context->Rsp = reinterpret_cast<DWORD64>(establisher);
  context->Rip = reinterpret_cast<DWORD64>(guard_resume);
  context->Rax = 0;
  return ExceptionContinueExecution;
}

#endif

#if defined(_WIN32)
// The pass's fault frame answers for the one page.
bool page_readable(const unsigned char*) { return true; }
#else
// Without a fault frame of our own the system is asked about the first page
// too.
bool page_readable(const unsigned char* at) {
  uintptr_t from = reinterpret_cast<uintptr_t>(at);
  return pages_readable(from, from);
}
#endif

}  // namespace

bool range_readable(const unsigned char* first, uint32_t n) {
  uintptr_t start = reinterpret_cast<uintptr_t>(first);
  if (n - 1 > UINTPTR_MAX - start) return false;  // wraps around the address space
  uintptr_t last = start + (n - 1);
  uintptr_t first_page = start & ~(PAGE_FLOOR - 1);
  if ((last & ~(PAGE_FLOOR - 1)) == first_page) return page_readable(first);
  // Asked of the system page by page, from the first, so that no page is
  // touched before it is known readable.
  return pages_readable(first_page, last);
}

#if defined(_WIN32) && defined(__i386__)
bool run_guarded(guarded_pass pass, void* context) { return run_guarded_frame(pass, context) != 0; }
#elif defined(_WIN32) && defined(__x86_64__)
bool run_guarded(guarded_pass pass, void* context) { return guarded_call(pass, context); }
#else
// A fault here is the system's to deliver: no host of a native build runs
// scripts, and our tests never let a range fault after its check.
bool run_guarded(guarded_pass pass, void* context) {
  pass(context);
  return true;
}
#endif

#if defined(_WIN32)

int64_t ansi_to_utf8(const char* text, size_t length, unsigned char* out) {
  // A piece at a time, each ending where a character does, so that no
  // buffer grows with the text: UTF-16 for at most PIECE characters, then
  // at most three UTF-8 bytes for each (the ANSI code pages are of the
  // basic plane).
  constexpr size_t PIECE = 1024;
  wchar_t wide[PIECE];
  char utf8[3 * PIECE];
  int64_t total = 0;
  for (size_t at = 0; at < length;) {
    size_t end = at;
    while (end < length && end - at < PIECE - 1) {
      end += IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(text[end])) ? 2 : 1;
    }
    if (end > length) return -1;  // a lead byte with nothing after it
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text + at,
                                          static_cast<int>(end - at), wide, PIECE);
    if (units <= 0) return -1;
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8, sizeof utf8, nullptr, nullptr);
    if (bytes <= 0) return -1;
    if (out != nullptr) std::memcpy(out + total, utf8, static_cast<size_t>(bytes));
    total += bytes;
    at = end;
  }
  return total;
}

#else

int64_t ansi_to_utf8(const char* text, size_t length, unsigned char* out) {
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return -1;
  }
  if (out != nullptr) std::memcpy(out, text, length);
  return static_cast<int64_t>(length);
}

#endif
