#include "heap.h"

#include <cstdlib>

namespace {

// Few enough to search on every call; enough for two calls' blocks of a few
// sizes.
constexpr int KEEP_SLOTS = 8;
constexpr size_t HEADER = sizeof(heap_block_header);
static_assert(HEADER == 16, "keeps the C library's alignment for the caller");

struct kept_block {
  heap_block_header* block;  // null: a free slot
  size_t capacity;
  unsigned long released;  // when, for giving back the least recently used
};

kept_block kept[KEEP_SLOTS];
size_t kept_bytes;
unsigned long release_clock;
long outstanding_blocks;
long fail_countdown;
// Set by a refused request, cleared by the next one served: the blocks a
// failing call gives back on its way out go back to the system, so that the
// script that sees the error has all the room there is.
bool refused;

// Capacities get a sixteenth more and are rounded up (to 256 bytes below a
// page, above that to a sixteenth of the size's power of two, in whole
// pages), so that the next call's slightly larger message still fits a kept
// block. A block too large to be kept is taken at its exact size, so the
// slack never costs the largest messages their room.
size_t capacity_for(size_t size) {
  if (size > HEAP_KEEP_CAP) return size;
  size_t granule = 256;
  if (size >= 4096) {
    size_t bracket = 4096;
    while (bracket <= size / 2) bracket *= 2;
    granule = bracket / 16 > 4096 ? bracket / 16 : 4096;
  }
  size_t rounded = (size + size / 16 + granule) / granule * granule;
  return rounded <= HEAP_KEEP_CAP ? rounded : size;
}

void give_back(int slot) {
  kept_bytes -= kept[slot].capacity;
  std::free(kept[slot].block);
  kept[slot].block = nullptr;
}

// The smallest kept block that holds `capacity` without being more than
// twice its size; -1 when none does. A much larger block stays for the call
// it suits: lent to a small copy it would leave that call's other copy to
// fresh pages, and push that copy's block out when both come back.
int best_fit(size_t capacity) {
  int best = -1;
  for (int i = 0; i < KEEP_SLOTS; ++i) {
    if (kept[i].block != nullptr && kept[i].capacity >= capacity &&
        kept[i].capacity / 2 <= capacity && (best < 0 || kept[i].capacity < kept[best].capacity)) {
      best = i;
    }
  }
  return best;
}

void* hand_out(heap_block_header* block) {
  refused = false;
  block->tag = HEAP_TAG_HELD;
  ++outstanding_blocks;
  return reinterpret_cast<unsigned char*>(block) + HEADER;
}

void* refuse() {
  heap_release_kept();
  refused = true;
  return nullptr;
}

heap_block_header* fresh_block(size_t capacity) {
  auto* block = static_cast<heap_block_header*>(std::malloc(HEADER + capacity));
  if (block != nullptr) block->capacity = capacity;
  return block;
}

}  // namespace

void* heap_alloc(size_t size) {
  if (fail_countdown > 0 && --fail_countdown == 0) return refuse();
  if (size > SIZE_MAX - HEADER) return refuse();
  size_t capacity = capacity_for(size);
  int slot = best_fit(capacity);
  if (slot >= 0) {
    heap_block_header* block = kept[slot].block;
    kept_bytes -= kept[slot].capacity;
    kept[slot].block = nullptr;
    return hand_out(block);
  }
  heap_block_header* block = fresh_block(capacity);
  if (block == nullptr) {
    // What is kept may be just what the system lacks, and so may the
    // rounding: no request is refused while either could still make room.
    heap_release_kept();
    block = fresh_block(size);
  }
  return block != nullptr ? hand_out(block) : refuse();
}

void heap_free(void* p) {
  if (p == nullptr) return;
  --outstanding_blocks;
  auto* block = reinterpret_cast<heap_block_header*>(static_cast<unsigned char*>(p) - HEADER);
  size_t capacity = static_cast<size_t>(block->capacity);
  if (capacity > HEAP_KEEP_CAP || refused) {
    std::free(block);
    return;
  }
  // Room is made by giving back the least recently released blocks first.
  for (;;) {
    int free_slot = -1, oldest = -1;
    for (int i = 0; i < KEEP_SLOTS; ++i) {
      if (kept[i].block == nullptr) {
        free_slot = i;
      } else if (oldest < 0 || kept[i].released < kept[oldest].released) {
        oldest = i;
      }
    }
    if (free_slot >= 0 && kept_bytes + capacity <= HEAP_KEEP_CAP) {
      block->tag = HEAP_TAG_KEPT;
      kept[free_slot] = {block, capacity, ++release_clock};
      kept_bytes += capacity;
      return;
    }
    give_back(oldest);
  }
}

long heap_outstanding() { return outstanding_blocks; }

size_t heap_kept_bytes() { return kept_bytes; }

void heap_release_kept() {
  for (int i = 0; i < KEEP_SLOTS; ++i) {
    if (kept[i].block != nullptr) give_back(i);
  }
}

void heap_fail_after(long countdown) { fail_countdown = countdown; }
