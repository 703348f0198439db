// What the benchmarks share: the message they hash, and the compression alone
// (the block loop over a message framed beforehand), which is the part of an
// engine that competes with OpenSSL's digest; the rest is the stream's
// framing and the text. The digests are the algorithms' own records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms.h"
#include "blocks.h"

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
framed_message frame_message(const digest_algorithm& d, size_t n);

// One run of d's block function over f, with the family's constant table;
// returns a word of the final state, for the caller to keep.
uint64_t compress(const digest_algorithm& d, const framed_message& f);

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
