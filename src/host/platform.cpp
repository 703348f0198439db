#include "platform.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sys/uio.h>
#include <unistd.h>
#else
#error "no readable-range check for this system"
#endif

namespace {

// No supported system has smaller pages, and protection cannot change within
// one, so a range inside the 4 KiB block of its first byte is readable.
constexpr uintptr_t PAGE_FLOOR = 4096;

#if defined(_WIN32)

bool protection_readable(DWORD protect) {
  if (protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
  return (protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                     PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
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

#else

// Asks the kernel to read one byte of each page through our own address
// space: it stops at the first page that is unmapped or not readable.
bool pages_readable(uintptr_t from, uintptr_t last) {
  constexpr int BATCH = 128;
  char sink[BATCH];
  iovec remote[BATCH];
  const pid_t self = getpid();
  for (;;) {
    int count = 0;
    bool reached_last = false;
    while (count < BATCH && !reached_last) {
      remote[count].iov_base = reinterpret_cast<void*>(from);
      remote[count].iov_len = 1;
      ++count;
      reached_last = last - from < PAGE_FLOOR;
      from += PAGE_FLOOR;
    }
    iovec local = {sink, static_cast<size_t>(count)};
    if (process_vm_readv(self, &local, 1, remote, static_cast<unsigned long>(count), 0) != count) {
      return false;
    }
    if (reached_last) return true;
  }
}

#endif

}  // namespace

bool range_readable(const unsigned char* first, uint32_t n) {
  uintptr_t start = reinterpret_cast<uintptr_t>(first);
  if (n - 1 > UINTPTR_MAX - start) return false;  // wraps around the address space
  uintptr_t last = start + (n - 1);
  uintptr_t first_page = start & ~(PAGE_FLOOR - 1);
  if ((last & ~(PAGE_FLOOR - 1)) == first_page) return true;
  return pages_readable(first_page + PAGE_FLOOR, last);
}

void copy_text(char* dest, const char* text) {
#if defined(_WIN32)
  lstrcpyA(dest, text);
#else
  while ((*dest++ = *text++) != '\0') {
  }
#endif
}
