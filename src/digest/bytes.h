// Word loads, stores and rotations shared by the engines. Words are assembled byte by
// byte so neither alignment nor the machine's byte order matters; compilers
// turn these into single loads (and a byte swap) where the target allows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint32_t load_le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t load_be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint64_t load_be64(const unsigned char* p) {
  return uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
}

inline void store_le32(unsigned char* p, uint32_t w) {
  for (int b = 0; b < 4; ++b) p[b] = static_cast<unsigned char>(w >> (8 * b));
}

inline void store_be32(unsigned char* p, uint32_t w) {
  for (int b = 0; b < 4; ++b) p[b] = static_cast<unsigned char>(w >> (24 - 8 * b));
}

inline uint32_t rotl32(uint32_t x, unsigned k) { return x << k | x >> (32 - k); }
inline uint32_t rotr32(uint32_t x, unsigned k) { return x >> k | x << (32 - k); }
inline uint64_t rotr64(uint64_t x, unsigned k) { return x >> k | x << (64 - k); }
