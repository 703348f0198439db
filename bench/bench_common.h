// What both benchmarks share: the digests, the message they hash, and the
// compression alone (the engine's block loop over a message framed
// beforehand), which is the part of an engine that competes with OpenSSL's
// digest; the rest is the working copy and the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "blocks.h"

struct bench_digest {
  const char* name;  // as OpenSSL spells it
  const char* (*text)(const unsigned char* bytes, uint32_t n);
  int32_t id;  // the script function's command identifier
  digest_family family;
};

extern const bench_digest BENCH_DIGESTS[6];

// The sizes both tables show.
extern const size_t BENCH_SIZES[5];
constexpr size_t BENCH_LARGEST = 16 * 1024 * 1024;

// BENCH_LARGEST bytes of a fixed pseudo-random pattern.
const unsigned char* bench_message();

struct framed_message {
  std::vector<unsigned char> bytes;
  uint64_t blocks;
};

// The first n bytes of bench_message() framed as d's engine frames them.
framed_message frame_message(const bench_digest& d, size_t n);

// One run of d's block function over f, with the family's constant table;
// returns a word of the final state, for the caller to keep.
uint64_t compress(const bench_digest& d, const framed_message& f);

// Large calls take blocks of 16 MiB from the C library's heap, which by
// default maps fresh pages for them (or hands them back when they are freed),
// so every call would have the kernel map and zero them anew; that page work
// would then be most of the figure and hide the module's own cost. Both
// benchmarks therefore have the heap keep its pages, as a long-running host's
// allocator does for blocks it reuses, unless TAVREL_BENCH_FRESH_PAGES=1.
// Returns whether the pages are kept.
bool keep_heap_pages();
