// The module's own heap: every block the module takes for itself (input
// copies, working copies, read buffers) goes through here, so the balance can
// be checked and a failure can be injected at any allocation.
//
// Released blocks are kept for reuse, up to HEAP_KEEP_CAP bytes: the C
// library hands large blocks straight back to the system, so without this
// every large call would fault in fresh pages for both of its copies, and
// every small one would pay for four trips through the C library's heap.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the blocks of two 16 MiB calls (each an input copy and a working
// copy, rounded up as the heap rounds them) with a little to spare. A 64 MiB
// call's two blocks do not both fit, so one of them is fresh every time.
constexpr size_t HEAP_KEEP_CAP = size_t{72} << 20;

void* heap_alloc(size_t size);  // null when there is no room; never throws
void heap_free(void* block);

// Blocks taken and not yet released: what callers hold, not what is kept.
long heap_outstanding();
// Bytes of released blocks kept for reuse (at most HEAP_KEEP_CAP).
size_t heap_kept_bytes();
// Gives every kept block back to the C library.
void heap_release_kept();

// Test switch: make the allocation `countdown` calls from now fail (1: the
// next one) as exhausted memory does, kept blocks given back first; 0 turns
// injection off.
void heap_fail_after(long countdown);

// Each block starts with this header, at the address the C library gave out,
// so that a walk of the C library's heap (which sees the DLL's blocks from
// outside it) can tell what callers hold from what the heap keeps.
struct heap_block_header {
  uint32_t tag;
  uint32_t reserved;
  uint64_t capacity;  // usable bytes after the header
};
constexpr uint32_t HEAP_TAG_HELD = 0x444c4854;  // "THLD" as bytes
constexpr uint32_t HEAP_TAG_KEPT = 0x5450454b;  // "KEPT" as bytes
