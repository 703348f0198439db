// Block functions: the compression loops that run over whole message blocks,
// `count` whole blocks from `p`, updating the chaining state in place. Each
// family has a portable one, which is the reference, and may have accelerated
// ones in files of their own with the same signature. Which one runs is
// decided once, by the CPU probe in select.cpp; tests can force each in turn.
#pragma once

#include <cstdint>

#include "algorithms.h"

#if defined(__x86_64__) || defined(__i386__)
#define TAVREL_X86 1
#else
#define TAVREL_X86 0
#endif

// A 32-bit Windows caller keeps the stack only 4-byte aligned, while vector
// code spills 16- and 32-byte values to it: the accelerated entry points
// realign it themselves, whatever alignment the compiler would assume.
#if defined(__i386__)
#define TAVREL_VECTOR_ENTRY __attribute__((force_align_arg_pointer))
#else
#define TAVREL_VECTOR_ENTRY
#endif

using sha1_block_fn = void (*)(uint32_t state[5], const unsigned char* p, uint64_t count);
using sha256_block_fn = void (*)(uint32_t state[8], const uint32_t k[64], const unsigned char* p,
                                 uint64_t count);
using sha512_block_fn = void (*)(uint64_t state[8], const uint64_t k[80], const unsigned char* p,
                                 uint64_t count);

// What an implementation asks of the CPU, as the probe reports it.
enum cpu_feature : unsigned {
  CPU_SSSE3 = 1u << 0,
  CPU_SSE41 = 1u << 1,
  CPU_SHA = 1u << 2,
  CPU_AVX2 = 1u << 3,  // with the operating system saving the vector state
  CPU_BMI2 = 1u << 4,
  CPU_BMI1 = 1u << 5,
};

// The SHA extensions come with SSE4.1 code around them.
constexpr unsigned NEEDS_SHAEXT = CPU_SHA | CPU_SSSE3 | CPU_SSE41;

// The block functions of implementations.def.
#define TAVREL_DECLARE_MD5(function)
#define TAVREL_DECLARE_SHA1(function) \
  void function(uint32_t state[5], const unsigned char* p, uint64_t count);
#define TAVREL_DECLARE_SHA256(function) \
  void function(uint32_t state[8], const uint32_t k[64], const unsigned char* p, uint64_t count);
#define TAVREL_DECLARE_SHA512(function) \
  void function(uint64_t state[8], const uint64_t k[80], const unsigned char* p, uint64_t count);
#define TAVREL_IMPL(family, name, needs, function, file) TAVREL_DECLARE_##family(function)
#include "implementations.def"
#undef TAVREL_IMPL
#undef TAVREL_DECLARE_MD5
#undef TAVREL_DECLARE_SHA1
#undef TAVREL_DECLARE_SHA256
#undef TAVREL_DECLARE_SHA512

// The block function each engine calls; the first use probes the CPU.
sha1_block_fn sha1_block_function();
sha256_block_fn sha256_block_function();
sha512_block_fn sha512_block_function();

// Test switch: the implementations of a family, in order of preference
// (portable last), whether this CPU can run each, and forcing one of them.

struct block_impl {
  const char* name;
  bool available;
  unsigned needs;  // cpu_feature bits
};

// The features the probe found (probing first if need be).
unsigned cpu_features_found();

int block_impl_count(digest_family family);
block_impl block_impl_info(digest_family family, int index);
// False (and nothing changes) for an index out of range or an implementation
// this CPU cannot run; block_impl_automatic undoes every forcing.
bool block_impl_force(digest_family family, int index);
void block_impl_automatic();
// The name of the implementation the family's engine now uses.
const char* block_impl_current(digest_family family);
