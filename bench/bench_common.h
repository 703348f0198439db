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

// The first BENCH_LARGEST bytes of the benchmarks' pattern (bench_pattern.h).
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

// OpenSSL's capability words (OPENSSL_ia32cap): the first holds CPUID.1 EDX
// in its low half and ECX in its high half, the second CPUID.7 EBX; a word
// written ~X clears the bits X from what OpenSSL found.
constexpr const char* OPENSSL_MASK_NO_SHA = ":~0x20000000";
// AVX in the first word; SHA, BMI2 and AVX2 in the second.
constexpr const char* OPENSSL_MASK_SSSE3 = "~0x1000000000000000:~0x20000120";

struct openssl_restriction {
  const char* mask;  // null: OpenSSL as it finds the CPU
  const char* label;
};

// OpenSSL with what an implementation needing `needs` (cpu_feature bits)
// may use and no more: all of it beside the SHA-extension code; without
// the SHA extensions beside every other; and for code written for SSSE3,
// without AVX and AVX2 too.
openssl_restriction openssl_restriction_for(unsigned needs);
