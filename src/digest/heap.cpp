#include "heap.h"

#include <cstdlib>

static long outstanding_blocks;
static long fail_countdown;

void* heap_alloc(size_t size) {
  if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
  // malloc(0) may legally return null; a zero-length copy still needs a
  // distinct address.
  void* block = std::malloc(size != 0 ? size : 1);
  if (block != nullptr) ++outstanding_blocks;
  return block;
}

void heap_free(void* block) {
  if (block == nullptr) return;
  --outstanding_blocks;
  std::free(block);
}

long heap_outstanding() { return outstanding_blocks; }

void heap_fail_after(long countdown) { fail_countdown = countdown; }
