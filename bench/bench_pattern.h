// The bytes every benchmark hashes: one fixed pseudo-random pattern, so that
// a program loading the DLL and one calling OpenSSL, built apart, agree on
// the message and can check each other's texts.
#pragma once

#include <cstddef>
#include <cstdint>

inline void fill_bench_pattern(unsigned char* bytes, size_t n) {
  uint32_t x = 2463534242u;  // xorshift32: anything but a run of one byte
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<unsigned char>(x);
  }
}

// The key of the HMAC rows: as long as most API secrets, shorter than any
// block, so that neither side hashes it first.
constexpr char BENCH_HMAC_KEY[] = "tavrel benchmark key, 32 bytes!!";
static_assert(sizeof BENCH_HMAC_KEY - 1 == 32, "a 32-byte key");
